// lg-host: a small host BBS for Lintelgard. It listens for telnet callers
// on 127.0.0.1, gives each a free node, writes the node's files, runs the
// door on the connection and, when the door ends, hangs the caller up or
// carries the caller on into its own small board, as hangup.bin says.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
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
        else if (a == "--nodes")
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
        else
            throw std::invalid_argument("unknown option " + a);
    }
    if (o.handover == Handover::socket && (local || o.drop != DropFormat::door32))
        throw std::invalid_argument(
            "--handover socket needs --drop door32: only DOOR32.SYS names a socket for the door, "
            "and a local visit has none");
    if (o.handover == Handover::pty && local)
        throw std::invalid_argument("--handover pty is for callers over the network");
    if (o.time_in_seconds && o.drop != DropFormat::door32)
        throw std::invalid_argument("--time-in-seconds needs --drop door32");
    if ((o.lf_drop || o.lower_case_drop) && o.drop == DropFormat::xtrn)
        throw std::invalid_argument(
            "--lf-drop and --lower-case-drop need --drop door32 or doorsys");
    if (o.door.empty()) o.door = beside_me("lintelgard");
    o.door = fs::absolute(o.door);
    return o;
}

int listen_on(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, SOMAXCONN) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1 port " + std::to_string(port) + ": " +
                                 std::strerror(errno));
    return fd;
}

int bound_port(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// The listener: one process per caller, the node reserved here until that
// process has been reaped.
int serve(Bbs& bbs, const Options& o) {
    int listener = listen_on(o.port);
    bbs.free_all_nodes();
    std::cout << "lg-host: listening on 127.0.0.1 port " << bound_port(listener) << ", " << o.nodes
              << " nodes, BBS folder " << bbs.dir().string() << std::endl;
    std::map<pid_t, int> children;  // pid -> node (0 for a busy answer)

    auto reap = [&](int options) {
        for (pid_t p; (p = ::waitpid(-1, nullptr, options)) > 0;) {
            auto it = children.find(p);
            if (it == children.end()) continue;
            if (it->second > 0) bbs.node_free(it->second);
            children.erase(it);
        }
    };
    auto node_taken = [&](int k) {
        for (const auto& [pid, node] : children)
            if (node == k) return true;
        return bbs.node(k).state != kNodeFree;  // a local visit
    };

    // Sleeps until a caller knocks or a signal (a caller's process ending
    // among them) arrives, then takes every caller waiting in the queue.
    int rest_ms = -1;
    while (!stop_requested()) {
        pollfd p[2] = {{rest_ms < 0 ? listener : -1, POLLIN, 0}, {wake_fd(), POLLIN, 0}};
        ::poll(p, 2, rest_ms);
        rest_ms = -1;
        drain_wake();
        reap(WNOHANG);
        if (stop_requested()) break;
        while (true) {
            int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                // Out of descriptors or memory: rest a moment rather than spin;
                // the callers wait in the queue.
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR &&
                    errno != ECONNABORTED)
                    rest_ms = 100;
                if (errno == EINTR || errno == ECONNABORTED) continue;
                break;
            }
            int node = 0;
            for (int k = 1; k <= o.nodes && !node; ++k)
                if (!node_taken(k)) node = k;
            pid_t pid = ::fork();
            if (pid == 0) {
                ::close(listener);
                renew_wake_pipe();
                try {
                    if (node)
                        run_caller(bbs, o, node, fd);
                    else
                        refuse_busy(bbs, fd);
                } catch (const std::exception& e) {
                    std::cerr << "lg-host: node " << node << ": " << e.what() << "\n";
                    if (node) bbs.node_free(node);
                }
                _exit(0);
            }
            ::close(fd);
            if (pid > 0) children[pid] = node;
        }
    }

    // Told to stop: every caller's process ends its door and its caller,
    // within 10 s by the clock (each caller's end cuts a sleep short, so
    // counting sleeps would give hundreds of callers far less).
    ::close(listener);
    for (const auto& [pid, node] : children) ::kill(pid, SIGTERM);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (true) {
        reap(WNOHANG);
        if (children.empty() || std::chrono::steady_clock::now() >= until) break;
        ::poll(nullptr, 0, 100);
    }
    for (const auto& [pid, node] : children) ::kill(pid, SIGKILL);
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
        if (::access(o.door.c_str(), X_OK) != 0) {
            std::cerr << "lg-host: the door " << o.door.string() << " cannot be run\n";
            return 2;
        }
        install_signals();
        Bbs bbs(o.bbs, o.nodes);
        bbs.set_json_log(o.json_log);
        if (!lock_folder(bbs)) {
            std::cerr << "lg-host: the BBS folder " << bbs.dir().string()
                      << " is in use by another lg-host\n";
            return 1;
        }
        for (const auto& w : bbs.prepare(beside_me("smbutil")))
            std::cerr << "lg-host: " << w << "\n";
        return local ? run_local(bbs, o) : serve(bbs, o);
    } catch (const std::invalid_argument& e) {
        std::cerr << "lg-host: " << e.what() << "\n" << kUsage;
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "lg-host: " << e.what() << "\n";
        return 1;
    }
}
