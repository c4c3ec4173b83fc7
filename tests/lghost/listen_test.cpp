// Where lg-host listens: the addresses named with --listen (IPv4 and IPv6,
// several at once), loopback when none is named, a socket systemd hands
// over, the clear end of a start whose port cannot be had, and the
// keep-alives every caller's connection carries.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host_support.h"

namespace lg::hosttest {
namespace {

// A listening TCP socket on address (127.0.0.1 or ::1) and port (0: one the
// system picks), or -1 when the machine has no such address.
int listening_socket(const std::string& address, int port = 0) {
    sockaddr_storage sa{};
    socklen_t len = 0;
    auto* a4 = reinterpret_cast<sockaddr_in*>(&sa);
    auto* a6 = reinterpret_cast<sockaddr_in6*>(&sa);
    if (::inet_pton(AF_INET, address.c_str(), &a4->sin_addr) == 1) {
        a4->sin_family = AF_INET;
        a4->sin_port = htons(uint16_t(port));
        len = sizeof *a4;
    } else {
        ::inet_pton(AF_INET6, address.c_str(), &a6->sin6_addr);
        a6->sin6_family = AF_INET6;
        a6->sin6_port = htons(uint16_t(port));
        len = sizeof *a6;
    }
    const int fd = ::socket(sa.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), len) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int port_of(int fd) {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return a.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port)
                                   : ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
}

bool has_ipv6_loopback() {
    const int fd = listening_socket("::1");
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// How a start of lg-host that was meant to fail ended.
struct Outcome {
    std::optional<int> status;  // the exit status; nothing when it did not end
    std::string said;           // standard output and error
};

// Runs lg-host with args, as user uid when it is not -1, for at most 20 s.
Outcome run_host(const std::vector<std::string>& args, uid_t uid = uid_t(-1)) {
    std::vector<std::string> argv = {program("LG_HOST")};
    argv.insert(argv.end(), args.begin(), args.end());
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        if (uid != uid_t(-1) && (::setgid(uid) != 0 || ::setuid(uid) != 0)) _exit(125);
        std::vector<char*> av;
        for (auto& a : argv) av.push_back(a.data());
        av.push_back(nullptr);
        ::execv(av[0], av.data());
        _exit(127);
    }
    ::close(out[1]);
    Outcome o;
    const auto until = Clock::now() + std::chrono::seconds(20);
    char buf[512];
    while (Clock::now() < until) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            const ssize_t n = ::read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            o.said.append(buf, size_t(n));
        }
    }
    ::close(out[0]);
    int status = 0;
    for (int k = 0; k < 50 && ::waitpid(pid, &status, WNOHANG) != pid; ++k) ::usleep(20000);
    if (::kill(pid, 0) == 0 && ::waitpid(pid, &status, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return o;
    }
    if (WIFEXITED(status)) o.status = WEXITSTATUS(status);
    return o;
}

// The listener lines lg-host printed as it started ("lg-host: telnet
// listening on ADDRESS port N").
std::vector<std::string> listener_lines(const Host& host) {
    std::vector<std::string> out;
    std::istringstream in(host.banner());
    for (std::string l; std::getline(in, l);)
        if (l.find(" listening on ") != std::string::npos) out.push_back(l);
    return out;
}

// A raw caller who gets to the name prompt, types name and drops the line.
void call_and_drop(int port, const std::string& address, const std::string& name) {
    RawCaller caller(port, address);
    ASSERT_TRUE(caller.expect("Your name: ")) << address << ": " << caller.seen();
    caller.send(name + "\r");
    ASSERT_TRUE(caller.expect(name + "\r\n")) << address << ": " << caller.seen();
    caller.hang_up();
}

