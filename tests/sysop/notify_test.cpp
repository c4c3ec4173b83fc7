// The notify program: run after an unanswered page and a saved message with
// its four arguments, never through a shell, within its time limit.
#include "sysop/notify.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "sysop/contact.h"
#include "sysop_fixture.h"
#include "visit/door_state.h"

namespace lg::sysop {
namespace {

namespace fs = std::filesystem;
using testing::has;
using testing::Installation;
using testing::VisitEnd;

class NotifyTest : public testing::SysopTest {
  protected:
    NotifyTest() {
        fs::create_directories(inst.msg_dir);
        // Each run appends its arguments, each between < and >, one run a line.
        script("notify.sh",
               "#!/bin/sh\n"
               "for a in \"$@\"; do printf '<%s>' \"$a\" >> \"$(dirname \"$0\")/runs.txt\"; done\n"
               "echo >> \"$(dirname \"$0\")/runs.txt\"\n");
        inst.files.set_conf("notify_program", "notify.sh");
    }
    void script(const std::string& name, const std::string& text) {
        write(inst.home_dir / name, text);
        fs::permissions(inst.home_dir / name, fs::perms::owner_all);
    }
    std::string runs() const { return Installation::read(inst.home_dir / "runs.txt").value_or(""); }
    VisitEnd page() {
        return visit([] { page_sysop(door.sec_level); }, {{1000, "why\r"}, {5000, "n\r"}});
    }
    VisitEnd message() {
        return visit([] { send_sysop_message(); },
                     {{1000, "hello\r/s\r"}, {2000, "y\r"}, {3000, " "}});
    }
};

TEST_F(NotifyTest, UnansweredPageAndSavedMessageRunItOnceEach) {
    VisitEnd end = page();
    EXPECT_TRUE(has(end.output, "{NOANSWER.ASC}"));
    // A page has no file to name, yet the fourth argument is still passed, as an empty one.
    EXPECT_EQ(runs(), "<page><1><Test Caller><>\n");
    EXPECT_TRUE(has(log, "> notified sysop [page]")) << log;

    fs::remove(inst.home_dir / "runs.txt");
    end = message();
    EXPECT_TRUE(has(end.output, "{SENTMES.ASC}"));
    // The program gets the full path with links resolved, so the expected path is resolved as
    // well.
    const std::string file = fs::canonical(inst.msg_dir / "1.msg").string();
    EXPECT_EQ(runs(), "<message><1><Test Caller><" + file + ">\n");
}

// Refused pages of a caller below the validated level reach no one: the
// notify program stays as quiet as the sysop console, however many there are.
TEST_F(NotifyTest, RefusedPagesRunNothing) {
    inst.drop.security_level = "5";
    inst.files.set_int(33, 0);  // no message offer: a key ends each refusal
    std::vector<Keys> keys;
    for (int i = 1; i <= 6; ++i) keys.push_back({i * 1000, " "});
    VisitEnd end = visit(
        [] {
            for (int i = 0; i < 6; ++i) page_sysop(door.sec_level);
        },
        keys);
    EXPECT_EQ(testing::count(end.output, "{NOPAGE.ASC}"), 6u);
    EXPECT_EQ(runs(), "");
    EXPECT_FALSE(has(log, "notif")) << log;
}

// The whole name, also past the 17 characters the status line shows.
TEST_F(NotifyTest, CallerNameIsOneUnchangedArgument) {
    for (const std::string name : {"a'b\"c $(id);|&* \\", "A Very Long Caller Name"}) {
        fs::remove(inst.home_dir / "runs.txt");
        fs::remove_all(inst.msg_dir);
        fs::create_directories(inst.msg_dir);
        inst.drop.user_name = name;
        message();
        EXPECT_EQ(runs().substr(0, runs().find("><", 13) + 1), "<message><1><" + name + ">")
            << runs();
    }
}

TEST_F(NotifyTest, AHangingProgramIsEndedAtItsLimit) {
    script("notify.sh", "#!/bin/sh\nsleep 60\necho late > \"$(dirname \"$0\")/runs.txt\"\n");
    inst.files.set_conf("notify_time_limit", "1");
    const auto start = std::chrono::steady_clock::now();
    VisitEnd end = page();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(30));  // far below the program's minute
    EXPECT_TRUE(has(end.output, "{NOANSWER.ASC}"));
    EXPECT_TRUE(has(log, "> notify program ended [time limit 1s]")) << log;
    EXPECT_EQ(runs(), "");
}

TEST_F(NotifyTest, FailureChangesNothingForTheCallerAndRunsAreLimited) {
    inst.files.set_conf("notify_program", "missing.sh");
    VisitEnd failed = message();
    EXPECT_TRUE(has(log, "> notify program failed [")) << log;
    inst.files.set_conf("notify_program", "");
    fs::remove_all(inst.msg_dir);
    fs::create_directories(inst.msg_dir);
    VisitEnd none = message();
    EXPECT_EQ(failed.output, none.output);
    EXPECT_FALSE(has(log, "notify"));

    inst.files.set_conf("notify_program", "notify.sh");
    visit([] {
        for (int i = 0; i < kNotifyRuns + 2; ++i) notify_program("page", "");
    });
    const std::string r = runs();
    EXPECT_EQ(std::count(r.begin(), r.end(), '\n'), kNotifyRuns);
    EXPECT_EQ(testing::count(log, "> notify program not run [enough runs this visit]"), 1u) << log;
}

}  // namespace
}  // namespace lg::sysop
