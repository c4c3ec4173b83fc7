// The lockout across visits: wrong passwords (system and command) counted
// per caller and per address in LOCKOUT.DAT, a cooldown at every prompt, a
// file that cannot be trusted refusing the gate, and the sysop's unlock.
#include "settings/lockout.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "menu_fixture.h"
#include "platform/files.h"

namespace lg {
namespace {

namespace fs = std::filesystem;
using testing::count;
using testing::has;
using testing::VisitEnd;

class LockoutTest : public testing::MenuTest {
  protected:
    LockoutTest() {
        write("menu/main.cmd",
              "4\r\n0 %NO_PW% *LOGIN\r\n0 %NO_PW% *HELP\r\n0 %NO_PW% *HANGUP\r\n"
              "0 backstage *EXIT\r\n");
        write("menu/main.inp", "{MAIN.INP}");
        inst.files.set_int(10, 1);  // one wrong password per visit, then the hang-up
        inst.files.set_conf("lockout_attempts", "3");           // N
        inst.files.set_conf("lockout_window_minutes", "10");    // W
        inst.files.set_conf("lockout_cooldown_minutes", "15");  // C
    }
    // A visit at minute `at` that chooses LOGIN and types one password.
    VisitEnd attempt(int at, const std::string& password) {
        start_minute = at;
        return visit({"1\r", password + "\r", " "});
    }
    // True when the visit at minute `at` was refused at the gate.
    bool refused_at(int at) {
        VisitEnd end = attempt(at, "wrong");
        const bool refused = has(end.output, "{LOCKOUT.ASC}");
        EXPECT_NE(refused, has(end.output, "{SYSPASS.ASC}")) << at;
        EXPECT_EQ(inst.hangup_bin(), "TNT") << at;
        return refused;
    }
    std::string home() const { return inst.home_dir.string(); }
    fs::path data_file() const { return inst.home_dir / "LOCKOUT.DAT"; }
};

TEST_F(LockoutTest, FourthVisitInTheWindowIsRefusedUntilTheCooldownEnds) {
    for (int at : {0, 1, 2}) EXPECT_FALSE(refused_at(at)) << at;
    EXPECT_TRUE(has(log, "> locked out [3 wrong passwords in 10 minutes]"));
    EXPECT_TRUE(refused_at(3));
    EXPECT_TRUE(has(log, "> refused: locked out [15 minutes left]")) << log;
    EXPECT_FALSE(has(log, "enter system password"));
    EXPECT_TRUE(refused_at(17));
    // The cooldown ran from the wrong password 2 minutes 20 seconds in: at
    // minute 18 the caller may try again, with a count that starts afresh.
    EXPECT_FALSE(refused_at(18));
    EXPECT_FALSE(refused_at(19));
    EXPECT_FALSE(refused_at(20));
    EXPECT_TRUE(refused_at(21));
}

TEST_F(LockoutTest, OnlyWrongPasswordsInsideTheWindowCount) {
    for (int at : {0, 5, 11, 12}) EXPECT_FALSE(refused_at(at)) << at;  // 0 left the window at 10
    EXPECT_TRUE(refused_at(13));
}

TEST_F(LockoutTest, RightPasswordClearsTheCount) {
    EXPECT_FALSE(refused_at(0));
    EXPECT_FALSE(refused_at(1));
    VisitEnd end = attempt(2, "secret");
    EXPECT_TRUE(has(end.output, "{LETTHRU.ASC}"));
    EXPECT_FALSE(refused_at(3));
    EXPECT_FALSE(refused_at(4));
    EXPECT_FALSE(refused_at(5));  // without the clearing, 0 1 3 4 would have locked
    EXPECT_TRUE(refused_at(6));
}

TEST_F(LockoutTest, CountsAreKeptPerCaller) {
    for (int at : {0, 1, 2}) refused_at(at);
    const std::string name = inst.drop.user_name;
    inst.drop.user_name = "Another Caller";
    EXPECT_FALSE(refused_at(3));
    inst.drop.user_name = name;
    inst.drop.user_number = "7";  // the same name under another user number
    EXPECT_FALSE(refused_at(3));
}

TEST_F(LockoutTest, UnlockClearsTheCooldownByNameWithoutRegardToCase) {
    for (int at : {0, 1, 2}) refused_at(at);
    std::string upper;
    for (char c : inst.drop.user_name) upper += char(std::toupper((unsigned char)c));
    EXPECT_EQ(settings::unlock_caller(home(), upper), 1);
    EXPECT_EQ(settings::unlock_caller(home(), "Nobody"), 0);
    EXPECT_FALSE(refused_at(3));
}

TEST_F(LockoutTest, OffAtZeroAttemptsAndTheSamplesWithoutLintelgardConf) {
    inst.files.set_conf("lockout_attempts", "0");
    for (int at = 0; at < 5; ++at) EXPECT_FALSE(refused_at(at));
    EXPECT_FALSE(fs::exists(data_file()));
    // Without the file: three wrong passwords in ten minutes, for fifteen.
    inst.files.conf.clear();
    for (int at : {10, 11, 12}) EXPECT_FALSE(refused_at(at)) << at;
    EXPECT_TRUE(refused_at(13));
    EXPECT_TRUE(has(log, "> refused: locked out [15 minutes left]")) << log;
}

// The command password is a second door to the same count: thousands of
// guesses in one visit end at the visit's limit, and the lockout then holds
// the right password back too, whatever the caller's level.
TEST_F(LockoutTest, EveryCommandPasswordGuessCountsWithTheSystemPassword) {
    inst.files.set_int(10, 3);
    std::vector<std::string> guesses;
    for (int i = 0; i < 5000; ++i) guesses.insert(guesses.end(), {"4\r", "guess\r", " "});
    guesses.insert(guesses.end(), {"4\r", "backstage\r"});
    const struct {
        const char* level;
        std::vector<std::string> steps;
        bool lockout = true;
    } cases[] = {
        {"50", guesses},
        {"10", guesses},  // below the validated level: no LOGIN, the same count
        {"50", {"4\r", "guess\r", " ", "1\r", "wrong\r", " ", "4\r", "guess\r", " ", "5\r"}},
        {"50", guesses, false},  // without the lockout the visit's limit holds alone
    };
    for (const auto& c : cases) {
        fs::remove(data_file());
        inst.drop.security_level = c.level;
        inst.files.set_conf("lockout_attempts", c.lockout ? "3" : "0");
        start_minute = 0;
        VisitEnd end = visit(c.steps);
        EXPECT_EQ(count(end.output, "{BADPASS.ASC}"), 3u) << c.level;
        EXPECT_TRUE(has(end.output, "{YOUROUT.ASC}")) << c.level;
        EXPECT_FALSE(has(end.output, "{EXITING.ASC}")) << c.level;
        EXPECT_EQ(inst.hangup_bin(), "TNT") << c.level;
        EXPECT_EQ(count(log, "> bad password attempt"), 3u) << log;
        EXPECT_EQ(has(log, "> locked out [3 wrong passwords in 10 minutes]"), c.lockout) << log;
        EXPECT_TRUE(has(log, "> to many password attempts [disconnect]")) << log;

        start_minute = 1;
        end = visit({"4\r", "backstage\r"});
        if (!c.lockout) {
            EXPECT_TRUE(has(end.output, "{EXITING.ASC}"));
            EXPECT_FALSE(fs::exists(data_file()));
            continue;
        }
        EXPECT_TRUE(has(end.output, "{LOCKOUT.ASC}")) << c.level;
        EXPECT_FALSE(has(end.output, "{CMDPASS.ASC}")) << c.level;
        EXPECT_EQ(inst.hangup_bin(), "TNT") << c.level;
        EXPECT_EQ(inst.node_verdict(), "HANGUP\n") << c.level;
    }
}

// Callers who drop the line after a wrong password and call again under new
// names are one caller to the count of their address; another address is
// not held by it.
TEST_F(LockoutTest, ADroppedCallCountsForItsAddress) {
    inst.files.set_int(10, 3);
    inst.caller_address = "203.0.113.9";
    hang_up_at = 25000;  // in the pause after the wrong password
    for (int i = 1; i <= 3; ++i) {
        inst.drop.user_name = "Mallory " + std::to_string(i);
        start_minute = i;
        VisitEnd end = visit({"1\r", "wrong\r"});
        EXPECT_TRUE(has(end.output, "{BADPASS.ASC}")) << i;
        EXPECT_FALSE(has(end.output, "{YOUROUT.ASC}")) << i;  // the line dropped first
    }
    EXPECT_TRUE(has(log, "> locked out [3 wrong passwords in 10 minutes from 203.0.113.9]")) << log;
    inst.drop.user_name = "Mallory 4";
    EXPECT_TRUE(refused_at(4));
    inst.caller_address = "198.51.100.7";
    EXPECT_FALSE(refused_at(4));
    // The sysop frees the address by name.
    EXPECT_EQ(settings::unlock_caller(home(), "203.0.113.9"), 1);
    inst.caller_address = "203.0.113.9";
    inst.drop.user_name = "Mallory 5";
    EXPECT_FALSE(refused_at(5));
}

// The sysop cannot be locked out by a stranger who types the sysop's name
// (a host that asks no password lets anyone do it): the name's count is
// kept per address. Without an address, the sysop's level (sysop_level in
// lintelgard.conf) is never held.
TEST_F(LockoutTest, AStrangerCannotLockTheSysopOut) {
    inst.drop.user_name = "Sysop";
    inst.drop.user_number = "1";
    inst.drop.security_level = "90";
    inst.caller_address = "198.51.100.7";  // the stranger
    for (int at : {0, 1, 2}) EXPECT_FALSE(refused_at(at));
    EXPECT_TRUE(refused_at(3));
    inst.caller_address = "192.0.2.1";  // the sysop, from home
    start_minute = 4;
    VisitEnd end = attempt(4, "secret");
    EXPECT_TRUE(has(end.output, "{LETTHRU.ASC}")) << end.output;
    EXPECT_EQ(inst.node_verdict(), "KEEP\n");

    fs::remove(data_file());
    inst.caller_address.clear();  // a host that gives no address: the name alone counts
    for (int at : {10, 11, 12}) EXPECT_FALSE(refused_at(at));
    EXPECT_TRUE(refused_at(13));
    inst.files.set_conf("sysop_level", "90");
    EXPECT_FALSE(refused_at(14));
    inst.drop.security_level = "89";
    EXPECT_TRUE(refused_at(15));
    inst.drop.security_level = "90";
    end = attempt(16, "secret");
    EXPECT_TRUE(has(end.output, "{LETTHRU.ASC}"));
}

// A LOCKOUT.DAT the door cannot read whole, or that is not a plain file,
// stops the gate: the caller is told and hung up, the log names the file,
// nothing waits on it, and nothing of it is rewritten.
TEST_F(LockoutTest, ALockoutThatCannotBeReadWholeRefusesEveryPassword) {
    const std::string kept = "@192.0.2.1 5 0 660000000 Ann Smith\n@192.0.2.1 * 0 660000000\n";
    const struct {
        const char* what;
        std::function<void(const fs::path&)> make;
        const char* logged;
    } cases[] = {
        {"cut entry", [&](const fs::path& p) { std::ofstream(p) << kept << "7 0 8370"; },
         "line 3: cut short"},
        {"time past int64",
         [&](const fs::path& p) { std::ofstream(p) << kept << "7 99999999999999999999 - Bob\n"; },
         "line 3: not a lockout entry"},
        {"unreadable",
         [&](const fs::path& p) {
             std::ofstream(p) << kept;
             if (geteuid() != 0)
                 fs::permissions(p, fs::perms::none);
             else  // root reads any mode: the open fails as a mode of 000 makes it
                 platform::set_file_fault_plan(
                     {platform::file_open, 1, EACCES, true, {"LOCKOUT.DAT"}});
         },
         "cannot be read (Permission denied)"},
        {"directory", [](const fs::path& p) { fs::create_directory(p); }, "not a plain file"},
        {"dangling symlink", [](const fs::path& p) { fs::create_symlink("gone.dat", p); },
         "not a plain file"},
        {"FIFO", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
         "not a plain file"},
    };
    for (const auto& c : cases) {
        for (const char* steps : {"1\r", "4\r"}) {  // LOGIN and a command password
            fs::remove_all(data_file());
            c.make(data_file());
            VisitEnd end = visit({steps, "secret\r", "backstage\r"});
            platform::set_file_fault_plan({});
            EXPECT_TRUE(has(end.output, "it cannot count password tries"))
                << c.what << " " << end.output;
            EXPECT_FALSE(has(end.output, "{SYSPASS.ASC}") || has(end.output, "{CMDPASS.ASC}"))
                << c.what;
            EXPECT_EQ(inst.hangup_bin(), "TNT") << c.what;
            EXPECT_TRUE(has(log, "> refused: lockout unusable [" + home() + "\\LOCKOUT.DAT"))
                << c.what << log;
            EXPECT_TRUE(has(log, c.logged)) << c.what << log;
            std::error_code ec;  // a mode of 000 back to one the test may read
            fs::permissions(data_file(), fs::perms::owner_read | fs::perms::owner_write, ec);
            if (fs::is_regular_file(fs::symlink_status(data_file())))
                EXPECT_EQ(testing::slurp(data_file()).substr(0, kept.size()), kept) << c.what;
            else
                EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(data_file()))) << c.what;
        }
    }
}

