// lg-host: a small host BBS for Lintelgard. It listens for telnet callers
// on 127.0.0.1, gives each a free node, writes the node's files, runs the
// door on the connection and, when the door ends, hangs the caller up or
// carries the caller on into its own small board, as hangup.bin says.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "lg_version.h"
#include "lghost/host.h"
#include "lghost/node_admin.h"

namespace {

using namespace lg::lghost;

const char kUsage[] =
    "usage: lg-host [--port N] [--nodes N] [--bbs DIR] [--door PATH] [--new-level N]\n"
    "               [--grace SECONDS] [--time-left SECONDS] [--stall SECONDS]\n"
    "               [--interrupt-grace SECONDS] [--charset cp437|utf8|auto]\n"
    "               [--raw-newlines] [--json-log] [--drop xtrn|door32|doorsys]\n"
    "               [--lf-drop] [--lower-case-drop] [--time-in-seconds]\n"
    "               [--handover stdio|pty|socket]\n"
    "               [--listen ADDR]... [--no-telnet] [--ssh PORT] [--web PORT]\n"
    "               [--cert FILE --key FILE] [--board CMD] [--handshake-time SECONDS]\n"
    "       lg-host [--bbs DIR] node N interrupt | node N message TEXT | user U message TEXT\n"
    "       lg-host local [--bbs DIR] [--door PATH] [--nodes N] [--new-level N] ...\n";

fs::path beside_me(const std::string& name) {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path(name) : self.parent_path() / name;
}

int number(const std::string& opt, const char* text, int low, int high) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (!*text || *end || v < low || v > high)
        throw std::invalid_argument(opt + " wants a number from " + std::to_string(low) + " to " +
                                    std::to_string(high));
    return int(v);
}

Options parse(int argc, char** argv, bool& local) {
    Options o;
    int i = 1;
    local = argc > 1 && std::string(argv[1]) == "local";
    if (local) ++i;
    for (; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::cout << kUsage;
            std::exit(0);
        }
        if (a == "--version") {
            std::cout << "lg-host " LG_VERSION "\n";
            std::exit(0);
        }
        if (a == "--raw-newlines") {
            o.raw_newlines = true;
            continue;
        }
        if (a == "--json-log") {
            o.json_log = true;
            continue;
        }
        if (a == "--no-telnet") {
            o.port = -1;
            continue;
        }
        if (a == "--lf-drop" || a == "--lower-case-drop" || a == "--time-in-seconds") {
            (a == "--lf-drop"           ? o.lf_drop
             : a == "--lower-case-drop" ? o.lower_case_drop
                                        : o.time_in_seconds) = true;
            continue;
        }
        if (i + 1 >= argc) throw std::invalid_argument("unknown or incomplete option " + a);
        const char* v = argv[++i];
        if (a == "--port")
            o.port = number(a, v, 0, 65535);
        else if (a == "--listen")
            o.listen.push_back(v);
        else if (a == "--ssh")
            o.ssh_port = number(a, v, 0, 65535);
        else if (a == "--web")
            o.web_port = number(a, v, 0, 65535);
        else if (a == "--cert")
            o.cert = v;
        else if (a == "--key")
            o.key = v;
        else if (a == "--board") {
            o.board = v;
            if (o.board.empty()) throw std::invalid_argument("--board wants a command");
        } else if (a == "--nodes")
            o.nodes = number(a, v, 1, 255);
        else if (a == "--bbs")
            o.bbs = v;
        else if (a == "--door")
            o.door = v;
        else if (a == "--new-level")
            o.new_level = number(a, v, 0, 255);
        else if (a == "--interrupt-grace")
            o.interrupt_grace = number(a, v, 0, 86400);
        else if (a == "--grace")
            o.grace = number(a, v, 0, 86400);
        else if (a == "--time-left")
            o.time_left = number(a, v, 1, 65535);
        else if (a == "--charset") {
            const std::string c = v;
            if (c == "auto")
                o.charset = CharsetChoice::automatic;
            else if (c == "cp437")
                o.charset = CharsetChoice::cp437;
            else if (c == "utf8" || c == "utf-8")
                o.charset = CharsetChoice::utf8;
            else
                throw std::invalid_argument("--charset wants cp437, utf8 or auto");
        } else if (a == "--drop") {
            const std::string d = v;
            if (d == "xtrn")
                o.drop = DropFormat::xtrn;
            else if (d == "door32")
                o.drop = DropFormat::door32;
            else if (d == "doorsys")
                o.drop = DropFormat::doorsys;
            else
                throw std::invalid_argument("--drop wants xtrn, door32 or doorsys");
        } else if (a == "--handover") {
            const std::string h = v;
            if (h == "stdio")
                o.handover = Handover::stdio;
            else if (h == "pty")
                o.handover = Handover::pty;
            else if (h == "socket")
                o.handover = Handover::socket;
            else
                throw std::invalid_argument("--handover wants stdio, pty or socket");
        } else if (a == "--stall")
            o.stall = number(a, v, 1, 86400);
        else if (a == "--handshake-time")
            o.handshake_time = number(a, v, 1, 3600);
        else
            throw std::invalid_argument("unknown option " + a);
    }
    if (o.handover == Handover::socket && (local || o.drop != DropFormat::door32))
        throw std::invalid_argument(
            "--handover socket needs --drop door32: only DOOR32.SYS names a socket for the door, "
            "and a local visit has none");
    if (o.handover == Handover::pty && local)
        throw std::invalid_argument("--handover pty is for callers over the network");
    if (!o.board.empty() && local)
        throw std::invalid_argument("--board is for callers over the network");
    if (o.time_in_seconds && o.drop != DropFormat::door32)
        throw std::invalid_argument("--time-in-seconds needs --drop door32");
    if ((o.lf_drop || o.lower_case_drop) && o.drop == DropFormat::xtrn)
        throw std::invalid_argument(
            "--lf-drop and --lower-case-drop need --drop door32 or doorsys");
    if (o.cert.empty() != o.key.empty())
        throw std::invalid_argument("--cert and --key go together");
    if (o.door.empty()) o.door = beside_me("lintelgard");
    o.door = fs::absolute(o.door);
    return o;
}

