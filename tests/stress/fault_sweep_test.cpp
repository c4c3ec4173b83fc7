// Whole visits of the sample installation on the scripted console while the
// platform layer fails the n-th open, write or rename with ENOSPC, EIO or
// EACCES, once or for good. Every file the door writes is met: the activity
// log, the message file, newmsg.txt, users.dat, usercnt.dat, the node record,
// hangup.bin, LGVERDCT.DAT and the settings copy.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "control/door_main.h"
#include "platform/files.h"
#include "support/installation.h"
#include "support/text.h"

#ifndef LG_SOURCE_DIR
#error "LG_SOURCE_DIR names the source tree"
#endif

namespace lg {
namespace {

namespace fs = std::filesystem;
using testing::has;
using testing::Installation;
using testing::Visit;
using testing::VisitEnd;
using Tree = std::map<fs::path, std::string>;

const fs::path kSource = LG_SOURCE_DIR;
const std::string kLetThrough = "Password accepted";
const std::string kSaved = "Message saved";

// Every plain file under root with its content.
Tree snapshot(const fs::path& root) {
    Tree t;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) t[e.path()] = Installation::read(e.path()).value_or("");
    return t;
}

// Puts root back as t holds it: files t lacks go, the others get t's content.
void restore(const fs::path& root, const Tree& t) {
    std::vector<fs::path> extra;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file() && !t.count(e.path())) extra.push_back(e.path());
    for (const auto& p : extra) fs::remove(p);
    for (const auto& [p, text] : t)
        if (Installation::read(p) != text)
            std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

bool starts_with(const std::string& s, const std::string& head) {
    return s.compare(0, head.size(), head) == 0;
}

// The number of CR LF lines of a file's text.
size_t line_count(const std::string& s) {
    return testing::count(s, "\r\n");
}

class FaultSweep : public ::testing::TestWithParam<unsigned> {
  protected:
    void SetUp() override {
        const std::string cmd = "bash '" + (kSource / "scripts/install-sample.sh").string() +
                                "' '" + inst.root.string() + "' > /dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        inst.home_dir = inst.root / "lintelgard";
        // Messages go to the message directory and are announced in newmsg.txt.
        std::string cfg = home("data.cfg");
        cfg.replace(cfg.rfind("2\r\n"), 3, "0\r\n");
        std::ofstream(inst.home_dir / "data.cfg", std::ios::binary | std::ios::trunc) << cfg;
        inst.drop.security_level = "20";
        inst.write_node();
        // A verdict left from an earlier visit, and a caller listed before.
        std::ofstream(inst.root / "exec" / "hangup.bin", std::ios::binary) << home("blank.bin");
        std::ofstream(inst.home_dir / "users.dat", std::ios::binary) << "Earlier Caller\r\n";
        std::ofstream(inst.home_dir / "usercnt.dat", std::ios::binary) << "1";
        before = snapshot(inst.root);
    }
    void TearDown() override { platform::set_file_fault_plan({}); }

    std::string home(const std::string& name) const {
        return Installation::read(inst.home_dir / name).value_or("");
    }
    // A message, the system-password request, then the system password:
    // step i is typed (i + 1) * 10 seconds in.
    VisitEnd visit() {
        const std::vector<std::string> steps = {"5\r", "hello\r/s\r", "y\r", " ",           "6\r",
                                                " ",   " ",           "1\r", "opensesame\r"};
        Visit v(inst);
        for (size_t i = 0; i < steps.size(); ++i)
            v.console.type_at(int64_t(i + 1) * 10000, steps[i]);
        return v.run([] { control::door_main(); });
    }