// Another node that holds the lock past the wait keeps the gate shut.
TEST_F(LockoutTest, ALockHeldTooLongRefusesTheGate) {
    platform::FileLock held((inst.home_dir / "LOCKOUT.LCK").string());
    ASSERT_TRUE(held.held());
    VisitEnd end = visit({"1\r", "secret\r"});
    EXPECT_TRUE(has(end.output, "it cannot count password tries"));
    EXPECT_FALSE(has(end.output, "{SYSPASS.ASC}"));
    EXPECT_TRUE(has(log, "LOCKOUT.LCK: held by another node for 10 seconds")) << log;
    EXPECT_EQ(inst.node_verdict(), "HANGUP\n");
}

// The file keeps only what still counts, and it has a bound.
TEST_F(LockoutTest, TheRewriteDropsWhatIsOverAndTheFileIsBounded) {
    write("LOCKOUT.DAT", "9 100 - Cooldown Over\n8 0 100,200 Window Over\n");
    refused_at(0);
    const std::string after = testing::slurp(data_file());
    EXPECT_FALSE(has(after, "Over")) << after;
    EXPECT_TRUE(has(after, inst.drop.user_name)) << after;

    std::string full;
    for (int i = 0; i < 10000; ++i)
        full += "@10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256) +
                " * 4000000000 -\n";
    write("LOCKOUT.DAT", full);
    VisitEnd end = attempt(1, "wrong");
    EXPECT_TRUE(has(end.output, "it cannot count password tries"));
    EXPECT_TRUE(has(log, "LOCKOUT.DAT: full (10000 counts)")) << log;
    EXPECT_EQ(testing::slurp(data_file()), full);
}

