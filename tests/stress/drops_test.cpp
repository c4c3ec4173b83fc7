// Callers who drop the line at random moments of their visits, through
// lg-host on loopback with the real door: during a screen, in line input, in
// a pause, while the page rings, while an external program runs, in a chat,
// while typing a message and while the notify program runs. For each drop:
// the door ends within 2 s, no program it started and no lock is left, the
// node is free, its settings copy gone and its verdict HANGUP, and the next
// caller on that node reaches the menu.
//
// The moments come from a seed, printed at the start: LG_DROPS_SEED=N runs
// the same visits again. LG_STRESS_SCALE multiplies the number of visits.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <latch>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host_support.h"
#include "stress/dropcall.h"

namespace lg {
namespace {

namespace fs = std::filesystem;
using dropcall::Clock;
using dropcall::DropCall;
using dropcall::ms_since;

// Visits at scale 1, and callers at once (one lg-host of one node each).
constexpr int kVisits = 160;
constexpr int kWorkers = 16;
// The longest a door may run on after its caller dropped.
constexpr int64_t kDoorEndMs = 2000;

enum Moment {
    kScreen,
    kLineInput,
    kPause,
    kPageRing,
    kProgram,
    kChat,
    kMessage,
    kNotify,
    kTimedPause,
    kMoments
};
const char* const kMomentNames[kMoments] = {
    "during a screen",    "in line input",     "in a pause",
    "during a page ring", "in a program",      "during a chat",
    "typing a message",   "while notify runs", "in a timed pause",
};

// Main menu entries, typed as numbers.
const char kMainCmd[] =
    "9\r\n"
    "0 %NO_PW% *LOGIN\r\n"
    "0 %NO_PW% *PAGE_SYSOP\r\n"
    "0 %NO_PW% *SEND_SYSOP_MESSAGE\r\n"
    "0 %NO_PW% *HELP\r\n"
    "0 %NO_PW% !true doors sleeper.sh %NO_DROP_FILE%\r\n"
    "0 %NO_PW% !true doors stubborn.sh %NO_DROP_FILE%\r\n"
    "0 %NO_PW% #doors/reader.sh\r\n"
    "0 %NO_PW% @BIG.ASC\r\n"
    "0 %NO_PW% *HANGUP\r\n";

// A screen larger than every buffer between the door and the caller.
std::string big_screen() {
    std::string s;
    for (int i = 0; s.size() < (512u << 10); ++i)
        s +=
            "\x1b[1;3" + std::to_string(i % 8) + "m" + std::string(70, char('A' + i % 26)) + "\r\n";
    return s + "{BIG.ASC}";
}

// A program that notes its pid in pids and then runs body.
std::string program(const fs::path& pids, const std::string& body) {
    return "#!/bin/sh\necho $$ >> '" + pids.string() + "'\n" + body + "\n";
}

// One node of its own: a BBS folder with the door and its programs, and
// lg-host serving it.
struct Node {
    explicit Node(int style) : page_style(style) {
        auto& f = bbs.inst.files;
        f.set_int(31, style);  // page style
        f.set_conf("notify_program", (bbs.inst.home_dir / "notify.sh").string());
        f.set_conf("lockout_attempts", "3");           // 3 wrong passwords ...
        f.set_conf("lockout_window_minutes", "10");    // ... in 10 minutes ...
        f.set_conf("lockout_cooldown_minutes", "15");  // ... lock a caller out for 15
        f.set_conf("events_log", "0");
        f.set_conf("notify_time_limit", "10");
        bbs.write_door();
        bbs.write("lintelgard/menu/MAIN.CMD", kMainCmd);
        bbs.write("lintelgard/BIG.ASC", big_screen());
        const fs::path home = bbs.inst.home_dir;
        struct Prog {
            const char* name;
            std::string body;
        };
        const Prog progs[] = {
            {"doors/sleeper.sh", "exec sleep 30"},
            // Deaf to the hang-up signal.
            {"doors/stubborn.sh", "trap '' HUP\nexec sleep 30"},
            // Reads the caller's lines until the input ends, then works on.
            {"doors/reader.sh", "while read -r line; do :; done\nexec sleep 5"},
            {"tone/tone", "exec sleep 30"},
            {"notify.sh", "exec sleep 30"},
        };
        for (const auto& p : progs) {
            bbs.write(fs::path("lintelgard") / p.name, program(pids(), p.body));
            fs::permissions(home / p.name, fs::perms::owner_all);
        }
    }
    // Starts lg-host. Only once every node's files are written: a file open
    // for writing in one thread while another forks would stay open in the
    // forked lg-host, and a program written so could never be run (ETXTBSY).
    void start() {
        host = std::make_unique<hosttest::Host>(
            bbs.dir, std::vector<std::string>{"--nodes", "1", "--new-level", "50"});
    }
    fs::path pids() const { return bbs.dir / "pids.txt"; }
    // Every pid the programs have noted so far.
    std::vector<pid_t> noted() const {
        std::vector<pid_t> out;
        std::istringstream in(bbs.read("pids.txt"));
        for (long p; in >> p;) out.push_back(pid_t(p));
        return out;
    }

