// The home directory's lock files in whole visits: one another program
// holds ends the visit after a few seconds, naming the lock, with the
// hang-up verdict and no settings copy left; the ones the door makes are
// for its own user alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "menu_fixture.h"
#include "platform/files.h"

namespace lg {
namespace {

namespace fs = std::filesystem;
using testing::has;
using testing::VisitEnd;

class LockFileTest : public testing::MenuTest {
  protected:
    LockFileTest() {
        write("menu/main.cmd",
              "4\r\n0 %NO_PW% *LOGIN\r\n0 %NO_PW% *GET_SYS_PW\r\n0 %NO_PW% "
              "*SEND_SYSOP_MESSAGE\r\n0 %NO_PW% *HANGUP\r\n");
        write("menu/main.inp", "{MAIN.INP}");
        inst.files.set_int(10, 1);                     // one password attempt
        inst.files.set_conf("lockout_attempts", "3");  // the lockout is on
        inst.files.set_conf("lockout_window_minutes", "10");
        inst.files.set_conf("lockout_cooldown_minutes", "15");
        inst.files.set_int(42, 1);  // messages go out as e-mail too
        inst.files.set_str(42, (inst.root / "sbbs").string());
        fs::create_directories(inst.msg_dir);
    }
    mode_t mode_of(const std::string& name) const {
        struct stat st {};
        if (stat((inst.home_dir / name).c_str(), &st) != 0) return 0;
        return st.st_mode & 07777;
    }
};

TEST_F(LockFileTest, HeldLockEndsTheVisitWithinItsLimit) {
    struct Case {
        const char* lock;
        std::vector<std::string> steps;  // the last one makes the door take the lock
        std::string told;                // what the caller is told
        std::string logged;              // the log's line
        int64_t wait_ms;                 // how long the door waits for the lock
    };
    const auto held = [](const std::string& lock, const std::string& more) {
        return lock + ") - stayed locked by another program for 5 seconds, terminating program.\n" +
               more;
    };
    const auto not_taken = [](const std::string& lock) {
        return "> lock not taken [" + lock + " stayed locked by another program for 5 seconds]\r\n";
    };
    const Case cases[] = {
        {"mail.lck",
         {"3\r", "hello\r/s\r", "y\r"},
         held("mail.lck",
              "Your message is kept on this system for the sysop, but it could not be sent as "
              "e-mail.\n"),
         not_taken("mail.lck"),
         platform::kLockWaitMs},
        {"users.lck",
         {"2\r"},
         held("users.lck", ""),
         not_taken("users.lck"),
         platform::kLockWaitMs},
        // The lockout's own lock, looked at before the prompt, refuses the
        // password it cannot count.
        {"LOCKOUT.LCK",
         {"1\r"},
         "The board cannot let you through just now: it cannot count password tries.\n",
         "LOCKOUT.LCK: held by another node for 10 seconds]\r\n",
         10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lock);
        fs::remove_all(inst.msg_dir);
        fs::create_directories(inst.msg_dir);
        const int other = open((inst.home_dir / c.lock).c_str(), O_RDWR | O_CREAT, 0600);
        ASSERT_EQ(flock(other, LOCK_EX), 0);
        VisitEnd end = visit(c.steps);
        close(other);

        const int64_t lock_taken_at = int64_t(c.steps.size()) * 10000;
        EXPECT_GE(ended_at - lock_taken_at, c.wait_ms);
        EXPECT_LT(ended_at - lock_taken_at, c.wait_ms + 8000);
        EXPECT_EQ(end.status, 0);
        EXPECT_TRUE(has(end.output, c.told)) << end.output;
        EXPECT_TRUE(has(log, c.logged)) << log;
        EXPECT_FALSE(has(end.output, "{THEPASS.ASC}"));
        EXPECT_EQ(inst.node_verdict(), "HANGUP\n");
        EXPECT_EQ(inst.hangup_bin(), "TNT");
        EXPECT_FALSE(fs::exists(inst.home_dir / "1.CFG"));
        // The message the caller wrote stays for the sysop.
        EXPECT_EQ(fs::exists(inst.msg_dir / "1.msg"), std::string(c.lock) == "mail.lck");
    }
    // The lockout's count was not changed without its lock.
    EXPECT_FALSE(fs::exists(inst.home_dir / "LOCKOUT.DAT"));
}

TEST_F(LockFileTest, LockFilesAreTheDoorUsersAlone) {
    const mode_t saved = umask(0);
    VisitEnd end =
        visit({"2\r", " ", "3\r", "hello\r/s\r", "y\r", " ", "1\r", "wrong\r", " ", " "});
    ASSERT_TRUE(has(end.output, "{YOUROUT.ASC}")) << end.output;
    for (const char* lock : {"mail.lck", "users.lck", "LOCKOUT.LCK"})
        EXPECT_EQ(mode_of(lock), 0600u) << lock;
    // One the sysop has set otherwise stays as the sysop set it.
    fs::permissions(inst.home_dir / "users.lck", fs::perms(0640));
    visit({"2\r", " "});
    umask(saved);
    EXPECT_EQ(mode_of("users.lck"), 0640u);
}

}  // namespace
}  // namespace lg