// The lockout, the unlock and the notify program go by the whole name, not
// the 17 characters the status line shows.
TEST_F(LockoutTest, UnlockFindsTheWholeName) {
    inst.drop.user_name = "A Very Long Caller Name";
    for (int at : {0, 1, 2}) refused_at(at);
    EXPECT_TRUE(has(testing::slurp(data_file()), " A Very Long Caller Name\n"));
    std::string home_arg = home();
    char program[] = "lintelgard", command[] = "unlock", name[] = "A Very Long Caller Name";
    char* argv[] = {program, command, name, home_arg.data()};
    EXPECT_EQ(settings::unlock_command(4, argv), 0);
    EXPECT_FALSE(refused_at(3));
}

TEST(Lockout, LockedCallersListsCooldownsNotYetOver) {
    testing::Installation inst;
    const std::string home = inst.home_dir.string();
    const settings::LockoutRule rule{2, 10, 15};
    const settings::GateCaller ann{5, "Ann Smith", "", false}, bob{9, "Bob", "192.0.2.7", false};
    using settings::Typed;
    EXPECT_TRUE(settings::lockout_try(home, ann, Typed::wrong, rule, 1000).locked.empty());
    EXPECT_EQ(settings::lockout_try(home, ann, Typed::wrong, rule, 1060).locked.size(), 1u);
    EXPECT_TRUE(settings::lockout_try(home, bob, Typed::wrong, rule, 1060).locked.empty());
    auto locked = settings::locked_callers(home, 1100);
    ASSERT_EQ(locked.size(), 1u);
    EXPECT_EQ(locked[0].number, 5);
    EXPECT_EQ(locked[0].name, "Ann Smith");
    EXPECT_EQ(locked[0].until, 1060 + 15 * 60);
    EXPECT_TRUE(settings::locked_callers(home, 1060 + 15 * 60).empty());
}

