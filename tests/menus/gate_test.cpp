// Whole visits through the main menu: the system-password gate and the
// built-in commands.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "control/door_main.h"
#include "menu_fixture.h"
#include "platform/files.h"
#include "visit/door_state.h"

namespace lg {
namespace {

namespace fs = std::filesystem;
using testing::before;
using testing::count;
using testing::has;
using testing::VisitEnd;

// The main menu: a typed-number menu whose entries name every built-in.
const char* const kMainCmd =
    "10\r\n"
    "0 %NO_PW% *LOGIN\r\n"
    "0 %NO_PW% *CHECK_V_STAT\r\n"
    "0 %NO_PW% *HELP\r\n"
    "0 %NO_PW% *HANGUP\r\n"
    "0 %NO_PW% *EXIT\r\n"
    "0 %NO_PW% *COMMAND\r\n"
    "0 %NO_PW% *VALIDATE\r\n"
    "0 %NO_PW% *GET_SYS_PW\r\n"
    "0 %NO_PW% *PAGE_SYSOP\r\n"
    "0 %NO_PW% *SEND_SYSOP_MESSAGE\r\n";

class GateTest : public testing::MenuTest {
  protected:
    // Writes the ten-entry menu before each visit and leaves the rest to MenuTest::visit. A typed
    // number picks the entry in that place: 1 is *LOGIN, 4 *HANGUP and 5 *EXIT.
    VisitEnd visit(const std::vector<std::string>& steps) {
        write("menu/main.cmd", kMainCmd);
        write("menu/main.inp", "{MAIN.INP}");
        return MenuTest::visit(steps);
    }
};

TEST_F(GateTest, RightPasswordLetsTheCallerThrough) {
    // One star is echoed for each of the six letters of "secret". The two zero bytes after the
    // screen name are added as a std::string, because a literal would be cut off at the first one.
    VisitEnd end = visit({"1\r", "secret\r"});
    EXPECT_EQ(end.status, 0);
    EXPECT_TRUE(has(end.output,
                    "{SYSPASS.ASC}" + std::string(2, '\0') + "\x1b[0m\x1b[0m\x1b[10;25H******"));
    EXPECT_TRUE(has(end.output, "{LETTHRU.ASC}"));
    EXPECT_EQ(sleeps.back(), 3025);
    // BLANK in hangup.bin lets the caller through and TNT hangs up.
    EXPECT_EQ(inst.hangup_bin(), "BLANK");
    // The events are compared letter by letter, so "enterd" has to stay as the door writes it.
    EXPECT_EQ(events(), (std::vector<std::string>{"enterd program", "enter system password",
                                                  "password correct"}));
    EXPECT_FALSE(has(log, "secret"));
}

// The verdict goes under its exact name, the one lg-host and lintelgard-run
// read: a file of that name in another case in the node directory neither
// takes the verdict nor is touched.
TEST_F(GateTest, TheVerdictKeepsItsExactName) {
    // The stray file must be there before the visit starts, so that start-up's HANGUP and the
    // later KEEP both meet it.
    fs::create_directories(inst.node_dir);
    std::ofstream(inst.node_dir / "lgverdct.dat") << "stray\n";
    VisitEnd end = visit({"1\r", "secret\r"});
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(inst.node_verdict(), "KEEP\n");
    std::ifstream stray(inst.node_dir / "lgverdct.dat");
    std::string text((std::istreambuf_iterator<char>(stray)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "stray\n");
}

// The right password, and the node's verdict cannot be written: the caller
// is told instead of being hung up without a word, the log says why, and
// both verdicts say hang up, never a let-through only one of them holds.
TEST_F(GateTest, AVerdictThatCannotBeWrittenIsAHangUpTheCallerIsToldOf) {
    // The first counted call is start-up's HANGUP, the second the KEEP.
    platform::set_file_fault_plan({platform::file_rename, 2, ENOSPC, true, {"LGVERDCT.DAT"}});
    VisitEnd end = visit({"1\r", "secret\r"});
    // The plan is taken back before anything is checked, so it cannot reach into later tests.
    platform::set_file_fault_plan({});
    EXPECT_EQ(end.status, 0);
    EXPECT_TRUE(has(end.output, "{LETTHRU.ASC}"));
    EXPECT_TRUE(has(end.output, "The board cannot let you through just now")) << end.output;
    // The verdict is still the HANGUP written at start-up, since the rename that would have put
    // KEEP in its place failed. hangup.bin has to agree with it and say TNT.
    EXPECT_EQ(inst.node_verdict(), "HANGUP\n");
    EXPECT_EQ(inst.hangup_bin(), "TNT");
    EXPECT_TRUE(has(log, "let through failed")) << log;
    EXPECT_TRUE(has(log, "No space left on device")) << log;
}

TEST_F(GateTest, WrongPasswordsUntilTheLimit) {
    struct {
        int limit, wrong_before_disconnect;
    } cases[] = {{3, 3}, {1, 1}, {0, 1}};
    // A limit of 0 works like 1: the first wrong password already disconnects.
    for (const auto& c : cases) {
        inst.files.set_int(10, c.limit);
        std::vector<std::string> steps;
        // Four rounds are typed, one more than the largest limit allows, so the visit ends by the
        // limit and not for want of keys.
        for (int i = 0; i < 4; ++i) steps.insert(steps.end(), {"1\r", "wrong\r", " "});
        VisitEnd end = visit(steps);
        EXPECT_EQ(end.status, 0);
        EXPECT_EQ(inst.hangup_bin(), "TNT") << c.limit;
        // With limit 3 this makes nine events: the start, three pairs of prompt and bad attempt,
        // and the two of the disconnect. With limit 1 it makes five.
        std::vector<std::string> want{"enterd program"};
        for (int i = 0; i < c.wrong_before_disconnect; ++i)
            want.insert(want.end(), {"enter system password", "bad password attempt"});
        want.insert(want.end(), {"to many password attempts [disconnect]", "disconnect"});
        EXPECT_EQ(events(), want) << "limit " << c.limit;
        EXPECT_TRUE(has(end.output, "{YOUROUT.ASC}"));
        EXPECT_FALSE(has(log, "wrong"));
    }
}

TEST_F(GateTest, CaseFolding) {
    struct {
        int exact_case;
        const char* stored;
        const char* typed;
        bool through;
    } cases[] = {
        {0, "Secret", "Secret\r", false},  // folded typed text never meets capitals
        {0, "secret", "SECRET\r", true},
        {1, "Secret", "Secret\r", true},
        {1, "secret", "SECRET\r", false},
        {0, "", "\r", true},  // an empty password line: Enter alone passes
    };
    for (const auto& c : cases) {
        inst.files.set_int(20, c.exact_case);
        // Text and number settings are counted apart: text 10 is the password and number 10 the
        // limit on attempts. With the limit at 1 a single mismatch hangs up, so hangup.bin alone
        // tells how the comparison went.
        inst.files.set_str(10, c.stored);
        inst.files.set_int(10, 1);
        VisitEnd end = visit({"1\r", c.typed, " "});
        EXPECT_EQ(inst.hangup_bin(), c.through ? "BLANK" : "TNT") << c.stored << " " << c.typed;
    }
}

TEST_F(GateTest, HiddenCodeShowsTheCreditsOnlyWhenFolding) {
    struct {
        int exact_case;
        const char* typed;
        bool credits;
    } cases[] = {{0, "WQ7TM3ZE\r", true},
                 {0, "wq7tm3ze\r", true},
                 {1, "WQ7TM3ZE\r", false},
                 {1, "wq7tm3ze\r", true}};
    // The code is matched in small letters. Capitals reach it only when folding is on, while small
    // letters match either way.
    for (const auto& c : cases) {
        inst.files.set_int(20, c.exact_case);
        VisitEnd end = visit({"1\r", c.typed, " ", " ", "5\r"});
        EXPECT_EQ(has(end.output, "L I N T E L G A R D"), c.credits) << c.typed;
        EXPECT_TRUE(has(end.output, "{BADPASS.ASC}")) << c.typed;  // the comparison goes on
    }
}

TEST_F(GateTest, NoPasswordRequiredAndUnvalidatedCallers) {
    inst.files.set_int(40, 0);
    VisitEnd end = visit({"1\r"});
    EXPECT_TRUE(has(end.output, "{EXITING.ASC}"));
    EXPECT_EQ(inst.hangup_bin(), "BLANK");
    EXPECT_EQ(events().back(), "granted access [no password required]");

    inst.drop.security_level = "19";
    end = visit({"1\r", " ", "5\r"});
    EXPECT_TRUE(has(end.output, "{UNVALID.ASC}"));
    // Index 0 is "enterd program", the first event of each visit.
    EXPECT_EQ(events()[1], "enter system password [you are not validated]");
}

TEST_F(GateTest, BuiltInCommands) {
    struct Case {
        std::vector<std::string> steps;
        std::string screen;
        std::vector<std::string> logged;
        const char* hangup;
    } cases[] = {
        {{"2\r", " ", "5\r"},
         "{VALID.ASC}",
         {"check validation status", "exiting without hangup"},
         "BLANK"},
        {{"3\r", " ", "5\r"}, "{HELP.TXT}", {"help", "exiting without hangup"}, "BLANK"},
        {{"4\r"}, "{HANGUP.ASC}", {"disconnect [hangup]", "disconnect"}, "TNT"},
        {{"5\r"}, "{EXITING.ASC}", {"exiting without hangup"}, "BLANK"},
        {{"7\r", "5\r"}, "{EXITING.ASC}", {"exiting without hangup"}, "BLANK"},
        {{"6\r", "5\r"}, "{EXITING.ASC}", {"exiting without hangup"}, "BLANK"},  // line 35 at 0
    };
    // Each visit is compared with its whole list of events, so an entry that logs something extra
    // fails too. Entries 6 and 7 log nothing of their own here, and only entry 4 leaves TNT.
    for (const auto& c : cases) {
        VisitEnd end = visit(c.steps);
        EXPECT_EQ(end.status, 0);
        EXPECT_TRUE(has(end.output, c.screen)) << c.steps[0];
        std::vector<std::string> want{"enterd program"};
        want.insert(want.end(), c.logged.begin(), c.logged.end());
        EXPECT_EQ(events(), want) << c.steps[0];
        EXPECT_EQ(inst.hangup_bin(), c.hangup) << c.steps[0];
    }
    // The first case got {VALID.ASC} from the same entry, so the lower level alone makes the
    // difference.
    inst.drop.security_level = "5";
    VisitEnd end = visit({"2\r", " ", "5\r"});
    EXPECT_TRUE(has(end.output, "{UNVALID.ASC}"));
    EXPECT_EQ(events()[1], "check validation status [you are not validated]");
}

TEST_F(GateTest, CommandPromptWhenAllowed) {
    inst.files.set_int(35, 1);
    // The command in LG_SHELL is run in place of a shell, and the file it touches proves that it
    // ran. The variable is set for this one visit only.
    const fs::path ran = inst.root / "shell-ran";
    setenv("LG_SHELL", ("touch " + ran.string()).c_str(), 1);
    VisitEnd end = visit({"6\r", "5\r"});
    unsetenv("LG_SHELL");
    EXPECT_TRUE(fs::exists(ran));
    EXPECT_TRUE(has(end.output, "Type \x1b[32m[EXIT] \x1b[33mto return to Lintelgard..."));
    EXPECT_EQ(events()[1], "drop to command prompt");
}

// The gate fails closed: whatever ends a visit, hangup.bin and this node's
// verdict say "hang up", unless the door let the caller through on purpose.
// Each visit starts from the opposite verdict, so each is really written.
TEST_F(GateTest, OnlyADeliberateLetThroughKeepsTheCaller) {
    using testing::Installation;
    using testing::Visit;
    // Builds a spoil step that takes one file out of the finished home directory. The lambda keeps
    // only the pointer to the name, so the name must outlive it, as a literal does.
    auto remove = [](const char* name) {
        return [name](Installation& i, Visit&) { fs::remove(i.home_dir / name); };
    };
    // Settings changed in setup get into the files written after it, while spoil can damage those
    // files or the visit's console. A case without one of them leaves an empty function, which is
    // tested before it is called.
    struct Case {
        const char* what;
        std::function<void(Installation&)> setup;          // before the files are written
        std::function<void(Installation&, Visit&)> spoil;  // after
        std::vector<std::string> steps;
        bool through;
        const char* shown;  // shows that the visit took this way out
    } cases[] = {
        {"right password", {}, {}, {"1\r", "secret\r"}, true, "{LETTHRU.ASC}"},
        {"no password required",
         [](Installation& i) { i.files.set_int(40, 0); },
         {},
         {"1\r"},
         true,
         "{EXITING.ASC}"},
        {"EXIT entry", {}, {}, {"5\r"}, true, "{EXITING.ASC}"},
        {"pass-through of high levels",
         [](Installation& i) {
             // 49 is one below the caller's level of 50, so this visit is let through without a
             // key being typed.
             i.files.set_int(21, 0);
             i.files.set_int(22, 49);
         },
         {},
         {},
         true,
         "{PASSTHRU.ASC}"},
        {"missing screen named by the gate",
         {},
         remove("BADPASS.ASC"),
         {"1\r", "wrong\r"},
         false,
         "BADPASS.ASC) - not found"},
        {"missing menu", {}, remove("menu/main.cmd"), {}, false, "You must have a MAIN.CMD file"},
        {"configuration report",  // the attempts line, read after a wrong password
         [](Installation& i) { i.files.set_int(10, 10001); },
         {},
         {"1\r", "wrong\r", " ", "a", "b"},
         false,
         "[J] [data] ........: 10001"},
        {"reader fault", {}, remove("STRINGS.DAT"), {"1\r"}, false, "STRINGS.DAT) - not found"},
        {"lost carrier",
         {},
         [](Installation&, Visit& v) { v.console.hang_up_at(15000); },
         {"1\r"},
         false,
         "{MAIN.INP}"},
        {"time limit",
         [](Installation& i) { i.files.set_int(6, 60); },
         {},
         {},
         false,
         "{MAXTIME.ASC}"},
        {"inactivity", {}, {}, {}, false, "{INACTIV.ASC}"},
        {"HANGUP entry", {}, {}, {"4\r"}, false, "{HANGUP.ASC}"},
    };
    // Each case gets an installation of its own, so a changed setting or a removed file cannot
    // carry over into the next one.
    for (const auto& c : cases) {
        Installation i;
        i.drop.security_level = "50";
        if (c.setup) c.setup(i);
        i.write_node();
        i.write_door();
        fs::create_directories(i.home_dir / "menu");
        i.write_home("menu/main.cmd", kMainCmd);
        i.write_home("menu/main.inp", "{MAIN.INP}");
        std::ofstream(i.signal_dir / "hangup.bin") << (c.through ? "TNT" : "BLANK");
        std::ofstream(i.node_dir / "LGVERDCT.DAT") << (c.through ? "HANGUP\n" : "KEEP\n");
        // The visit is made before spoil runs, because the lost carrier case needs its console.
        Visit v(i);
        if (c.spoil) c.spoil(i, v);
        // The first step is typed at 10000 and the second at 20000. The carrier lost at 15000 thus
        // falls after the "1\r" of that case.
        for (size_t k = 0; k < c.steps.size(); ++k)
            v.console.type_at(int64_t(k + 1) * 10000, c.steps[k]);
        VisitEnd end = v.run([] { control::door_main(); });
        EXPECT_EQ(end.status, 0) << c.what;
        // The verdict alone could be right for the wrong reason. The time limit and inactivity
        // cases, for example, both type nothing and both hang up, and only the screen tells them
        // apart.
        EXPECT_TRUE(has(end.output, c.shown)) << c.what << ": " << end.output;
        EXPECT_EQ(i.hangup_bin(), c.through ? "BLANK" : "TNT") << c.what;
        EXPECT_EQ(i.node_verdict(), c.through ? "KEEP\n" : "HANGUP\n") << c.what;
        EXPECT_FALSE(fs::exists(i.home_dir / "1.CFG")) << c.what;
    }
}

// A crash leaves no chance to write anything: from the end of start-up on,
// both verdicts already say "hang up".
TEST_F(GateTest, ACrashAtThePasswordPromptLeavesTheCallerHungUp) {
    // An empty type of its own, not derived from std::exception, so a handler for ordinary errors
    // does not catch it.
    struct Crash {};
    write("menu/main.cmd", kMainCmd);
    write("menu/main.inp", "{MAIN.INP}");
    inst.write_node();
    inst.write_door();
    // The visit is put together by hand because the clock hook has to be set before it runs.
    testing::Visit v(inst);
    v.console.type_at(10000, "1\r");
    // The hook runs whenever the door sleeps and lets it go on until the password screen is in the
    // output. The first sleep after that throws, which breaks off the door while it is at the
    // prompt.
    v.clock.on_sleep = [&](int64_t) {
        if (v.console.output().find("{SYSPASS.ASC}") != std::string::npos) throw Crash{};
    };
    EXPECT_THROW(v.run([] { control::door_main(); }), Crash);
    // Both values must have been on disk before the throw, since the door gets no normal end in
    // which to write them.
    EXPECT_EQ(inst.hangup_bin(), "TNT");
    EXPECT_EQ(inst.node_verdict(), "HANGUP\n");
}

}  // namespace
}  // namespace lg
