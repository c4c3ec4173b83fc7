// lg-host and the real door under load on loopback: a crowd of callers at
// once, each on its own connection and node (by telnet, SSH and WebSocket),
// and the verdict race between callers who fail the gate and callers who
// pass it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lghost/host_support.h"
#include "stress/lghost_callers.h"

namespace lg::stress {
namespace {

namespace fs = std::filesystem;
using hosttest::BbsFolder;
using hosttest::Host;

// The door built with the tests, unless LG_DOOR names another: the long
// runs start this program directly.
const bool g_door_named = setenv("LG_DOOR", LG_DOOR_DEFAULT, 0) == 0;

// LG_STRESS_SCALE, a multiplier of the long runs (1 when unset).
int scale() {
    const char* s = std::getenv("LG_STRESS_SCALE");
    const int v = s ? std::atoi(s) : 1;
    return v < 1 ? 1 : v;
}

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

const char kWelcome[] = "Welcome to the Lintelgard host board";
// The main menu's prompt: the door waits for the caller's choice.
const char kMenuPrompt[] = "<22>";

// A BBS folder whose main menu offers 1 LOGIN, 2 HANGUP and 3 EXIT, with the
// machine events log on (every log line names its node and caller) and no
// lockout, so that only the gate's own count of wrong passwords hangs up.
void write_door(BbsFolder& bbs) {
    bbs.inst.files.set_conf("lockout_attempts", "0");
    bbs.inst.files.set_conf("events_log", "1");
    bbs.write_door();
    bbs.write("lintelgard/menu/MAIN.CMD",
              "3\r\n0 %NO_PW% *LOGIN\r\n0 %NO_PW% *HANGUP\r\n0 %NO_PW% *EXIT\r\n");
}

// The lines of a CR LF file; a last line without its CR LF is kept with
// the mark "<torn>" in front.
std::vector<std::string> crlf_lines(const std::string& text) {
    std::vector<std::string> out;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find("\r\n", at);
        if (end == std::string::npos) {
            out.push_back("<torn>" + text.substr(at));
            break;
        }
        out.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return out;
}

std::vector<std::string> lf_lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    if (!text.empty() && text.back() != '\n') out.back() = "<torn>" + out.back();
    return out;
}

// Matches line from i against form from f: '#' is one digit, '~' one digit
// or blank, '@' any run of characters other than '"', '\\', '[' and ']'
// (each run caught into caught, in order); any other character stands for
// itself.
bool fits_from(const std::string& line, size_t i, const std::string& form, size_t f,
               std::vector<std::string>& caught) {
    if (f == form.size()) return i == line.size();
    const char c = form[f];
    if (c == '@') {
        caught.emplace_back();
        for (size_t end = i;; ++end) {
            caught.back() = line.substr(i, end - i);
            if (fits_from(line, end, form, f + 1, caught)) return true;
            if (end == line.size() || std::strchr("\"\\[]", line[end])) break;
        }
        caught.pop_back();
        return false;
    }
    if (i == line.size()) return false;
    const bool digit = std::isdigit(static_cast<unsigned char>(line[i]));
    if (c == '#' ? !digit : c == '~' ? !(digit || line[i] == ' ') : line[i] != c) return false;
    return fits_from(line, i + 1, form, f + 1, caught);
}

// True when line has the form (see fits_from); the runs of '@' in caught.
bool fits(const std::string& line, const std::string& form,
          std::vector<std::string>* caught = nullptr) {
    std::vector<std::string> runs;
    const bool ok = fits_from(line, 0, form, 0, runs);
    if (caught) *caught = runs;
    return ok;
}

// What one visit must leave in the logs: the caller's name (unique in a
// test), the node lg-host gave the caller, the door's events in order and
// lg-host's word for the end of the visit.
struct Expected {
    int node = 0;
    std::vector<std::string> events;
    std::string host_end;         // "let through" or "hung up"
    std::string kind = "telnet";  // how the caller came, as host.log names it
};

// Checks every log line of the folder: host.log, the door's activity log
// and events.jsonl are made of whole lines of their own forms only, each
// visit's lines are there, once, with its node and its events in order,
// and no line belongs to a visit not made.
void expect_logs_whole(const BbsFolder& bbs, const std::map<std::string, Expected>& visits) {
    // host.log: "2026-12-24 01:02:03 node 7 telnet 127.0.0.1 \"Name\" let through".
    std::map<std::string, int> host_seen;
    std::vector<std::string> m;
    for (const std::string& l : lf_lines(bbs.read("host.log"))) {
        ASSERT_TRUE(fits(l, "####-##-## ##:##:## node @ @ @ \"@\" @", &m)) << "host.log: " << l;
        const auto v = visits.find(m[3]);
        ASSERT_NE(v, visits.end()) << "host.log: " << l;
        EXPECT_EQ(m[0], std::to_string(v->second.node)) << l;
        EXPECT_EQ(m[1], v->second.kind) << "the caller's kind: " << l;
        EXPECT_TRUE(m[2] == "127.0.0.1" || m[2] == "::1") << "the caller's address: " << l;
        EXPECT_EQ(m[4], v->second.host_end) << l;
        ++host_seen[m[3]];
    }
    for (const auto& [name, v] : visits) EXPECT_EQ(host_seen[name], 1) << name << " in host.log";

    // events.jsonl: one whole object a line, each visit's events in order.
    std::map<std::string, std::vector<std::string>> events;
    std::map<std::string, size_t> event_count;  // for the text log
    for (const std::string& l : lf_lines(bbs.read("logs/events.jsonl"))) {
        ASSERT_TRUE(fits(l,
                         "{\"time\":\"####-##-##T##:##:##.##+##:##\",\"node\":@,\"address\":\"@\","
                         "\"user\":@,"
                         "\"name\":\"@\",\"event\":\"@\",\"detail\":\"@\"}",
                         &m) ||
                    fits(l,
                         "{\"time\":\"####-##-##T##:##:##.##-##:##\",\"node\":@,\"address\":\"@\","
                         "\"user\":@,"
                         "\"name\":\"@\",\"event\":\"@\",\"detail\":\"@\"}",
                         &m))
            << "events.jsonl: " << l;
        const auto v = visits.find(m[3]);
        ASSERT_NE(v, visits.end()) << "events.jsonl: " << l;
        EXPECT_EQ(m[0], std::to_string(v->second.node)) << l;
        EXPECT_TRUE(m[1] == "127.0.0.1" || m[1] == "::1") << "the caller's address: " << l;
        events[m[3]].push_back(m[4]);
        ++event_count[m[4]];
    }
    for (const auto& [name, v] : visits) EXPECT_EQ(events[name], v.events) << name;

    // The activity log: a header block (blank line, stars, time, the
    // caller's name, stars) with each visit's first event, then event lines;
    // as many of each event as events.jsonl holds, one header per visit.
    const std::string stars(48, '*');
    std::string text;
    for (const auto& e : fs::directory_iterator(bbs.inst.log_dir))
        if (e.path().extension() == ".LOG") text += bbs.read("logs" / e.path().filename());
    const std::vector<std::string> lines = crlf_lines(text);
    std::map<std::string, int> headers;
    std::map<std::string, size_t> text_count;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].empty()) {
            ASSERT_LT(i + 5, lines.size()) << "a header cut short at line " << i;
            EXPECT_EQ(lines[i + 1], stars) << "line " << i + 1;
            EXPECT_TRUE(fits(lines[i + 2], "Time     : ~#:##:##.##")) << lines[i + 2];
            ASSERT_TRUE(fits(lines[i + 3], "User     : @", &m)) << lines[i + 3];
            ++headers[m[0]];
            EXPECT_EQ(lines[i + 4], stars) << "line " << i + 4;
            i += 5;
        }
        ASSERT_TRUE(fits(lines[i], ": ~#:##:##.## > @", &m) ||
                    fits(lines[i], ": ~#:##:##.## > @ [@]", &m))
            << "line " << i << ": " << lines[i];
        ++text_count[m[0]];
    }
    EXPECT_EQ(text_count, event_count);
    for (const auto& [name, v] : visits) EXPECT_EQ(headers[name], 1) << name << "'s header";
    EXPECT_EQ(headers.size(), visits.size());
}