    int page_style;
    hosttest::BbsFolder bbs;
    std::unique_ptr<hosttest::Host> host;
    size_t pids_checked = 0;  // noted pids already found ended
};

// What the run found, shared by the callers.
struct Figures {
    std::mutex lock;
    std::vector<std::string> faults;
    int drops[kMoments] = {};
    int64_t slowest[kMoments] = {};
    int64_t slowest_end = 0;
    int tone_drops = 0, stubborn_drops = 0, reset_drops = 0, clean_visits = 0;

    // Notes a fault of one visit, with what replays it.
    void fault(int visit, Moment moment, uint64_t seed, const std::string& what) {
        std::lock_guard<std::mutex> l(lock);
        faults.push_back("visit " + std::to_string(visit) + " (" + kMomentNames[moment] +
                         ", LG_DROPS_SEED=" + std::to_string(seed) + "): " + what);
    }
};

// Waits until pred holds; false after ms.
template <class Pred>
bool within(int ms, Pred pred) {
    const auto t0 = Clock::now();
    while (!pred()) {
        if (ms_since(t0) >= ms) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    return true;
}

// Where a process waits, for a report: its kernel wait and system call.
std::string where(pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid) + "/";
    std::string call = testing::Installation::read(proc + "syscall").value_or("?");
    while (!call.empty() && call.back() == '\n') call.pop_back();
    return "in " + testing::Installation::read(proc + "wchan").value_or("?") + " (system call " +
           call + ")";
}

// One visit: the caller reaches the menu (the node starts cleanly after the
// visit before), goes to the moment and drops the line; then every check.
void drop_visit(Node& node, int visit, uint64_t seed, Figures& fig) {
    std::mt19937_64 rng(seed * 1000003u + uint64_t(visit));
    auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    Moment moment = Moment(pick(0, kMoments - 1));
    if (const char* only = std::getenv("LG_DROPS_MOMENT"); only && *only)
        moment = Moment(std::atoi(only) % kMoments);
    auto fault = [&](const std::string& what) { fig.fault(visit, moment, seed, what); };

    DropCall call(node.host->port());
    if (!call.expect("Your name: ", 15000)) return fault("no login prompt: " + call.seen());
    call.send("Caller" + std::to_string(visit) + "\r");
    if (!call.expect("<22>", 15000))
        return fault("the caller did not reach the menu: " + call.seen());
    std::vector<pid_t> doors = dropcall::grandchildren(node.host->pid());
    within(1000, [&] { return !(doors = dropcall::grandchildren(node.host->pid())).empty(); });
    if (doors.size() != 1) return fault("not one door: " + std::to_string(doors.size()));
    const pid_t door = doors[0];
    const size_t noted_before = node.noted().size();
    auto program_started = [&] {
        return within(15000, [&] { return node.noted().size() > noted_before; });
    };

    const size_t mark = call.seen().size();
    bool reached = true;
    bool tone = false, stubborn = false;
    switch (moment) {
        case kScreen:
            call.send("8\r");
            call.read_bytes(size_t(pick(0, 384 << 10)), 15000);
            break;
        case kLineInput:
            call.send("1\r");
            reached = call.expect("{SYSPASS.ASC}", 15000, mark);
            call.send(std::string("wrongpass").substr(0, size_t(pick(0, 8))));
            call.read_for(pick(0, 300));
            break;
        case kPause:
            call.send("4\r");
            reached = call.expect("[pause]", 15000, mark);
            call.read_for(pick(0, 300));
            break;
        case kPageRing:
            call.send("2\r");
            reached = call.expect("<26>", 15000, mark);
            call.send("ring\r");
            reached = reached && call.expect("<27>", 15000, mark);
            if (node.page_style == 2) {
                tone = true;
                reached = reached && program_started();
                call.read_for(pick(0, 300));
            } else {
                call.read_for(pick(0, 1500));
            }
            break;
        case kProgram: {
            const int entry = pick(5, 7);
            stubborn = entry == 6;
            call.send(std::to_string(entry) + "\r");
            reached = program_started();
            if (entry == 7 && pick(0, 1)) call.send("a line for the program\r");
            call.read_for(pick(0, 300));
            break;
        }
        case kChat:
            call.send("\x14");
            reached = call.expect("<18>", 15000, mark);
            call.send("chat\r");
            reached =
                reached && call.expect("{ENTCHAT.ASC}", 15000, call.seen().find("<18>", mark));
            call.send(std::string("hello sysop").substr(0, size_t(pick(0, 11))));
            call.read_for(pick(0, 300));
            break;
        case kMessage:
            call.send("3\r");
            reached = call.expect("<7>", 15000, mark);
            if (pick(0, 1)) {
                call.send("first line\r");
                reached = reached && call.expect("<8>", 15000, mark);
            }
            call.send(std::string("a message").substr(0, size_t(pick(0, 9))));
            call.read_for(pick(0, 300));
            break;
        case kNotify:
            call.send("3\r");
            reached = call.expect("<7>", 15000, mark);
            call.send("hello\r");
            reached = reached && call.expect("<8>", 15000, mark);
            call.send("/s\r");
            reached = reached && call.expect("<17>", 15000, mark);
            call.send("y\r");
            reached = reached && program_started();
            call.read_for(pick(0, 300));
            break;
        case kTimedPause:
            // HANGUP shows its screen and waits 3.5 s before the door ends.
            call.send("9\r");
            reached = call.expect("{HANGUP.ASC}", 15000, mark);
            call.read_for(pick(0, 300));
            break;
        case kMoments:
            break;
    }
    if (!reached) fault("the moment was not reached: " + call.seen().substr(mark));
    if (dropcall::ended(door)) fault("the door ended before the drop: " + call.seen().substr(mark));
    const bool reset = pick(0, 3) == 0;
    call.drop(reset);
    const auto dropped = Clock::now();

    // The door ends.
    if (!within(10000, [&] { return dropcall::ended(door); })) {
        fault("the door still runs 10 s after the drop, " + where(door) + "; lg-host's caller " +
              [&] {
                  std::string t;
                  for (pid_t c : dropcall::children(node.host->pid())) t += where(c);
                  return t;
              }());
        ::kill(door, SIGKILL);
    }
    const int64_t took = ms_since(dropped);
    if (took > kDoorEndMs) fault("the door ended " + std::to_string(took) + " ms after the drop");
    // lg-host frees the node once the door has ended: its record, and the
    // caller's process that holds it for lg-host.
    if (!within(10000, [&] { return node.bbs.node_state(1) == 0; }))
        fault("node 1 still busy 10 s after the drop");
    if (!within(10000, [&] { return dropcall::children(node.host->pid()).empty(); }))
        fault("lg-host still serves the caller 10 s after the drop");
    // Every program the visit started has ended.
    const std::vector<pid_t> noted = node.noted();
    for (size_t i = node.pids_checked; i < noted.size(); ++i)
        if (!within(1000, [&] { return dropcall::ended(noted[i]); })) {
            fault("program " + std::to_string(noted[i]) + " still runs after the visit");
            ::kill(noted[i], SIGKILL);
        }
    node.pids_checked = noted.size();
    // No lock is held on the host's or the door's files (lg-host's own
    // folder lock aside); a lock of another moment's reader goes at once.
    auto ids = dropcall::file_ids({node.bbs.dir / "ctrl", node.bbs.inst.home_dir,
                                   node.bbs.dir / "data", node.bbs.dir / "node1"});
    struct stat st;
    if (::stat((node.bbs.dir / "ctrl" / "lg-host.lock").c_str(), &st) == 0)
        ids.erase({uint64_t(st.st_dev), uint64_t(st.st_ino)});
    std::vector<std::string> locks;
    if (!within(1000, [&] { return (locks = dropcall::locks_on(ids)).empty(); }))
        fault("a lock is left: " + locks.front());
    // The node's settings copy is gone, its verdict hang-up, and no sysop
    // console socket is left.
    if (fs::exists(node.bbs.inst.home_dir / "1.CFG")) fault("1.CFG is left");
    const auto verdict = testing::Installation::read(node.bbs.dir / "node1" / "LGVERDCT.DAT");
    if (verdict != std::optional<std::string>("HANGUP\n"))
        fault("the verdict is " + verdict.value_or("(none)"));
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(node.bbs.dir / "node1", ec))
        if (e.is_socket()) fault("a socket is left: " + e.path().string());