// One listening socket and the kind of caller it takes.
struct Listener {
    Transport kind;
    std::string address;  // as the sysop named it
    int fd = -1;
};

// The socket address for a numeric IPv4 or IPv6 address ("[::1]" or "::1",
// "fe80::1%eth0" with its interface) and port; false when address is none.
bool socket_address(const std::string& address, int port, sockaddr_storage& sa, socklen_t& len) {
    std::string host = address;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (host.empty() || ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0)
        return false;
    std::memcpy(&sa, found->ai_addr, found->ai_addrlen);
    len = found->ai_addrlen;
    ::freeaddrinfo(found);
    return true;
}

// A listening socket for kind's callers on address and port.
int listen_on(Transport kind, const std::string& address, int port) {
    sockaddr_storage sa{};
    socklen_t len = 0;
    if (!socket_address(address, port, sa, len))
        throw std::invalid_argument("--listen wants an IPv4 or IPv6 address, not " + address);
    const std::string where = std::string("cannot listen for ") + transport_name(kind) +
                              " callers on " + address + " port " + std::to_string(port) + ": ";
    int fd = ::socket(sa.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        throw std::runtime_error(
            where + (errno == EAFNOSUPPORT ? "this machine has no IPv6" : std::strerror(errno)));
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // "::" takes IPv6 callers only, so that "0.0.0.0" can be named beside it.
    if (sa.ss_family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), len) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        const int e = errno;
        ::close(fd);
        std::string why = std::strerror(e);
        if (e == EADDRINUSE)
            why = "the port is in use by another program";
        else if (e == EACCES && port < 1024)
            why =
                "ports below 1024 need privileges (CAP_NET_BIND_SERVICE or a systemd socket, "
                "see docs/lg-host.md)";
        else if (e == EADDRNOTAVAIL)
            why = "this machine has no such address";
        throw std::runtime_error(where + why);
    }
    return fd;
}

// The address and port a listening socket is bound to.
std::pair<std::string, int> bound_to(int fd) {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    char text[INET6_ADDRSTRLEN] = "-";
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return {text, 0};
    if (a.ss_family == AF_INET6) {
        const auto* a6 = reinterpret_cast<sockaddr_in6*>(&a);
        ::inet_ntop(AF_INET6, &a6->sin6_addr, text, sizeof text);
        return {text, ntohs(a6->sin6_port)};
    }
    const auto* a4 = reinterpret_cast<sockaddr_in*>(&a);
    ::inet_ntop(AF_INET, &a4->sin_addr, text, sizeof text);
    return {text, ntohs(a4->sin_port)};
}

int bound_port(int fd) {
    return bound_to(fd).second;
}

