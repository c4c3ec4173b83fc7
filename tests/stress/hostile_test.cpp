// Hostile callers through the real lg-host and door on loopback, on the
// sample installation with a short time limit. Each case is one caller who,
// once the main menu shows, sends a stream no telnet client would: option
// storms, a subnegotiation that never ends, NUL and 0xFF runs, random bytes,
// an overlong ANSI sequence, a flood of Ctrl-T, or who never reads at all.
// Beside it a quiet caller sits at the menu. For each: neither the door nor
// lg-host crashes (no sanitizer report, the door ends by itself), the
// hostile visit still ends by its own time-outs, its processes hold less
// than 1 MiB more than the quiet caller's, and lg-host takes a new caller
// afterwards. The SSH listener gets streams of its own, further down.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "lghost/host_support.h"
#include "stress/sample_host.h"

namespace lg::stress {
namespace {

using hosttest::Host;
using Clock = std::chrono::steady_clock;

const bool g_door_named = setenv("LG_DOOR", LG_DOOR_DEFAULT, 0) == 0;

// LG_STRESS_SCALE, a multiplier of the time limit and of the streams' time
// (1 when unset).
int scale() {
    const char* s = std::getenv("LG_STRESS_SCALE");
    const int v = s ? std::atoi(s) : 1;
    return v < 1 ? 1 : v;
}

constexpr int kTimeLimit = 3;  // seconds, data.cfg line 7 of the test installation
constexpr int kStall = 2;      // lg-host --stall
constexpr long kGrowthMostKb = 1024;
// The main menu's prompt (STRINGS.DAT line 22 of the sample).
const std::string kMenuPrompt = "Your choice";

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// One caller on a non-blocking socket: logs in, waits for the main menu,
// then sends its stream as fast as the connection takes it (or a chunk
// again and again at a pace), reading everything unless it never reads.
class Caller {
  public:
    Caller(int port, std::string name, std::string stream, bool reads, std::string paced = {})
        : name_(std::move(name)),
          stream_(std::move(stream)),
          paced_(std::move(paced)),
          reads_(reads) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (!reads_) {
            // A small window: what the caller does not read soon fills it.
            int small = 4096;
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            throw std::runtime_error("cannot connect to lg-host");
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
        started_ = Clock::now();
        // One who never reads types the name blind and starts at once.
        if (!reads_) {
            out_ = name_ + "\r";
            at_menu_ = Clock::now();
        }
    }
    ~Caller() {
        if (fd_ >= 0) ::close(fd_);
    }
    Caller(const Caller&) = delete;
    Caller& operator=(const Caller&) = delete;

    bool closed() const { return fd_ < 0; }
    const std::string& seen() const { return seen_; }
    size_t sent() const { return sent_; }
    // Seconds from reaching the menu to lg-host's hang-up.
    std::optional<double> visit_seconds() const {
        if (!at_menu_ || !ended_) return std::nullopt;
        return seconds(*ended_ - *at_menu_);
    }
    bool reached_menu() const { return at_menu_.has_value(); }

    // What poll should wait for.
    pollfd want() const {
        short ev = POLLRDHUP;
        if (reads_) ev |= POLLIN;
        if (!out_.empty() || (at_menu_ && sent_stream_ < stream_.size())) ev |= POLLOUT;
        return {fd_, ev, 0};
    }

