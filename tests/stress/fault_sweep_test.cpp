// Whole visits of the sample installation on the scripted console while the
// platform layer fails the n-th open, write or rename with ENOSPC, EIO or
// EACCES, once or for good. Every file the door writes is met: the activity
// log, the message file, newmsg.txt, users.dat, usercnt.dat, the node record,
// hangup.bin, LGVERDCT.DAT and the settings copy. With the settings copy
// encrypted (rlock itself as the tool), every open and rename of the
// encryption wrapper's files fails in turn: its lock, the tool's two names,
// its output and the copy.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "control/door_main.h"
#include "platform/command.h"
#include "platform/files.h"
#include "support/installation.h"
#include "support/text.h"
#include "visit/exit.h"

#ifndef LG_SOURCE_DIR
#error "LG_SOURCE_DIR names the source tree"
#endif
#ifndef LG_RLOCK
#error "LG_RLOCK names the rlock binary"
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

// The permissions of every plain file under root.
std::map<fs::path, fs::perms> permissions(const fs::path& root) {
    std::map<fs::path, fs::perms> m;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) m[e.path()] = e.status().permissions();
    return m;
}

// Puts root back as t holds it: files t lacks go, the others get t's content
// and the permissions they had (the tool must stay a program).
void restore(const fs::path& root, const Tree& t, const std::map<fs::path, fs::perms>& perms) {
    std::vector<fs::path> extra;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file() && !t.count(e.path())) extra.push_back(e.path());
    for (const auto& p : extra) fs::remove(p);
    for (const auto& [p, text] : t) {
        if (Installation::read(p) != text)
            std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
        fs::permissions(p, perms.at(p));
    }
}

bool starts_with(const std::string& s, const std::string& head) {
    return s.compare(0, head.size(), head) == 0;
}

// The number of CR LF lines of a file's text.
size_t line_count(const std::string& s) {
    return testing::count(s, "\r\n");
}

// Runs rlock in dir with args; its exit status.
int rlock_in(const fs::path& dir, const std::vector<std::string>& args) {
    return testing::run_in(dir, LG_RLOCK, args);
}

// A stand-in for rlock, run in the test's own process (a start of a program
// of its own from a sanitized process costs milliseconds, and a visit runs
// the tool twice for each read): its encrypted form is the plain text after
// a first line of rlock's header ("LGRLOCK" and the format byte 1); it
// refuses a file without it. Its own file work is not under the door's
// fault plan, as a program of its own would not be.
const std::string kStandInHead = "LGRLOCK\x01\r\n";

int stand_in_tool(const std::vector<std::string>& argv, int& start_errno) {
    if (argv.size() != 5 || !fs::exists(argv[0])) {
        start_errno = ENOENT;
        return -1;
    }
    if (argv[4] != "/Klgiosys.002" || !fs::exists("lgiosys.002")) return 1;
    const std::string head = kStandInHead;
    const std::string in = Installation::read(argv[2]).value_or("");
    std::string out;
    if (argv[1] == "/e") {
        out = head + in;
    } else if (argv[1] == "/d" && starts_with(in, head)) {
        out = in.substr(head.size());
    } else {
        return 1;
    }
    std::ofstream(argv[3], std::ios::binary | std::ios::trunc) << out;
    return 0;
}

// LG_STRESS_SCALE, the multiplier of the long runs (1 when unset).
int stress_scale() {
    const char* s = std::getenv("LG_STRESS_SCALE");
    const int n = s ? std::atoi(s) : 1;
    return n > 0 ? n : 1;
}

// One sweep: the kind of call that fails, and whether the settings copy is
// encrypted (then only the wrapper's files are met).
struct Sweep {
    unsigned kind;
    bool encrypted;
};

// The encryption wrapper's files, for a plan that meets only them.
const std::vector<std::string> kWrapperFiles = {"lgcrypt.lck", "lgiosys.001", "rlock.exe",
                                                "crypt.tmp", "1.CFG"};

