// The output layer byte for byte: attributes, Ctrl-A codes, line counting.
#include "platform/output.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/host_record.h"
#include "host/terminal_output.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/local_screen.h"
#include "support/scripted_console.h"

namespace lg::host {
namespace {

using testing::RecordingLocalScreen;
using testing::ScriptedConsole;
using testing::VirtualClock;

class OutputTest : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_host_record();
        platform::set_clock(&clock);
        platform::set_console(&con);
        platform::set_local_screen(&screen);
        host_record.out_handle = 1;
        host_record.term_flags = 3;
        host_record.screen_rows = 24;
    }
    void TearDown() override {
        platform::set_local_screen(nullptr);
        platform::set_console(nullptr);
        platform::set_clock(nullptr);
        reset_host_record();
    }
    // What the caller received since the last call.
    std::string taken() {
        std::string s = con.output();
        con.clear_output();
        return s;
    }
    VirtualClock clock;
    ScriptedConsole con{clock};
    RecordingLocalScreen screen{clock};
};

TEST_F(OutputTest, AttributeChangesSendOnlyWhatDiffers) {
    struct Case {
        uint8_t flags, from, to;
        const char* sent;
        uint8_t after;
    } cases[] = {
        {3, 0x00, 0x07, "\x1b[0m", 0x07},
        {3, 0x0F, 0x30, "\x1b[0m\x1b[30m\x1b[46m", 0x30},
        {3, 0x0F, 0x1E, "\x1b[33m\x1b[44m", 0x1E},
        {3, 0x1E, 0x1E, "", 0x1E},
        {3, 0x07, 0x8C, "\x1b[5m\x1b[1m\x1b[31m", 0x8C},
        {1, 0x07, 0x1E, "\x1b[1m\x1b[30m\x1b[47m", 0x78},  // monochrome: reverse video
        {1, 0x07, 0x0C, "\x1b[1m", 0x0F},
        {0, 0x00, 0x1E, "", 0x00},  // no ANSI: nothing changes
    };
    for (const auto& c : cases) {
        host_record.term_flags = c.flags;
        host_record.cur_attr = c.from;
        set_attr(c.to);
        EXPECT_EQ(taken(), c.sent) << "from " << int(c.from) << " to " << int(c.to);
        EXPECT_EQ(host_record.cur_attr, c.after) << "to " << int(c.to);
    }
}

TEST_F(OutputTest, CtrlACodes) {
    struct Case {
        uint8_t flags;
        const char* text;
        const char* sent;
    } cases[] = {
        {3, "ab\x01Zcd", "ab"},          // Z ends the text
        {3, "ab\x01zcd", "abcd"},        // lower-case z does nothing
        {3, "ab\x01", "ab"},             // a lone Ctrl-A at the end
        {3, "a\x01\x82z", "a\x1b[3Cz"},  // cursor right three
        {0, "a\x01\x82z", "a   z"},
        {3, "\x01\x7f", "\x1b[0C"},
        {0,
         "a\x01\x7f"
         "b",
         "ab"},
        {3,
         "\x01H\x01"
         "4x",
         "\x1b[1m\x1b[44mx"},  // high intensity, blue background
        {3,
         "\x01r\x01"
         "1x",
         "\x1b[31m\x1b[41mx"},         // codes fold to upper case
        {0, "\x01H\x01Rx\x01N", "x"},  // without ANSI colour codes vanish
        {3,
         "\x01[\x01]\x01<\x01"
         "A",
         "\r\n\b\x01"},
        {3, "x\x01>", "x\x1b[K"},
        {3, "\x01Q\x01?\x01S!", "!"},  // line reset, unknown code, node flags
    };
    for (const auto& c : cases) {
        reset_host_record();
        host_record.out_handle = 1;
        host_record.screen_rows = 24;
        host_record.term_flags = c.flags;
        host_record.cur_attr = c.flags ? 7 : 0;
        term_puts(c.text);
        EXPECT_EQ(taken(), c.sent) << "text " << ::testing::PrintToString(std::string(c.text));
    }
}

TEST_F(OutputTest, EraseToEndOfLineWithoutAnsiUsesLocalColumn) {
    host_record.term_flags = 0;
    term_puts(
        "\r"
        "abcdefghij"
        "\x01>");  // cursor at column 11
    std::string expected = "\rabcdefghij" + std::string(69, ' ') + std::string(69, '\b');
    EXPECT_EQ(taken(), expected);
}