TEST(LgHostListen, TakesCallersOnAnIPv4AndAnIPv6AddressAtOnce) {
    if (!has_ipv6_loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback";
    BbsFolder bbs;
    bbs.write_door();
    Host host(bbs.dir, {"--listen", "127.0.0.1", "--listen", "[::1]"});
    const std::string port = std::to_string(host.port());
    EXPECT_EQ(listener_lines(host),
              (std::vector<std::string>{"lg-host: telnet listening on 127.0.0.1 port " + port,
                                        "lg-host: telnet listening on [::1] port " + port}))
        << host.banner();
    // One node pool for both; host.log names each caller's own address.
    call_and_drop(host.port(), "::1", "Six");
    ASSERT_TRUE(logged(bbs, " node 1 telnet ::1 \"Six\" dropped")) << bbs.read("host.log");
    call_and_drop(host.port(), "127.0.0.1", "Four");
    EXPECT_TRUE(logged(bbs, " telnet 127.0.0.1 \"Four\" dropped")) << bbs.read("host.log");
}

TEST(LgHostListen, LoopbackIsTheDefault) {
    BbsFolder bbs;
    bbs.write_door();
    Host host(bbs.dir);
    EXPECT_EQ(listener_lines(host),
              (std::vector<std::string>{"lg-host: telnet listening on 127.0.0.1 port " +
                                        std::to_string(host.port())}))
        << host.banner();
    if (has_ipv6_loopback()) {
        EXPECT_THROW(RawCaller(host.port(), "::1"), std::runtime_error);
    }
}

// A start that cannot have its port ends at once with exit status 1 (2 for
// an address that is none), says why, and leaves nothing behind: no BBS
// folder made, no port held.
TEST(LgHostListen, PortThatCannotBeHadEndsTheStartClearly) {
    testing::Installation scratch;
    const int taken = listening_socket("127.0.0.1");
    ASSERT_GE(taken, 0);
    const std::string port = std::to_string(port_of(taken));
    const bool v6 = has_ipv6_loopback();
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says;
    };
    std::vector<Case> cases = {
        // The taken port on the second address: the first one's goes too.
        {{"--port", port, "--listen", v6 ? "::1" : "127.0.0.2", "--listen", "127.0.0.1"},
         1,
         "lg-host: cannot listen for telnet callers on 127.0.0.1 port " + port +
             ": the port is in use by another program\n"},
        {{"--port", "0", "--listen", "192.0.2.1"},
         1,
         "lg-host: cannot listen for telnet callers on 192.0.2.1 port 0: this machine has no "
         "such address\n"},
        {{"--listen", "localhost"}, 2, "--listen wants an IPv4 or IPv6 address, not localhost\n"},
        {{"--listen", "127.0.0.1:23"},
         2,
         "--listen wants an IPv4 or IPv6 address, not 127.0.0.1:23\n"},
        {{"--listen", "::1::2"}, 2, "--listen wants an IPv4 or IPv6 address, not ::1::2\n"},
        {{"--no-telnet"}, 2, "--no-telnet needs --ssh or --web\n"},
    };
    for (const auto& c : cases) {
        const fs::path bbs = scratch.root / "never";
        std::vector<std::string> args = {"--bbs", bbs.string(), "--door", "/bin/true"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome o = run_host(args);
        EXPECT_EQ(o.status, c.status) << c.args.back() << ": " << o.said;
        EXPECT_NE(o.said.find(c.says), std::string::npos) << o.said;
        EXPECT_FALSE(fs::exists(bbs)) << c.args.back();
    }
    // Nothing holds the port on the first address of the first case.
    ::close(taken);
    const int again = listening_socket(v6 ? "::1" : "127.0.0.2", std::stoi(port));
    EXPECT_GE(again, 0);
    if (again >= 0) ::close(again);
}

// A port below 1024 without the privilege to bind it: lg-host says what it
// needs. (Run as root, the start is made as nobody.)
TEST(LgHostListen, PrivilegedPortNamesWhatItNeeds) {
    int unprivileged_from = 1024;
    std::ifstream("/proc/sys/net/ipv4/ip_unprivileged_port_start") >> unprivileged_from;
    if (unprivileged_from <= 23)
        GTEST_SKIP() << "every port is open to every user here (ip_unprivileged_port_start)";
    testing::Installation scratch;
    const fs::path bbs = scratch.root / "never";
    const Outcome o = run_host({"--bbs", bbs.string(), "--door", "/bin/true", "--port", "23"},
                               ::geteuid() == 0 ? uid_t(65534) : uid_t(-1));
    ASSERT_NE(o.status, 125) << "cannot become nobody";
    EXPECT_EQ(o.status, 1) << o.said;
    EXPECT_NE(o.said.find("lg-host: cannot listen for telnet callers on 127.0.0.1 port 23: ports "
                          "below 1024 need privileges (CAP_NET_BIND_SERVICE or a systemd socket, "
                          "see docs/lg-host.md)\n"),
              std::string::npos)
        << o.said;
    EXPECT_FALSE(fs::exists(bbs));
}

// Socket activation: the socket systemd hands over (here on an IPv6 or IPv4
// loopback address lg-host was not told of) takes the telnet callers, and
// lg-host opens no port of its own for them.
TEST(LgHostListen, TakesTheSocketSystemdHandsOver) {
    BbsFolder bbs;
    bbs.write_door();
    const std::string address = has_ipv6_loopback() ? "::1" : "127.0.0.1";
    const int socket = listening_socket(address);
    ASSERT_GE(socket, 0);
    const int port = port_of(socket);
    {
        Host host(bbs.dir, {}, socket);
        ::close(socket);
        EXPECT_EQ(host.port(), port) << host.banner();
        EXPECT_EQ(listener_lines(host).size(), 1u) << host.banner();
        call_and_drop(port, address, "Sally");
        EXPECT_TRUE(logged(bbs, " node 1 telnet " + address + " \"Sally\" dropped"))
            << bbs.read("host.log");
    }
}

// pidfd_getfd: a copy of another process's descriptor.
int copy_of_descriptor(pid_t pid, int fd) {
#if defined(SYS_pidfd_open) && defined(SYS_pidfd_getfd)
    const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) return -1;
    const int copy = int(::syscall(SYS_pidfd_getfd, pidfd, fd, 0));
    ::close(pidfd);
    return copy;
#else
    (void)pid;
    (void)fd;
    return -1;
#endif
}