class FaultSweep : public ::testing::TestWithParam<Sweep> {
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
        std::ofstream(inst.node_dir / "LGSIGDIR.DAT", std::ios::binary) << "../exec\r\n";
        std::ofstream(inst.home_dir / "users.dat", std::ios::binary) << "Earlier Caller\r\n";
        std::ofstream(inst.home_dir / "usercnt.dat", std::ios::binary) << "1";
        if (GetParam().encrypted) {
            const fs::path& h = inst.home_dir;
            if (stress_scale() >= 2) {
                // rlock installed as the sysop does it, data.cfg encrypted.
                fs::copy_file(LG_RLOCK, h / "lgiosys.001");
                ASSERT_EQ(rlock_in(h, {"/g", "lgiosys.002"}), 0);
                ASSERT_EQ(rlock_in(h, {"/e", "data.cfg", "data.enc", "/Klgiosys.002"}), 0);
                fs::rename(h / "data.enc", h / "data.cfg");
            } else {
                platform::set_program_stand_in(stand_in_tool);
                std::ofstream(h / "lgiosys.001") << "stand-in";
                std::ofstream(h / "lgiosys.002") << "key";
                std::string cfg = kStandInHead + home("data.cfg");
                std::ofstream(h / "data.cfg", std::ios::binary | std::ios::trunc) << cfg;
            }
            std::ofstream(h / "USECRYPT.DAT", std::ios::binary | std::ios::trunc) << "1\r\n";
        }
        before = snapshot(inst.root);
        before_perms = permissions(inst.root);
    }
    void TearDown() override {
        platform::set_file_fault_plan({});
        platform::set_program_stand_in({});
    }

    std::string home(const std::string& name) const {
        return Installation::read(inst.home_dir / name).value_or("");
    }
    // A message, the system-password request, then the system password:
    // step i is typed (i + 1) * 10 seconds in. With the copy encrypted,
    // only the system password (each read runs the tool twice).
    VisitEnd visit() {
        const std::vector<std::string> full = {"5\r", "hello\r/s\r", "y\r", " ",           "6\r",
                                               " ",   " ",           "1\r", "opensesame\r"};
        const std::vector<std::string> gate = {"1\r", "opensesame\r"};
        const auto& steps = GetParam().encrypted ? gate : full;
        Visit v(inst);
        for (size_t i = 0; i < steps.size(); ++i)
            v.console.type_at(int64_t(i + 1) * 10000, steps[i]);
        return v.run([] { control::door_main(); });
    }
    // The plan for the n-th call (0: count only).
    platform::FileFaultPlan plan(long n, int err, bool lasting) const {
        platform::FileFaultPlan p{GetParam().kind, n, err, lasting, {}};
        if (GetParam().encrypted) p.names = kWrapperFiles;
        return p;
    }

    Installation inst;
    Tree before;
    std::map<fs::path, fs::perms> before_perms;
};

// What a faulted visit left, checked against the files before it and the
// files a visit without faults leaves.
void check_visit(const VisitEnd& end, const Tree& before, const Tree& clean, const Tree& after,
                 const Installation& inst, bool encrypted) {
    const std::string blank = before.at(inst.home_dir / "blank.bin");
    const std::string tnt = before.at(inst.home_dir / "tnt.bin");
    // The right password was typed and read back (its echo); an unreadable
    // LETTHRU.ASC shows as an empty screen and still lets the caller in.
    const bool let_through = has(end.output, "\x1b[10;25H**********");
    // Nothing already on disk is lost or torn: each file is as it was, as
    // a visit without faults leaves it, or (a log, a list) longer.
    const fs::path tool = inst.home_dir / "lgiosys.001", run_name = inst.home_dir / "rlock.exe";
    for (const auto& [p, old] : before) {
        auto now = after.find(p);
        if (p.filename() == "1.CFG" || p.filename() == "hangup.bin") continue;  // below
        // A tool that could not take back its name between runs waits under
        // its run name, where the next run finds it.
        if (p == tool && now == after.end() && after.count(run_name) && after.at(run_name) == old)
            continue;
        ASSERT_NE(now, after.end()) << p << " was lost";
        const auto c = clean.find(p);
        const bool as_clean = c != clean.end() && c->second == now->second;
        EXPECT_TRUE(now->second == old || as_clean || starts_with(now->second, old))
            << p << " was changed to [" << now->second << "]";
    }
    for (const auto& [p, text] : after) {
        EXPECT_NE(p.extension(), ".tmp") << p << " was left behind";
        EXPECT_NE(p.filename(), "1.CFG") << "the settings copy was left behind";
        EXPECT_EQ(p.filename().string().find("crypt.tmp"), std::string::npos)
            << p << " was left behind";
        if (before.count(p) || (p == run_name && text == before.at(tool))) continue;
        // A visit that ended on a file it could not read leaves its note of
        // the fault: one whole line.
        if (p.filename() == visit::kNodeFaultFile) {
            EXPECT_TRUE(has(end.output, "terminating program")) << text;
            EXPECT_TRUE(text.ends_with("\n") && text.find('\n') + 1 == text.size()) << text;
            continue;
        }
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
    } else if (let_through) {
        // The right password, and still a hang-up: the caller is told.
        EXPECT_TRUE(has(end.output, "cannot let you through") ||
                    has(end.output, "terminating program"))
            << "the right password, hung up without a word";
    }
    const std::string signal = after.at(inst.root / "exec" / "hangup.bin");
    EXPECT_TRUE(signal == blank || signal == tnt);
    if (!let_through) {
        EXPECT_TRUE(verdict == after.end() || has(verdict->second, "HANGUP"))
            << "not let through, yet the node's verdict is " << verdict->second;
        // Only the wrapper's files fail here: hangup.bin can be written, so
        // it says hang up too.
        if (encrypted) {
            EXPECT_EQ(signal, tnt) << "not let through, yet hangup.bin is blank.bin";
        }
    }
    // A wrapper that cannot go on ends the visit with its reason.
    if (encrypted && !let_through) {
        EXPECT_TRUE(has(end.output, "cannot be decrypted: ") ||
                    has(end.output, "cannot be encrypted again: ") ||
                    has(end.output, "terminating program"))
            << "the visit ended without a word";
    }
}