TEST_F(OutputTest, PauseCodesWaitWholeTicks) {
    term_puts("\x01,\x01;\x01.");
    EXPECT_EQ(clock.sleeps(), (std::vector<int64_t>{110, 495, 2035}));
}

TEST_F(OutputTest, LineCountingWrapsWithoutPause) {
    for (int i = 0; i < 22; ++i) term_putc('\n');
    EXPECT_EQ(host_record.line_count, 22);
    term_putc('\n');  // the 23rd line feed with 24 rows
    EXPECT_EQ(host_record.line_count, 0);
    term_putc('\n');
    EXPECT_EQ(host_record.line_count, 1);
    EXPECT_EQ(taken(), std::string(24, '\n'));
}

TEST_F(OutputTest, ClearScreen) {
    term_puts("a\nb\n");
    clear_screen();
    EXPECT_EQ(taken(), "a\nb\n\r\n\x1b[2J\x1b[H");
    EXPECT_EQ(host_record.line_count, 0);
    EXPECT_TRUE(host_record.at_top);
    clear_screen();  // right after another clear: only the clear
    EXPECT_EQ(taken(), "\x1b[2J\x1b[H");

    host_record.term_flags = 0;
    clear_screen();
    EXPECT_EQ(taken(), "\f");
    EXPECT_EQ(screen.clears, 1);
}

TEST_F(OutputTest, FormFeedAfterTwoLines) {
    term_puts("\n\n");
    host_record.at_top = false;
    term_putc(12);
    EXPECT_EQ(taken(), "\n\n\f\r\n");
    EXPECT_EQ(host_record.line_count, 0);
    EXPECT_TRUE(host_record.at_top);
}

TEST_F(OutputTest, PrintfCutsLongTextAtItsBuffer) {
    std::string long_text(3000, 'x');
    int n = term_printf("%s!", long_text.c_str());
    EXPECT_EQ(n, 1023);
    EXPECT_EQ(taken(), std::string(1023, 'x'));
}

TEST_F(OutputTest, BreakStopsTextButNotSingleBytes) {
    host_record.aborted = 1;
    term_puts("hidden");
    term_printf("%s", "hidden");
    set_attr(0x1E);
    term_putc(12);
    EXPECT_EQ(taken(), "\f");
    EXPECT_EQ(host_record.cur_attr, 0);
}

TEST_F(OutputTest, NothingReachesTheCallerBeforeTheDropFileIsRead) {
    host_record.out_handle = -1;
    term_puts("early");
    EXPECT_EQ(taken(), "");
}

// LG_CRLF=1 asks for CR LF line ends, for a host that does not translate;
// without it the bytes go out as written.
TEST_F(OutputTest, CrLfLineEndsOnlyWhenTheHostAsksForThem) {
    struct Case {
        std::vector<std::string> writes;
        const char* plain;
        const char* crlf;
    } cases[] = {
        {{"a\nb\n"}, "a\nb\n", "a\r\nb\r\n"},
        {{"a\r\nb"}, "a\r\nb", "a\r\nb"},      // already CR LF
        {{"a\r", "\nb"}, "a\r\nb", "a\r\nb"},  // CR LF split between two writes
        {{"\n\n", "\n"}, "\n\n\n", "\r\n\r\n\r\n"},
        {{"\n\r"}, "\n\r", "\r\n\r"},       // LF CR: the LF is bare
        {{"x", "", "\n"}, "x\n", "x\r\n"},  // an empty write in between
    };
    for (const char* setting : {"", "1"}) {
        if (*setting)
            ::setenv("LG_CRLF", setting, 1);
        else
            ::unsetenv("LG_CRLF");
        for (const auto& c : cases) {
            platform::output("\x1b[0m");  // a line end's CR is never left over
            taken();
            for (const auto& w : c.writes) platform::output(w);
            EXPECT_EQ(taken(), *setting ? c.crlf : c.plain)
                << c.writes[0] << " LG_CRLF=" << setting;
        }
    }
    ::setenv("LG_CRLF", "yes", 1);  // only 1 turns it on
    platform::output("a\n");
    EXPECT_EQ(taken(), "a\n");
    ::unsetenv("LG_CRLF");
}

}  // namespace
}  // namespace lg::host
