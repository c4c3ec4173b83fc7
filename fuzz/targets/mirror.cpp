// lg-sysop's view of the node on the sysop's terminal: frames from the door
// (a hostile caller's echo in the mirror, a status line, tones, the cursor)
// shown on the terminal. Nothing but text, CR, LF, BS, TAB, BEL and the
// screen's own sequences may reach it. Keys the sysop types come back as
// frames holding exactly those keys.
#include <string>

#include "fuzz_support.h"
#include "lgsysop/sysop_terminal.h"

namespace {

using namespace lg;
namespace fs = std::filesystem;
namespace wire = platform::sysop_wire;

// Length of the UTF-8 character at s[i] when it is one the terminal may
// show (no C1 control, no overlong or broken form); 0 otherwise.
size_t printable_utf8(const std::string& s, size_t i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 ? 2 : 0;
    if (n == 0 || i + n > s.size()) return 0;
    uint32_t cp = c & (0x7f >> n);
    for (size_t k = 1; k < n; ++k) {
        const unsigned char d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xc0) != 0x80) return 0;
        cp = cp << 6 | (d & 0x3f);
    }
    if (cp < 0xa0 || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000)) return 0;
    return n;
}

// Checks that out holds only what a screen may do on the sysop's terminal.
void check_terminal_bytes(const std::string& out) {
    for (size_t i = 0; i < out.size();) {
        const unsigned char c = static_cast<unsigned char>(out[i]);
        if (c == 27) {
            if (i + 1 < out.size() && (out[i + 1] == '7' || out[i + 1] == '8')) {
                i += 2;  // the status line's cursor save and restore
                continue;
            }
            if (i + 1 >= out.size() || out[i + 1] != '[')
                fuzz::finding("an escape other than a screen sequence reached the sysop");
            size_t j = i + 2;
            while (j < out.size() &&
                   (std::isdigit(static_cast<unsigned char>(out[j])) || out[j] == ';'))
                ++j;
            const std::string params = out.substr(i + 2, j - i - 2);
            if (j >= out.size()) fuzz::finding("an unfinished sequence reached the sysop");
            const char f = out[j];
            if (out.compare(i, 5, "\x1b[?25") == 0 && i + 5 < out.size() &&
                (out[i + 5] == 'h' || out[i + 5] == 'l')) {
                i += 6;
                continue;
            }
            if (std::string_view("mHfABCDJKsu").find(f) == std::string_view::npos)
                fuzz::finding("a sequence that is no screen's reached the sysop: " + params + f);
            i = j + 1;
            continue;
        }
        if (c == '\r' || c == '\n' || c == '\b' || c == '\t' || c == '\a' ||
            (c >= 0x20 && c < 0x7f)) {
            ++i;
            continue;
        }
        if (c < 0x80) fuzz::finding("a control character reached the sysop");
        const size_t n = printable_utf8(out, i);
        if (n == 0) fuzz::finding("a byte that is no character reached the sysop");
        i += n;
    }
}

}  // namespace

// Input: two bytes (rows, columns), then frames as the door sends them;
// the separator, then keys the sysop types.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 64 * 1024) return -1;
    const auto parts = fuzz::split_parts(data + 2, size - 2, 2);
    lgsysop::SysopTerminal term(data[0] % 100, data[1] % 200);
    term.start();  // lg-sysop's own scroll region: not the door's to send
    std::string in = parts[0];
    wire::Frame f;
    while (wire::take_frame(in, f)) check_terminal_bytes(term.show(f));
    if (!in.empty()) {  // a last frame cut short: its bytes as a mirror frame
        f.type = wire::mirror;
        f.payload = in;
        check_terminal_bytes(term.show(f));
    }
    check_terminal_bytes(lgsysop::status_text(term.status()));

    std::string to_door;
    const bool left = term.typed(parts[1], to_door);
    std::string keys, want;
    for (char c : parts[1]) {
        if (static_cast<unsigned char>(c) == lgsysop::kLeaveKey) break;
        if (static_cast<unsigned char>(c) != lgsysop::kBreakKey) want += c;
    }
    while (wire::take_frame(to_door, f))
        if (f.type == wire::keys) keys += f.payload;
    if (!to_door.empty()) fuzz::finding("a key frame cut short");
    if (keys != want) fuzz::finding("the door would get other keys than the sysop typed");
    if (left != (parts[1].find(char(lgsysop::kLeaveKey)) != std::string::npos))
        fuzz::finding("the leave key was not seen");
    return 0;
}
