/*
 * Translates between CP437 and UTF-8 in both directions and picks which of the two a terminal or
 * locale implies. One table, indexed by byte minus 0x80, serves both directions: output bytes
 * index it directly, while input code points are searched for in it. Output conversion keeps no
 * state between calls, since each CP437 byte stands alone. Input conversion carries a partly read
 * character from one feed to the next, so each input stream needs its own Utf8ToCp437, fed in
 * arrival order.
 */
#include "lghost/charset.h"

#include <array>
#include <cctype>
#include <cstdlib>

namespace lg::lghost {

namespace {

// CP437's upper half: accented letters, box drawing, blocks, Greek and
// mathematics.
constexpr std::array<char16_t, 128> kUpper = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// The cast to unsigned char matters: std::tolower is undefined for negative values other than EOF,
// which a plain char above 0x7F can become.
std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// substr clips at the end of s, so an s shorter than the prefix compares unequal instead of
// throwing.
bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// Writes at most three bytes, so cp must stay below 0x10000; the char16_t table guarantees that.
// For example, 0x2588 becomes E2 96 88.
void put_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

}  // namespace

char32_t cp437_code_point(unsigned char b) {
    return b < 0x80 ? char32_t(b) : char32_t(kUpper[b - 0x80]);
}

std::optional<unsigned char> cp437_byte(char32_t cp) {
    if (cp < 0x80) return static_cast<unsigned char>(cp);
    // The position found gives the byte: 0x00E9 sits at index 2, so it returns 0x82.
    for (size_t i = 0; i < kUpper.size(); ++i)
        if (kUpper[i] == cp) return static_cast<unsigned char>(0x80 + i);
    return std::nullopt;
}

std::string cp437_to_utf8(std::string_view bytes) {
    // The UTF-8 of each byte of the upper half (two or three bytes), made
    // once: a screen of blocks and lines is converted a byte at a time.
    struct Utf8 {
        char b[3];
        unsigned char n;
    };
    // u.copy adds no terminator, so a three-byte character exactly fills b. Bytes left unused stay
    // zero from the value initialization.
    static const std::array<Utf8, 128> kUtf8 = [] {
        std::array<Utf8, 128> t{};
        for (size_t i = 0; i < t.size(); ++i) {
            std::string u;
            put_utf8(u, kUpper[i]);
            u.copy(t[i].b, u.size());
            t[i].n = static_cast<unsigned char>(u.size());
        }
        return t;
    }();
    // Three bytes per input byte is the worst case, so the loop can write through a raw pointer
    // without checking for room.
    std::string out(bytes.size() * 3, '\0');
    char* o = out.data();
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            *o++ = c;
        } else {
            const Utf8& u = kUtf8[b - 0x80];
            // Copies three bytes whatever the length, avoiding a branch. After a two-byte
            // character the spare byte is overwritten by the next one or cut off by the final
            // resize.
            o[0] = u.b[0], o[1] = u.b[1], o[2] = u.b[2];
            o += u.n;
        }
    }
    out.resize(size_t(o - out.data()));
    return out;
}

std::string Utf8ToCp437::feed(std::string_view bytes) {
    std::string out;
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (need_ > 0 && (b & 0xC0) == 0x80) {
            cp_ = (cp_ << 6) | (b & 0x3F);
            // The least_ check rejects overlong forms: C1 81 decodes to 0x41, below 0x80, and
            // yields nothing.
            if (--need_ == 0 && cp_ >= least_)
                if (auto c = cp437_byte(cp_)) out += char(*c);
            continue;
        }
        // The interrupting byte is still handled below, so E2 followed by "A" loses the E2 but
        // keeps the "A".
        need_ = 0;  // a sequence cut short is dropped
        if (b < 0x80) {
            out += char(b);
        } else if ((b & 0xE0) == 0xC0) {
            cp_ = b & 0x1F, need_ = 1, least_ = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            cp_ = b & 0x0F, need_ = 2, least_ = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            cp_ = b & 0x07, need_ = 3, least_ = 0x10000;
        }
        // Anything else is no start of a character: dropped.
    }
    return out;
}

// A name must match whole or be followed by a separator, so "xterm-256color" matches but
// "xterminal" does not. The CP437 list is tried first and wins: "ansi-utf8" gives cp437.
std::optional<Charset> charset_for_terminal(std::string_view raw) {
    const std::string type = lower(raw);
    // BBS and PC terminals draw CP437 themselves.
    for (std::string_view t : {"ansi", "ansi-bbs", "pcansi", "cp437", "ibmpc", "syncterm", "cterm",
                               "netrunner", "qodem", "scoansi"})
        if (type == t || starts_with(type, std::string(t) + "-")) return Charset::cp437;
    // Today's terminal emulators speak UTF-8.
    for (std::string_view t :
         {"xterm", "rxvt-unicode", "screen", "tmux", "alacritty", "kitty", "foot", "wezterm",
          "gnome", "konsole", "vte", "iterm", "putty", "st-256color", "mintty", "contour"})
        if (type == t || starts_with(type, std::string(t) + "-") ||
            starts_with(type, std::string(t) + "."))
            return Charset::utf8;
    if (type.find("utf-8") != std::string::npos || type.find("utf8") != std::string::npos)
        return Charset::utf8;
    return std::nullopt;
}

// The first variable that is set and not empty decides alone. With LC_ALL=C and LANG=en_US.UTF-8
// the result is cp437, because LANG is never reached.
Charset charset_for_locale() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* v = std::getenv(name);
        if (!v || !*v) continue;
        const std::string l = lower(v);
        return l.find("utf-8") != std::string::npos || l.find("utf8") != std::string::npos
                   ? Charset::utf8
                   : Charset::cp437;
    }
    return Charset::cp437;
}

}  // namespace lg::lghost
