// Whole visits through typed-number and highlight menus and every kind of
// menu entry.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "menu_fixture.h"

namespace lg {
namespace {

namespace fs = std::filesystem;
using testing::before;
using testing::count;
using testing::has;
using testing::Installation;
using testing::VisitEnd;

// The selection file under menu/ decides the kind of menu: main.inp here gives one answered by a
// typed number, while main.xy in XyMenuTest gives a movable highlight.
class InpMenuTest : public testing::MenuTest {
  protected:
    void SetUp() override {
        // The first line holds the number of entries. Each later line holds a security level, a
        // password (%NO_PW% for none) and a command whose first character selects its kind.
        write("menu/main.cmd",
              "3\r\n"
              "0 %NO_PW% @ONE.ASC\r\n"
              "0 %NO_PW% @TWO.ASC\r\n"
              "0 %NO_PW% *EXIT\r\n");
        write("menu/main.inp", "{MAIN.INP}");
        write("ONE.ASC", "{ONE}");
        write("TWO.ASC", "{TWO}");
    }
};

TEST_F(InpMenuTest, InvalidSelectionsShowTheMessageAndTheMenuAgain) {
    // With three entries these are one below the range, empty input, a negative number and one
    // past the end. The "3" that follows picks *EXIT, which ends the visit.
    for (const char* typed : {"0\r", "\r", "-1\r", "4\r"}) {
        VisitEnd end = visit({typed, "3\r"});
        EXPECT_EQ(count(end.output, "{MAIN.INP}"), 2u) << typed;
        EXPECT_TRUE(has(end.output, "\n\n<23>")) << typed;  // the invalid-selection prompt
        // The recorded sleeps in these tests are whole multiples of 55 ms, so 500 ms comes out as
        // 9 * 55 = 495.
        EXPECT_EQ(sleeps.front(), 495) << typed;            // 500 ms
        EXPECT_FALSE(has(end.output, "{ONE}")) << typed;
    }
}

TEST_F(InpMenuTest, SelectionTakesTheLeadingNumber) {
    VisitEnd end = visit({"2x\r", " ", "3\r"});
    // *EXIT is entry 1 and the ten bare newlines fill entries 2 to 11, which puts @TWO.ASC at 12.
    // Reading just one of the digits would not reach it.
    EXPECT_TRUE(has(end.output, "{TWO}"));
    // Two digits and a Ctrl-T: the chat, then the digits count.
    write("menu/main.cmd",
          "12\r\n0 %NO_PW% *EXIT\r\n" + std::string(10, '\n') + "0 %NO_PW% @TWO.ASC\r\n");
    end = visit({"12\x14\r", " ", "1\r"});  // Enter alone: a wrong chat password
    EXPECT_TRUE(has(end.output, "{TWO}"));
}

class XyMenuTest : public testing::MenuTest {
  protected:
    // Entries 1 to 3 in one row at columns 10, 30, 50, entry 4 at (60, 7).
    void SetUp() override {
        write("menu/main.cmd",
              "4\r\n"
              "0 %NO_PW% @E1.ASC\r\n0 %NO_PW% @E2.ASC\r\n0 %NO_PW% @E3.ASC\r\n"
              "0 %NO_PW% @E4.ASC\r\n");
        // Two lines give the text put before a normal and a highlighted label. Each entry then
        // takes a "column row" line and a label ending in a dot.
        write("menu/main.xy",
              "<N> normal\r\n<H> highlight\r\n"
              "10 5\r\nOne.\r\n30 5\r\nTwo.\r\n50 5\r\nThree.\r\n60 7\r\nFour.\r\n");
        write("menu/main.asc", "{MAIN.ASC}");
        for (const char* e : {"E1", "E2", "E3", "E4"})
            write(std::string(e) + ".ASC", std::string("{") + e + "}");
    }
    // The entry chosen after keys: the screen shown for it.
    std::string chosen(const std::string& keys) {
        // Enter takes whichever entry the keys left highlighted. This menu has no *EXIT entry, so
        // the last key typed is Ctrl-B.
        VisitEnd end = visit({keys + "\r", "\x02"});
        for (const char* e : {"E1", "E2", "E3", "E4"})
            if (has(end.output, std::string("{") + e + "}")) return e;
        // Matches no entry name, so a visit that showed none of the screens fails the comparison
        // with a readable value.
        return "none";
    }
};

TEST_F(XyMenuTest, DrawsEveryEntryThenHighlightsTheFirst) {
    VisitEnd end = visit({"\x02"});
    // One unbroken string checks order as well as content: all four entries in the normal style,
    // then the first again in the highlight style. The file's "10 5" becomes ESC[5;10H because
    // ANSI puts the row first, and the label's dot is not printed.
    EXPECT_TRUE(has(end.output,
                    "\x1b[5;10H<N>One\x1b[0m\x1b[5;30H<N>Two\x1b[0m\x1b[5;50H<N>Three\x1b[0m"
                    "\x1b[7;60H<N>Four\x1b[0m\x1b[5;10H<H>One\x1b[0m"));
}

TEST_F(XyMenuTest, Navigation) {
    // Every case is a visit of its own that starts on entry 1. A, B, C and D are the final letters
    // of the ANSI up, down, right and left arrows, and work with or without the ESC[ prefix. Left
    // from entry 3 lands on entry 1, not on its neighbour at column 30; down stays put on the last
    // entry.
    struct {
        const char* keys;
        const char* entry;
    } cases[] = {
        {"C", "E2"},    {"CC", "E3"},     {"CCC", "E4"},  // right from 3 jumps to (60, 7)
        {"CCD", "E1"},  {"\x1b[C", "E2"}, {"A", "E1"},    // up on the first: no change
        {"BBBB", "E4"}, {"BBBBB", "E4"},  {"BBBA", "E3"},
        {"CCCD", "E3"},  // left from (60, 7): no entry on row 7, the greatest column below 60
    };
    for (const auto& c : cases) EXPECT_EQ(chosen(c.keys), c.entry) << c.keys;
}

class EntryTest : public testing::MenuTest {
  protected:
    void SetUp() override {
        // The caller's level is 50, so level 90 refuses and level 0 admits. In entry 8 the shell
        // expands ${IFS} into the space between touch and its argument, so the entry itself
        // contains none.
        write("menu/main.cmd",
              "10\r\n"
              "90 %NO_PW% *PAGE_SYSOP\r\n"          // 1: above the caller's level
              "0 letmein @SHOW.ASC\r\n"             // 2: behind a command password
              "0 %NO_PW% *login\r\n"                // 3: a keyword in lower case
              "0 %NO_PW% @SHOW.ASC\r\n"             // 4
              "90 %NO_PW% @SHOW.ASC\r\n"            // 5
              "0 %NO_PW% &missing.txt\r\n"          // 6
              "0 %NO_PW% &long.txt\r\n"             // 7
              "0 %NO_PW% #touch${IFS}hash.out\r\n"  // 8: a shell command
              "0 %no_pw% ~second\r\n"               // 9
              "0 %NO_PW% *EXIT\r\n");               // 10
        write("menu/main.inp", "{MAIN.INP}");
        write("menu/second.cmd", "1\r\n0 %NO_PW% *EXIT\r\n");
        write("menu/second.inp", "{SECOND.INP}");
        write("SHOW.ASC", "{SHOW}");
        write("CMDPASS.ASC", "{CMDPASS.ASC}");
    }
};

TEST_F(EntryTest, LevelAndPassword) {
    VisitEnd end = visit({"1\r", " ", "10\r"});
    EXPECT_TRUE(has(end.output, "{NOACCESS.ASC}"));
    EXPECT_EQ(events().size(), 2u);  // entered, exited: the refusal logs nothing

    end = visit({"2\r", "LetMeIn\r", " ", "10\r"});  // folded: matches
    EXPECT_TRUE(has(end.output, "{SHOW}"));
    EXPECT_EQ(events()[1], "enter command password");
    EXPECT_EQ(events()[2], "password correct");

    // With this setting at 1 the password must match in case too, so the same "LetMeIn" no longer
    // opens an entry whose password is "letmein".
    inst.files.set_int(20, 1);
    end = visit({"2\r", "LetMeIn\r", " ", "10\r"});
    EXPECT_FALSE(has(end.output, "{SHOW}"));
    EXPECT_TRUE(has(end.output, "{BADPASS.ASC}"));
    EXPECT_EQ(events()[2], "bad password attempt");
    // visit() removes the log directory before each run, so the log searched here is that of the
    // refused attempt alone.
    EXPECT_FALSE(has(log, "LetMeIn"));
}

TEST_F(EntryTest, UnknownKeywordAndScreens) {
    // Keywords are matched with regard to case, unlike %no_pw% in entry 9, so "*login" counts as
    // unknown.
    VisitEnd end = visit({"3\r", "10\r"});
    EXPECT_TRUE(has(end.output, "\n\nERROR: INVALID COMMAND SPECIFIED IN main.CMD FILE!"));
    // Comparing the whole vector also rules out extra sleeps; 4000 ms is recorded as 73 * 55 =
    // 4015.
    EXPECT_EQ(sleeps, (std::vector<int64_t>{165, 4015, 3520}));  // tone, 4000 ms, EXIT

    end = visit({"4\r", " ", "5\r", " ", "10\r"});
    const size_t shown = end.output.find("{SHOW}");
    ASSERT_NE(shown, std::string::npos);
    // The search starts at the first {SHOW}, which proves that the refusal of entry 5 came after
    // entry 4 was shown. Both wait at a pause, hence the two spaces typed.
    EXPECT_NE(end.output.find("{NOACCESS.ASC}", shown), std::string::npos);
    EXPECT_EQ(count(end.output, "[pause]"), 2u);
}

TEST_F(EntryTest, TextViewer) {
    VisitEnd end = visit({"6\r", " ", "10\r"});
    EXPECT_TRUE(has(end.output, "\n\n(missing.txt) - not found.\n\n"));
    EXPECT_TRUE(has(log, "> view text file [missing.txt]\r\n"));
    EXPECT_TRUE(has(log, "> (missing.txt) - not found\r\n"));

    // 60 lines, the first 200 characters long: three display lines.
    std::string text = std::string(200, 'a') + "\r\n";
    for (int i = 2; i <= 60; ++i) text += "line " + std::to_string(i) + "\r\n";
    write("long.txt", text);
    end = visit({"7\r", "\r", "\r", "\r", "10\r"});
    EXPECT_EQ(count(end.output, "<30>"), 2u);  // 62 display lines: two more-prompts
    // The wrapped pieces of 80, 80 and 40 characters follow each other with no newline between
    // them; just the last piece ends in one.
    EXPECT_TRUE(
        has(end.output, std::string(80, 'a') + std::string(80, 'a') + std::string(40, 'a') + "\n"));
    EXPECT_TRUE(has(end.output, "line 21\n\r<30>"));  // 3 + 20 display lines before the first
    EXPECT_TRUE(has(end.output, "line 60\n\r<31>"));
    // Wipes the prompt before the next line is printed. With tab stops every 8 columns, three
    // spaces and three tabs reach column 24, and 57 more spaces make 81, equal to the backspaces
    // on either side.
    const std::string blank =
        std::string(81, '\b') + "   \t\t\t" + std::string(57, ' ') + std::string(81, '\b');
    EXPECT_TRUE(has(end.output, blank + "line 22"));

    // X at the first more-prompt leaves the viewer at once, without the closing prompt, so the
    // next step already answers the menu.
    end = visit({"7\r", "X", "10\r"});
    EXPECT_FALSE(has(end.output, "line 22"));
    EXPECT_FALSE(has(end.output, "<31>"));
}

TEST_F(EntryTest, ShellCommandAndOtherMenu) {
    VisitEnd end = visit({"8\r", "10\r"});
    // The relative name shows that the shell command ran with the home directory as its working
    // directory.
    EXPECT_TRUE(fs::exists(inst.home_dir / "hash.out"));

    end = visit({"9\r", "1\r"});
    EXPECT_TRUE(has(end.output, "{SECOND.INP}"));
    EXPECT_TRUE(has(end.output, "{EXITING.ASC}"));
}

TEST_F(EntryTest, MenuWithoutSelectionFileGoesBackToMain) {
    write("menu/main.cmd", "2\r\n0 %NO_PW% ~nowhere\r\n0 %NO_PW% *EXIT\r\n");
    // The command file exists but has no .inp or .xy beside it. After the error and a key, main is
    // shown again, so the "2" is read against main's entries.
    write("menu/nowhere.cmd", "1\r\n0 %NO_PW% *EXIT\r\n");
    VisitEnd end = visit({"1\r", " ", "2\r"});
    EXPECT_TRUE(has(end.output, "ERROR >> The menu nowhere has neither"));
    EXPECT_EQ(count(end.output, "{MAIN.INP}"), 2u);
}

TEST_F(EntryTest, ExternalProgram) {
    const fs::path door_dir = inst.root / "doors";
    fs::create_directories(door_dir);
    // The program records where it ran and what its drop file held.
    write("../doors/prog.sh", "#!/bin/sh\npwd > ran.txt\ncat DOOR.SYS >> ran.txt 2>/dev/null\n");
    fs::permissions(door_dir / "prog.sh", fs::perms::owner_all);
    write("../node1/DOOR.SYS", "drop file\n");
    // The fields after "true" are the directory to run in, the program, the drop file and the
    // directory that receives its copy. %NO_DROP_FILE% skips the copy.
    write("menu/main.cmd", "3\r\n0 %NO_PW% !true " + door_dir.string() + " prog.sh DOOR.SYS " +
                               door_dir.string() + "\r\n0 %NO_PW% !true " + door_dir.string() +
                               " prog.sh %NO_DROP_FILE% x\r\n0 %NO_PW% *EXIT\r\n");
    VisitEnd end = visit({"1\r", "3\r"});
    EXPECT_TRUE(has(end.output, "copy-ing it!"));
    EXPECT_EQ(Installation::read(door_dir / "ran.txt"), door_dir.string() + "\ndrop file\n");
    EXPECT_EQ(cwd_after, inst.home_dir);

    // Both files must go before the second run: an old ran.txt could pass for new output, and an
    // old DOOR.SYS would be printed as if it had been copied again.
    fs::remove(door_dir / "ran.txt");
    fs::remove(door_dir / "DOOR.SYS");
    end = visit({"2\r", "3\r"});
    EXPECT_FALSE(has(end.output, "copy-ing it!"));
    EXPECT_EQ(Installation::read(door_dir / "ran.txt"), door_dir.string() + "\n");
    EXPECT_EQ(cwd_after, inst.home_dir);
}

// A program that cannot be started (not executable, not there) is no silent
// redraw: the caller is told, and the log names the program and why.
TEST_F(EntryTest, AProgramThatCannotStartIsToldAndLogged) {
    const fs::path door_dir = inst.root / "doors";
    fs::create_directories(door_dir);
    write("../doors/prog.sh", "#!/bin/sh\necho ran > ran.txt\n");
    fs::permissions(door_dir / "prog.sh", fs::perms::owner_read | fs::perms::owner_write);
    write("menu/main.cmd", "3\r\n0 %NO_PW% !true " + door_dir.string() +
                               " prog.sh %NO_DROP_FILE%\r\n0 %NO_PW% !true " + door_dir.string() +
                               " gone.sh %NO_DROP_FILE%\r\n0 %NO_PW% *EXIT\r\n");
    const struct {
        const char* entry;
        std::string line;
    } cases[] = {
        {"1\r",
         "external program not run [" + (door_dir / "prog.sh").string() + ": Permission denied]"},
        {"2\r", "external program not run [" + (door_dir / "gone.sh").string() +
                    ": No such file or directory]"},
    };
    for (const auto& c : cases) {
        VisitEnd end = visit({c.entry, " ", "3\r"});
        EXPECT_TRUE(before(end.output, "Sorry, this program could not be started", "{EXITING.ASC}"))
            << c.entry;
        EXPECT_EQ(count(end.output, "{MAIN.INP}"), 2u) << c.entry;
        EXPECT_EQ(count(log, "> " + c.line + "\r\n"), 1u) << log;
        EXPECT_FALSE(fs::exists(door_dir / "ran.txt"));
        EXPECT_EQ(cwd_after, inst.home_dir);
    }
}

}  // namespace
}  // namespace lg
