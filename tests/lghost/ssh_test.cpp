// lg-host's SSH listener with the real door and OpenSSH's ssh client on a
// pseudo-terminal: through the gate, a dropped client, requests other than
// a shell, and the host key kept in the BBS folder.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libssh/libssh.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host_support.h"

namespace lg::hosttest {
namespace {

// OpenSSH's client as a caller would run it, with no configuration of this
// machine's and no known hosts; args go after the destination.
std::vector<std::string> ssh_command(int port, const std::string& user,
                                     const std::vector<std::string>& options,
                                     const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv = {"ssh",
                                     "-F",
                                     "/dev/null",
                                     "-p",
                                     std::to_string(port),
                                     "-o",
                                     "StrictHostKeyChecking=no",
                                     "-o",
                                     "UserKnownHostsFile=/dev/null",
                                     "-o",
                                     "BatchMode=no",
                                     "-o",
                                     "LogLevel=ERROR"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(user + "@127.0.0.1");
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// ssh -tt: a terminal is asked for, as a caller's client does.
class SshCaller : public PtyProgram {
  public:
    SshCaller(int port, const std::string& user) : PtyProgram(ssh_command(port, user, {"-tt"})) {}
};

// Waits until the node's record is free; false after seconds.
bool node_freed(const BbsFolder& bbs, int node, int seconds) {
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    while (bbs.node_state(node) != 0) {
        if (Clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A TCP proxy on loopback in front of target_port that keeps every byte it
// carries, both ways, as one would see them on the wire.
class RecordingProxy {
  public:
    explicit RecordingProxy(int target_port) : target_(target_port) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listen_, 4) != 0 ||
            ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
            ::pipe2(stop_, O_CLOEXEC) != 0)
            throw std::runtime_error("cannot start the proxy");
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~RecordingProxy() { stop(); }
    RecordingProxy(const RecordingProxy&) = delete;
    RecordingProxy& operator=(const RecordingProxy&) = delete;
    int port() const { return port_; }
    void stop() {
        if (!thread_.joinable()) return;
        if (::write(stop_[1], "x", 1) != 1) {
        }
        thread_.join();
        ::close(listen_);
        ::close(stop_[0]);
        ::close(stop_[1]);
    }
    std::string recorded() {
        std::lock_guard<std::mutex> lock(mutex_);
        return recorded_;
    }

  private:
    int connect_target() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(target_));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
        if (fd >= 0) ::close(fd);
        return -1;
    }
    // Copies between each accepted caller and its own connection to the
    // target until either end closes or the proxy is stopped.
    void run() {
        std::map<int, int> other;  // each open socket and the one it is paired with
        char buf[65536];
        while (true) {
            std::vector<pollfd> p = {{stop_[0], POLLIN, 0}, {listen_, POLLIN, 0}};
            for (const auto& [fd, peer] : other) p.push_back({fd, POLLIN, 0});
            ::poll(p.data(), p.size(), -1);
            if (p[0].revents) break;
            if (p[1].revents & POLLIN) {
                const int caller = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
                const int target = caller >= 0 ? connect_target() : -1;
                if (target >= 0) {
                    other[caller] = target;
                    other[target] = caller;
                } else if (caller >= 0) {
                    ::close(caller);
                }
            }
            for (size_t i = 2; i < p.size(); ++i) {
                if (!p[i].revents || !other.count(p[i].fd)) continue;
                const int from = p[i].fd, to = other[from];
                const ssize_t n = ::read(from, buf, sizeof buf);
                if (n > 0) {
                    {
                        std::lock_guard<std::mutex> lock(mutex_);
                        recorded_.append(buf, size_t(n));
                    }
                    if (::send(to, buf, size_t(n), MSG_NOSIGNAL) == n) continue;
                }
                ::close(from);
                ::close(to);
                other.erase(from);
                other.erase(to);
            }
        }
        for (const auto& [fd, peer] : other) ::close(fd);
    }

    int target_, port_ = 0, listen_ = -1;
    int stop_[2] = {-1, -1};
    std::thread thread_;
    std::mutex mutex_;
    std::string recorded_;
};

// A caller on either listener, through the recording proxy.
struct Line {
    const char* name;
    bool ssh;
    bool password_seen;  // the system password shows in the recorded bytes
};

void PrintTo(const Line& l, std::ostream* os) {
    *os << l.name;
}

class ThroughTheProxy : public ::testing::TestWithParam<Line> {};

// A caller types a wrong password, then the right one, and reaches the
// board. Over SSH neither password crosses loopback in the clear; over
// telnet, through the same proxy, both do.
TEST_P(ThroughTheProxy, WrongThenRightPasswordToTheBoard) {
    const Line& line = GetParam();
    BbsFolder bbs;
    bbs.write_door();
    bbs.write("users.txt", "90 1 Sysop\n50 7 Alice\n");
    Host host(bbs.dir, {"--ssh", "0"});
    RecordingProxy proxy(line.ssh ? host.port_of("ssh") : host.port());
    std::unique_ptr<PtyProgram> alice;
    if (line.ssh) {
        // The SSH user name is the caller's name.
        alice = std::make_unique<SshCaller>(proxy.port(), "Alice");
    } else {
        alice = std::make_unique<TelnetCaller>(proxy.port());
        ASSERT_TRUE(alice->expect("Your name: ")) << alice->seen();
        alice->type("Alice\r");
    }
    ASSERT_TRUE(alice->expect("{MAIN.INP}")) << alice->seen();
    ASSERT_TRUE(alice->expect("<22>")) << alice->seen();
    EXPECT_EQ(bbs.node_user(1), 7);
    alice->type("1\r");
    ASSERT_TRUE(alice->expect("{SYSPASS.ASC}")) << alice->seen();
    alice->type("Wr0ngPass\r");
    ASSERT_TRUE(alice->expect("{BADPASS.ASC}")) << alice->seen();
    alice->type(" ");
    ASSERT_TRUE(alice->expect_times("<22>", 2)) << alice->seen();
    alice->type("1\r");
    ASSERT_TRUE(alice->expect_times("{SYSPASS.ASC}", 2)) << alice->seen();
    alice->type("secret\r");
    ASSERT_TRUE(alice->expect("{LETTHRU.ASC}")) << alice->seen();
    EXPECT_TRUE(alice->expect("Welcome to the Lintelgard host board, Alice.")) << alice->seen();
    EXPECT_TRUE(alice->expect("Goodbye, Alice.")) << alice->seen();
    EXPECT_TRUE(alice->exited()) << alice->seen();
    EXPECT_TRUE(node_freed(bbs, 1, 2));
    EXPECT_NE(bbs.read("host.log").find("\"Alice\" let through\n"), std::string::npos)
        << bbs.read("host.log");

    proxy.stop();
    const std::string wire = proxy.recorded();
    // The proxy carried the call.
    EXPECT_NE(wire.find(line.ssh ? "SSH-2.0-" : "Your name: "), std::string::npos);
    EXPECT_EQ(wire.find("secret") != std::string::npos, line.password_seen);
    EXPECT_EQ(wire.find("Wr0ngPass") != std::string::npos, line.password_seen);
}

INSTANTIATE_TEST_SUITE_P(LgHostSsh, ThroughTheProxy,
                         ::testing::Values(Line{"ssh", true, false}, Line{"telnet", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LgHostSsh, ClientKilledAtTheMenuFreesTheNodeAndEndsTheDoor) {
    BbsFolder bbs;
    bbs.write_door();
    Host host(bbs.dir, {"--ssh", "0"});
    SshCaller dave(host.port_of("ssh"), "Dave");
    ASSERT_TRUE(dave.expect("<22>")) << dave.seen();
    ASSERT_EQ(bbs.node_state(1), 3);

    dave.drop();
    EXPECT_TRUE(node_freed(bbs, 1, 2));
    EXPECT_TRUE(no_visit_left(bbs.dir, host.pid(), 2));
    EXPECT_NE(bbs.read("host.log").find("\"Dave\" dropped\n"), std::string::npos)
        << bbs.read("host.log");
}

// A connection that stalls after its banner is no caller yet and holds no
// node: a real client behind it gets the one node.
TEST(LgHostSsh, AStalledHandshakeHoldsNoNode) {
    BbsFolder bbs;
    bbs.write_door();
    Host host(bbs.dir, {"--ssh", "0", "--nodes", "1"});
    RawCaller stalled(host.port_of("ssh"));
    stalled.send("SSH-2.0-Stalled\r\n");
    ASSERT_TRUE(stalled.expect("SSH-2.0-")) << "no handshake began";
    SshCaller dave(host.port_of("ssh"), "Dave");
    EXPECT_TRUE(dave.expect("Lintelgard host, node 1")) << dave.seen();
    ASSERT_TRUE(dave.expect("<22>")) << dave.seen();
    EXPECT_EQ(bbs.node_state(1), 3);
}

// A large screen reaches the caller whole both with OpenSSH's client, which
// grants more window as it shows the output, and with libssh's, which
// grants more only once half its window is used up: the relay, which keeps
// its output only a little way ahead of the client's grants, must not wait
// on the second for good.
TEST(LgHostSsh, LargeScreenReachesClientsThatAdjustEarlyOrLate) {
    BbsFolder bbs;
    std::string screen;
    int lines = 0;
    for (; screen.size() < (3u << 19); ++lines)
        screen += "\x1b[1;3" + std::to_string(lines % 8) + "m line " + std::to_string(lines) +
                  " of the large screen, in colour\r\n";
    bbs.write("screen.ans", screen);
    bbs.write("cat-door", "#!/bin/sh\nexec cat '" + (bbs.dir / "screen.ans").string() + "'\n");
    fs::permissions(bbs.dir / "cat-door", fs::perms::owner_all);
    Host host(bbs.dir, {"--ssh", "0", "--door", (bbs.dir / "cat-door").string()});
    const int port = host.port_of("ssh");

    // OpenSSH's client, its output read as it comes.
    {
        PtyProgram ssh(ssh_command(port, "Early", {"-T"}));
        EXPECT_TRUE(ssh.expect("line " + std::to_string(lines - 1) + " of", 30)) << "OpenSSH";
    }
    // libssh's client.
    ssh_session s = ssh_new();
    ASSERT_NE(s, nullptr);
    const bool no_config = false;
    const long timeout = 30;
    ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no_config);
    ssh_options_set(s, SSH_OPTIONS_HOST, "127.0.0.1");
    ssh_options_set(s, SSH_OPTIONS_PORT, &port);
    ssh_options_set(s, SSH_OPTIONS_USER, "Late");
    ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &timeout);
    ASSERT_EQ(ssh_connect(s), SSH_OK) << ssh_get_error(s);
    ASSERT_EQ(ssh_userauth_none(s, nullptr), SSH_AUTH_SUCCESS) << ssh_get_error(s);
    ssh_channel ch = ssh_channel_new(s);
    ASSERT_EQ(ssh_channel_open_session(ch), SSH_OK) << ssh_get_error(s);
    // A first read raises the window to all libssh grants (1280000 bytes)
    // before the visit begins; from there it tops it up only below half.
    char buf[65536];
    ASSERT_EQ(ssh_channel_read_timeout(ch, buf, sizeof buf, 0, 1), 0);
    ASSERT_EQ(ssh_channel_request_shell(ch), SSH_OK) << ssh_get_error(s);
    std::string got;
    const auto until = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < until && got.find(screen) == std::string::npos) {
        const int n = ssh_channel_read_timeout(ch, buf, sizeof buf, 0, 1000);
        if (n < 0 || (n == 0 && ssh_channel_is_eof(ch))) break;
        got.append(buf, size_t(n));
    }
    EXPECT_NE(got.find(screen), std::string::npos)
        << "libssh: " << got.size() << " bytes of " << screen.size();
    ssh_channel_free(ch);
    ssh_disconnect(s);
    ssh_free(s);
}

// A command, or a subsystem such as sftp, is refused: no visit begins.
TEST(LgHostSsh, OnlyAShellStartsAVisit) {
    BbsFolder bbs;
    bbs.write_door();
    Host host(bbs.dir, {"--ssh", "0"});
    struct Ask {
        std::vector<std::string> options, args;
    };
    const Ask asks[] = {{{"-T"}, {"ls"}}, {{"-s"}, {"sftp"}}};
    for (const auto& ask : asks) {
        PtyProgram eve(ssh_command(host.port_of("ssh"), "Eve", ask.options, ask.args));
        const auto status = eve.exited();
        ASSERT_TRUE(status) << eve.seen();
        EXPECT_NE(*status, 0) << eve.seen();
        EXPECT_EQ(eve.seen().find("Lintelgard host"), std::string::npos) << eve.seen();
    }
    EXPECT_TRUE(no_visit_left(bbs.dir, host.pid(), 5));
    EXPECT_EQ(bbs.read("host.log").find("Eve"), std::string::npos) << bbs.read("host.log");
}

// The fingerprint lg-host printed as it started.
std::string printed_fingerprint(const std::string& started) {
    const size_t at = started.find("fingerprint ");
    if (at == std::string::npos) return "";
    return started.substr(at + 12, started.find('\n', at) - at - 12);
}

// What a command printed (standard output and error), and its exit status;
// killed after seconds.
std::pair<int, std::string> run_program(const std::vector<std::string>& argv, int seconds = 20) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        std::vector<char*> av;
        for (const auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
        av.push_back(nullptr);
        ::execvp(av[0], av.data());
        _exit(127);
    }
    ::close(out[1]);
    std::string text;
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    char buf[4096];
    while (Clock::now() < until) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, size_t(n));
    }
    ::close(out[0]);
    if (Clock::now() >= until) ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

