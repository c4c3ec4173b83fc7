// Screen files byte for byte: the Ctrl-A code table, DOS text mode, the end
// sequence, and a missing screen ending the visit.
#include "terminal/screens.h"

#include <gtest/gtest.h>

#include <string>

#include "control/door_state.h"
#include "platform/local_screen.h"
#include "terminal/terminal_fixture.h"

namespace lg::terminal {
namespace {

using namespace std::string_literals;

const std::string kEnd = "\0\0\x1b[0m\x1b[0m"s;

class ScreenTest : public TerminalTest {
  protected:
    // Shows a screen file holding content; what the caller received.
    std::string show(const std::string& content) {
        inst.write_home("TEST.ASC", content);
        visit().console.clear_output();
        VisitEnd end = run([&] { EXPECT_EQ(show_screen(door.home_dir, "TEST.ASC"), 0); });
        EXPECT_FALSE(end.status) << "the screen ended the program";
        return end.output;
    }
    std::string missing_message(const std::string& name) {
        return "\n\n(" + inst.home_dir.string() + "\\" + name +
               ") - not found, terminating program. error 6\n\n";
    }
};

TEST_F(ScreenTest, CtrlACodes) {
    struct Case {
        std::string code;  // the byte after Ctrl-A
        std::string sent;
    } cases[] = {
        {"h", "\x1b[1m"},
        {"H", "\x1b[1m"},
        {"i", "\x1b[5m"},
        {"I", "\x1b[5m"},
        {"n", "\x1b[0m\x1b[37m"},
        {"N", "\x1b[0m\x1b[37m"},
        {"k", "\x1b[30m"},
        {"r", "\x1b[31m"},
        {"R", "\x1b[31m"},
        {"g", "\x1b[32m"},
        {"y", "\x1b[33m"},
        {"b", "\x1b[34m"},
        {"m", "\x1b[35m"},
        {"c", "\x1b[36m"},
        {"W", "\x1b[37m"},
        {"0", "\x1b[40m"},
        {"1", "\x1b[41m"},
        {"4", "\x1b[44m"},
        {"7", "\x1b[47m"},
        {"8", "8"},  // not a background
        {"q", "q"},  // not a code: the Ctrl-A is dropped
        {"Q", "q"},  // ... and the byte is folded first
        {"Z", "z"},
        {"\x01", "\x01"},
        {"\x7f", "\x7f"},
        {"\x80", " "},  // move right by one column
        {"\xa0", std::string(33, ' ')},
        {"\xcf", std::string(80, ' ')},
        {"\xd0", "\xd0"},  // beyond the moves: written as is
        {"\xff", "\xff"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(show("<\x01" + c.code + ">"), "\n<" + c.sent + ">" + kEnd)
            << "code " << int(static_cast<unsigned char>(c.code[0]));
}

TEST_F(ScreenTest, TextModeAndTheEndSequence) {
    struct Case {
        std::string file, sent;
    } cases[] = {
        {"", ""},  // an empty file: the line feed and the end sequence
        {"\x1b[1;31mRed\x1b[0m", "\x1b[1;31mRed\x1b[0m"},  // ANSI passes as it stands
        {"one\r\ntwo\r\n", "one\ntwo\n"},
        {"a\rb\n\rc", "a\rb\n\rc"},  // only CR LF pairs are folded
        {"shown\x1aunseen\x01h", "shown"},
        {"\x1a", ""},
        {"end\x01", "end"},  // a lone Ctrl-A at the end writes nothing
        {"nul\0byte"s, "nul\0byte"s},
        {"\x01h\x01Rx\x01n", "\x1b[1m\x1b[31mx\x1b[0m\x1b[37m"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(show(c.file), "\n" + c.sent + kEnd) << "file \"" << c.file << "\"";
}

TEST_F(ScreenTest, ClearCodeClearsTheCallersScreen) {
    EXPECT_EQ(show("a\x01Lb"), "\na\x1b[2J\x1b[Hb" + kEnd);
}

TEST_F(ScreenTest, BeepCodeSoundsTheLocalSpeakerBetweenTheBytes) {
    std::string out = show(
        "x\x01"
        "ay");
    EXPECT_EQ(out, "\nxy" + kEnd);
    EXPECT_EQ(tones(), (std::vector<int64_t>{1000, 0}));
    EXPECT_EQ(sleeps_at(0), (std::vector<int64_t>{slept(100)}));
    // The bytes before the code reach the caller before the tone starts.
    const auto& ev = visit().clock.events;
    size_t tone = 0;
    while (ev[tone].kind != Event::tone) ++tone;
    std::string before;
    for (size_t i = 0; i < tone; ++i)
        if (ev[i].kind == Event::output) before += ev[i].data;
    EXPECT_EQ(before, "\nx");
    EXPECT_EQ(output_at(slept(100)), "y" + kEnd);
}

TEST_F(ScreenTest, PauseCodeWaitsForAKey) {
    visit().console.type_at(0, "xz");
    std::string out = show("ab\x01pcd");
    EXPECT_EQ(out.substr(0, 3), "\nab");
    EXPECT_EQ(out.substr(out.size() - 2 - kEnd.size()), "cd" + kEnd);
    EXPECT_EQ(visit().console.keys_left(), 1u) << "the pause takes one key";
    EXPECT_EQ(visit().screen.cursor, platform::CursorShape::normal);
}

TEST_F(ScreenTest, PauseCodeWritesThePausePrompt) {
    visit().console.type_at(0, "x");
    EXPECT_EQ(show("ab\x01Pcd"), "\nab[pause]cd" + kEnd);
}

TEST_F(ScreenTest, BeepErrorIsTwoThousandHertzFor150Ms) {
    run([] { beep_error(); });
    EXPECT_EQ(tones(), (std::vector<int64_t>{2000, 0}));
    EXPECT_EQ(visit().clock.sleeps(), (std::vector<int64_t>{slept(150)}));
    EXPECT_EQ(visit().console.output(), "");
}

TEST_F(ScreenTest, MissingScreenEndsTheProgram) {
    VisitEnd end = run([&] {
        show_screen(door.home_dir, "NOSUCH.ASC");
        ADD_FAILURE() << "show_screen returned";
    });
    ASSERT_EQ(end.status, 0);
    // The line feed first, then the cleared screen and the message.
    EXPECT_EQ(end.output.substr(0, 8), "\n\x1b[2J\x1b[H");
    const std::string msg = missing_message("NOSUCH.ASC");
    EXPECT_EQ(end.output.substr(8, msg.size()), msg);
    EXPECT_EQ(tones(), (std::vector<int64_t>{2000, 0}));
    EXPECT_FALSE(has(inst.log_text(), "display file"));
}

TEST_F(ScreenTest, MissingScreenIsLoggedWhenScreensAreLogged) {
    visit();
    door.log_screens = 1;
    VisitEnd end = run([&] { show_screen(door.home_dir, "NOSUCH.ASC"); });
    ASSERT_EQ(end.status, 0);
    EXPECT_TRUE(has(end.output, missing_message("NOSUCH.ASC")));
    EXPECT_TRUE(has(inst.log_text(), "display file [" + inst.home_dir.string() + "\\NOSUCH.ASC]"))
        << inst.log_text();
}

TEST_F(ScreenTest, ShownScreensAreLoggedOnlyWhenAsked) {
    for (int logging : {0, 1}) {
        visit();
        door.log_screens = int16_t(logging);
        inst.write_home("LOGGED.ASC", "x");
        run([&] { show_screen(door.home_dir, "LOGGED.ASC"); });
        EXPECT_EQ(has(inst.log_text(), "display file [" + inst.home_dir.string() + "\\LOGGED.ASC]"),
                  logging == 1)
            << "log_screens " << logging << ": " << inst.log_text();
    }
}

TEST_F(ScreenTest, NamesAreFoundCaseBlind) {
    inst.write_home("mixed.asc", "found");
    visit().console.clear_output();
    run([&] { show_screen(door.home_dir, "MIXED.ASC"); });
    EXPECT_EQ(visit().console.output(), "\nfound" + kEnd);
}

}  // namespace
}  // namespace lg::terminal
