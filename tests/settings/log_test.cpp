// The activity log: the day's file name, the header block and event lines,
// a log that cannot be written, and many nodes appending at once.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "settings/activity_log.h"
#include "settings_fixture.h"

namespace lg::settings {
namespace {

namespace fs = std::filesystem;
using testing::SettingsTest;
using testing::VirtualClock;
using testing::VisitEnd;

using LogTest = SettingsTest;

const std::string kStars = "************************************************";

// Month, day and year are joined as plain numbers with nothing between them, so two days can share
// a name: January 11 and November 1 of 1996 both log to 1111996.LOG.
TEST(LogFileName, MonthDayYearWithoutLeadingZeros) {
    EXPECT_EQ(log_file_name(7, 4, 1996), "741996.LOG");
    EXPECT_EQ(log_file_name(12, 25, 1996), "12251996.LOG");
    EXPECT_EQ(log_file_name(1, 11, 1996), "1111996.LOG");
    EXPECT_EQ(log_file_name(11, 1, 1996), "1111996.LOG");
}

TEST_F(LogTest, HeaderAndEventsByteForByte) {
    // The clock has to be set before run starts the visit. 9:05:12 plus 330 ms gives the .33 in
    // the expected text; the sleep of 27,690 ms takes 12.33 to 40.02, and the one of an hour
    // changes only the hour.
    set_clock = [](VirtualClock& c) {
        c.set_local_time(1996, 12, 25, 9, 5, 12);
        c.advance(330);
    };
    VisitEnd end = run([] {
        log_event("enterd program", "", 1, 0);
        platform::clock().sleep_ms(27'690);
        log_detail("pageing sysop", "your security level is not high enough");
        // With 0 as the fourth argument the detail is dropped; 0 as the third leaves out the
        // header block.
        log_event("help", "not written", 0, 0);
        platform::clock().sleep_ms(3'600'000);
        log_event("enterd program", "", 1, 0);
    });
    EXPECT_FALSE(end.status) << end.output;
    EXPECT_EQ(end.output, "");
    EXPECT_EQ(fs::directory_iterator(inst.log_dir)->path().filename(), "12251996.LOG");
    // A header block is five lines, the blank one first, and its event follows directly. Hours are
    // padded with a space to two places, so 9 and 10 keep the columns in line.
    EXPECT_EQ(inst.log_text(),
              "\r\n" + kStars + "\r\n" +
                  "Time     :  9:05:12.33\r\n"
                  "User     : Test Caller\r\n" +
                  kStars + "\r\n" +
                  ":  9:05:12.33 > enterd program\r\n"
                  ":  9:05:40.02 > pageing sysop [your security level is not high enough]\r\n"
                  ":  9:05:40.02 > help\r\n"
                  "\r\n" +
                  kStars + "\r\n" +
                  "Time     : 10:05:40.02\r\n"
                  "User     : Test Caller\r\n" +
                  kStars + "\r\n" + ": 10:05:40.02 > enterd program\r\n");
}

TEST_F(LogTest, WhereTheFileGoes) {
    fs::create_directories(inst.home_dir / "rel");
    fs::create_directories(inst.log_dir / "741996.LOG");  // the log file cannot be opened
    struct Case {
        std::string dir;
        fs::path file;  // where the line goes; empty when nowhere
    } cases[] = {
        {"rel", inst.home_dir / "rel" / "741996.LOG"},  // from the working directory
        {"", inst.home_dir / "741996.LOG"},             // no directory given
        {(inst.root / "gone").string(), inst.home_dir / "741996.LOG"},  // not there
        {inst.log_dir.string(), {}},
    };
    // String 13 of the settings is the log directory. Each file is removed after its check because
    // the empty and the missing directory both fall back to the same file in the home directory,
    // and the log appends.
    for (const auto& c : cases) {
        inst.files.set_str(13, c.dir);
        inst.write_door();
        VisitEnd end = run([] { log_event("help"); });
        EXPECT_FALSE(end.status) << c.dir;
        EXPECT_EQ(end.output, "") << c.dir;
        if (!c.file.empty()) {
            EXPECT_EQ(testing::Installation::read(c.file), ": 12:00:00.00 > help\r\n") << c.dir;
            fs::remove(c.file);
        }
    }
    // A directory that exists gets no fallback when its log file cannot be opened: the event is
    // dropped quietly and nothing appears in the home directory either.
    EXPECT_TRUE(fs::is_empty(inst.log_dir / "741996.LOG"));
    EXPECT_FALSE(fs::exists(inst.home_dir / "741996.LOG"));
}

TEST_F(LogTest, MissingSettingsCopyEndsTheVisit) {
    VisitEnd end = run([] {
        // The log directory comes from the settings copy, so a name with no file behind it ends
        // the visit with status 0 before a line is written.
        door.node_cfg = "2.CFG";
        log_event("help");
    });
    EXPECT_EQ(end.status, 0);
    EXPECT_NE(end.output.find("\n\n(" + home_path("2.CFG") +
                              ") - not found, terminating program. error 2\n\n"),
              std::string::npos)
        << end.output;
    EXPECT_EQ(inst.log_text(), "");
}

// 250 nodes log 100 events each into the same file at the same moment;
// every fifth event of a node comes with a header block.
TEST_F(LogTest, ManyNodesAtOnceNeverTearALine) {
    constexpr int kNodes = 250, kEvents = 100;
    const std::string detail(150, 'd');
    VisitEnd end = run([&] {
        std::vector<pid_t> pids;
        for (int node = 0; node < kNodes; ++node) {
            pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                int status = 0;
                // An exception must not leave this block, or the child would go on running the
                // parent's test code. For the same reason it leaves by _exit, which skips exit
                // handlers and the stdio buffers copied by fork.
                try {
                    for (int i = 0; i < kEvents; ++i)
                        log_event("node " + std::to_string(node) + " event " + std::to_string(i),
                                  detail, i % 5 == 0, 1);
                } catch (...) {
                    status = 1;
                }
                _exit(status);
            }
            pids.push_back(pid);
        }
        // Waiting for every child before the body returns makes the log complete when it is read
        // below.
        for (pid_t pid : pids) {
            int status = -1;
            waitpid(pid, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
    });
    EXPECT_FALSE(end.status);
    const std::string text = inst.log_text();
    std::vector<std::string> lines;
    for (size_t pos = 0; pos < text.size();) {
        size_t e = text.find("\r\n", pos);
        ASSERT_NE(e, std::string::npos) << "the log ends inside a line";
        lines.push_back(text.substr(pos, e - pos));
        pos = e + 2;
    }
    // Events 0, 5 and so on up to 95 carry a header, 20 per node: 25,000 events and 5,000 headers
    // of five lines give 50,000 lines.
    const int headers = kNodes * kEvents / 5;
    ASSERT_EQ(lines.size(), size_t(kNodes * kEvents + headers * 5));
    const std::string tail = " [" + detail + "]";
    std::map<int, int> next;  // each node's next event, in order
    for (size_t i = 0; i < lines.size(); ++i) {
        // Only a header starts with an empty line. Skipping its five lines must land on the event
        // that asked for it, so a line of another node slipped in between fails the checks.
        bool header = lines[i].empty();
        if (header) {
            ASSERT_LT(i + 5, lines.size());
            EXPECT_EQ(lines[i + 1], kStars);
            EXPECT_EQ(lines[i + 2], "Time     : 12:00:00.00");
            EXPECT_EQ(lines[i + 3], "User     : Test Caller");
            EXPECT_EQ(lines[i + 4], kStars);
            i += 5;
        }
        // ": 12:00:00.00 > node N event I [ddd...]"
        int node = -1, n = -1, used = 0;
        const std::string& l = lines[i];
        ASSERT_EQ(std::sscanf(l.c_str(), ": 12:00:00.00 > node %d event %d%n", &node, &n, &used), 2)
            << "line " << i << ": " << l;
        ASSERT_EQ(l.substr(size_t(used)), tail) << "line " << i << ": " << l;
        ASSERT_EQ(l, ": 12:00:00.00 > node " + std::to_string(node) + " event " +
                         std::to_string(n) + tail);
        // The map starts an unseen node at 0, so its first event must be 0 and each later one
        // exactly one higher; a lost, doubled or reordered event shows here.
        EXPECT_EQ(n, next[node]) << "node " << node;
        EXPECT_EQ(header, n % 5 == 0) << lines[i];
        next[node] = n + 1;
    }
    EXPECT_EQ(next.size(), size_t(kNodes));
    for (const auto& [node, n] : next) EXPECT_EQ(n, kEvents) << "node " << node;
}

}  // namespace
}  // namespace lg::settings