// The listening sockets systemd handed over (socket activation), each
// named by its FileDescriptorName= as telnet, ssh or web (telnet when
// unnamed).
std::vector<Listener> systemd_listeners() {
    const char* pid = std::getenv("LISTEN_PID");
    const char* fds = std::getenv("LISTEN_FDS");
    if (!pid || !fds || std::atol(pid) != long(::getpid())) return {};
    const int count = std::atoi(fds);
    std::vector<std::string> names;
    if (const char* n = std::getenv("LISTEN_FDNAMES")) {
        std::string all = n;
        for (size_t at = 0; at <= all.size();) {
            size_t colon = all.find(':', at);
            if (colon == std::string::npos) colon = all.size();
            names.push_back(all.substr(at, colon - at));
            at = colon + 1;
        }
    }
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_FDNAMES");
    std::vector<Listener> all;
    for (int k = 0; k < count; ++k) {
        const int fd = 3 + k;  // SD_LISTEN_FDS_START
        const std::string name = size_t(k) < names.size() ? names[size_t(k)] : "";
        Transport kind = Transport::telnet;
        if (name == "ssh")
            kind = Transport::ssh;
        else if (name == "web")
            kind = Transport::web;
        else if (!name.empty() && name != "telnet" && name != "unknown")
            throw std::invalid_argument("the systemd socket named " + name +
                                        " is not telnet, ssh or web (FileDescriptorName=)");
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        all.push_back({kind, bound_to(fd).first, fd});
    }
    return all;
}

// Every listener the options ask for, on every address; the kinds systemd
// handed sockets for are taken from systemd instead. Nothing stays open
// when one cannot be had.
std::vector<Listener> open_listeners(const Options& o) {
    std::vector<std::string> addresses = o.listen;
    if (addresses.empty()) addresses.push_back("127.0.0.1");
    std::vector<Listener> all = systemd_listeners();
    auto from_systemd = [&](Transport kind) {
        for (const auto& l : all)
            if (l.kind == kind) return true;
        return false;
    };
    try {
        for (auto [kind, port] : {std::pair{Transport::telnet, o.port},
                                  {Transport::ssh, o.ssh_port},
                                  {Transport::web, o.web_port}}) {
            if (port < 0 || from_systemd(kind)) continue;
            for (const auto& address : addresses) {
                Listener l{kind, address, listen_on(kind, address, port)};
                // A port of 0 is chosen by the system once, for every address.
                if (port == 0) port = bound_port(l.fd);
                all.push_back(l);
            }
        }
    } catch (...) {
        for (const auto& l : all) ::close(l.fd);
        throw;
    }
    if (all.empty()) throw std::invalid_argument("--no-telnet needs --ssh or --web");
    return all;
}

// TCP keep-alives on an accepted connection, and a limit on unanswered
// output, so that a caller whose link died unheard is gone within a minute:
// probes after 15 s of quiet, every 10 s, three unanswered end it, and data
// unacknowledged for 45 s ends it too.
void keep_alive(int fd) {
    const int on = 1, idle = 15, interval = 10, count = 3;
    const unsigned user_timeout_ms = 45000;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout_ms, sizeof user_timeout_ms);
}

// How long an SSH or web caller's process waits for the listener's answer
// once its handshake is done.
constexpr int kAnswerWaitMs = 10000;

// Asks the listener for a node over ask, once the connection is a caller:
// the node given, 0 when every node is busy (or the listener gave no answer
// in time), nothing when lg-host is told to stop.
std::optional<int> node_from_listener(int ask) {
    const char request = '?';
    if (::send(ask, &request, 1, MSG_NOSIGNAL) != 1) return 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerWaitMs);
    while (!stop_requested()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return 0;
        pollfd p[2] = {{ask, POLLIN, 0}, {wake_fd(), POLLIN, 0}};
        ::poll(p, 2, int(left.count()));
        drain_wake();
        if (!p[0].revents) continue;
        unsigned char node = 0;
        const ssize_t n = ::recv(ask, &node, 1, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        return n == 1 ? int(node) : 0;
    }
    return std::nullopt;
}

// Serves one accepted connection in its own process: a telnet caller on
// the node the listener gave at accept (0: the busy answer); an SSH or web
// connection first through its relay's handshake, and only then, once it is
// a caller, asks the listener for a node over ask.
void serve_connection(Bbs& bbs, const Options& o, Transport kind, int& node, int fd, int ask) {
    keep_alive(fd);
    Caller c;
    c.kind = kind;
    c.address = peer_address(fd);
    if (kind == Transport::ssh)
        fd = open_ssh_relay(fd, o, c);
    else if (kind == Transport::web)
        fd = open_web_relay(fd, o, c);
    if (fd < 0) return;
    if (ask >= 0) {
        const auto given = node_from_listener(ask);
        ::close(ask);
        if (!given) {
            ::close(fd);
            return;
        }
        node = *given;
    }
    if (node)
        run_caller(bbs, o, node, fd, c);
    else
        refuse_busy(bbs, fd, c);
}