// The caller's own TCP connection, as lg-host's process for the caller
// holds it (a copy), or -1.
int callers_connection(pid_t host_pid, int port) {
    std::error_code ec;
    for (const auto& proc : fs::directory_iterator("/proc", ec)) {
        const std::string pid = proc.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(proc.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        const size_t close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 1));
        std::string state;
        long ppid = 0;
        rest >> state >> ppid;
        if (ppid != host_pid) continue;
        for (const auto& fd : fs::directory_iterator(proc.path() / "fd", ec)) {
            const int copy =
                copy_of_descriptor(pid_t(std::stol(pid)), std::stoi(fd.path().filename().string()));
            if (copy < 0) continue;
            sockaddr_storage peer{};
            socklen_t len = sizeof peer;
            if (::getpeername(copy, reinterpret_cast<sockaddr*>(&peer), &len) == 0 &&
                port_of(copy) == port)
                return copy;
            ::close(copy);
        }
    }
    return -1;
}

// Every caller's connection probes a link that went quiet, so a dead one
// ends within a minute: keep-alives after 15 s, every 10 s, three missed,
// and 45 s for data the far end never acknowledges.
TEST(LgHostListen, CallersConnectionProbesADeadLink) {
    BbsFolder bbs;
    bbs.write_door();
    Host host(bbs.dir);
    RawCaller caller(host.port());
    ASSERT_TRUE(caller.expect("Your name: ")) << caller.seen();
    const int fd = callers_connection(host.pid(), host.port());
    if (fd < 0) GTEST_SKIP() << "cannot look at another process's descriptors here";
    auto option = [fd](int level, int name) {
        int v = -1;
        socklen_t len = sizeof v;
        ::getsockopt(fd, level, name, &v, &len);
        return v;
    };
    EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPIDLE), 15);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPINTVL), 10);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPCNT), 3);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_USER_TIMEOUT), 45000);
    ::close(fd);
}

}  // namespace
}  // namespace lg::hosttest