// The host key: made on the first start (the owner's alone), the same key
// on the next, and one that others may read, or that is not a plain file,
// refused with a message that names it.
TEST(LgHostSsh, HostKeyIsMadeOnceKeptAndGuarded) {
    BbsFolder bbs;
    bbs.write_door();
    const fs::path key = bbs.dir / "ctrl/ssh_host_ed25519_key";
    std::string first;
    {
        Host host(bbs.dir, {"--ssh", "0"});
        first = printed_fingerprint(host.banner());
    }
    ASSERT_TRUE(fs::is_regular_file(key));
    EXPECT_EQ(fs::status(key).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // The fingerprint printed is the key's, as OpenSSH's tools tell it.
    const auto [keygen_status, keygen] = run_program({"ssh-keygen", "-l", "-f", key.string()});
    ASSERT_EQ(keygen_status, 0) << keygen;
    ASSERT_EQ(first.rfind("SHA256:", 0), 0u) << first;
    EXPECT_NE(keygen.find(" " + first + " "), std::string::npos) << keygen << " vs " << first;
    {
        Host host(bbs.dir, {"--ssh", "0"});
        EXPECT_EQ(printed_fingerprint(host.banner()), first);
    }

    const std::vector<std::string> start = {
        program("LG_HOST"), "--port",          "0", "--ssh", "0", "--bbs", bbs.dir.string(),
        "--door",           program("LG_DOOR")};
    fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                             fs::perms::others_read);
    auto [status, text] = run_program(start);
    EXPECT_EQ(status, 1) << text;
    EXPECT_NE(text.find(key.string() + " has mode 0644"), std::string::npos) << text;
    EXPECT_EQ(text.find("listening"), std::string::npos) << text;

    const fs::path kept = bbs.dir / "kept_key";
    fs::rename(key, kept);
    fs::permissions(kept, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink(kept, key);
    std::tie(status, text) = run_program(start);
    EXPECT_EQ(status, 1) << text;
    EXPECT_NE(text.find(key.string() + " is not a plain file"), std::string::npos) << text;
    EXPECT_EQ(text.find("listening"), std::string::npos) << text;
}

}  // namespace
}  // namespace lg::hosttest