// A caller's process as the listener keeps it.
struct Child {
    int node = 0;            // the node it holds; 0 for none (yet)
    int ask = -1;            // the listener's end of its socket for asking for a node
    bool handshake = false;  // an SSH or web connection not yet answered
};

// The listener: one process per connection. A telnet caller is given its
// node here at accept; an SSH or web connection asks for one once its
// handshake is done. Each node stays reserved here until its process has
// been reaped.
int serve(Bbs& bbs, const Options& o, const std::vector<Listener>& listeners) {
    bbs.free_all_nodes();
    for (const auto& l : listeners)
        std::cout << "lg-host: " << transport_name(l.kind) << " listening on " << l.address
                  << " port " << bound_port(l.fd) << "\n";
    std::cout << "lg-host: " << o.nodes << " nodes, BBS folder " << bbs.dir().string() << std::endl;
    std::map<pid_t, Child> children;
    // SSH and web connections in their handshake at once; beyond, a new one
    // is closed at once, so that strangers cannot fork without limit.
    const size_t most_in_handshake = 4 * size_t(o.nodes) + 16;
    bool turning_away = false;

    auto reap = [&](int options) {
        for (pid_t p; (p = ::waitpid(-1, nullptr, options)) > 0;) {
            auto it = children.find(p);
            if (it == children.end()) continue;
            if (it->second.node > 0) bbs.node_free(it->second.node);
            if (it->second.ask >= 0) ::close(it->second.ask);
            children.erase(it);
        }
    };
    auto node_taken = [&](int k) {
        for (const auto& [pid, child] : children)
            if (child.node == k) return true;
        return bbs.node(k).state != kNodeFree;  // a local visit
    };
    auto free_node = [&] {
        for (int k = 1; k <= o.nodes; ++k)
            if (!node_taken(k)) return k;
        return 0;
    };
    auto in_handshake = [&] {
        return size_t(std::count_if(children.begin(), children.end(),
                                    [](const auto& c) { return c.second.handshake; }));
    };
    // A caller's process spoke on its socket: whatever it sent, it is
    // answered once (a node, or 0 for busy) and the socket closed; one that
    // closed it without asking holds nothing.
    auto answer = [&](Child& child) {
        char request[64];
        const ssize_t n = ::recv(child.ask, request, sizeof request, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        if (n > 0) {
            child.node = free_node();
            const unsigned char given = static_cast<unsigned char>(child.node);
            if (::send(child.ask, &given, 1, MSG_DONTWAIT | MSG_NOSIGNAL) != 1) child.node = 0;
            child.handshake = false;
        }
        ::close(child.ask);
        child.ask = -1;
    };

    // Sleeps until a caller knocks, a caller's process asks for a node, or a
    // signal (a caller's process ending among them) arrives; then answers
    // every question and takes every caller waiting in the queue.
    int rest_ms = -1;
    std::vector<pollfd> p;
    std::vector<pid_t> asking;
    while (!stop_requested()) {
        p.clear();
        asking.clear();
        for (const auto& l : listeners) p.push_back({rest_ms < 0 ? l.fd : -1, POLLIN, 0});
        p.push_back({wake_fd(), POLLIN, 0});
        for (const auto& [pid, child] : children)
            if (child.ask >= 0) {
                p.push_back({child.ask, POLLIN, 0});
                asking.push_back(pid);
            }
        ::poll(p.data(), p.size(), rest_ms);
        rest_ms = -1;
        drain_wake();
        reap(WNOHANG);
        if (stop_requested()) break;
        for (size_t k = 0; k < asking.size(); ++k) {
            const pollfd& q = p[listeners.size() + 1 + k];
            auto it = children.find(asking[k]);
            if (q.revents && it != children.end() && it->second.ask == q.fd) answer(it->second);
        }
        for (const auto& l : listeners) {
            while (true) {
                int fd = ::accept4(l.fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) {
                    // Out of descriptors or memory: rest a moment rather than
                    // spin; the callers wait in the queue.
                    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR &&
                        errno != ECONNABORTED)
                        rest_ms = 100;
                    if (errno == EINTR || errno == ECONNABORTED) continue;
                    break;
                }
                Child child;
                int ask[2] = {-1, -1};
                if (l.kind == Transport::telnet) {
                    child.node = free_node();
                } else {
                    const bool full = in_handshake() >= most_in_handshake;
                    if (full && !turning_away)
                        std::cerr << "lg-host: " << most_in_handshake
                                  << " SSH and web connections are in their handshake; new ones "
                                     "are closed at once until fewer are\n";
                    turning_away = full;
                    if (full || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ask) != 0) {
                        ::close(fd);
                        continue;
                    }
                    child.ask = ask[0];
                    child.handshake = true;
                    ::fcntl(ask[0], F_SETFL, ::fcntl(ask[0], F_GETFL) | O_NONBLOCK);
                }
                pid_t pid = ::fork();
                if (pid == 0) {
                    for (const auto& other : listeners) ::close(other.fd);
                    for (const auto& [other, c] : children)
                        if (c.ask >= 0) ::close(c.ask);
                    if (ask[0] >= 0) ::close(ask[0]);
                    renew_wake_pipe();
                    int node = child.node;
                    try {
                        serve_connection(bbs, o, l.kind, node, fd, ask[1]);
                    } catch (const std::exception& e) {
                        std::cerr << "lg-host: node " << node << ": " << e.what() << "\n";
                        if (node) bbs.node_free(node);
                    }
                    _exit(0);
                }
                ::close(fd);
                if (ask[1] >= 0) ::close(ask[1]);
                if (pid > 0) {
                    children[pid] = child;
                } else if (child.ask >= 0) {
                    ::close(child.ask);
                }
            }
        }
    }

    // Told to stop: every caller's process ends its door and its caller,
    // within 10 s by the clock (each caller's end cuts a sleep short, so
    // counting sleeps would give hundreds of callers far less).
    for (const auto& l : listeners) ::close(l.fd);
    for (const auto& [pid, child] : children) ::kill(pid, SIGTERM);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (true) {
        reap(WNOHANG);
        if (children.empty() || std::chrono::steady_clock::now() >= until) break;
        ::poll(nullptr, 0, 100);
    }
    for (const auto& [pid, child] : children) ::kill(pid, SIGKILL);
    reap(0);
    std::cout << "lg-host: stopped" << std::endl;
    return 0;
}