// Sixteen nodes (processes, each with its own lock) type a wrong password at
// the same moment: the lockout decides and counts each under the lock, so no
// more than the limit are taken in the window, and no count is lost.
TEST(Lockout, SixteenNodesAtOnceGetNoMoreThanTheLimit) {
    constexpr int kNodes = 16;
    const struct {
        const char* what;
        std::function<settings::GateCaller(int)> caller;
    } cases[] = {
        {"one name",
         [](int) {
             return settings::GateCaller{3, "Same Name", "", false};
         }},
        {"one address",
         [](int n) {
             return settings::GateCaller{n, "Name " + std::to_string(n), "192.0.2.5", false};
         }},
    };
    for (const auto& c : cases) {
        testing::Installation inst;
        const std::string home = inst.home_dir.string();
        const settings::LockoutRule rule{3, 10, 15};
        int start[2];
        ASSERT_EQ(pipe(start), 0);
        std::vector<pid_t> pids;
        for (int n = 0; n < kNodes; ++n) {
            pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                close(start[1]);
                char go;
                (void)!read(start[0], &go, 1);  // every node waits for the same moment
                const auto a =
                    settings::lockout_try(home, c.caller(n), settings::Typed::wrong, rule, 5000);
                _exit(int(a.state));
            }
            pids.push_back(pid);
        }
        close(start[0]);
        close(start[1]);
        int states[3] = {0, 0, 0};
        for (pid_t pid : pids) {
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFEXITED(status));
            ASSERT_LT(WEXITSTATUS(status), 3);
            ++states[WEXITSTATUS(status)];
        }
        using State = settings::GateAnswer::State;
        EXPECT_EQ(states[int(State::open)], 3) << c.what;
        EXPECT_EQ(states[int(State::locked_out)], kNodes - 3) << c.what;
        EXPECT_EQ(settings::lockout_check(home, c.caller(kNodes), 5000).left, 15 * 60) << c.what;
    }
}

}  // namespace
}  // namespace lg