// After the visits: no door and no caller's process is left, no node is
// taken and no node's settings copy is left in the door's home.
void expect_nothing_left(const BbsFolder& bbs, const Host& host, int nodes) {
    EXPECT_TRUE(hosttest::no_visit_left(bbs.dir, host.pid(), 20));
    for (int k = 1; k <= nodes; ++k) EXPECT_EQ(bbs.node_state(k), 0) << "node " << k;
    for (const auto& e : fs::directory_iterator(bbs.inst.home_dir)) {
        std::string name = e.path().filename().string();
        for (auto& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_FALSE(name.size() > 4 && name.substr(name.size() - 4) == ".CFG" &&
                     name.find_first_not_of("0123456789") == name.size() - 4)
            << e.path();
    }
}

// 250 callers at once (LG_STRESS_SCALE rounds of them, one after the other,
// on the same lg-host): each its own connection and node; each reaches the
// main menu, leaves by EXIT and is carried on into the host's board.
TEST(LgHostLoad, CrowdReachesTheMenuAndLeavesByExit) {
    constexpr int kCallers = 250;
    const int rounds = scale();
    BbsFolder bbs;
    write_door(bbs);
    Host host(bbs.dir, {"--nodes", std::to_string(kCallers)});
    std::map<std::string, Expected> visits;
    const auto t0 = Clock::now();
    for (int round = 0; round < rounds; ++round) {
        const auto r0 = Clock::now();
        Crowd crowd(host.port());
        for (int k = 0; k < kCallers; ++k)
            crowd.call({{"Your name: ",
                         "Caller " + std::to_string(round) + "." + std::to_string(k) + "\r"},
                        {kMenuPrompt, "3\r"}});
        ASSERT_TRUE(crowd.run(Clock::now() + std::chrono::seconds(90)))
            << crowd.open() << " callers still open after 90 s";
        std::printf("[ figures  ] round %d: %d callers at once, all carried on after %.1f s\n",
                    round + 1, kCallers, seconds_since(r0));
        std::set<int> nodes;
        for (size_t k = 0; k < crowd.size(); ++k) {
            const Caller& c = crowd[k];
            const std::string name = "Caller " + std::to_string(round) + "." + std::to_string(k);
            EXPECT_TRUE(c.script_done()) << name << ": " << c.seen;
            EXPECT_EQ(c.count("{EXITING.ASC}"), 1u) << name << ": " << c.seen;
            EXPECT_EQ(c.count(std::string(kWelcome) + ", " + name + "."), 1u)
                << name << ": " << c.seen;
            EXPECT_EQ(c.count("{HANGUP.ASC}"), 0u) << name << ": " << c.seen;
            EXPECT_TRUE(nodes.insert(c.node()).second) << name << " shares node " << c.node();
            visits[name] = {c.node(), {"enterd program", "exiting without hangup"}, "let through"};
        }
        EXPECT_EQ(*nodes.begin(), 1);
        EXPECT_EQ(*nodes.rbegin(), kCallers);
        // Every node's verdict is the door's KEEP; the shared hangup.bin
        // says keep too.
        for (int k = 1; k <= kCallers; ++k)
            EXPECT_TRUE(hosttest::is_keep_with_token(
                bbs.read("node" + std::to_string(k) + "/LGVERDCT.DAT")))
                << "node " << k;
        EXPECT_EQ(bbs.read("exec/hangup.bin"), "BLANK");
        ASSERT_NO_FATAL_FAILURE(expect_nothing_left(bbs, host, kCallers));
        if (HasFailure()) break;
    }
    std::printf("[ figures  ] %zu visits in %d rounds, %.1f s\n", visits.size(), rounds,
                seconds_since(t0));
    expect_logs_whole(bbs, visits);
    // Every new caller was listed once, each with a number of its own.
    std::set<int> numbers;
    for (const std::string& l : lf_lines(bbs.read("users.txt"))) {
        if (l.empty() || l[0] == '#') continue;
        int level = 0, number = 0;
        ASSERT_EQ(std::sscanf(l.c_str(), "%d %d", &level, &number), 2) << l;
        EXPECT_TRUE(numbers.insert(number).second) << l;
    }
    EXPECT_EQ(numbers.size(), visits.size() + 1);  // and the sysop
}

// Lets this process hold a descriptor for each caller's socket, each SSH
// caller's socket pair and its client's connection, whatever the soft
// limit it was started with.
void raise_open_files(rlim_t want) {
    rlimit r{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &r), 0);
    if (r.rlim_cur >= want) return;
    r.rlim_cur = r.rlim_max == RLIM_INFINITY ? want : std::min(want, r.rlim_max);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &r), 0);
}