// Holds ctrl/lg-host.lock for as long as lg-host (and its callers'
// processes) run, so that a second lg-host cannot take over the folder's
// nodes. False when another lg-host holds it.
bool lock_folder(const Bbs& bbs) {
    fs::create_directories(bbs.ctrl_dir());
    const fs::path p = bbs.ctrl_dir() / "lg-host.lock";
    int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot open " + p.string() + ": " + std::strerror(errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;  // fd stays open
    if (errno != EWOULDBLOCK)
        throw std::runtime_error("cannot lock " + p.string() + ": " + std::strerror(errno));
    ::close(fd);
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (auto admin = run_admin(argc, argv)) return *admin;
    try {
        bool local = false;
        Options o = parse(argc, argv, local);
        // The web page and the certificate, read once before any caller.
        if (!local) prepare_web(o, beside_me("web"));
        if (::access(o.door.c_str(), X_OK) != 0) {
            std::cerr << "lg-host: the door " << o.door.string() << " cannot be run\n";
            return 2;
        }
        install_signals();
        // The ports first: one that cannot be had leaves the folder as it was.
        std::vector<Listener> listeners;
        if (!local) listeners = open_listeners(o);
        Bbs bbs(o.bbs, o.nodes);
        bbs.set_json_log(o.json_log);
        if (!lock_folder(bbs)) {
            std::cerr << "lg-host: the BBS folder " << bbs.dir().string()
                      << " is in use by another lg-host\n";
            return 1;
        }
        for (const auto& w : bbs.prepare(beside_me("smbutil")))
            std::cerr << "lg-host: " << w << "\n";
        // The SSH host key, loaded once here for every caller's process.
        const bool ssh = std::any_of(listeners.begin(), listeners.end(),
                                     [](const Listener& l) { return l.kind == Transport::ssh; });
        if (ssh) {
            const fs::path key = bbs.ctrl_dir() / "ssh_host_ed25519_key";
            const std::string fingerprint = load_ssh_host_key(key);
            std::cout << "lg-host: ssh host key " << key.string() << ", fingerprint " << fingerprint
                      << "\n";
        }
        return local ? run_local(bbs, o) : serve(bbs, o, listeners);
    } catch (const std::invalid_argument& e) {
        std::cerr << "lg-host: " << e.what() << "\n" << kUsage;
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "lg-host: " << e.what() << "\n";
        return 1;
    }
}