// For each call of the kind a visit makes, for each error, once and for good.
TEST_P(FaultSweep, EveryCallFailing) {
    const bool encrypted = GetParam().encrypted;
    const int kErrors[] = {ENOSPC, EIO, EACCES};
    // A visit without faults: what it leaves, and how many calls of the
    // kind it makes.
    // The node's record of the signal directory, which the visits below
    // find as an earlier visit left it, is written by a visit.
    fs::remove(inst.node_dir / "LGSIGDIR.DAT");
    platform::set_file_fault_plan(plan(0, 0, false));
    VisitEnd end = visit();
    ASSERT_EQ(Installation::read(inst.node_dir / "LGSIGDIR.DAT"), "../exec\r\n");
    const long calls = platform::file_calls_counted();
    ASSERT_TRUE(has(end.output, kLetThrough));
    const Tree clean = snapshot(inst.root);
    if (!encrypted) {
        ASSERT_TRUE(has(end.output, kSaved));
        ASSERT_TRUE(clean.count(inst.root / "msgs" / "1.msg"));
        ASSERT_TRUE(clean.count(inst.home_dir / "newmsg.txt"));
        ASSERT_EQ(Installation::read(inst.home_dir / "usercnt.dat"), "2");
    }
    ASSERT_GT(calls, 1);

    // The wrapper meets every error alike (only its report names it): with
    // the copy encrypted each call fails with one of the three in turn,
    // once and for good, unless LG_STRESS_SCALE is 2 or more (then every
    // error, and rlock itself as the tool).
    const bool every_error = !encrypted || stress_scale() >= 2;
    long visits = 0, faults = 0;
    for (long n = 1; n <= calls; ++n)
        for (int err : kErrors)
            for (bool lasting : {false, true}) {
                if (!every_error && err != kErrors[n % 3]) continue;
                SCOPED_TRACE("call " + std::to_string(n) + ", " + std::strerror(err) +
                             (lasting ? ", for good" : ", once"));
                restore(inst.root, before, before_perms);
                platform::set_file_fault_plan(plan(n, err, lasting));
                VisitEnd end;
                EXPECT_NO_THROW(end = visit());
                faults += platform::file_faults_given();
                platform::set_file_fault_plan({});
                ++visits;
                check_visit(end, before, clean, snapshot(inst.root), inst, encrypted);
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
                         ::testing::Values(Sweep{platform::file_open, false},
                                           Sweep{platform::file_write, false},
                                           Sweep{platform::file_rename, false},
                                           Sweep{platform::file_open, true},
                                           Sweep{platform::file_rename, true}),
                         [](const auto& info) {
                             const unsigned k = info.param.kind;
                             return std::string(info.param.encrypted ? "Encrypted" : "") +
                                    (k == platform::file_open    ? "Open"
                                     : k == platform::file_write ? "Write"
                                                                 : "Rename");
                         });

}  // namespace
}  // namespace lg