    Installation inst;
    Tree before;
};

// What a faulted visit left, checked against the files before it and the
// files a visit without faults leaves.
void check_visit(const VisitEnd& end, const Tree& before, const Tree& clean, const Tree& after,
                 const Installation& inst) {
    const std::string blank = before.at(inst.home_dir / "blank.bin");
    const std::string tnt = before.at(inst.home_dir / "tnt.bin");
    // The right password was typed and read back (its echo); an unreadable
    // LETTHRU.ASC shows as an empty screen and still lets the caller in.
    const bool let_through = has(end.output, "\x1b[10;25H**********");
    // Nothing already on disk is lost or torn: each file is as it was, as
    // a visit without faults leaves it, or (a log, a list) longer.
    for (const auto& [p, old] : before) {
        auto now = after.find(p);
        if (p.filename() == "1.CFG" || p.filename() == "hangup.bin") continue;  // below
        ASSERT_NE(now, after.end()) << p << " was lost";
        const auto c = clean.find(p);
        const bool as_clean = c != clean.end() && c->second == now->second;
        EXPECT_TRUE(now->second == old || as_clean || starts_with(now->second, old))
            << p << " was changed to [" << now->second << "]";
    }
    for (const auto& [p, text] : after) {
        EXPECT_NE(p.extension(), ".tmp") << p << " was left behind";
        EXPECT_NE(p.filename(), "1.CFG") << "the settings copy was left behind";
        if (before.count(p)) continue;
        const auto c = clean.find(p);
        EXPECT_TRUE(c != clean.end()) << p << " is not made by a visit";
        // A new file is whole: the message as a visit without faults
        // writes it, log lines complete.
        if (c == clean.end()) continue;
        if (p.extension() == ".msg") {
            EXPECT_EQ(text, c->second) << p;
        } else if (p.filename() != "LGVERDCT.DAT") {
            EXPECT_TRUE(text.empty() || text.ends_with("\r\n")) << p << " [" << text << "]";
        }
    }
    // The message: saved, or the caller is told.
    const fs::path msg = inst.root / "msgs" / "1.msg";
    if (has(end.output, kSaved)) {
        EXPECT_TRUE(after.count(msg)) << "told saved, not saved";
    } else if (has(end.output, "Save it?") && !after.count(msg)) {
        EXPECT_TRUE(has(end.output, "your message could not be saved") ||
                    has(end.output, "terminating program"))
            << "the message was lost without a word";
    }
    // users.dat never counts fewer names than usercnt.dat says.
    const auto users = after.find(inst.home_dir / "users.dat");
    const auto cnt = after.find(inst.home_dir / "usercnt.dat");
    ASSERT_TRUE(users != after.end() && cnt != after.end());
    EXPECT_LE(size_t(std::atoi(cnt->second.c_str())), line_count(users->second));
    // The verdict: keep the caller only when the password let them through.
    const auto verdict = after.find(inst.node_dir / "LGVERDCT.DAT");
    if (verdict != after.end() && has(verdict->second, "KEEP")) {
        EXPECT_TRUE(let_through);
    }
    const std::string signal = after.at(inst.root / "exec" / "hangup.bin");
    EXPECT_TRUE(signal == blank || signal == tnt);
    if (!let_through) {
        EXPECT_TRUE(verdict == after.end() || has(verdict->second, "HANGUP"))
            << "not let through, yet the node's verdict is " << verdict->second;
    }
}

// For each call of the kind a visit makes, for each error, once and for good.
TEST_P(FaultSweep, EveryCallFailing) {
    const unsigned kind = GetParam();
    const int kErrors[] = {ENOSPC, EIO, EACCES};
    // A visit without faults: what it leaves, and how many calls of the
    // kind it makes.
    platform::set_file_fault_plan({kind, 0, 0, false});
    VisitEnd end = visit();
    const long calls = platform::file_calls_counted();
    ASSERT_TRUE(has(end.output, kLetThrough));
    ASSERT_TRUE(has(end.output, kSaved));
    const Tree clean = snapshot(inst.root);
    ASSERT_TRUE(clean.count(inst.root / "msgs" / "1.msg"));
    ASSERT_TRUE(clean.count(inst.home_dir / "newmsg.txt"));
    ASSERT_EQ(Installation::read(inst.home_dir / "usercnt.dat"), "2");
    ASSERT_GT(calls, 1);

    long visits = 0, faults = 0;
    for (long n = 1; n <= calls; ++n)
        for (int err : kErrors)
            for (bool lasting : {false, true}) {
                SCOPED_TRACE("call " + std::to_string(n) + ", " + std::strerror(err) +
                             (lasting ? ", for good" : ", once"));
                restore(inst.root, before);
                platform::set_file_fault_plan({kind, n, err, lasting});
                VisitEnd end;
                EXPECT_NO_THROW(end = visit());
                faults += platform::file_faults_given();
                platform::set_file_fault_plan({});
                ++visits;
                check_visit(end, before, clean, snapshot(inst.root), inst);
                if (HasFailure()) {
                    std::string shown;
                    for (char ch : end.output)
                        if (ch == '\n' || (ch >= 32 && ch < 127)) shown += ch;
                    std::printf("%s\n", shown.c_str());
                    return;
                }
            }
    RecordProperty("visits", int(visits));
    RecordProperty("faults", int(faults));
    std::printf("[ figures  ] %ld calls of the kind per visit, %ld visits, %ld faults injected\n",
                calls, visits, faults);
}

INSTANTIATE_TEST_SUITE_P(Calls, FaultSweep,
                         ::testing::Values(platform::file_open, platform::file_write,
                                           platform::file_rename),
                         [](const auto& info) {
                             return std::string(info.param == platform::file_open    ? "Open"
                                                : info.param == platform::file_write ? "Write"
                                                                                     : "Rename");
                         });

}  // namespace
}  // namespace lg
