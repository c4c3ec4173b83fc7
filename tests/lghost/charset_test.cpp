// The CP437 and UTF-8 translation lg-host applies for a UTF-8 caller.
#include "lghost/charset.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

namespace lg::lghost {
namespace {

// The whole table against the system's own CP437 converter.
TEST(Charset, EveryCp437ByteMapsAsIconvDoes) {
    iconv_t cd = iconv_open("UTF-8", "CP437");
    if (cd == iconv_t(-1)) GTEST_SKIP() << "iconv has no CP437 here";
    for (int b = 0; b < 256; ++b) {
        char in[1] = {char(b)};
        char out[8] = {};
        char* ip = in;
        char* op = out;
        size_t il = 1, ol = sizeof out;
        ASSERT_NE(iconv(cd, &ip, &il, &op, &ol), size_t(-1)) << b;
        EXPECT_EQ(cp437_to_utf8(std::string(1, char(b))), std::string(out, op)) << "byte " << b;
        // And back: every CP437 byte is what its own character types.
        EXPECT_EQ(cp437_byte(cp437_code_point(static_cast<unsigned char>(b))), b);
    }
    iconv_close(cd);
}

TEST(Charset, TypedUtf8BecomesCp437) {
    struct Case {
        std::string typed, door_gets;
    };
    const Case cases[] = {
        {"abc\r\x1b[A", "abc\r\x1b[A"},            // ASCII and control codes as they are
        {"\xc3\xa9", "\x82"},                      // é
        {"\xe2\x95\x90\xe2\x96\x88", "\xcd\xdb"},  // ═█
        {"\xc2\xa0", "\xff"},                      // no-break space
        {"a\xe2\x82\xac"
         "b",
         "ab"},                                    // € has no CP437 form
        {"\xf0\x9f\x98\x80!", "!"},                // nor has an emoji
        {"\x80\xc3x\xc0\xaf\xe0\x80\xaf.", "x."},  // stray, cut short, overlong
    };
    for (const Case& c : cases) {
        Utf8ToCp437 t;
        EXPECT_EQ(t.feed(c.typed), c.door_gets) << c.typed;
    }
    // A character split between two reads.
    Utf8ToCp437 t;
    EXPECT_EQ(t.feed("x\xe2\x95"), "x");
    EXPECT_EQ(t.feed("\x94y"), "\xc9y");  // ╔
}

TEST(Charset, TerminalTypeTellsTheCharacterSet) {
    struct Case {
        const char* type;
        std::optional<Charset> charset;
    };
    const Case cases[] = {
        {"xterm-256color", Charset::utf8},
        {"XTERM", Charset::utf8},
        {"screen.xterm-256color", Charset::utf8},
        {"tmux-256color", Charset::utf8},
        {"ansi", Charset::cp437},
        {"ANSI-BBS", Charset::cp437},
        {"syncterm", Charset::cp437},
        {"vt100", std::nullopt},
        {"unknown", std::nullopt},
        {"", std::nullopt},
        {"xtermish", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(charset_for_terminal(c.type), c.charset) << c.type;
}

}  // namespace
}  // namespace lg::lghost