    // Reads, sends and moves the script on.
    void serve(short revents) {
        if (fd_ < 0) return;
        if (reads_) {
            char buf[65536];
            while (true) {
                const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
                if (n > 0) {
                    seen_.append(buf, size_t(n));
                    continue;
                }
                if (n < 0 && errno == EINTR) continue;
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
                return end();  // lg-host hung up
            }
            if (!at_menu_ && out_.empty() && !name_sent_ &&
                seen_.find("Your name: ") != std::string::npos) {
                out_ = name_ + "\r";
                name_sent_ = true;
            }
            if (!at_menu_ && seen_.find(kMenuPrompt) != std::string::npos) at_menu_ = Clock::now();
            if (seen_.size() > (1u << 20)) seen_.erase(0, seen_.size() - (1u << 19));
        }
        if ((revents & (POLLRDHUP | POLLHUP | POLLERR)) && !(reads_ && (revents & POLLIN)))
            return end();
        if (at_menu_ && !paced_.empty() && Clock::now() >= next_pace_ && out_.empty()) {
            out_ = paced_;
            next_pace_ = Clock::now() + std::chrono::milliseconds(10);
        }
        while (!out_.empty()) {
            const ssize_t n = ::send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                out_.erase(0, size_t(n));
                sent_ += size_t(n);
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
            return end();
        }
        while (at_menu_ && sent_stream_ < stream_.size()) {
            const ssize_t n = ::send(fd_, stream_.data() + sent_stream_,
                                     std::min<size_t>(stream_.size() - sent_stream_, 65536),
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                sent_stream_ += size_t(n);
                sent_ += size_t(n);
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
            return end();
        }
    }

    // The stream bytes that went (the rest was refused when lg-host hung up).
    size_t stream_sent() const { return sent_stream_; }

  private:
    void end() {
        ::close(fd_);
        fd_ = -1;
        ended_ = Clock::now();
    }
    std::string name_, stream_, paced_;
    bool reads_;
    int fd_ = -1;
    bool name_sent_ = false;
    std::string out_, seen_;
    size_t sent_ = 0, sent_stream_ = 0;
    Clock::time_point started_, next_pace_;
    std::optional<Clock::time_point> at_menu_, ended_;
};

// Serves the callers until all have been hung up or until passes.
bool serve_all(const std::vector<Caller*>& callers, Clock::time_point until) {
    while (Clock::now() < until) {
        std::vector<pollfd> fds;
        std::vector<Caller*> who;
        for (Caller* c : callers)
            if (!c->closed()) {
                fds.push_back(c->want());
                who.push_back(c);
            }
        if (fds.empty()) return true;
        ::poll(fds.data(), fds.size(), 10);
        for (size_t i = 0; i < fds.size(); ++i) who[i]->serve(fds[i].revents);
    }
    return false;
}

std::string negotiation_storm() {
    std::string s;
    for (int round = 0; round < 8; ++round)
        for (unsigned char verb : {0xfb, 0xfc, 0xfd, 0xfe})  // WILL WONT DO DONT
            for (int option = 0; option < 256; ++option) {
                s += '\xff';
                s += char(verb);
                s += char(option);
            }
    return s;
}

std::string random_bytes(size_t n) {
    std::mt19937_64 rng(20261223);
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i += 8) {
        const uint64_t v = rng();
        for (size_t k = 0; k < 8 && i + k < n; ++k) s[i + k] = char(v >> (8 * k));
    }
    return s;
}

std::string overlong_ansi() {
    std::string s = "\x1b[";
    while (s.size() < 100002) s += "1;";
    return s + "m";
}

struct Case {
    const char* name;
    std::string (*stream)();
    bool reads = true;
    const char* paced = "";
    // How lg-host's log ends the visit, and whether the door's own time
    // limit must have ended it.
    const char* host_end = "hung up";
    bool by_time_limit = true;
};

const Case kCases[] = {
    {"OptionStorm", negotiation_storm},
    {"SubnegotiationNeverEnded",
     [] { return std::string("\xff\xfa\x18", 3) + std::string(1 << 20, 'x'); }},
    {"NulRun", [] { return std::string(1 << 20, '\0'); }},
    {"FfRun", [] { return std::string(1 << 20, '\xff'); }},
    // Random keys choose menu entries too: the visit may end another way.
    {"RandomBytes", [] { return random_bytes(10u << 20); }, true, "", "hung up", false},
    {"OverlongAnsi", overlong_ansi},
    {"CtrlTFlood", [] { return std::string(200000, '\x14'); }},
    // Asks for the help screen again and again and reads nothing: lg-host's
    // output stall hangs it up.
    {"NeverReads", [] { return std::string(); }, false, "7\r ", "output stalled", false},
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class HostileCaller : public ::testing::TestWithParam<Case> {};

TEST_P(HostileCaller, HeldAndTimedOut) {
    const Case& c = GetParam();
    SampleBbs bbs;
    const int limit = kTimeLimit * scale();
    bbs.set_line("lintelgard/data.cfg", 7, std::to_string(limit));
    // Ctrl-B (0x02) from the caller is the sysop's boot key: off, or random
    // bytes would end their visit within a few hundred bytes.
    bbs.set_line("lintelgard/data.cfg", 37, "0");
    bbs.set_setting("events_log", "1");  // events.jsonl: each event with its caller
    // A long help screen: a caller who never reads fills every buffer soon.
    std::string help = bbs.read("lintelgard/HELP.TXT");
    for (int i = 0; i < 7; ++i) help += help;
    bbs.write("lintelgard/HELP.TXT", help);
    watch_sanitizers(bbs);

    Host host(bbs.dir, {"--new-level", "20", "--time-left", "120", "--grace", "10", "--stall",
                        std::to_string(kStall)});
    MemoryWatch memory(host.pid());
    const auto until = Clock::now() + std::chrono::seconds(limit + 30);
    // The quiet caller first, so that it has node 1 and the hostile node 2.
    Caller quiet(host.port(), "Quiet", "", true);
    while (quiet.seen().find("Your name: ") == std::string::npos && Clock::now() < until)
        serve_all({&quiet}, Clock::now() + std::chrono::milliseconds(20));
    Caller hostile(host.port(), "Hostile", c.stream(), c.reads, c.paced);
    ASSERT_TRUE(serve_all({&quiet, &hostile}, until))
        << "quiet closed " << quiet.closed() << ", hostile closed " << hostile.closed();
    EXPECT_TRUE(quiet.reached_menu()) << quiet.seen();
    ASSERT_TRUE(hostile.reached_menu()) << hostile.seen();

    // The hostile visit ended by its own time-outs: the door's time limit
    // (or lg-host's stall), long before lg-host's own time for the caller.
    const auto ends = bbs.read("host.log");
    EXPECT_NE(ends.find("\"Quiet\" hung up"), std::string::npos) << ends;
    EXPECT_NE(ends.find(std::string("\"Hostile\" ") + c.host_end), std::string::npos) << ends;
    // The time limit came on time (a door that tests it only while no key
    // waits meets it when the flood ends).
    std::optional<double> entered, limit_met;
    for (const auto& e : bbs.events_of("Hostile")) {
        if (e.event == "enterd program") entered = e.at;
        if (e.event == "exceeded time limit") limit_met = e.at;
    }
    const bool timed_out = entered && limit_met;
    if (timed_out) {
        double took = *limit_met - *entered;
        if (took < 0) took += 86400;  // over midnight
        EXPECT_LT(took, limit + 3) << "the time limit came late";
    }
    if (c.by_time_limit) {
        EXPECT_TRUE(timed_out) << ends;
    }
    ASSERT_TRUE(hostile.visit_seconds());
    EXPECT_LT(*hostile.visit_seconds(), limit + 20);

    // Memory: the hostile caller's lg-host process (node 2) and door hold
    // less than 1 MiB more than the quiet caller's (node 1).
    auto peaks = memory.peaks();  // before the next caller's visit
    EXPECT_TRUE(peaks.count(1) && peaks.count(2)) << "no door seen on nodes 1 and 2";
    const auto& q = peaks[1];
    const auto& h = peaks[2];
    std::printf(
        "[ figures  ] %s: %zu bytes sent in a %.1f s visit (%s); peak KiB quiet/hostile: "
        "lg-host anon %ld/%ld hwm %ld/%ld, door anon %ld/%ld hwm %ld/%ld\n",
        c.name, hostile.sent(), *hostile.visit_seconds(), timed_out ? "time limit" : c.host_end,
        q.host.anon_kb, h.host.anon_kb, q.host.hwm_kb, h.host.hwm_kb, q.door.anon_kb,
        h.door.anon_kb, q.door.hwm_kb, h.door.hwm_kb);
    EXPECT_LT(h.host.anon_kb - q.host.anon_kb, kGrowthMostKb) << "lg-host's caller process";
    EXPECT_LT(h.door.anon_kb - q.door.anon_kb, kGrowthMostKb) << "the door";

    // lg-host takes the next caller: the menu, then out by HANGUP.
    Caller next(host.port(), "Next", "8\r", true);
    EXPECT_TRUE(serve_all({&next}, Clock::now() + std::chrono::seconds(30))) << next.seen();
    EXPECT_TRUE(next.reached_menu()) << next.seen();
    EXPECT_NE(bbs.read("host.log").find("\"Next\" hung up"), std::string::npos);
    EXPECT_EQ(::waitpid(host.pid(), nullptr, WNOHANG), 0) << "lg-host ended";
    EXPECT_TRUE(hosttest::no_visit_left(bbs.dir, host.pid(), 20));

    for (const auto& [file, text] : bbs.sanitizer_reports()) ADD_FAILURE() << file << ":\n" << text;
}

INSTANTIATE_TEST_SUITE_P(Stress, HostileCaller, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Hostile streams to the SSH listener, before any visit begins: nothing at
// all, a handshake one byte a second, junk for the banner, a packet that
// claims to be 4 GiB. Beside it a quiet telnet caller sits at the menu. For
// each: lg-host drops the stream once the handshake's bound has passed (or
// sooner), nothing crashes, the quiet caller is still there, and the next
// caller gets the node the stream held.
constexpr int kHandshakeTime = 3;  // lg-host --handshake-time

struct SshCase {
    const char* name;
    std::string (*opening)();  // sent at once
    const char* paced = "";    // then one byte a second
};

const SshCase kSshCases[] = {
    {"NoHandshake", [] { return std::string(); }},
    {"SlowHandshake", [] { return std::string(); }, "SSH-2.0-OpenSSH_9.2\r\n"},
    {"JunkBanner", [] { return random_bytes(1 << 16); }},
    {"HugePacketLength",
     [] {
         return "SSH-2.0-OpenSSH_9.2\r\n" + std::string("\xff\xff\xff\xf0") + random_bytes(1 << 16);
     }},
};

void PrintTo(const SshCase& c, std::ostream* os) {
    *os << c.name;
}

// The host.log line that ends with the text, or "".
std::string log_line(const std::string& log, const std::string& text) {
    const size_t at = log.find(text + "\n");
    if (at == std::string::npos) return "";
    const size_t from = log.rfind('\n', at);
    return log.substr(from == std::string::npos ? 0 : from + 1, at + text.size() - from);
}

class HostileSsh : public ::testing::TestWithParam<SshCase> {};

TEST_P(HostileSsh, DroppedWithinTheHandshakeBound) {
    const SshCase& c = GetParam();
    SampleBbs bbs;
    watch_sanitizers(bbs);
    Host host(bbs.dir, {"--new-level", "20", "--ssh", "0", "--handshake-time",
                        std::to_string(kHandshakeTime)});
    Caller quiet(host.port(), "Quiet", "", true);
    const auto login_by = Clock::now() + std::chrono::seconds(30);
    while (!quiet.reached_menu() && !quiet.closed() && Clock::now() < login_by)
        serve_all({&quiet}, Clock::now() + std::chrono::milliseconds(20));
    ASSERT_TRUE(quiet.reached_menu()) << quiet.seen();

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(host.port_of("ssh")));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    const auto started = Clock::now();
    const std::string opening = c.opening();
    std::string paced = c.paced;
    size_t sent = 0;
    auto next_byte = started;
    bool closed = false;
    while (!closed && Clock::now() < started + std::chrono::seconds(kHandshakeTime + 15)) {
        if (sent < opening.size()) {
            const ssize_t n = ::send(fd, opening.data() + sent, opening.size() - sent,
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) sent += size_t(n);
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) closed = true;
        } else if (!paced.empty() && Clock::now() >= next_byte) {
            if (::send(fd, paced.data(), 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) paced.erase(0, 1);
            next_byte += std::chrono::seconds(1);
        }
        char buf[4096];
        ssize_t n;
        while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) {
        }
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) closed = true;
        serve_all({&quiet}, Clock::now() + std::chrono::milliseconds(20));
    }
    ::close(fd);
    const double took = seconds(Clock::now() - started);
    std::printf("[ figures  ] %s: %zu bytes sent, dropped after %.1f s\n", c.name,
                sent + (std::strlen(c.paced) - paced.size()), took);
    EXPECT_TRUE(closed) << "the stream was not dropped";
    EXPECT_LT(took, kHandshakeTime + 5);
    EXPECT_FALSE(quiet.closed()) << quiet.seen();

    // The next caller gets the node the stream held, and the menu.
    Caller next(host.port(), "Next", "8\r", true);
    EXPECT_TRUE(serve_all({&next}, Clock::now() + std::chrono::seconds(30))) << next.seen();
    EXPECT_TRUE(next.reached_menu()) << next.seen();
    const std::string line = log_line(bbs.read("host.log"), "\"Next\" hung up");
    EXPECT_NE(line.find("node 2 "), std::string::npos) << bbs.read("host.log");
    EXPECT_EQ(::waitpid(host.pid(), nullptr, WNOHANG), 0) << "lg-host ended";
    for (const auto& [file, text] : bbs.sanitizer_reports()) ADD_FAILURE() << file << ":\n" << text;
}

INSTANTIATE_TEST_SUITE_P(Stress, HostileSsh, ::testing::ValuesIn(kSshCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lg::stress
