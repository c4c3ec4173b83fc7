// Whole visits through start-up, the pass-through check and every way out.
#include "control/startup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "control/door_main.h"
#include "host/terminal_output.h"
#include "support/installation.h"
#include "terminal/disconnect.h"
#include "visit/door_state.h"
#include "visit/exit.h"

namespace lg::control {
namespace {

namespace fs = std::filesystem;
using terminal::ctrl_b_boot;
using terminal::disconnect_caller;
using testing::Installation;
using testing::Visit;
using testing::VisitEnd;
using visit::lgexit;

// The trace lgexit leaves on the caller's screen.
const std::string kExitTrace =
    "\x1b[0m\x1b[255D\nstreams closed      - [\x1b[1;32m0\x1b[0m]\n"
    "\x1b[0mlgexit()            - [\x1b[1;32mDONE\x1b[0m]\n\x1b[0m\x1b[255D";

// A screen as show_screen sends it.
std::string screen(const std::string& name) {
    // The two NULs are added by count because a literal converted to std::string stops at its
    // first NUL. screen("MAIN.INP") is a newline, {MAIN.INP}, two NUL bytes and two colour resets.
    return "\n{" + name + "}" + std::string(2, '\0') + "\x1b[0m\x1b[0m";
}

// Everything is public because run_out, a free function, calls visit from outside the class. A
// test changes inst, calls visit, then checks the returned VisitEnd together with sleeps, tones
// and state, which describe the latest visit only.
class StartupTest : public ::testing::Test {
  public:
    void SetUp() override {
        // Level 50 sits just above the 49 that the pass-through tests put in setting 22, and 77 is
        // non-zero so that a caller_number of 0 shows it was not loaded.
        inst.drop.security_level = "50";
        inst.drop.user_number = "77";
    }
    // Writes the installation, lets spoil change it, and runs a visit.
    VisitEnd visit(
        const std::function<void(Visit&)>& spoil = {},
        const std::function<void()>& body = [] { door_main(); }) {
        // Both sets of files are written again for each visit, so changes a test made to inst take
        // effect and a file that an earlier spoil removed is back. A spoil that changes inst
        // itself must therefore write again.
        inst.write_node();
        inst.write_door();
        Visit v(inst);
        // This runs after v exists and the files are written, so a spoil can unset a variable,
        // remove a file or queue keys and still have the last word before the door starts.
        if (spoil) spoil(v);
        VisitEnd end = v.run(body);
        // The results are copied out here because v and its clock are gone once this method
        // returns.
        sleeps = v.clock.sleeps();
        state = door;
        // Unlike sleeps and state, which are assigned whole, tones grows by push_back and would
        // keep the tones of an earlier visit in the same test.
        tones.clear();
        for (const auto& e : v.clock.events)
            if (e.kind == testing::Event::tone) tones.push_back(int(e.value));
        return end;
    }
    // Changes made here last from one visit to the next within a test; each test starts with a new
    // fixture.
    Installation inst;
    std::vector<int64_t> sleeps;
    std::vector<int> tones;
    DoorState state;
};

TEST_F(StartupTest, HighLevelCallerPassesThrough) {
    // Setting 21 at 0 leaves the pass-through on, and setting 22 is the level the caller must
    // exceed: 50 is above 49, so this caller passes.
    inst.files.set_int(21, 0);
    inst.files.set_int(22, 49);
    VisitEnd end = visit();
    EXPECT_EQ(end.status, 0);
    // The whole output is compared, so a menu, a prompt or any stray byte between the screen and
    // the exit trace fails the test.
    EXPECT_EQ(end.output, "\x1b[0m" + screen("PASSTHRU.ASC") + kExitTrace);
    // The wait is rounded up to ticks of 55 ms: 54 ticks give 2970 ms, which is too short, and 55
    // give 3025.
    EXPECT_EQ(sleeps, std::vector<int64_t>{3025});  // 3000 ms in whole ticks
    EXPECT_FALSE(fs::exists(inst.home_dir / "1.CFG"));
    EXPECT_EQ(inst.hangup_bin(), "BLANK");
    EXPECT_TRUE(fs::exists(inst.log_dir / "741996.LOG"));
    EXPECT_EQ(inst.log_text(),
              "\r\n************************************************\r\n"
              "Time     : 12:00:00.00\r\n"
              "User     : Test Caller\r\n"
              "************************************************\r\n"
              ": 12:00:00.00 > enterd program\r\n");
    // Every start-up value was loaded.
    EXPECT_EQ(state.sec_level, 50);
    EXPECT_EQ(state.valid_level, 20);
    EXPECT_EQ(state.caller_number, 77);
    EXPECT_EQ(state.time_limit, 3600);
    EXPECT_EQ(state.carrier_watch, 1);
    EXPECT_EQ(state.menu_dir, "menu");
    EXPECT_EQ(state.caller_name, "Test Caller");
    EXPECT_EQ(state.node_cfg, "1.CFG");
}

TEST_F(StartupTest, PassThroughNeedsALevelAboveTheLine) {
    // The caller's level is 50 throughout. A line at 50 does not pass, since the level must be
    // higher and not equal; a line at 49 passes; with setting 21 at 1 even a line at 0 does not.
    struct {
        int off, level;
        bool passes;
    } cases[] = {{0, 50, false}, {0, 49, true}, {1, 0, false}};
    for (const auto& c : cases) {
        inst.files.set_int(21, c.off);
        inst.files.set_int(22, c.level);
        VisitEnd end = visit();
        EXPECT_EQ(end.output.find("{PASSTHRU.ASC}") != std::string::npos, c.passes)
            << c.off << " " << c.level;
    }
}

TEST_F(StartupTest, NodeDirectoryGetsItsSeparator) {
    // The variable is set without the closing slash. Joined as it stands, the directory and
    // XTRN.DAT would run together into one wrong name; the level of 50 checked below comes from
    // that drop file and shows it was found.
    VisitEnd end = visit([&](Visit&) { setenv("SBBSNODE", inst.node_dir.c_str(), 1); });
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(state.sec_level, 50);
}

TEST_F(StartupTest, EachStartupFailureEndsWithItsMessage) {
    const std::string home = inst.home_dir.string();
    struct Case {
        const char* what;
        std::function<void(Visit&)> spoil;
        std::string message;
        int status;
        std::string fault = {};  // the node's configuration-fault note ("": none)
    } cases[] = {
        {"no SBBSNNUM",
         [&](Visit&) {
             unsetenv("SBBSNNUM");
             inst.write_home("error.ans", "ERROR SCREEN");
         },
         "ERROR SCREEN", 0},
        {"no SBBSNODE",
         [&](Visit&) {
             unsetenv("SBBSNODE");
             inst.write_home("error.ans", "ERROR SCREEN");
         },
         "ERROR SCREEN", 0, "an old note"},
        {"no drop file", [&](Visit&) { fs::remove(inst.node_dir / "XTRN.DAT"); },
         "Can't open " + inst.node_dir_env() + "XTRN.DAT\r\n", 1},
        {"no HOMEDIR.DAT", [&](Visit&) { fs::remove(inst.home_dir / "HOMEDIR.DAT"); },
         "\n\n(HOMEDIR.DAT) - not found, terminating program. error 10\n\n", 0,
         "(HOMEDIR.DAT) - not found, terminating program. error 10 (lintelgard check"},
        {"no USECRYPT.DAT", [&](Visit&) { fs::remove(inst.home_dir / "USECRYPT.DAT"); },
         "\n\n(" + home + "\\USECRYPT.DAT) - not found, terminating program. error 7\n\n", 0,
         "USECRYPT.DAT) - not found, terminating program. error 7"},
        {"no data.cfg", [&](Visit&) { fs::remove(inst.home_dir / "data.cfg"); },
         "\n\n(" + home + "\\1.CFG) - not found, terminating program. error 5\n\n", 0,
         "1.CFG) - not found, terminating program. error 5"},
        {"node number above its bound",  // both pages, before the settings copy exists
         [&](Visit& v) {
             inst.drop.node_number = "5001";
             inst.write_node();
             v.console.type_at(1000, "ab");
         },
         "[J] [data] ........: 5001\n\n", 0, "in xtrn.dat: line 8 holds a number above 5000"},
    };
    for (const auto& c : cases) {
        std::ofstream(inst.node_dir / "LGVERDCT.DAT") << "KEEP\n";
        // A note an earlier visit left speaks for none after it.
        std::ofstream(inst.node_dir / visit::kNodeFaultFile) << "an old note\n";
        VisitEnd end = visit(c.spoil);
        const auto note = Installation::read(inst.node_dir / visit::kNodeFaultFile);
        if (c.fault.empty())
            EXPECT_FALSE(note.has_value()) << c.what << ": " << *note;
        else
            EXPECT_NE(note.value_or("").find(c.fault), std::string::npos)
                << c.what << ": " << note.value_or("none");
        EXPECT_EQ(end.status, c.status) << c.what;
        EXPECT_NE(end.output.find(c.message), std::string::npos) << c.what << ": " << end.output;
        EXPECT_EQ(end.output.find("error 4"), std::string::npos) << c.what;
        // Once the node directory is known, this node's verdict says hang up.
        EXPECT_EQ(inst.node_verdict(), std::string(c.what) == "no SBBSNODE" ? "KEEP\n" : "HANGUP\n")
            << c.what;
        if (c.status == 0) {
            EXPECT_NE(end.output.find("lgexit()            - [\x1b[1;32mDONE\x1b[0m]\n"),
                      std::string::npos)
                << c.what;
            EXPECT_EQ(tones.empty() ? 0 : tones.front(), 2000) << c.what;
        }
    }
}

TEST_F(StartupTest, ValidLevelAboveItsBoundStopsTheLoading) {
    inst.files.set_int(11, 10001);
    inst.files.set_int(13, 1);  // log_screens, loaded after valid_level
    VisitEnd end = visit([&](Visit& v) { v.console.type_at(1000, "xy"); });
    EXPECT_EQ(end.status, 0);
    EXPECT_NE(end.output.find("[J] [data] ........: 10001\n\n"), std::string::npos);
    EXPECT_NE(inst.log_text().find("> enterd program\r\n"), std::string::npos);
    EXPECT_EQ(state.log_screens, 0);
    EXPECT_EQ(state.caller_number, 0);
    EXPECT_EQ(inst.hangup_bin(), "TNT");  // a report ends as a hang-up
    EXPECT_EQ(inst.node_verdict(), "HANGUP\n");
    // The note names the file as the sysop knows it, not the node's copy.
    EXPECT_EQ(Installation::read(inst.node_dir / visit::kNodeFaultFile),
              "configuration error in data.cfg: line 12 holds a number above 10000, the most it "
              "may be (lintelgard check lists every problem)\n");
}

// Runs start-up, then one way out.
VisitEnd run_out(StartupTest& t, const std::function<void()>& out) {
    // The empty spoil tests false, so visit skips it. The way out runs after start-up inside the
    // same visit, and so finds the settings loaded and the node's copy in place.
    return t.visit({}, [&] {
        startup();
        out();
    });
}

TEST_F(StartupTest, WaysOutLeaveTheSignalFileAsTheyShould) {
    // An empty screen means that neither screen nor wait is checked, so the 0 in those rows is
    // unused. The last two rows differ only in let_caller_through: lgexit alone leaves TNT, and
    // the call before it turns that into BLANK.
    struct Case {
        const char* what;
        std::function<void()> out;
        const char* hangup;
        std::string screen;
        int64_t wait;
    } cases[] = {
        {"exit", [] { exit_without_hangup(); }, "BLANK", "EXITING.ASC", 3520},
        {"disconnect", [] { disconnect_caller(); }, "TNT", "HANGUP.ASC", 3520},
        {"lgexit", [] { lgexit(); }, "TNT", "", 0},
        {"let through",
         [] {
             let_caller_through();
             lgexit();
         },
         "BLANK", "", 0},
    };
    for (const auto& c : cases) {
        // Without this, a case could pass on the file left by the case before it.
        fs::remove(inst.signal_dir / "hangup.bin");
        VisitEnd end = run_out(*this, c.out);
        EXPECT_EQ(end.status, 0) << c.what;
        EXPECT_EQ(inst.hangup_bin(), c.hangup) << c.what;
        // The two signals must agree: TNT goes with HANGUP, and BLANK with KEEP.
        EXPECT_EQ(inst.node_verdict(), std::string(c.hangup) == "TNT" ? "HANGUP\n" : "KEEP\n")
            << c.what;
        if (!c.screen.empty()) {
            EXPECT_NE(end.output.find(screen(c.screen) + kExitTrace), std::string::npos)
                << c.what << ": " << end.output;
            EXPECT_EQ(sleeps, std::vector<int64_t>{c.wait}) << c.what;
        }
        EXPECT_FALSE(fs::exists(inst.home_dir / "1.CFG")) << c.what;
    }
    // The log gathers the visits of the whole loop, so lines from the first two cases can still be
    // found here.
    EXPECT_NE(inst.log_text().find("> exiting without hangup\r\n"), std::string::npos);
    EXPECT_NE(inst.log_text().find("> disconnect\r\n"), std::string::npos);
}

TEST_F(StartupTest, CtrlBBootFollowsItsSetting) {
    // Starting at -1 makes the 0 checked below prove that ctrl_b_boot returned. With the setting
    // off it does not end the visit, so the body calls lgexit itself.
    int result = -1;
    VisitEnd end = run_out(*this, [&] {
        result = ctrl_b_boot();
        lgexit();
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(inst.log_text().find("disconnect"), std::string::npos);

    inst.files.set_int(36, 1);
    // With setting 36 at 1 the call ends the visit, so no lgexit follows it.
    end = run_out(*this, [] { ctrl_b_boot(); });
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(inst.hangup_bin(), "TNT");
    const std::string log = inst.log_text();
    const size_t boot = log.find("> ctrl-b boot off the system [hangup]\r\n");
    ASSERT_NE(boot, std::string::npos) << log;
    // Searching from boot checks the order too: the disconnect line must come after the ctrl-b
    // line.
    EXPECT_NE(log.find("> disconnect\r\n", boot), std::string::npos);
}

TEST_F(StartupTest, FailureBeforeTheSignalDirectoryIsKnownLeavesTheSignalFile) {
    // An ofstream does not create directories, and no visit has run yet to write the installation.
    fs::create_directories(inst.signal_dir);
    std::ofstream(inst.signal_dir / "hangup.bin") << "OLD";
    // The signal directory is setting 2 in data.cfg. A missing USECRYPT.DAT stops start-up before
    // those settings are read, so the door does not yet know where hangup.bin belongs.
    VisitEnd end = visit([&](Visit&) { fs::remove(inst.home_dir / "USECRYPT.DAT"); });
    EXPECT_EQ(inst.hangup_bin(), "OLD");
    EXPECT_EQ(inst.node_verdict(), "HANGUP\n");  // the node's own verdict is already written
    // Once start-up has read the signal directory, hangup.bin says hang up.
    end = run_out(*this, [&] {
        // Checked between start-up and disconnect_caller, so the TNT must come from start-up;
        // after the disconnect it could have come from either.
        EXPECT_EQ(inst.hangup_bin(), "TNT");
        disconnect_caller();
    });
}

TEST_F(StartupTest, DeletingAMissingCopyShowsTheMessage) {
    VisitEnd end = run_out(*this, [&] {
        // The copy is removed after start-up has made it, so the deletion on the way out finds
        // nothing. The visit still has to end, with the message on the caller's screen.
        fs::remove(inst.home_dir / "1.CFG");
        lgexit();
    });
    EXPECT_NE(end.output.find("File not found\r\n"), std::string::npos);
}

TEST_F(StartupTest, SignalDirectoryWithABlankInItsName) {
    inst.signal_dir = inst.root / "exec" / "host programs";
    inst.files.set_str(2, inst.signal_dir.string());
    VisitEnd end = run_out(*this, [&] {
        EXPECT_EQ(inst.hangup_bin(), "TNT");  // set by start-up
        disconnect_caller();
    });
    EXPECT_EQ(inst.hangup_bin(), "TNT");
}

// A data.cfg line 2 that names no directory within the folders the door
// was given ends the visit at start-up as a configuration fault: the caller
// is not let through, the log says why, and hangup.bin is written nowhere
// but where the node last found its signal directory.
TEST_F(StartupTest, UnusableSignalDirectoryIsAConfigurationFault) {
    const fs::path drive = inst.root / "cdrive", elsewhere = inst.root / "elsewhere";
    const fs::path file = inst.root / "afile", link = inst.signal_dir / "out";
    const bool root_had_one = fs::exists("/hangup.bin");
    struct Case {
        const char* what;
        std::string line;
        const char* fault;
    } cases[] = {
        {"empty", "", "is empty"},
        {"the root directory", "/", "names the root directory"},
        {"a file", file.string(), "names no directory"},
        {"missing", (inst.root / "nowhere").string(), "names no directory"},
        {"outside the given folders", elsewhere.string(),
         "names a directory outside the BBS folders"},
        {"a link out of the host's folder", link.string(),
         "names a directory outside the BBS folders"},
        {"the drive's root", "\\", "names a directory outside the BBS folders"},
    };
    inst.files.set_int(21, 0);  // pass-through above level 49: the caller has 50
    inst.files.set_int(22, 49);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::create_directories(drive);
        fs::create_directories(elsewhere);
        std::ofstream(file) << "a file";
        inst.files.set_str(2, c.line);
        VisitEnd end = visit([&](Visit&) {
            setenv("LG_DRIVES", ("C=" + drive.string()).c_str(), 1);
            fs::create_directory_symlink(elsewhere, link);
            // What the last visit left: its signal directory and a let-through.
            std::ofstream(inst.node_dir / "LGSIGDIR.DAT") << inst.signal_dir.string() << "\r\n";
            std::ofstream(inst.signal_dir / "hangup.bin") << "BLANK";
        });
        unsetenv("LG_DRIVES");
        EXPECT_EQ(end.status, 0);
        EXPECT_NE(end.output.find("(" + inst.home_dir.string() +
                                  "\\data.cfg) - line 2, the signal directory for hangup.bin, " +
                                  c.fault),
                  std::string::npos)
            << end.output;
        EXPECT_EQ(end.output.find("{PASSTHRU.ASC}"), std::string::npos);
        EXPECT_EQ(tones.empty() ? 0 : tones.front(), 2000);
        EXPECT_EQ(inst.node_verdict(), "HANGUP\n");
        EXPECT_NE(inst.log_text().find("> configuration fault [data.cfg line 2, the signal "
                                       "directory for hangup.bin, " +
                                       std::string(c.fault)),
                  std::string::npos)
            << inst.log_text();
        // Hang up where the node last found its signal directory, and nowhere else.
        EXPECT_EQ(inst.hangup_bin(), "TNT");
        EXPECT_EQ(Installation::read(inst.node_dir / "LGSIGDIR.DAT"),
                  inst.signal_dir.string() + "\r\n");
        for (const fs::path& dir : {drive, elsewhere, inst.root, inst.home_dir})
            EXPECT_FALSE(fs::exists(dir / "hangup.bin")) << dir;
        if (!root_had_one && fs::exists("/hangup.bin")) {
            ADD_FAILURE() << "hangup.bin written in /";
            fs::remove("/hangup.bin");
        }
        fs::remove(link);
        fs::remove_all(inst.root / "logs");
    }
}

// A signal directory the node remembers from an earlier visit is used only
// when it lies within the folders the door was given.
TEST_F(StartupTest, RememberedSignalDirectoryOutsideTheFoldersGetsNothing) {
    const fs::path elsewhere = inst.root / "elsewhere";
    fs::create_directories(elsewhere);
    VisitEnd end = visit([&](Visit&) {
        fs::remove(inst.home_dir / "USECRYPT.DAT");  // the settings cannot be read
        std::ofstream(inst.node_dir / "LGSIGDIR.DAT") << elsewhere.string() << "\r\n";
    });
    EXPECT_NE(end.output.find("USECRYPT.DAT) - not found"), std::string::npos);
    EXPECT_EQ(inst.node_verdict(), "HANGUP\n");
    EXPECT_FALSE(fs::exists(elsewhere / "hangup.bin"));
}

// data.cfg in another form than USECRYPT.DAT says ends the visit before a
// setting is read: an encrypted file is never read as settings (its bytes
// would let the caller straight through), a plain one never handed to the
// tool. The log line goes to the home directory, as the log directory is
// one of those settings.
TEST_F(StartupTest, SettingsInAnotherFormThanUsecryptSaysEndTheVisit) {
    // rlock's header, then lines of bytes that hold no number.
    std::string encrypted = std::string("LGRLOCK\x01", 8);
    for (int i = 0; i < 50; ++i) encrypted += std::string(40, '\xa7') + "\r\n";
    struct Case {
        const char* what;
        bool encrypt;
        const char* usecrypt;
        std::string message, logged;
    } cases[] = {
        {"encrypted, USECRYPT.DAT 0", true, "0\r\n",
         "\\data.cfg) - is encrypted, but USECRYPT.DAT is 0",
         "> configuration fault [data.cfg is encrypted, but USECRYPT.DAT is 0]\r\n"},
        {"plain, USECRYPT.DAT 1", false, "1\r\n",
         "\\data.cfg) - is not encrypted, but USECRYPT.DAT is 1",
         "> configuration fault [data.cfg is not encrypted, but USECRYPT.DAT is 1]\r\n"},
    };
    inst.drop.security_level = "10";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(inst.home_dir / "741996.LOG");
        VisitEnd end = visit([&](Visit&) {
            if (c.encrypt) inst.write_home("data.cfg", encrypted);
            inst.write_home("USECRYPT.DAT", c.usecrypt);
            std::ofstream(inst.node_dir / "LGSIGDIR.DAT") << inst.signal_dir.string() << "\r\n";
            std::ofstream(inst.signal_dir / "hangup.bin") << "BLANK";
        });
        EXPECT_EQ(end.status, 0);
        EXPECT_NE(end.output.find("(" + inst.home_dir.string() + c.message), std::string::npos)
            << end.output;
        EXPECT_EQ(end.output.find("{PASSTHRU.ASC}"), std::string::npos);
        EXPECT_EQ(end.output.find("lgiosys.001"), std::string::npos);  // the tool never runs
        EXPECT_EQ(inst.node_verdict(), "HANGUP\n");
        EXPECT_EQ(inst.hangup_bin(), "TNT");
        EXPECT_NE(Installation::read(inst.home_dir / "741996.LOG").value_or("").find(c.logged),
                  std::string::npos);
        EXPECT_FALSE(fs::exists(inst.home_dir / "1.CFG"));
    }
}

TEST_F(StartupTest, NamesUpToTheHostsLongestReachTheMainMenu) {
    inst.write_login_menu();
    // The names are 1, 24 and 25 characters long: the shortest, one below the longest, and the
    // longest itself.
    for (const std::string name : {"A", "Twenty Four Characters X", "Exactly Twenty-Five Chars"}) {
        inst.drop.user_name = name;
        VisitEnd end = visit();
        EXPECT_NE(end.output.find("{MAIN.INP}"), std::string::npos) << name;
        EXPECT_EQ(end.output.find("[B] [err ]"), std::string::npos) << name;
        EXPECT_NE(inst.log_text().find("User     : " + name + "\r\n"), std::string::npos);
    }
}

// The settings copy holds the system password: only the door's user may
// read it, and every way out deletes this node's copy and no other, whatever
// the node number.
TEST_F(StartupTest, SettingsCopyIsPrivateAndOnlyThisNodesIsDeleted) {
    using host::check_carrier;
    struct Case {
        const char* what;
        std::function<void()> out;
    } cases[] = {
        {"lgexit", [] { lgexit(); }},
        {"lost carrier", [] { check_carrier(); }},
    };
    inst.drop.node_number = "300";  // 44 in the low 8 bits
    for (const auto& c : cases) {
        fs::perms during{};
        std::string copied;
        VisitEnd end = visit(
            [&](Visit& v) {
                // The source is readable by everyone, so a copy that simply took over its
                // permissions would fail the check below.
                fs::permissions(inst.home_dir / "data.cfg", fs::perms(0644));
                // This is the name a node number cut to one byte would give, 300 - 256 = 44, so it
                // must come through the visit untouched.
                inst.write_home("44.CFG", "node 44's own copy");
                inst.write_home("300.CFG", "left from an earlier visit");
                // Writing into an existing file keeps its old mode. A leftover copy readable by
                // everyone checks that start-up narrows the permissions in this case too.
                fs::permissions(inst.home_dir / "300.CFG", fs::perms(0644));
                // The caller is gone from the start, which is what lets check_carrier end the
                // visit in the second case.
                v.console.hang_up_at(0);
            },
            [&] {
                startup();
                // Mode and contents are read inside the visit, because the way out deletes the
                // copy.
                during = fs::status(inst.home_dir / "300.CFG").permissions();
                copied = Installation::read(inst.home_dir / "300.CFG").value_or("");
                c.out();
            });
        EXPECT_EQ(end.status, 0) << c.what;
        EXPECT_EQ(state.node_cfg, "300.CFG") << c.what;
        EXPECT_EQ(during, fs::perms::owner_read | fs::perms::owner_write) << c.what;
        // A missing data.cfg would read as an empty optional, which equals no string, so this
        // cannot pass by both files being absent.
        EXPECT_EQ(copied, Installation::read(inst.home_dir / "data.cfg")) << c.what;
        EXPECT_FALSE(fs::exists(inst.home_dir / "300.CFG")) << c.what;
        EXPECT_EQ(Installation::read(inst.home_dir / "44.CFG"), "node 44's own copy") << c.what;
        EXPECT_EQ(inst.hangup_bin(), "TNT") << c.what;
    }
}

// The host's token of the visit follows KEEP on the verdict's line and is
// taken out of the environment, so that no program the door runs sees it; a
// token that cannot stand on that line keeps the caller out.
TEST_F(StartupTest, TheHostsTokenRidesOnTheKeepAndLeavesTheEnvironment) {
    inst.files.set_int(21, 0);  // a pass-through: the door lets the caller through
    inst.files.set_int(22, 40);
    struct Case {
        const char* token;  // nullptr: the host gave none
        const char* verdict;
        const char* hangup;
    } cases[] = {
        {nullptr, "KEEP\n", "BLANK"},
        {"5f0c2e9a41d7b3c8", "KEEP 5f0c2e9a41d7b3c8\n", "BLANK"},
        {"two words", "HANGUP\n", "TNT"},
        {"new\nline", "HANGUP\n", "TNT"},
    };
    for (const auto& c : cases) {
        const std::string what = c.token ? c.token : "(none)";
        VisitEnd end = visit([&](Visit&) {
            if (c.token) setenv(visit::kVisitTokenVariable, c.token, 1);
        });
        EXPECT_EQ(std::getenv(visit::kVisitTokenVariable), nullptr) << what;
        unsetenv(visit::kVisitTokenVariable);
        EXPECT_EQ(end.status, 0) << what;
        EXPECT_EQ(inst.node_verdict(), std::string(c.verdict)) << what;
        EXPECT_EQ(inst.hangup_bin(), std::string(c.hangup)) << what;
        const bool refused = std::string(c.verdict) == "HANGUP\n";
        EXPECT_EQ(end.output.find("cannot record its verdict") != std::string::npos, refused)
            << what << ": " << end.output;
    }
}

// A node another door holds is left to that visit: this door tells the
// caller, ends with status 1 and writes, deletes and logs nothing.
TEST_F(StartupTest, ABusyNodeIsLeftToTheVisitThatHoldsIt) {
    inst.write_node();
    const fs::path lock = inst.node_dir / "LGNODE.LCK";
    const int held = open(lock.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    VisitEnd end = visit([&](Visit&) {
        std::ofstream(inst.node_dir / "LGVERDCT.DAT") << "KEEP\n";
        inst.write_home("1.CFG", "the running visit's copy");
        fs::remove(inst.signal_dir / "hangup.bin");
    });
    close(held);
    EXPECT_EQ(end.status, 1);
    EXPECT_NE(end.output.find("Node 1 is busy with another visit."), std::string::npos)
        << end.output;
    EXPECT_EQ(inst.node_verdict(), "KEEP\n");
    EXPECT_EQ(Installation::read(inst.home_dir / "1.CFG"), "the running visit's copy");
    EXPECT_FALSE(inst.hangup_bin());
    EXPECT_EQ(inst.log_text(), "");
    EXPECT_EQ(fs::status(lock).permissions(), fs::perms::owner_read | fs::perms::owner_write);

    // Once the node is free, the next visit takes it.
    inst.files.set_int(21, 0);
    inst.files.set_int(22, 40);
    end = visit();
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(inst.node_verdict(), "KEEP\n");
}

}  // namespace
}  // namespace lg::control
