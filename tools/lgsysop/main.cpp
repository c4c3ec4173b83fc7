// lg-sysop: the sysop's console for the nodes of a BBS folder.
//
//   lg-sysop [--bbs DIR]                 lists the nodes with a door running
//   lg-sysop [--bbs DIR] list            shows every node's record in NODE.DAB
//   lg-sysop [--bbs DIR] N               attaches to node N
//   lg-sysop [--bbs DIR] watch           rings and prints a line for every
//                                        page and message on any node
//   lg-sysop [--bbs DIR] [--home DIR] available [on|off]
//                                        shows or switches the sysop's
//                                        "I am available" state
//
// DIR is the folder lg-host manages (default ./bbs): node directories
// DIR/node1 ... DIR/nodeN and the door's home directory DIR/lintelgard.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lg_version.h"
#include "lgsysop/node_list.h"
#include "lgsysop/sysop_terminal.h"
#include "platform/availability.h"
#include "platform/sysop_link.h"

namespace {

namespace fs = std::filesystem;
namespace wire = lg::platform::sysop_wire;
using lg::lgsysop::SysopTerminal;

std::atomic<bool> g_resized{false};
std::atomic<bool> g_quit{false};

extern "C" void on_winch(int) {
    g_resized.store(true);
}
extern "C" void on_quit(int) {
    g_quit.store(true);
}

void usage(FILE* to) {
    std::fputs(
        "usage: lg-sysop [--bbs DIR]                  list the nodes with a door running\n"
        "       lg-sysop [--bbs DIR] list             show every node's record in NODE.DAB\n"
        "       lg-sysop [--bbs DIR] N                attach to node N\n"
        "       lg-sysop [--bbs DIR] watch            ring and print a line for every page\n"
        "                                             and message on any node\n"
        "       lg-sysop [--bbs DIR] [--home DIR] available [on|off]\n"
        "                                             show or switch the sysop's availability\n"
        "DIR defaults to ./bbs; --home defaults to DIR/lintelgard.\n"
        "Keys while attached: Ctrl-] leaves, Ctrl-\\ sends the local break; every other\n"
        "key (Ctrl-T chat or answer a page, Ctrl-B boot the caller, Ctrl-C) goes to the node.\n",
        to);
}

void write_all(int fd, std::string_view s) {
    while (!s.empty()) {
        const ssize_t w = ::write(fd, s.data(), s.size());
        if (w < 0) {
            if (errno == EINTR) continue;
            return;
        }
        s.remove_prefix(size_t(w));
    }
}

// Connects to a node's socket without waiting; -1 (errno set) when no door
// listens on it, EAGAIN when the door is busy (running a program) and its
// queue of connections is full.
int connect_node(const fs::path& sock) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    std::string name = sock.string();
    int dir_fd = -1;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (name.size() >= sizeof addr.sun_path) {
        // A long path: reach the socket through its directory's descriptor.
        dir_fd = ::open(sock.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        name = "/proc/self/fd/" + std::to_string(dir_fd) + "/" + sock.filename().string();
    }
    if (name.size() >= sizeof addr.sun_path) {
        ::close(fd);
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(addr.sun_path, name.data(), name.size());
    const int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    const int saved = errno;
    if (dir_fd >= 0) ::close(dir_fd);
    if (rc != 0) {
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

// Reads frames from fd until want returns true for one or ms have passed.
// False on time-out or end of the connection.
template <typename Want>
bool read_frames(int fd, std::string& in, int ms, Want want) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    wire::Frame f;
    while (true) {
        while (wire::take_frame(in, f))
            if (want(f)) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              until - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, int(left)) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        in.append(buf, size_t(n));
    }
}

// The node numbers of DIR's node directories, in order.
std::vector<std::pair<int, fs::path>> node_dirs(const fs::path& bbs) {
    std::vector<std::pair<int, fs::path>> nodes;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(bbs, ec)) {
        const std::string name = e.path().filename().string();
        if (name.size() < 5 || name.compare(0, 4, "node") != 0) continue;
        if (!std::all_of(name.begin() + 4, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        if (!e.is_directory(ec)) continue;
        nodes.emplace_back(std::stoi(name.substr(4)), e.path());
    }
    std::sort(nodes.begin(), nodes.end());
    return nodes;
}

int list_nodes(const fs::path& bbs) {
    int running = 0;
    for (const auto& [number, dir] : node_dirs(bbs)) {
        const int fd = connect_node(dir / wire::kSocketName);
        if (fd < 0) continue;
        ++running;
        // The door answers with its greeting and the status line, or turns
        // the probe away when a console is attached; a door busy running a
        // program answers later.
        std::string in, status, refusal;
        bool hello = false;
        read_frames(fd, in, 1000, [&](const wire::Frame& f) {
            if (f.type == wire::hello) hello = true;
            if (f.type == wire::refused) refusal = f.payload;
            if (f.type == wire::status) status = f.payload;
            return !refusal.empty() || !status.empty();
        });
        ::close(fd);
        std::string what;
        if (!status.empty())
            what = lg::lgsysop::status_text(status);
        else if (!refusal.empty())
            what = "(a sysop console is attached)";
        else
            what = hello ? "(running)" : "(running, busy)";
        while (!what.empty() && what.back() == ' ') what.pop_back();
        std::printf("node %d  %s\n", number, what.c_str());
    }
    if (running == 0) std::printf("No node in %s has a door running.\n", bbs.c_str());
    return 0;
}

int availability(const fs::path& home, const std::optional<std::string>& state) {
    if (!state) {
        std::printf("%s\n", lg::platform::sysop_available(home.string()) ? "on" : "off");
        return 0;
    }
    if (*state != "on" && *state != "off") {
        usage(stderr);
        return 2;
    }
    if (!fs::is_directory(home)) {
        std::fprintf(stderr, "lg-sysop: %s is not the door's home directory\n", home.c_str());
        return 1;
    }
    if (!lg::platform::set_sysop_available(home.string(), *state == "on")) {
        std::fprintf(stderr, "lg-sysop: cannot write the availability state in %s\n", home.c_str());
        return 1;
    }
    std::printf("%s\n", state->c_str());
    return 0;
}

// The sysop's terminal in raw input while attached; output as it was.
class RawTerminal {
  public:
    RawTerminal() {
        if (!isatty(0) || tcgetattr(0, &saved_) != 0) return;
        termios t = saved_;
        t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
        t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        active_ = tcsetattr(0, TCSANOW, &t) == 0;
    }
    ~RawTerminal() {
        if (active_) tcsetattr(0, TCSANOW, &saved_);
    }
    RawTerminal(const RawTerminal&) = delete;
    RawTerminal& operator=(const RawTerminal&) = delete;

  private:
    termios saved_{};
    bool active_ = false;
};

std::pair<int, int> terminal_size() {
    winsize ws{};
    if (ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
        return {ws.ws_row, ws.ws_col};
    return {25, 80};
}

void install_signals() {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = on_winch;
    sigaction(SIGWINCH, &sa, nullptr);
    sa.sa_handler = on_quit;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

int attach(const fs::path& bbs, int node) {
    const fs::path sock = bbs / ("node" + std::to_string(node)) / wire::kSocketName;
    const int fd = connect_node(sock);
    if (fd < 0 && errno == EAGAIN) {
        std::fprintf(stderr, "lg-sysop: node %d is busy running a program; try again later\n",
                     node);
        return 1;
    }
    if (fd < 0) {
        std::fprintf(stderr, "lg-sysop: no door is running on node %d (%s)\n", node, sock.c_str());
        return 1;
    }
    std::string in, refusal;
    bool hello = false;
    read_frames(fd, in, 10000, [&](const wire::Frame& f) {
        if (f.type == wire::refused) refusal = f.payload.empty() ? "refused" : f.payload;
        hello = f.type == wire::hello;
        return hello || !refusal.empty();
    });
    if (!hello) {
        std::fprintf(stderr, "lg-sysop: node %d: %s\n", node,
                     refusal.empty() ? "the door does not answer" : refusal.c_str());
        ::close(fd);
        return 1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    install_signals();

    const auto [rows, cols] = terminal_size();
    SysopTerminal term(rows, cols);
    std::string why = "left node " + std::to_string(node);
    {
        RawTerminal raw;
        write_all(1, term.start());
        write_all(1, "lg-sysop: attached to node " + std::to_string(node) +
                         ".  Ctrl-] leaves, Ctrl-\\ sends the local break.\r\n");
        std::string to_door;
        wire::Frame f;
        while (wire::take_frame(in, f)) write_all(1, term.show(f));
        bool stdin_open = true;
        bool leaving = false;
        int leave_tries = 0;
        while (!g_quit.load()) {
            if (g_resized.exchange(false)) {
                const auto [r, c] = terminal_size();
                write_all(1, term.resize(r, c));
            }
            pollfd p[2] = {{fd, short(POLLIN | (to_door.empty() ? 0 : POLLOUT)), 0},
                           {stdin_open ? 0 : -1, POLLIN, 0}};
            // A signal between the flag tests and the poll is seen within a
            // second; while leaving, keys the door does not take are dropped
            // after two.
            if (::poll(p, 2, leaving ? 100 : 1000) < 0) continue;
            if (p[1].revents) {
                char buf[1024];
                const ssize_t n = ::read(0, buf, sizeof buf);
                if (n <= 0) {
                    stdin_open = false;  // no more keys: leave
                    leaving = true;
                } else if (term.typed(std::string_view(buf, size_t(n)), to_door)) {
                    leaving = true;
                }
            }
            if (!to_door.empty()) {
                const ssize_t w = ::send(fd, to_door.data(), to_door.size(), MSG_NOSIGNAL);
                if (w > 0) to_door.erase(0, size_t(w));
                if (w < 0 && errno != EAGAIN && errno != EINTR) {
                    why = "node " + std::to_string(node) + ": the door has ended";
                    break;
                }
            }
            // The keys typed before the leave key are on their way first; a
            // door that takes none (busy running a program) keeps nobody.
            if (leaving && (to_door.empty() || ++leave_tries > 20)) break;
            if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                char buf[65536];
                const ssize_t n = ::read(fd, buf, sizeof buf);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                    why = "node " + std::to_string(node) + ": the door has ended";
                    break;
                }
                if (n > 0) {
                    in.append(buf, size_t(n));
                    std::string out;
                    while (wire::take_frame(in, f)) out += term.show(f);
                    write_all(1, out);
                }
            }
        }
        write_all(1, term.finish());
    }
    ::close(fd);
    std::printf("lg-sysop: %s.\n", why.c_str());
    return 0;
}

// A notice's text made safe for the sysop's terminal: printable ASCII only.
std::string printable(std::string_view text) {
    std::string out;
    for (char c : text) out += c >= 0x20 && c < 0x7f ? c : '?';
    return out;
}

// One notice line of a node ("kind\tname\tdetail") as the sysop reads it.
std::string notice_text(int node, std::string_view line) {
    std::string_view fields[3];
    for (int i = 0; i < 3; ++i) {
        const size_t tab = i < 2 ? line.find('\t') : std::string_view::npos;
        fields[i] = line.substr(0, tab);
        line = tab == std::string_view::npos ? std::string_view() : line.substr(tab + 1);
    }
    const std::time_t now = std::time(nullptr);
    char when[16];
    std::strftime(when, sizeof when, "%H:%M:%S", std::localtime(&now));
    std::string text = std::string(when) + "  node " + std::to_string(node) + "  " +
                       printable(fields[1].empty() ? "(no name)" : fields[1]);
    if (fields[0] == "page")
        text += " pages you" + (fields[2].empty() ? "" : ": " + printable(fields[2]));
    else if (fields[0] == "message")
        text += " left you a message";
    else
        text += " " + printable(fields[0]);
    return text;
}

// Sits in the terminal and, whenever a caller on any node of bbs pages or
// leaves a message, rings and prints one line, until interrupted. Notices
// written before it started are not shown.
int watch(const fs::path& bbs) {
    install_signals();
    struct Seen {
        ino_t ino = 0;
        off_t offset = 0;
    };
    std::map<fs::path, Seen> seen;
    // One look at every node's notices; on the first, what is there is old.
    const auto scan = [&](bool first_pass) {
        for (const auto& [number, dir] : node_dirs(bbs)) {
            const fs::path file = dir / wire::kNoticeName;
            struct stat st;
            if (::stat(file.c_str(), &st) != 0) continue;
            auto it = seen.find(file);
            off_t from = 0;
            if (it == seen.end())
                from = first_pass ? st.st_size : 0;  // new since the start: all of it
            else if (it->second.ino == st.st_ino && st.st_size >= it->second.offset)
                from = it->second.offset;  // else replaced or started afresh: all of it
            Seen& s = seen[file];
            s.ino = st.st_ino;
            s.offset = from;
            if (st.st_size <= from) continue;
            const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;
            std::string text(size_t(std::min<off_t>(st.st_size - from, 65536)), '\0');
            const ssize_t n = ::pread(fd, text.data(), text.size(), from);
            ::close(fd);
            if (n <= 0) continue;
            text.resize(size_t(n));
            // Whole lines only: a line still being written is read next time.
            const size_t end = text.rfind('\n');
            if (end == std::string::npos) continue;
            s.offset = from + off_t(end + 1);
            std::string_view rest(text.data(), end + 1);
            while (!rest.empty()) {
                const size_t nl = rest.find('\n');
                std::printf("\a%s\n", notice_text(number, rest.substr(0, nl)).c_str());
                rest.remove_prefix(nl + 1);
            }
            std::fflush(stdout);
        }
    };
    scan(true);
    std::printf("lg-sysop: watching the nodes of %s for pages and messages; Ctrl-C ends.\n",
                bbs.c_str());
    std::fflush(stdout);
    while (!g_quit.load()) {
        ::poll(nullptr, 0, 200);
        scan(false);
    }
    return 0;
}

// True when dir is a directory; otherwise says on standard error that it is
// missing and which option names it.
bool folder_exists(const fs::path& dir, const char* what, const char* option) {
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return true;
    std::fprintf(stderr, "lg-sysop: the %s %s does not exist (name it with %s)\n", what,
                 dir.c_str(), option);
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path bbs = "bbs";
    std::optional<fs::path> home;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if ((a == "--bbs" || a == "--home") && i + 1 < argc) {
            (a == "--bbs" ? bbs : home.emplace()) = argv[++i];
        } else if (a == "-h" || a == "--help") {
            usage(stdout);
            return 0;
        } else if (a == "--version") {
            std::printf("lg-sysop " LG_VERSION "\n");
            return 0;
        } else if (a.size() > 1 && a[0] == '-') {
            usage(stderr);
            return 2;
        } else {
            args.push_back(a);
        }
    }
    if (args.size() >= 1 && args[0] == "available" && args.size() <= 2) {
        const fs::path dir = home ? *home : bbs / "lintelgard";
        if (!folder_exists(dir, "door's home directory", "--home DIR")) return 1;
        return availability(dir,
                            args.size() == 2 ? std::optional<std::string>(args[1]) : std::nullopt);
    }
    if (!folder_exists(bbs, "BBS folder", "--bbs DIR")) return 1;
    if (args.empty()) return list_nodes(bbs);
    if (args.size() == 1 && args[0] == "list") return lg::lgsysop::list_records(bbs);
    if (args.size() == 1 && args[0] == "watch") return watch(bbs);
    if (args.size() == 1 && !args[0].empty() && args[0].size() <= 5 &&
        std::all_of(args[0].begin(), args[0].end(), [](char c) { return c >= '0' && c <= '9'; }))
        return attach(bbs, std::stoi(args[0]));
    usage(stderr);
    return 2;
}
