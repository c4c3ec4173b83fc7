// Attacks on the gate as an attacker makes them, through the real lg-host
// and door on the sample installation over loopback telnet: a flood of
// command-password guesses, calls dropped at the pause after a wrong
// password, sixteen callers guessing at the same moment, and a stranger who
// types the sysop's name. The sample's own rules stand: 3 password tries per
// call (data.cfg line 11), and 3 wrong passwords within 10 minutes lock the
// caller and the address out for 15. Each case prints its figures on one
// "gate attack:" line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "lghost/host_support.h"
#include "stress/lghost_callers.h"
#include "stress/sample_host.h"
#include "support/text.h"

namespace lg::stress {
namespace {

namespace fs = std::filesystem;
using hosttest::Host;
using testing::count;
using testing::has;

const bool g_door_named = setenv("LG_DOOR", LG_DOOR_DEFAULT, 0) == 0;

// What a caller of the sample sees.
const std::string kName = "Your name: ";                   // lg-host's login
const std::string kMenu = "Your choice";                   // STRINGS.DAT line 22
const std::string kPasswordField = "\x1b[10;25H";          // after SYSPASS.ASC and CMDPASS.ASC
const std::string kCommandPrompt = "Command password";     // CMDPASS.ASC
const std::string kWrong = "That password is not right.";  // BADPASS.ASC
const std::string kPause = "Press any key";                // STRINGS.DAT line 19
const std::string kLastTry = "That was the last try for this call.";      // YOUROUT.ASC
const std::string kLocked = "Too many wrong passwords on recent calls.";  // LOCKOUT.ASC
const std::string kUncounted = "it cannot count password tries";
const std::string kAccepted = "Password accepted";  // LETTHRU.ASC
// Main menu entries of the sample.
const std::string kLogin = "1\r", kHangUp = "8\r", kExit = "9\r";
const std::string kSystemPassword = "opensesame", kCommandPassword = "backstage";
constexpr int kTries = 3;  // per call (data.cfg line 11), and per window of the lockout

Clock::time_point after(int seconds) {
    return Clock::now() + std::chrono::seconds(seconds);
}

// The sample behind lg-host, callers of new names at new_level.
struct Board {
    explicit Board(int new_level, int nodes = 4, bool events = false) {
        if (events) events_log_on();
        watch_sanitizers(bbs);
        host = std::make_unique<Host>(
            bbs.dir, std::vector<std::string>{"--new-level", std::to_string(new_level), "--nodes",
                                              std::to_string(nodes)});
    }
    ~Board() {
        host->stop();
        for (const auto& [file, text] : bbs.sanitizer_reports())
            ADD_FAILURE() << file << ":\n" << text;
    }
    int port() const { return host->port(); }
    // Turns the machine events log on, for the ban filter.
    void events_log_on() const { bbs.set_setting("events_log", "1"); }
    // How the last visit of name ended, as lg-host logged it ("hung up",
    // "let through", "dropped", ...), waiting up to seconds for it; empty when none.
    std::string end_of(const std::string& name, int seconds = 10) const {
        const std::string who = "\"" + name + "\" ";
        const auto until = after(seconds);
        while (true) {
            std::string how;
            std::istringstream in(bbs.read("host.log"));
            for (std::string line; std::getline(in, line);)
                if (const size_t at = line.find(who); at != std::string::npos)
                    how = line.substr(at + who.size());
            if (!how.empty() || Clock::now() >= until) return how;
            ::usleep(20000);
        }
    }
    // How often text appears in the door's activity logs.
    size_t logged(const std::string& text) const {
        size_t n = 0;
        for (const auto& e : fs::directory_iterator(bbs.dir / "logs"))
            if (e.path().extension() != ".jsonl") n += count(testing::slurp(e.path()), text);
        return n;
    }
    // True when a node's verdict file keeps a caller.
    bool any_keep() const {
        for (int n = 1; fs::exists(bbs.dir / ("node" + std::to_string(n))); ++n)
            if (hosttest::is_keep_with_token(
                    bbs.read("node" + std::to_string(n) + "/LGVERDCT.DAT")))
                return true;
        return false;
    }
    SampleBbs bbs;
    std::unique_ptr<Host> host;
};

// One visit alone: the caller follows script until lg-host hangs up (or 60 s pass).
Caller visit(const Board& board, std::vector<Step> script, const char* from = nullptr) {
    Crowd crowd(board.port());
    crowd.call(std::move(script), 0, from);
    EXPECT_TRUE(crowd.run(after(60))) << "the visit did not end: " << crowd[0].seen;
    return crowd[0];
}

// A wrong guess of a command password, a different one each time.
std::string guess(int i) {
    return "g" + std::to_string(i);
}

// A caller who has the door's menu and guesses the command password of the
// EXIT entry, up to kGuesses times: answering each prompt as soon as it shows,
// or typing all the guesses ahead at once.
constexpr int kGuesses = 5000;
struct Flood {
    const char* name;
    int level;  // the validated level is 20
    bool typed_ahead;
};
const Flood kFloods[] = {
    {"Validated", 20, false},
    {"Unvalidated", 10, false},
    {"UnvalidatedTypedAhead", 10, true},
};

void PrintTo(const Flood& f, std::ostream* os) {
    *os << f.name;
}

class CommandPasswordFlood : public ::testing::TestWithParam<Flood> {};

// The door takes as many guesses as the call's try limit and hangs up; the
// lockout then refuses the address under a new name, and the right password
// typed then does not let the caller through.
TEST_P(CommandPasswordFlood, EndsAtTheTryLimitAndLocksTheAddressOut) {
    const Flood& f = GetParam();
    Board board(f.level);
    std::vector<Step> script{{kName, "Flooder\r"}};
    if (f.typed_ahead) {
        std::string keys;
        for (int i = 0; i < kGuesses; ++i) keys += kExit + guess(i) + "\r ";
        script.push_back({kMenu, keys});
    } else {
        script.push_back({kMenu, kExit});
        for (int i = 0; i < kGuesses; ++i) {
            script.push_back({kPasswordField, guess(i) + "\r"});
            script.push_back({kPause, " "});
            script.push_back({kMenu, kExit});
        }
    }
    const Caller flood = visit(board, script);
    const size_t taken = count(flood.seen, kWrong);
    EXPECT_EQ(taken, size_t(kTries)) << flood.seen.substr(0, 4096);
    EXPECT_EQ(count(flood.seen, kLastTry), 1u);
    EXPECT_EQ(board.logged("bad password attempt"), size_t(kTries));
    EXPECT_EQ(board.end_of("Flooder"), "hung up");

    // The same address under a new name, the right password typed at once.
    const Caller next =
        visit(board, {{kName, "Newcomer\r"}, {kMenu, kExit + kCommandPassword + "\r"}});
    const bool refused = has(next.seen, kLocked) && !has(next.seen, kCommandPrompt);
    EXPECT_TRUE(refused) << next.seen;
    EXPECT_EQ(board.logged("refused: locked out"), 1u);
    const std::string next_end = board.end_of("Newcomer");
    EXPECT_EQ(next_end, "hung up");
    EXPECT_FALSE(board.any_keep());
    std::printf(
        "gate attack: command flood (level %d, %s): %zu of %d guesses taken, next visit %s, the "
        "right password then: %s\n",
        f.level, f.typed_ahead ? "all typed ahead" : "each prompt answered", taken, kGuesses,
        refused ? "refused (LOCKOUT.ASC)" : "NOT refused", next_end.c_str());
}

INSTANTIATE_TEST_SUITE_P(Stress, CommandPasswordFlood, ::testing::ValuesIn(kFloods),
                         [](const auto& info) { return std::string(info.param.name); });

// Three calls from one address, each under a new name, each one wrong
// password and the line dropped at BADPASS.ASC's pause (system and command
// passwords by turns): the fourth call is refused, and the events log gives
// the ban filter every wrong password and the refusal with the address.
TEST(GateAttack, DroppedCallsUnderNewNamesAreCounted) {
    Board board(20, 4, true);
    for (int i = 1; i <= kTries; ++i) {
        hosttest::RawCaller c(board.port());
        const std::string name = "Dropper " + std::to_string(i);
        ASSERT_TRUE(c.expect(kName)) << c.seen();
        c.send(name + "\r");
        ASSERT_TRUE(c.expect(kMenu)) << c.seen();
        c.send(i % 2 ? kLogin : kExit);
        ASSERT_TRUE(c.expect(kPasswordField)) << c.seen();
        c.send("wrong\r");
        ASSERT_TRUE(c.expect(kWrong) && c.expect(kPause)) << c.seen();
        c.hang_up();
        ASSERT_EQ(board.end_of(name), "dropped") << board.bbs.read("host.log");
    }
    hosttest::RawCaller fourth(board.port());
    ASSERT_TRUE(fourth.expect(kName)) << fourth.seen();
    fourth.send("Dropper 4\r");
    ASSERT_TRUE(fourth.expect(kMenu)) << fourth.seen();
    fourth.send(kLogin);
    EXPECT_TRUE(fourth.closed(30)) << fourth.seen();
    const bool refused = has(fourth.seen(), kLocked) && !has(fourth.seen(), kPasswordField);
    EXPECT_TRUE(refused) << fourth.seen();
    EXPECT_EQ(board.end_of("Dropper 4"), "hung up");

    // Every wrong password and the refusal, each with the caller's address.
    const std::string events = board.bbs.read("logs/events.jsonl");
    const std::string address = "\"address\":\"127.0.0.1\"";
    size_t wrong = 0, refusals = 0;
    std::istringstream in(events);
    for (std::string line; std::getline(in, line);) {
        const bool is_wrong = has(line, "\"event\":\"bad password attempt\"");
        const bool is_refusal = has(line, "\"event\":\"refused: locked out\"");
        if (is_wrong || is_refusal) {
            EXPECT_TRUE(has(line, address)) << line;
        }
        wrong += is_wrong;
        refusals += is_refusal;
    }
    EXPECT_EQ(wrong, size_t(kTries)) << events;
    EXPECT_EQ(refusals, 1u) << events;

    std::string banned = "fail2ban-regex not installed";
    if (std::system("command -v fail2ban-regex > /dev/null 2>&1") == 0) {
        const fs::path out = board.bbs.dir / "fail2ban.out";
        const std::string cmd =
            "fail2ban-regex -o ip '" + (board.bbs.dir / "logs/events.jsonl").string() + "' '" +
            (fs::path(LG_SOURCE_DIR) / "docs/fail2ban/lintelgard-door.conf").string() + "' > '" +
            out.string() + "' 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        const std::string ips = testing::slurp(out);
        EXPECT_EQ(ips, "127.0.0.1\n127.0.0.1\n127.0.0.1\n127.0.0.1\n") << ips;
        banned = "fail2ban-regex matched " + std::to_string(count(ips, "127.0.0.1")) + " lines";
    }
    std::printf(
        "gate attack: drops after one wrong password: %d calls under new names, %zu wrong "
        "passwords counted, 4th call %s; events.jsonl: %zu wrong passwords and %zu refusal with "
        "the address, %s\n",
        kTries, board.logged("bad password attempt"), refused ? "refused" : "NOT refused", wrong,
        refusals, banned.c_str());
}

// Sixteen callers from one address sit at the system-password prompt and
// send a wrong password at the same moment: the lockout counts no more than
// its limit in the window, and every other caller is refused unread.
TEST(GateAttack, SixteenGuessesAtOnceCountNoMoreThanTheLimit) {
    constexpr int kCallers = 16;
    Board board(20, kCallers + 1);
    Crowd crowd(board.port());
    for (int i = 0; i < kCallers; ++i)
        crowd.call({{kName, "Crowd " + std::to_string(i + 1) + "\r"},
                    {kMenu, kLogin},
                    {kPasswordField, ""},
                    {kPause, " "},
                    {kMenu, kHangUp}});
    const bool all_at_prompt = crowd.run_until(
        [&] {
            for (const auto& c : crowd.callers())
                if (c.closed || c.steps_done < 3) return false;
            return true;
        },
        after(90));
    ASSERT_TRUE(all_at_prompt);
    for (int i = 0; i < kCallers; ++i) crowd.type(size_t(i), "wrong\r");
    ASSERT_TRUE(crowd.run(after(60)));

    int counted = 0, refused = 0, uncounted = 0;
    for (const auto& c : crowd.callers()) {
        counted += has(c.seen, kWrong);
        refused += has(c.seen, kLocked);
        uncounted += has(c.seen, kUncounted);
    }
    EXPECT_LE(counted, kTries);
    EXPECT_GE(counted, 1);
    EXPECT_EQ(counted + refused + uncounted, kCallers);
    EXPECT_EQ(board.logged("bad password attempt"), size_t(counted));
    EXPECT_EQ(board.logged("refused: locked out"), size_t(refused));
    EXPECT_FALSE(has(board.bbs.read("host.log"), "let through")) << board.bbs.read("host.log");
    EXPECT_FALSE(board.any_keep());
    std::printf(
        "gate attack: %d callers at once from one address: %d wrong passwords counted in one "
        "window (limit %d), %d refused unread (LOCKOUT.ASC), %d refused for an unusable lockout\n",
        kCallers, counted, kTries, refused, uncounted);
}

// A stranger from another address types the sysop's name and wrong
// passwords until locked out: the sysop calling from his own address still
// gets the prompt, and the right password lets him through.
TEST(GateAttack, StrangerCannotLockTheSysopOut) {
    Board board(20);
    const char* stranger = "127.0.0.2";
    std::vector<Step> script{{kName, "Sysop\r"}};
    for (int i = 0; i < 10; ++i) {
        script.push_back({kMenu, kLogin});
        script.push_back({kPasswordField, "wrong" + std::to_string(i) + "\r"});
        script.push_back({kPause, " "});
    }
    const Caller first = visit(board, script, stranger);
    const size_t taken = count(first.seen, kWrong);
    EXPECT_EQ(taken, size_t(kTries)) << first.seen;
    const Caller again = visit(board, {{kName, "Sysop\r"}, {kMenu, kLogin}}, stranger);
    const bool locked = has(again.seen, kLocked) && !has(again.seen, kPasswordField);
    EXPECT_TRUE(locked) << again.seen;

    const Caller sysop = visit(
        board, {{kName, "Sysop\r"}, {kMenu, kLogin}, {kPasswordField, kSystemPassword + "\r"}});
    const bool prompted = has(sysop.seen, kPasswordField) && !has(sysop.seen, kLocked);
    EXPECT_TRUE(prompted) << sysop.seen;
    EXPECT_TRUE(has(sysop.seen, kAccepted)) << sysop.seen;
    const std::string end = board.end_of("Sysop");
    EXPECT_EQ(end, "let through") << board.bbs.read("host.log");
    std::printf(
        "gate attack: stranger as Sysop from %s: %zu wrong passwords taken, next call %s; Sysop "
        "from 127.0.0.1: %s, %s\n",
        stranger, taken, locked ? "refused (locked out)" : "NOT refused",
        prompted ? "password prompt shown" : "NO password prompt", end.c_str());
}

}  // namespace
}  // namespace lg::stress
