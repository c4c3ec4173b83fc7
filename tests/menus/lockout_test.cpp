// The lockout across visits: wrong system passwords counted per caller in
// LOCKOUT.DAT, a cooldown at the gate, and the sysop's unlock.
#include "control/lockout.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "menu_fixture.h"

namespace lg {
namespace {

using testing::has;
using testing::VisitEnd;

class LockoutTest : public testing::MenuTest {
  protected:
    LockoutTest() {
        write("menu/main.cmd", "3\r\n0 %NO_PW% *LOGIN\r\n0 %NO_PW% *HELP\r\n0 %NO_PW% *HANGUP\r\n");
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
    EXPECT_EQ(control::unlock_caller(home(), upper), 1);
    EXPECT_EQ(control::unlock_caller(home(), "Nobody"), 0);
    EXPECT_FALSE(refused_at(3));
}

TEST_F(LockoutTest, OffAtZeroAttemptsAndTheSamplesWithoutLintelgardConf) {
    inst.files.set_conf("lockout_attempts", "0");
    for (int at = 0; at < 5; ++at) EXPECT_FALSE(refused_at(at));
    EXPECT_FALSE(std::filesystem::exists(inst.home_dir / "LOCKOUT.DAT"));
    // Without the file: three wrong passwords in ten minutes, for fifteen.
    inst.files.conf.clear();
    for (int at : {10, 11, 12}) EXPECT_FALSE(refused_at(at)) << at;
    EXPECT_TRUE(refused_at(13));
    EXPECT_TRUE(has(log, "> refused: locked out [15 minutes left]")) << log;
}

TEST(Lockout, LockedCallersListsCooldownsNotYetOver) {
    testing::Installation inst;
    const std::string home = inst.home_dir.string();
    const control::LockoutRule rule{2, 10, 15};
    EXPECT_FALSE(control::record_wrong_password(home, 5, "Ann Smith", rule, 1000));
    EXPECT_TRUE(control::record_wrong_password(home, 5, "Ann Smith", rule, 1060));
    EXPECT_FALSE(control::record_wrong_password(home, 9, "Bob", rule, 1060));
    auto locked = control::locked_callers(home, 1100);
    ASSERT_EQ(locked.size(), 1u);
    EXPECT_EQ(locked[0].number, 5);
    EXPECT_EQ(locked[0].name, "Ann Smith");
    EXPECT_EQ(locked[0].until, 1060 + 15 * 60);
    EXPECT_TRUE(control::locked_callers(home, 1060 + 15 * 60).empty());
}

// Sixteen nodes (processes) fail at once for one name: with N at the total,
// the lockout comes exactly at the last wrong password, so no count was lost.
TEST(Lockout, SixteenNodesAtOnceLoseNoCount) {
    testing::Installation inst;
    const std::string home = inst.home_dir.string();
    constexpr int kNodes = 16, kEach = 5;
    const control::LockoutRule rule{kNodes * kEach, 10, 15};
    std::vector<pid_t> pids;
    for (int n = 0; n < kNodes; ++n) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int locked = 0;
            for (int i = 0; i < kEach; ++i)
                locked += control::record_wrong_password(home, 3, "Same Name", rule, 5000);
            _exit(locked);
        }
        pids.push_back(pid);
    }
    int locks = 0;
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        locks += WEXITSTATUS(status);
    }
    EXPECT_EQ(locks, 1);
    EXPECT_EQ(control::lockout_left(home, 3, "Same Name", 5000), 15 * 60);
}

}  // namespace
}  // namespace lg
