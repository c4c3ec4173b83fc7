/*
 * Trims lines, completes directory paths and reads numbers out of text, where odd input yields
 * some value and no error.
 */
#include "host/text_utils.h"

#include "platform/files.h"

namespace lg::host {

void trim_line(std::string& text) {
    size_t tab = text.find('\t');
    if (tab != std::string::npos) text.resize(tab);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32) text.pop_back();
}

void add_backslash(std::string& path) {
    if (path.empty() || path.back() == '\\' || path.back() == '/') return;
    // A path with both kinds of separator, or with none, gets the backslash.
    bool native = path.find('/') != std::string::npos && path.find('\\') == std::string::npos;
    path += native ? '/' : '\\';
}

uint32_t hex_to_ulong(std::string_view text) {
    uint32_t value = 0;
    for (char ch : text) {
        // Setting 0x20 folds case and turns NUL into a space, so either ends the number. 'F'
        // becomes 0x66: low bits 6, plus 9 for bit 6, gives 15.
        unsigned c = static_cast<unsigned char>(ch) | 0x20u;
        if (c == 32) break;
        value = value * 16 + (c & 15u) + 9u * ((c >> 6) & 1u);
    }
    return value;
}

int32_t parse_number(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    uint32_t value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
        value = value * 10u + uint32_t(text[i++] - '0');
    // Unsigned arithmetic makes overflow wrap: 4294967295 comes back as -1.
    return int32_t(negative ? 0u - value : value);
}

void fold_lower(std::string& text) {
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
}

bool file_exists(std::string_view path) {
    return platform::file_exists(path);
}

}  // namespace lg::host