// 250 callers at once, a third each by telnet, SSH and WebSocket, on one
// lg-host with every listener: every caller waits at the main menu while
// all 250 are connected, then types the right system password (and is
// carried on into the board) or a wrong one and leaves by HANGUP. Each
// visit ends as its script says, host.log names the kind each caller came
// by, and nothing is left.
TEST(LgHostLoad, CrowdOverTelnetSshAndWebAllReachTheMenu) {
    constexpr int kCallers = 250;
    ASSERT_NO_FATAL_FAILURE(raise_open_files(4096));
    BbsFolder bbs;
    write_door(bbs);
    Host host(bbs.dir, {"--nodes", std::to_string(kCallers), "--new-level", "50", "--ssh", "0",
                        "--web", "0"});
    Crowd crowd(host.port(), host.port_of("ssh"), host.port_of("web"));
    const Transport kHows[] = {Transport::telnet, Transport::ssh, Transport::web};
    // Caller k comes by kHows[k % 3]; of each transport's callers, every
    // other one knows the password (tag 1).
    auto name_of = [](size_t k) { return "Mixed " + std::to_string(k); };
    const auto t0 = Clock::now();
    for (int k = 0; k < kCallers; ++k) {
        const Transport how = kHows[k % 3];
        const std::string name = name_of(size_t(k));
        // An SSH caller's login is its user name: it starts at the menu.
        std::vector<Step> to_menu = {{kMenuPrompt, ""}};
        if (how != Transport::ssh)
            to_menu.insert(to_menu.begin(), Step{"Your name: ", name + "\r"});
        crowd.call_by(how, std::move(to_menu), (k / 3) % 2, name);
    }
    auto at_menu = [&] {
        for (const Caller& c : crowd.callers())
            if (!c.script_done()) return false;
        return true;
    };
    const auto until = t0 + std::chrono::seconds(120);
    ASSERT_TRUE(crowd.run_until(at_menu, until)) << [&] {
        std::string why;
        for (size_t k = 0; k < crowd.size(); ++k)
            if (!crowd[k].script_done())
                why +=
                    name_of(k) + " (" + transport_name(crowd[k].how) + "): " + crowd[k].seen + "\n";
        return why;
    }();
    // All at the menu at one moment: none has been hung up yet.
    ASSERT_EQ(crowd.open(), size_t(kCallers));
    std::printf("[ figures  ] %d callers at the menu at once after %.1f s\n", kCallers,
                seconds_since(t0));
    const auto t1 = Clock::now();
    for (size_t k = 0; k < crowd.size(); ++k) {
        if (crowd[k].tag)
            crowd.extend(k, {{"", "1\r"}, {"{SYSPASS.ASC}", "secret\r"}});
        else
            crowd.extend(k, {{"", "1\r"},
                             {"{SYSPASS.ASC}", "Wr0ngPass\r"},
                             {"{BADPASS.ASC}", " "},
                             {kMenuPrompt, "2\r"}});
    }
    ASSERT_TRUE(crowd.run(until)) << crowd.open()
                                  << " callers still open; the first three: " << crowd[0].steps_done
                                  << " steps, " << crowd[0].seen << "\n"
                                  << crowd[1].steps_done << " steps, " << crowd[1].seen << "\n"
                                  << crowd[2].steps_done << " steps, " << crowd[2].seen;
    std::printf("[ figures  ] all %d gone %.1f s later\n", kCallers, seconds_since(t1));

    std::map<std::string, Expected> visits;
    std::map<std::string, int> through, refused;  // by transport
    std::set<int> nodes;
    for (size_t k = 0; k < crowd.size(); ++k) {
        const Caller& c = crowd[k];
        const std::string name = name_of(k), how = transport_name(c.how);
        const bool right = c.tag == 1;
        EXPECT_TRUE(c.script_done()) << name << " (" << how << "): " << c.seen;
        EXPECT_TRUE(nodes.insert(c.node()).second) << name << " shares node " << c.node();
        EXPECT_EQ(c.count(std::string(kWelcome) + ", " + name + "."), right ? 1u : 0u)
            << name << " (" << how << "): " << c.seen;
        EXPECT_EQ(c.count("{LETTHRU.ASC}"), right ? 1u : 0u) << name << ": " << c.seen;
        EXPECT_EQ(c.count("{BADPASS.ASC}"), right ? 0u : 1u) << name << ": " << c.seen;
        EXPECT_EQ(c.count("{HANGUP.ASC}"), right ? 0u : 1u) << name << ": " << c.seen;
        const std::string verdict = bbs.read("node" + std::to_string(c.node()) + "/LGVERDCT.DAT");
        EXPECT_TRUE(right ? hosttest::is_keep_with_token(verdict) : verdict == "HANGUP\n")
            << name << " on node " << c.node() << ": " << verdict;
        ++(right ? through : refused)[how];
        if (right)
            visits[name] = {c.node(),
                            {"enterd program", "enter system password", "password correct"},
                            "let through",
                            how};
        else
            visits[name] = {c.node(),
                            {"enterd program", "enter system password", "bad password attempt",
                             "disconnect", "disconnect"},  // HANGUP's, then the hang-up's own
                            "hung up",
                            how};
    }
    EXPECT_EQ(*nodes.begin(), 1);
    EXPECT_EQ(*nodes.rbegin(), kCallers);
    for (const char* how : {"telnet", "ssh", "web"})
        std::printf("[ figures  ]   %s: %d let through, %d hung up\n", how, through[how],
                    refused[how]);
    expect_logs_whole(bbs, visits);
    expect_nothing_left(bbs, host, kCallers);
}