    std::lock_guard<std::mutex> l(fig.lock);
    ++fig.drops[moment];
    fig.slowest[moment] = std::max(fig.slowest[moment], took);
    fig.slowest_end = std::max(fig.slowest_end, took);
    fig.tone_drops += tone;
    fig.stubborn_drops += stubborn;
    fig.reset_drops += reset;
}

// The last caller of a node: reaches the menu and hangs up by the menu.
void clean_visit(Node& node, Figures& fig) {
    DropCall call(node.host->port());
    std::string fault;
    if (!call.expect("Your name: ", 15000))
        fault = "no login prompt";
    else if (call.send("Last caller\r"), !call.expect("<22>", 15000))
        fault = "the last caller did not reach the menu";
    else if (call.send("9\r"), !call.expect("{HANGUP.ASC}", 15000))
        fault = "HANGUP was not shown";
    else if (!call.closed(15000))
        fault = "lg-host did not hang up";
    else if (!within(10000, [&] {
                 return node.bbs.node_state(1) == 0 && dropcall::children(node.host->pid()).empty();
             }))
        fault = "node 1 still busy after the last caller";
    std::lock_guard<std::mutex> l(fig.lock);
    if (!fault.empty())
        fig.faults.push_back(fault + ": " + call.seen());
    else
        ++fig.clean_visits;
}

int scale() {
    const char* s = std::getenv("LG_STRESS_SCALE");
    const int n = s ? std::atoi(s) : 1;
    return n > 0 ? n : 1;
}

uint64_t seed() {
    if (const char* s = std::getenv("LG_DROPS_SEED"); s && *s) return std::strtoull(s, nullptr, 10);
    return std::random_device{}();
}

TEST(Drops, CallersWhoDropAtRandomMomentsLeaveNothingBehind) {
    const uint64_t the_seed = seed();
    const int visits = kVisits * scale();
    std::printf("[ seed     ] LG_DROPS_SEED=%llu, %d visits on %d nodes\n",
                static_cast<unsigned long long>(the_seed), visits, kWorkers);
    std::fflush(stdout);

    // Each caller's thread sets up its node, all start together, and each
    // looks at its node once its callers are done.
    Figures fig;
    std::latch written(kWorkers), ready(kWorkers + 1);
    std::atomic<int> logged{0};
    std::vector<std::thread> callers;
    for (int w = 0; w < kWorkers; ++w)
        callers.emplace_back([&, w] {
            std::unique_ptr<Node> node;
            try {
                node = std::make_unique<Node>(1 + w % 4);
                written.arrive_and_wait();
                node->start();
            } catch (const std::exception& e) {
                std::lock_guard<std::mutex> l(fig.lock);
                fig.faults.push_back(std::string("a node could not be set up: ") + e.what());
                node.reset();
            }
            ready.arrive_and_wait();
            if (!node) return;
            for (int v = w; v < visits; v += kWorkers) drop_visit(*node, v, the_seed, fig);
            clean_visit(*node, fig);
            // Nothing of any visit is left running, and lg-host wrote down
            // every drop.
            if (!hosttest::no_visit_left(node->bbs.dir, node->host->pid(), 10)) {
                std::lock_guard<std::mutex> l(fig.lock);
                fig.faults.push_back("a process of a visit is left on " + node->bbs.dir.string());
            }
            const std::string log = node->bbs.read("host.log");
            for (size_t at = log.find("\" dropped\n"); at != std::string::npos;
                 at = log.find("\" dropped\n", at + 1))
                ++logged;
        });
    ready.arrive_and_wait();
    const auto t0 = Clock::now();
    for (auto& t : callers) t.join();
    const int64_t wall = ms_since(t0);

    int total = 0;
    std::string per_moment;
    for (int m = 0; m < kMoments; ++m) {
        total += fig.drops[m];
        per_moment += std::string(m ? ", " : "") + kMomentNames[m] + " " +
                      std::to_string(fig.drops[m]) + " (slowest " + std::to_string(fig.slowest[m]) +
                      " ms)";
    }
    std::printf("[ figures  ] %d visits dropped in %lld ms; %s\n", total,
                static_cast<long long>(wall), per_moment.c_str());
    std::printf(
        "[ figures  ] slowest door end %lld ms after the drop; %d with the tone program, %d in a "
        "program deaf to SIGHUP, %d by reset; %d last callers hung up cleanly\n",
        static_cast<long long>(fig.slowest_end), fig.tone_drops, fig.stubborn_drops,
        fig.reset_drops, fig.clean_visits);
    std::fflush(stdout);

    EXPECT_EQ(logged.load(), total) << "lg-host's host.log lines \"dropped\"";
    EXPECT_EQ(fig.clean_visits, kWorkers);
    std::string report;
    for (size_t i = 0; i < fig.faults.size() && i < 20; ++i) report += fig.faults[i] + "\n";
    EXPECT_TRUE(fig.faults.empty()) << fig.faults.size() << " faults, the first:\n" << report;
}

}  // namespace
}  // namespace lg
