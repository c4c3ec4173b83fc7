// Typed input: the bounded text, its echo or mask, backspace and DEL, the
// hot keys, and menu_input's codes.
#include "terminal/line_input.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/local_screen.h"
#include "terminal/terminal_fixture.h"

namespace lg::terminal {
namespace {

using namespace std::string_literals;
using platform::CursorShape;

// The bold echo of one character with attribute 10.
std::string echo(const std::string& chars, int attr = 10) {
    // Each character carries its own colour sequence, so echo("ab") is "\x1b[1;10ma\x1b[1;10mb".
    std::string s;
    for (char c : chars) s += "\x1b[1;" + std::to_string(attr) + "m" + c;
    return s;
}

class LineInputTest : public TerminalTest {
  protected:
    // rc starts at -1, which none of the expected results uses, so an input that never returned
    // cannot pass for a finished one.
    struct Result {
        int rc = -1;
        std::string text, output;
        size_t keys_left = 0;
        CursorShape cursor = CursorShape::normal;
    };
    enum class Kind { line, menu, text };
    // Types keys before the input starts and runs it.
    Result input(Kind kind, const std::string& keys, int max, int attr, int echo, int erase) {
        // Comes first so that one test can call this for case after case without keys or output of
        // the previous one.
        restart();
        visit().console.type_at(0, keys);
        Result r;
        VisitEnd end = run([&] {
            r.rc = kind == Kind::menu   ? menu_input(r.text, max, attr, echo, erase)
                   : kind == Kind::text ? text_input(r.text, max, attr, echo, erase)
                                        : line_input(r.text, max, attr, echo, erase);
        });
        // An empty status means the body returned by itself and did not end the visit.
        EXPECT_FALSE(end.status) << "the input ended the program";
        r.output = end.output;
        r.keys_left = visit().console.keys_left();
        r.cursor = visit().screen.cursor;
        return r;
    }
    // Kind is a scoped enum and does not convert to bool, so the two overloads cannot be confused.
    Result input(bool menu, const std::string& keys, int max, int attr, int echo, int erase) {
        return input(menu ? Kind::menu : Kind::line, keys, max, attr, echo, erase);
    }
};

TEST_F(LineInputTest, EditingAndEcho) {
    // What does not fit is neither stored nor echoed: with a maximum of 4, "abcde" gives "abcd".
    // Backspace on empty text prints nothing, so three DELs after "ab" erase only twice.
    struct Case {
        const char* what;
        std::string keys;
        int max;
        std::string text, output;
    } cases[] = {
        {"letters", "abc\r", 70, "abc", echo("abc")},
        {"maximum 4", "abcde\r", 4, "abcd", echo("abcd")},
        {"maximum 0", "ab\b\x7f\t\r", 0, "", ""},
        {"backspace on empty text", "\b\r", 10, "", ""},
        {"DEL on empty text", "\x7f\r", 10, "", ""},
        {"backspace", "ab\bc\r", 10, "ac", echo("ab") + "\b \b" + echo("c")},
        {"DEL as backspace", "ab\x7f\x7f\x7fx\r", 10, "x", echo("ab") + "\b \b\b \b" + echo("x")},
        {"room again after backspace", "abcd\bef\r", 4, "abce", echo("abcd") + "\b \b" + echo("e")},
        {"TAB ignored", "a\tb\r", 10, "ab", echo("ab")},
        {"ANSI cursor key: three bytes", "\x1b[A\r", 10, "\x1b[A", echo("\x1b[A")},
        {"control bytes are text", "\x01\x03\n\x1b\r", 10, "\x01\x03\n\x1b",
         echo("\x01\x03\n\x1b")},
        {"NUL is text", "\0x\r"s, 10, "\0x"s, echo("\0x"s)},
        {"high bytes", "\xe9\r", 10, "\xe9", echo("\xe9")},
    };
    for (const auto& c : cases) {
        // The four letters after Enter must stay unread; a count below 4 would mean the input went
        // past its end.
        Result r = input(false, c.keys + "more", c.max, 10, 1, 0);
        EXPECT_EQ(r.rc, 0) << c.what;
        EXPECT_EQ(r.text, c.text) << c.what;
        EXPECT_EQ(r.output, c.output) << c.what;
        EXPECT_EQ(r.keys_left, 4u) << c.what << ": Enter ends the input";
        EXPECT_EQ(r.cursor, CursorShape::normal) << c.what;
    }
}

// Text for a file or the sysop's screen: no control byte is stored or
// echoed, the sequences of cursor keys and terminal answers go whole, and
// Enter still ends the input in the middle of one.
TEST_F(LineInputTest, TextInputKeepsNoControlBytes) {
    // Only sequences opened by ESC [ or ESC O go whole. Before other bytes just the ESC is lost,
    // so ESC c leaves "c". A backspace breaks off an open sequence: in "ab\x1b[\bc" it erases the
    // b, and the c is then plain text.
    struct Case {
        const char* what;
        std::string keys;
        std::string text;
        std::string output;  // empty: the echo of the text
    } cases[] = {
        {"colour, clear and a cursor move", "a\x1b[1;31mb\x1b[2Jc\x1b[25;1Hd\r", "abcd", ""},
        {"cursor and function keys", "\x1b[A\x1bOPx\x1b[15~\r", "x", ""},
        {"title and clipboard: the sequences' text stays", "\x1b]0;t\ax\x1b]52;c;e\x1b\\\r",
         "]0;tx]52;c;e\\", ""},
        {"reset, BEL, NUL, Ctrl-A, line feed",
         "\x1b"
         "c\a\0\x01n\n.\r"s,
         "cn.", ""},
        {"DEL stays backspace", "ab\x7f\r", "a", echo("ab") + "\b \b"},
        {"backspace inside a sequence", "ab\x1b[\bc\r", "ac", echo("ab") + "\b \b" + echo("c")},
        {"Enter inside a sequence", "ab\x1b[12\r", "ab", ""},
        {"hot key: ends the input, not in the text", "ab\x16", "ab", ""},
        {"CP437 letters and lines", "\x82\xc4\xff\r", "\x82\xc4\xff", ""},
    };
    for (const auto& c : cases) {
        Result r = input(Kind::text, c.keys + "more", 70, 10, 1, 0);
        EXPECT_EQ(r.rc, 0) << c.what;
        EXPECT_EQ(r.text, c.text) << c.what;
        EXPECT_EQ(r.output, c.output.empty() ? echo(c.text) : c.output) << c.what;
        EXPECT_EQ(r.keys_left, 4u) << c.what;
    }
}

TEST_F(LineInputTest, AttributeGoesIntoTheEcho) {
    for (int attr : {1, 10, 20}) {
        Result r = input(false, "x\r", 5, attr, 1, 0);
        EXPECT_EQ(r.output, echo("x", attr));
    }
}

TEST_F(LineInputTest, HotKeysEndTheInputAndStayInTheText) {
    struct Case {
        const char* what;
        std::string key;
        std::string after;  // what the hot key's own work reads
    } cases[] = {{"Ctrl-T: the chat (declined by a wrong password)", "\x14", "\r"},
                 {"Ctrl-V", "\x16", ""},
                 {"Ctrl-B with booting off", "\x02", ""}};
    for (const auto& c : cases) {
        // With a maximum of 0 or 2 the text is already full when the hot key arrives, and the key
        // is stored all the same: at 2 the result is "ab" plus the key, three bytes.
        for (int max : {0, 2, 10}) {
            Result r = input(false, "ab" + c.key + c.after + "cd", max, 10, 1, 0);
            EXPECT_EQ(r.rc, 0) << c.what;
            EXPECT_EQ(r.text, std::string("ab").substr(0, size_t(max)) + c.key) << c.what;
            // Only "cd" is left, so the Enter after Ctrl-T went to the chat's password question
            // and not to the input.
            EXPECT_EQ(r.keys_left, 2u) << c.what;
        }
    }
}

TEST_F(LineInputTest, MaskedInputHidesTheCursorUntilEnter) {
    Result r = input(false, "secret\r", 30, 10, 0, 1);
    EXPECT_EQ(r.text, "secret");
    EXPECT_EQ(r.cursor, CursorShape::normal);
    EXPECT_FALSE(has(r.output, "secret")) << "masked letters are never echoed";
    r = input(false, "se\x16", 30, 10, 0, 1);
    EXPECT_EQ(r.text, "se\x16");
    // A hot key ends the input without passing through Enter, so the cursor stays hidden for
    // whatever runs next.
    EXPECT_EQ(r.cursor, CursorShape::hidden) << "only Enter restores the cursor";
    r = input(false, "se\x16", 30, 10, 1, 1);
    EXPECT_EQ(r.cursor, CursorShape::normal) << "echoed input leaves the cursor alone";
}

TEST_F(LineInputTest, MaskedInputWritesTheMaskForEachCharacter) {
    // The mask goes through the output codes: \x01h comes out as "\x1b[1m", so each typed letter
    // writes "\x1b[1m#".
    inst.files.strings[20] = "\x01h#";  // line 21: the mask
    inst.files.strings[28] = "_";       // line 29: the erase blank
    Result r = input(false, "secret\r", 30, 10, 0, 0);
    EXPECT_EQ(r.text, "secret");
    EXPECT_EQ(r.output, "\x1b[1m#\x1b[1m#\x1b[1m#\x1b[1m#\x1b[1m#\x1b[1m#");
    // With erase 1, backspace overwrites the mask with the configured blank, "\b_\b". With erase
    // 0, as in the last case, it writes a plain space although the blank is still "_".
    r = input(false, "ab\b\r", 30, 10, 0, 1);
    EXPECT_EQ(r.text, "a");
    EXPECT_EQ(r.output, "\x1b[1m#\x1b[1m#\b_\b");
    r = input(false, "ab\x7f\r", 30, 10, 0, 0);
    EXPECT_EQ(r.output, "\x1b[1m#\x1b[1m#\b \b");
}

TEST_F(LineInputTest, MenuInputCodes) {
    // 250 stands for Enter as the very first key, or Ctrl-T; 275 for Ctrl-V or Ctrl-B. Once
    // another key has come, even a TAB or a backspace on empty text, Enter gives 0 though the text
    // may be empty.
    struct Case {
        const char* what;
        std::string keys;
        int rc;
        std::string text;
    } cases[] = {
        {"Enter alone", "\r", 250, ""},
        {"a number", "12\r", 0, "12"},
        {"digit, backspace, Enter", "1\b\r", 0, ""},
        {"digit, DEL, Enter", "1\x7f\r", 0, ""},
        {"backspace on empty, Enter", "\b\r", 0, ""},
        {"TAB, Enter", "\t\r", 0, ""},
        {"beyond the maximum, then Enter", "12345\r", 0, "1234"},
        {"two digits then Ctrl-T", "12\x14\r", 250, "12\x14"},  // Enter declines the chat
        {"Ctrl-T alone", "\x14\r", 250, "\x14"},
        {"Ctrl-V", "3\x16", 275, "3\x16"},
        {"Ctrl-B with booting off", "\x02", 275, "\x02"},
    };
    for (const auto& c : cases) {
        Result r = input(true, c.keys + "x", 4, 10, 1, 0);
        EXPECT_EQ(r.rc, c.rc) << c.what;
        EXPECT_EQ(r.text, c.text) << c.what;
        EXPECT_EQ(r.keys_left, 1u) << c.what;
    }
}

TEST_F(LineInputTest, MenuInputBlank) {
    // Erase 1 leaves a coloured dot in the emptied place and steps back onto it; erase 0 leaves a
    // space.
    EXPECT_EQ(input(true, "1\b\r", 4, 10, 1, 1).output, echo("1") + "\b\x1b[1;36m.\b");
    EXPECT_EQ(input(true, "1\x7f\r", 4, 10, 1, 0).output, echo("1") + "\b \b");
}

TEST_F(LineInputTest, TimeoutRestartsAtEveryKey) {
    // data.cfg line 3 is 60: the warning would come 50 seconds after a key.
    visit().console.type_at(40000, "a");
    visit().console.type_at(80000, "b");
    visit().console.type_at(120000, "c");
    // The longest gap is this last one, 169000 - 120000 = 49000 ms, one second short of the
    // warning. Counted from the start, the time would have run out long before.
    visit().console.type_at(169000, "\r");
    std::string text;
    VisitEnd end = run([&] { line_input(text, 10, 10, 1, 0); });
    EXPECT_FALSE(end.status);
    EXPECT_EQ(text, "abc");
    EXPECT_EQ(shown_at("{WARNING.ASC}"), -1);
}

TEST_F(LineInputTest, WarningEndsTheInputWithTheTextSoFar) {
    for (bool menu : {false, true}) {
        restart();
        visit().console.type_at(0, "ab");
        // Due five seconds after the warning at 50000, so it must not turn up in the text.
        visit().console.type_at(55000, "c");
        std::string text;
        int rc = -1;
        VisitEnd end =
            run([&] { rc = menu ? menu_input(text, 4, 10, 0, 0) : line_input(text, 4, 10, 0, 0); });
        EXPECT_FALSE(end.status);
        EXPECT_EQ(shown_at("{WARNING.ASC}"), 50000);
        // Only menu_input tells the caller of the timeout, by 275; line_input returns 0 as after
        // Enter. The cursor stays hidden because the input was masked and no Enter came.
        EXPECT_EQ(rc, menu ? 275 : 0);
        EXPECT_EQ(text, "ab");
        EXPECT_EQ(visit().screen.cursor, CursorShape::hidden);
    }
}

}  // namespace
}  // namespace lg::terminal