// 250 callers at once wait at the main menu when lg-host is told to stop:
// every door is ended through its exit (hang-up verdict, settings copy
// deleted) well within the 3 s lg-host gives it before SIGKILL, every
// caller is told and hung up, and lg-host ends.
TEST(LgHostLoad, CrowdAtTheMenuWhenLgHostStops) {
    constexpr int kCallers = 250;
    BbsFolder bbs;
    write_door(bbs);
    Host host(bbs.dir, {"--nodes", std::to_string(kCallers)});
    Crowd crowd(host.port());
    for (int k = 0; k < kCallers; ++k)
        crowd.call({{"Your name: ", "Stopped " + std::to_string(k) + "\r"}, {kMenuPrompt, ""}});
    const auto t0 = Clock::now();
    auto at_menu = [&] {
        for (const Caller& c : crowd.callers())
            if (!c.script_done()) return false;
        return true;
    };
    ASSERT_TRUE(crowd.run_until(at_menu, Clock::now() + std::chrono::seconds(90)))
        << "not every caller reached the menu";
    std::printf("[ figures  ] %d callers at the menu after %.1f s\n", kCallers, seconds_since(t0));
    const auto t1 = Clock::now();
    ::kill(host.pid(), SIGTERM);
    EXPECT_TRUE(crowd.run(Clock::now() + std::chrono::seconds(60))) << crowd.open() << " open";
    std::printf("[ figures  ] all hung up %.1f s after lg-host was told to stop\n",
                seconds_since(t1));
    EXPECT_TRUE(host.stop(60));
    std::printf("[ figures  ] lg-host ended %.1f s after\n", seconds_since(t1));
    for (int k = 1; k <= kCallers; ++k)
        EXPECT_EQ(bbs.read("node" + std::to_string(k) + "/LGVERDCT.DAT"), "HANGUP\n")
            << "node " << k;
    for (const Caller& c : crowd.callers()) {
        EXPECT_EQ(c.count("lg-host is shutting down."), 1u) << c.seen;
        EXPECT_EQ(c.count(kWelcome), 0u) << c.seen;
    }
    std::map<std::string, Expected> visits;
    for (size_t k = 0; k < crowd.size(); ++k)
        visits["Stopped " + std::to_string(k)] = {
            crowd[k].node(), {"enterd program"}, "ended by lg-host"};
    expect_logs_whole(bbs, visits);
    expect_nothing_left(bbs, host, kCallers);
}

