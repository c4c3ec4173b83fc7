// Screen files byte for byte: the Ctrl-A code table, DOS text mode, the end
// sequence, and a missing screen ending the visit.
#include "terminal/screens.h"

#include <gtest/gtest.h>

#ifndef LG_SOURCE_DIR
#error "LG_SOURCE_DIR names the source tree"
#endif

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "platform/local_screen.h"
#include "terminal/terminal_fixture.h"
#include "visit/door_state.h"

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

// What a screen file sends, worked out byte by byte: DOS text mode first,
// then each Ctrl-A pair. The reference for the block reader (codes that
// act only as far as the wire sees them: a beep and the node flags' check
// send nothing here, a clear its sequence; a pause is not covered).
std::string sent_byte_by_byte(const std::string& file) {
    std::string text;
    for (size_t i = 0; i < file.size() && file[i] != '\x1a'; ++i)
        if (!(file[i] == '\r' && i + 1 < file.size() && file[i + 1] == '\n')) text += file[i];
    static const std::string kColours = "krgybmcw";
    std::string out = "\n";
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\x01') {
            out += text[i];
            continue;
        }
        if (++i == text.size()) break;
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 'a' - 'A');
        if (c >= 0x80 && c <= 0xcf)
            out += std::string(c - 127u, ' ');
        else if (c == 'h')
            out += "\x1b[1m";
        else if (c == 'i')
            out += "\x1b[5m";
        else if (c == 'n')
            out += "\x1b[0m\x1b[37m";
        else if (kColours.find(char(c)) != std::string::npos)
            out += "\x1b[3" + std::to_string(kColours.find(char(c))) + "m";
        else if (c >= '0' && c <= '7')
            out += "\x1b[4" + std::string(1, char(c)) + "m";
        else if (c == 'l')
            out += "\x1b[2J\x1b[H";
        else if (c == 'p')
            ADD_FAILURE() << "a pause code: not covered here";
        else if (c != 'a' && c != 's')  // a beep, the node flags (none waiting here)
            out += char(c);
    }
    return out + kEnd;
}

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

// Every screen file of the sample installation goes out exactly as the
// byte-by-byte reading gives it.
TEST_F(ScreenTest, SampleScreensAreSentByteForByte) {
    namespace fs = std::filesystem;
    int screens = 0;
    for (const auto& e : fs::recursive_directory_iterator(fs::path(LG_SOURCE_DIR) / "sample")) {
        const std::string ext = e.path().extension().string();
        if (!e.is_regular_file() || (ext != ".ASC" && ext != ".TXT" && ext != ".ans" &&
                                     ext != ".INP" && ext != ".XY" && ext != ".txt"))
            continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        EXPECT_EQ(show(content.str()), sent_byte_by_byte(content.str())) << e.path();
        ++screens;
    }
    EXPECT_GT(screens, 30);
}

// Large screens: CR LF pairs, Ctrl-A codes and the Ctrl-Z end split across
// the reader's blocks, and random text of every kind of byte the reader
// treats specially.
TEST_F(ScreenTest, LargeScreensAreSentByteForByteAcrossBlocks) {
    std::vector<std::string> files;
    for (const std::string tail : {"\r\n", "\x01h", "\x01\r\n", "\r\r\n", "\r\x1a", "\x01\x1a"})
        for (size_t at : {kScreenBlock - 2, kScreenBlock - 1, kScreenBlock, 2 * kScreenBlock - 1})
            files.push_back(std::string(at, 'x') + tail + "after\r\nend");
    std::mt19937 rng(11);
    const std::string kinds =
        "ab\r\n\r\x01\x01hN\x80\xcf"
        "1lqZ";
    for (size_t size : {3 * kScreenBlock + 7, kScreenBlock / 3}) {
        std::string f(size, ' ');
        for (char& c : f) c = kinds[rng() % kinds.size()];
        files.push_back(f);
    }
    files.push_back(std::string(2 * kScreenBlock, 'y') + "\x1a" + std::string(100, 'z'));
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string shown = show(files[i]);
        const std::string expected = sent_byte_by_byte(files[i]);
        EXPECT_EQ(shown.size(), expected.size()) << "file " << i;
        EXPECT_TRUE(shown == expected) << "file " << i;
    }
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