// lg-host gives its callers 10 s to end when it stops, by the clock: a
// door that takes 2 s to end after SIGTERM still has its caller told and
// logged, although signals (here SIGHUP, as a crowd's ends bring SIGCHLD)
// keep waking lg-host meanwhile. It once counted 100 sleeps of 100 ms, each
// cut short by a signal, and killed the callers' processes within a second.
TEST(LgHostLoad, StopGivesCallersTheirTimeWhateverSignalsArrive) {
    BbsFolder bbs;
    write_door(bbs);
    bbs.write("slow-to-end",
              "#!/bin/sh\ntrap 'sleep 2; exit 0' TERM\necho in the door\n"
              "while :; do sleep 0.1; done\n");
    fs::permissions(bbs.dir / "slow-to-end", fs::perms::owner_all);
    Host host(bbs.dir, {"--door", (bbs.dir / "slow-to-end").string()});
    hosttest::RawCaller caller(host.port());
    ASSERT_TRUE(caller.expect("Your name: ")) << caller.seen();
    caller.send("Sig\r");
    ASSERT_TRUE(caller.expect("in the door")) << caller.seen();
    ::kill(host.pid(), SIGTERM);
    for (int k = 0; k < 300; ++k) {
        ::kill(host.pid(), SIGHUP);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(caller.expect("lg-host is shutting down.", 15)) << caller.seen();
    EXPECT_TRUE(caller.closed());
    EXPECT_TRUE(host.stop(15));
    EXPECT_NE(bbs.read("host.log").find(" node 1 telnet 127.0.0.1 \"Sig\" ended by lg-host\n"),
              std::string::npos)
        << bbs.read("host.log");
}

// The kinds of caller in the verdict race.
enum Kind { kFailing, kRight, kWrongThenRight, kKinds };
const char* const kKindNames[kKinds] = {"three wrong passwords", "the right password",
                                        "one wrong, then the right password"};

// A caller's script for a kind of visit: the name, then LOGIN from the main
// menu and the passwords, each wrong one followed by a key for the pause.
std::vector<Step> race_script(Kind kind, const std::string& name) {
    std::vector<Step> s = {{"Your name: ", name + "\r"}};
    const int wrong = kind == kFailing ? 3 : kind == kWrongThenRight ? 1 : 0;
    for (int k = 0; k < wrong; ++k) {
        s.push_back({kMenuPrompt, "1\r"});
        s.push_back({"{SYSPASS.ASC}", "wrong" + std::to_string(k) + "\r"});
        s.push_back({"{BADPASS.ASC}", " "});
    }
    if (kind != kFailing) {
        s.push_back({kMenuPrompt, "1\r"});
        s.push_back({"{SYSPASS.ASC}", "secret\r"});
    }
    return s;
}

// The door's events of a kind of visit, in order.
std::vector<std::string> race_events(Kind kind) {
    std::vector<std::string> e = {"enterd program"};
    const int wrong = kind == kFailing ? 3 : kind == kWrongThenRight ? 1 : 0;
    for (int k = 0; k < wrong; ++k) {
        e.push_back("enter system password");
        e.push_back("bad password attempt");
    }
    if (kind == kFailing) {
        e.push_back("to many password attempts");
        e.push_back("disconnect");
    } else {
        e.push_back("enter system password");
        e.push_back("password correct");
    }
    return e;
}

// For a bounded time (5 s, LG_STRESS_SCALE times that: 30 s at 6), 64
// callers at a time, new ones calling as soon as others leave: callers who
// type three wrong passwords, callers who type the right one and callers
// who type one wrong and then the right one, on whatever nodes lg-host
// gives them, so each node sees every kind one after the other, and the
// shared hangup.bin is set by one node while another ends. No failing
// caller is ever carried on into the board; every right-password caller is.
TEST(LgHostLoad, VerdictRaceNeverLetsAFailingCallerThrough) {
    // Twice as many nodes as callers: a caller the test has seen closed may
    // still hold its node for a moment while lg-host ends its visit, and on
    // a loaded machine many do at once.
    constexpr int kAtOnce = 64, kNodes = 2 * kAtOnce;
    const auto window = std::chrono::seconds(5 * scale());
    BbsFolder bbs;
    write_door(bbs);
    Host host(bbs.dir, {"--nodes", std::to_string(kNodes), "--new-level", "50"});
    Crowd crowd(host.port());

    // A node's verdict as its visit left it, read the moment lg-host closed
    // the caller, when no other caller can be on that node yet (every other
    // open caller greeted, none on the same node); else not read.
    int verdicts_read = 0;
    crowd.on_closed([&](const Caller& done) {
        for (const Caller& c : crowd.callers())
            if (!c.closed && (c.node() == 0 || c.node() == done.node())) return;
        const std::string v = bbs.read("node" + std::to_string(done.node()) + "/LGVERDCT.DAT");
        EXPECT_TRUE(done.tag == kFailing ? v == "HANGUP\n" : hosttest::is_keep_with_token(v))
            << kKindNames[done.tag] << " on node " << done.node() << ": " << v;
        ++verdicts_read;
    });

    int made = 0;
    const auto t0 = Clock::now();
    auto call_more = [&] {
        if (Clock::now() - t0 >= window) return false;
        while (crowd.open() < kAtOnce) {
            const Kind kind = Kind(made % kKinds);
            crowd.call(race_script(kind, "Racer " + std::to_string(made)), kind);
            ++made;
        }
        return true;
    };
    ASSERT_TRUE(crowd.run(t0 + window + std::chrono::seconds(90), call_more))
        << crowd.open() << " callers still open; the first: " << crowd[0].steps_done << " steps, "
        << crowd[0].seen;
    const double took = seconds_since(t0);

    std::map<std::string, Expected> visits;
    int count[kKinds] = {};
    std::map<int, const Caller*> last_on_node;
    for (size_t k = 0; k < crowd.size(); ++k) {
        const Caller& c = crowd[k];
        const Kind kind = Kind(c.tag);
        const std::string name = "Racer " + std::to_string(k);
        ++count[kind];
        EXPECT_TRUE(c.script_done()) << name << ": " << c.seen;
        EXPECT_NE(c.node(), 0) << name << ": " << c.seen;
        const bool through = c.count(std::string(kWelcome) + ", " + name + ".") == 1;
        if (kind == kFailing) {
            EXPECT_FALSE(through) << name << " failed the gate and was let through: " << c.seen;
            EXPECT_EQ(c.count("{BADPASS.ASC}"), 3u) << name << ": " << c.seen;
            EXPECT_EQ(c.count("{YOUROUT.ASC}"), 1u) << name << ": " << c.seen;
            EXPECT_EQ(c.count("{HANGUP.ASC}"), 1u) << name << ": " << c.seen;
            EXPECT_EQ(c.count("{LETTHRU.ASC}"), 0u) << name << ": " << c.seen;
        } else {
            EXPECT_TRUE(through) << name << " typed the right password: " << c.seen;
            EXPECT_EQ(c.count("{LETTHRU.ASC}"), 1u) << name << ": " << c.seen;
            EXPECT_EQ(c.count("{HANGUP.ASC}"), 0u) << name << ": " << c.seen;
        }
        visits[name] = {c.node(), race_events(kind), kind == kFailing ? "hung up" : "let through"};
        const Caller*& last = last_on_node[c.node()];
        if (!last || last->started < c.started) last = &c;
    }
    std::printf(
        "[ figures  ] verdict race: %d callers at a time for %lld s, %zu visits in %.1f s\n",
        kAtOnce, static_cast<long long>(window.count()), crowd.size(), took);
    for (int kind = 0; kind < kKinds; ++kind)
        std::printf("[ figures  ]   %d with %s\n", count[kind], kKindNames[kind]);
    std::printf("[ figures  ]   %zu nodes used; %d verdicts read as each visit ended\n",
                last_on_node.size(), verdicts_read);
    // Each node's last verdict is its last visit's.
    for (const auto& [node, c] : last_on_node) {
        const std::string v = bbs.read("node" + std::to_string(node) + "/LGVERDCT.DAT");
        EXPECT_TRUE(c->tag == kFailing ? v == "HANGUP\n" : hosttest::is_keep_with_token(v))
            << "node " << node << ": " << v;
    }
    expect_logs_whole(bbs, visits);
    expect_nothing_left(bbs, host, kNodes);
}

}  // namespace
}  // namespace lg::stress
