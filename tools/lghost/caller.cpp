#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "lghost/host.h"
#include "lghost/node_admin.h"
#include "lghost/telnet_link.h"

namespace lg::lghost {

namespace {

int g_wake[2] = {-1, -1};
volatile sig_atomic_t g_stop = 0;
volatile sig_atomic_t g_resized = 0;

void on_signal(int sig) {
    int saved = errno;
    if (sig == SIGWINCH)
        g_resized = 1;
    else if (sig != SIGCHLD)
        g_stop = 1;
    if (g_wake[1] >= 0) {
        ssize_t w = ::write(g_wake[1], "x", 1);
        (void)w;
    }
    errno = saved;
}

// The door's side of a visit: its pid and whether it runs in a process
// group of its own (a caller over the network) or on the terminal.
struct Door {
    pid_t pid = -1;
    bool own_group = false;
    std::optional<int> status;  // the waitpid status, once reaped
    // True when the door never ran or did not end by itself: not started,
    // not executable (exit 126 or 127) or killed by a signal.
    bool failed() const {
        return pid <= 0 || !status || WIFSIGNALED(*status) ||
               (WIFEXITED(*status) && (WEXITSTATUS(*status) == 126 || WEXITSTATUS(*status) == 127));
    }
    void signal(int sig) const {
        if (pid > 0) own_group ? (void)::kill(-pid, sig) : (void)::kill(pid, sig);
    }
};

// A descriptor that becomes readable when pid ends, or -1 where the system
// has none (SIGCHLD on the wake pipe still wakes the loop).
int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return pid > 0 ? int(::syscall(SYS_pidfd_open, pid, 0)) : -1;
#else
    (void)pid;
    return -1;
#endif
}

// Starts the door for the visit on node, its standard input and output on
// conn (or the terminal when conn is -1), in its home directory with the
// node's environment. With terminal, conn is a pseudo-terminal that becomes
// the door's controlling terminal, standard error included, in a session of
// its own. address is the caller's (LG_CALLER_ADDRESS), empty for the
// sysop at the console. args go on the door's command line; keep is a
// descriptor the door inherits (the caller's socket), or -1, in which case
// conn is -1 too and the door's standard I/O is /dev/null.
Door start_door(const Bbs& bbs, const Options& o, const Visit& v, int conn,
                const std::string& address, bool terminal = false,
                const std::vector<std::string>& args = {}, int keep = -1) {
    const int node = v.node;
    const std::string node_env = bbs.node_dir(node).string() + "/";
    const std::string nnum = std::to_string(node);
    const std::string home = bbs.home_dir().string();
    const std::string door = o.door.string();
    const std::string drives = "C=" + bbs.drive_c().string();
    const bool map_drives = std::getenv("LG_DRIVES") == nullptr;
    Door d;
    if (v.token.empty()) return d;  // no token: no door, and no let-through
    d.own_group = conn >= 0 || keep >= 0;
    std::vector<char*> argv{const_cast<char*>(door.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t host = ::getpid();
    d.pid = ::fork();
    if (d.pid == 0) {
        // The door dies with this caller's process, as with a lost carrier;
        // one that died before this took hold has left no one on the line.
        if (::prctl(PR_SET_PDEATHSIG, SIGHUP) != 0 || ::getppid() != host) _exit(126);
        if (conn >= 0 && terminal) {
            ::setsid();
            ::ioctl(conn, TIOCSCTTY, 0);
            ::dup2(conn, 2);
        } else if (conn >= 0 || keep >= 0) {
            ::setpgid(0, 0);
        }
        if (keep >= 0) {
            // No one else turns the door's bare LFs into CR LF on the socket.
            ::setenv("LG_CRLF", "1", 1);
            ::fcntl(keep, F_SETFD, 0);
            const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
            if (null < 0) _exit(126);
            ::dup2(null, 0);
            ::dup2(null, 1);
        }
        if (conn >= 0) {
            ::dup2(conn, 0);
            ::dup2(conn, 1);
        }
        for (int sig : {SIGPIPE, SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGWINCH})
            std::signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (::chdir(home.c_str()) != 0) _exit(126);
        ::setenv("SBBSNODE", node_env.c_str(), 1);
        ::setenv("SBBSNNUM", nnum.c_str(), 1);
        ::setenv(verdict::kTokenVariable, v.token.c_str(), 1);
        if (map_drives) ::setenv("LG_DRIVES", drives.c_str(), 1);
        if (address.empty() || address == "-")
            ::unsetenv("LG_CALLER_ADDRESS");
        else
            ::setenv("LG_CALLER_ADDRESS", address.c_str(), 1);
        ::execv(door.c_str(), argv.data());
        std::perror(door.c_str());
        _exit(127);
    }
    // (A session leader makes its own group; setting it from here could
    // race the door's setsid.)
    if (d.pid > 0 && d.own_group && !terminal) ::setpgid(d.pid, d.pid);
    return d;
}

enum class DoorEnd { ended, dropped, stalled, time_up, stopped, interrupted };

// Milliseconds until t, rounded up, for poll.
int ms_until(Clock::time_point t) {
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(t - Clock::now()).count();
    return int(std::clamp<long long>((us + 999) / 1000, 0, INT_MAX));
}

// What pump holds the program on the caller's line to.
struct PumpRules {
    Clock::time_point deadline;  // from here on the program is ended
    // Once the caller has gone: the time the program still has before it is
    // ended (SIGTERM, then SIGKILL); with kill_on_drop, the time from the
    // hang-up signal to SIGKILL.
    std::chrono::seconds after_drop;
    bool kill_on_drop = false;
    // door_fd is the program's pseudo-terminal, and the caller's window
    // (and each change of it) is passed on to it.
    bool window = false;
};

// Carries bytes between the caller and the door until the door has ended.
// Ends a door that outlives its time (SIGTERM, then SIGKILL after 3 s).
// Sleeps until the caller, the door or a signal has something; a caller
// whose output has not moved for o.stall seconds is given up, which ends the
// door as a dropped carrier does.
DoorEnd pump(TelnetLink& link, Door& door, int door_fd, const Options& o, InterruptWatch& watch,
             Charset charset, const PumpRules& rules) {
    constexpr size_t kHigh = 64 * 1024;
    const auto stall = std::chrono::seconds(o.stall);
    const int pidfd = open_pidfd(door.pid);
    auto deadline = rules.deadline;
    std::optional<Clock::time_point> kill_at;
    std::optional<DoorEnd> reason;
    const bool utf8 = charset == Charset::utf8;
    Utf8ToCp437 typed;  // a UTF-8 caller's keys, as the door's CP437
    auto take_typed = [&] { return utf8 ? typed.feed(link.take_input()) : link.take_input(); };
    std::string to_door = take_typed();  // what the caller typed after the login
    bool door_open = true;               // the door's output can still arrive
    bool exited = false;
    bool carrier_cut = false;  // the door's side has been shut after the caller went
    std::optional<Clock::time_point> drain_until;
    bool woken = true;  // a signal or the door's end may have come: reap
    // A large screen is taken in few reads; the pages are touched only as a
    // screen fills them, so an idle caller's process stays small.
    constexpr size_t kDoorRead = 256 * 1024;
    const auto buf = std::make_unique_for_overwrite<char[]>(kDoorRead);
    // Once the caller has gone, the door sees its input end. Looked at
    // again before every sleep: the link may also go while the door's
    // output is passed on, after which nothing else may wake this loop.
    auto cut_carrier = [&] {
        if (!link.gone() || (reason && *reason != DoorEnd::stalled) || carrier_cut) return;
        carrier_cut = true;
        if (!reason) reason = DoorEnd::dropped;
        // A pseudo-terminal has no shutdown: the door hears the hang-up.
        if (::shutdown(door_fd, SHUT_RDWR) != 0) door.signal(SIGHUP);
        to_door.clear();
        if (rules.kill_on_drop && !exited && !kill_at)
            kill_at = Clock::now() + rules.after_drop;
        else
            deadline = std::min(deadline, Clock::now() + rules.after_drop);
    };
    auto pass_window = [&] {
        if (!rules.window || !link.take_window_change()) return;
        winsize w{};
        w.ws_col = uint16_t(link.window()->columns);
        w.ws_row = uint16_t(link.window()->rows);
        ::ioctl(door_fd, TIOCSWINSZ, &w);
    };

    while (true) {
        if (woken) {
            drain_wake();
            int status = 0;
            for (pid_t p; (p = ::waitpid(-1, &status, WNOHANG)) > 0;)
                if (p == door.pid) {
                    exited = true;
                    door.status = status;
                }
        }
        if (exited && !drain_until) drain_until = Clock::now() + std::chrono::seconds(1);
        if (exited && (!door_open || Clock::now() >= *drain_until)) break;

        if (!exited && !kill_at && (stop_requested() || Clock::now() >= deadline)) {
            if (!reason) reason = stop_requested() ? DoorEnd::stopped : DoorEnd::time_up;
            door.signal(SIGTERM);
            kill_at = Clock::now() + std::chrono::seconds(3);
        }
        if (!exited && !kill_at && watch.deadline() && Clock::now() >= *watch.deadline()) {
            // The sysop interrupted the node and the door did not end.
            if (!reason) reason = DoorEnd::interrupted;
            door.signal(SIGTERM);
            kill_at = Clock::now() + std::chrono::seconds(3);
        }
        if (!exited && kill_at && Clock::now() >= *kill_at) {
            door.signal(SIGKILL);
            kill_at = Clock::now() + std::chrono::seconds(3600);
        }

        cut_carrier();
        pollfd p[5] = {};
        p[0] = {wake_fd(), POLLIN, 0};
        p[1] = {link.gone() ? -1 : link.fd(), 0, 0};
        if (to_door.size() < kHigh && link.wants_input()) p[1].events |= POLLIN;
        if (link.pending()) p[1].events |= POLLOUT;
        p[2] = {door_open ? door_fd : -1, 0, 0};
        if (link.pending() < kHigh) p[2].events |= POLLIN;
        if (!to_door.empty()) p[2].events |= POLLOUT;
        p[3] = {exited ? -1 : pidfd, POLLIN, 0};
        p[4] = {watch.fd(), POLLIN, 0};
        Clock::time_point next = kill_at ? *kill_at : deadline;
        if (!kill_at && watch.deadline()) next = std::min(next, *watch.deadline());
        if (drain_until) next = std::min(next, *drain_until);
        if (link.pending() && !link.gone()) next = std::min(next, link.last_moved() + stall);
        if (::poll(p, 5, ms_until(next)) < 0 && errno != EINTR) break;
        woken = (p[0].revents | p[3].revents) != 0;
        if (p[4].revents & POLLIN) watch.check();

        if (p[1].revents & POLLOUT) link.flush();
        if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            link.receive();
            to_door += take_typed();
            pass_window();
        }
        if (!link.gone() && link.stalled(stall)) {
            link.drop();
            if (!reason) reason = DoorEnd::stalled;
        }
        cut_carrier();
        if (p[2].revents & POLLOUT) {
            ssize_t n = ::write(door_fd, to_door.data(), to_door.size());
            if (n > 0) to_door.erase(0, size_t(n));
        }
        if (p[2].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t n = ::read(door_fd, buf.get(), kDoorRead);
            std::string shown;
            std::string_view out(buf.get(), n > 0 ? size_t(n) : 0);
            if (utf8) out = shown = cp437_to_utf8(out);
            if (n > 0 && o.raw_newlines)
                link.send(out);
            else if (n > 0)
                link.send_lines(out);
            else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                door_open = false;
            // What the door wrote leaves now, not after one more poll.
            if (n > 0) link.flush();
        }
    }
    // Whatever the door left running in its group goes with it.
    door.signal(SIGKILL);
    if (pidfd >= 0) ::close(pidfd);
    return reason.value_or(DoorEnd::ended);
}

// Waits for a door that has the caller's own socket until it has ended,
// leaving the socket alone: the door speaks telnet on it itself. Ends a
// door that outlives its time, or the sysop's interrupt, as pump does.
DoorEnd await_door(Door& door, const Options& o, InterruptWatch& watch) {
    const int pidfd = open_pidfd(door.pid);
    const auto deadline = Clock::now() + std::chrono::seconds(o.time_left + o.grace);
    std::optional<Clock::time_point> kill_at;
    std::optional<DoorEnd> reason;
    while (!door.status) {
        drain_wake();
        int status = 0;
        for (pid_t p; (p = ::waitpid(-1, &status, WNOHANG)) > 0;)
            if (p == door.pid) door.status = status;
        if (door.status) break;
        const bool interrupt = watch.deadline() && Clock::now() >= *watch.deadline();
        if (!kill_at && (stop_requested() || Clock::now() >= deadline || interrupt)) {
            reason = stop_requested() ? DoorEnd::stopped
                     : interrupt      ? DoorEnd::interrupted
                                      : DoorEnd::time_up;
            door.signal(SIGTERM);
            kill_at = Clock::now() + std::chrono::seconds(3);
        } else if (kill_at && Clock::now() >= *kill_at) {
            door.signal(SIGKILL);
            kill_at = Clock::now() + std::chrono::seconds(3600);
        }
        pollfd p[3] = {{wake_fd(), POLLIN, 0}, {pidfd, POLLIN, 0}, {watch.fd(), POLLIN, 0}};
        Clock::time_point next = kill_at ? *kill_at : deadline;
        if (!kill_at && watch.deadline()) next = std::min(next, *watch.deadline());
        // Without a pidfd, SIGCHLD on the wake pipe still wakes the loop;
        // a second's rest covers a signal that came before the poll.
        ::poll(p, 3, std::min(ms_until(next), pidfd < 0 ? 1000 : INT_MAX));
        if (p[2].revents & POLLIN) watch.check();
    }
    door.signal(SIGKILL);
    if (pidfd >= 0) ::close(pidfd);
    return reason.value_or(DoorEnd::ended);
}

// True once the socket fd has been shut down (by the door on a hang-up) or
// the caller has gone.
bool socket_shut(int fd) {
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

// Writes the visit's drop file as the options say, the caller's socket on
// DOOR32.SYS line 2 when it is handed over, and returns the door's
// command-line options for it.
std::vector<std::string> write_drop(const Bbs& bbs, const Options& o, const Visit& v, int socket) {
    DropStyle style;
    style.format = o.drop;
    style.lf_lines = o.lf_drop;
    style.lower_case = o.lower_case_drop;
    style.time_in_seconds = o.time_in_seconds;
    style.socket = socket;
    const fs::path drop = bbs.write_drop_file(v, style);
    std::vector<std::string> args;
    if (o.drop != DropFormat::xtrn) args = {"--drop", drop.string()};
    if (o.time_in_seconds) args.push_back("--time-in-seconds");
    return args;
}

// Sends what the link has queued, for at most seconds, before the door
// takes the socket over.
void drain_link(TelnetLink& link, int seconds) {
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    while (link.pending() && !link.gone() && Clock::now() < until) {
        link.flush();
        pollfd p{link.fd(), POLLOUT, 0};
        if (link.pending()) ::poll(&p, 1, ms_until(until));
    }
}

// True when c may be added to a name typed so far: printable, no '"' (it
// would make host.log ambiguous), at most 25 characters, no leading blank.
bool name_takes(const std::string& name, char c) {
    return c >= 32 && c < 127 && c != '"' && name.size() < 25 && !(c == ' ' && name.empty());
}

// True when the login would have taken name as typed, with no trailing blank.
bool name_allowed(const std::string& name) {
    std::string typed;
    for (char c : name) {
        if (!name_takes(typed, c)) return false;
        typed += c;
    }
    return !typed.empty() && typed.back() != ' ';
}

// The login: "Your name: " with lg-host's own echo and backspace. Nothing
// when the caller left or took too long. What the caller typed after the
// name's Enter stays in the link for the door (in the socket, when the link
// stops at Enter).
std::optional<std::string> login(TelnetLink& link, Clock::time_point until, bool& timed_out) {
    std::string name;
    link.send("Your name: ");
    while (true) {
        link.flush();
        link.wait(until, wake_fd());
        drain_wake();
        if (link.gone() || stop_requested()) return std::nullopt;
        if (Clock::now() >= until) {
            timed_out = true;
            link.send("\r\nTime is up.\r\n");
            return std::nullopt;
        }
        const std::string input = link.take_input();
        for (size_t i = 0; i < input.size(); ++i) {
            const char c = input[i];
            if (c == '\r') {
                while (!name.empty() && name.back() == ' ') name.pop_back();
                link.send("\r\n");
                if (!name.empty()) {
                    link.unread(std::string_view(input).substr(i + 1));
                    return name;
                }
                link.send("Your name: ");
            } else if ((c == '\b' || c == 0x7f) && !name.empty()) {
                name.pop_back();
                link.send("\b \b");
            } else if (name_takes(name, c)) {
                name += c;
                link.send(std::string_view(&c, 1));
            }
        }
    }
}

// The caller's character set: as --charset says, else as the terminal type
// the caller's telnet reports (lg-host waits up to 2 s for it), else the
// caller's answer to a one-key question. Nothing when the caller left, or
// the login's time ran out (timed_out).
std::optional<Charset> choose_charset(TelnetLink& link, CharsetChoice choice,
                                      Clock::time_point until, bool& timed_out) {
    if (choice == CharsetChoice::cp437) return Charset::cp437;
    if (choice == CharsetChoice::utf8) return Charset::utf8;
    const auto answer_by = std::min(until, Clock::now() + std::chrono::seconds(2));
    while (!link.gone() && !stop_requested() && !link.terminal_type() &&
           !link.terminal_type_refused() && Clock::now() < answer_by) {
        link.flush();
        link.wait(answer_by, wake_fd(), true);
        drain_wake();
    }
    if (link.gone() || stop_requested()) return std::nullopt;
    if (link.terminal_type())
        if (auto c = charset_for_terminal(*link.terminal_type())) return c;

    // Both forms of one double line: the caller picks the one that shows.
    link.send(
        "Which of these lines shows as a row of double lines?\r\n"
        "  1  \xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\r\n"
        "  2  \u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\r\n"
        "Press 1 or 2: ");
    while (true) {
        link.flush();
        link.wait(until, wake_fd());
        drain_wake();
        if (link.gone() || stop_requested()) return std::nullopt;
        if (Clock::now() >= until) {
            timed_out = true;
            link.send("\r\nTime is up.\r\n");
            return std::nullopt;
        }
        const std::string input = link.take_input();
        for (size_t i = 0; i < input.size(); ++i)
            if (input[i] == '1' || input[i] == '2') {
                link.send(std::string_view(&input[i], 1));
                link.send("\r\n\r\n");
                // What follows the key is the start of the name.
                link.unread(std::string_view(input).substr(i + 1));
                return input[i] == '1' ? Charset::cp437 : Charset::utf8;
            }
    }
}

// lg-host's own small board, where a caller the door let through lands.
void board(TelnetLink& link, Bbs& bbs, const Visit& v) {
    std::string text = "\r\n\x1b[0mWelcome to the Lintelgard host board, " + v.user.name + ".\r\n";
    text += "Who is online:\r\n";
    // users.txt read once, not once for every caller online: with hundreds
    // of nodes in use that was most of the host's work.
    std::map<int, std::string> names;
    for (const auto& u : bbs.users()) names.emplace(u.number, u.name);
    for (int k = 1; k <= bbs.nodes(); ++k) {
        auto r = bbs.node(k);
        if (r.state != kNodeInUse) continue;
        const auto known = names.find(r.user_number);
        std::string who = !r.user_number         ? "(logging in)"
                          : known != names.end() ? known->second
                                                 : "";
        text += "  node " + std::to_string(k) + ": " + who + "\r\n";
    }
    text += "Goodbye, " + v.user.name + ". Call again soon.\r\n";
    link.send(text);
}

// Tells the caller and host.log how lg-host ended the program on the
// caller's line (the door or the board), for every end but its own.
void log_end(TelnetLink& link, const Bbs& bbs, const Visit& v, DoorEnd end) {
    switch (end) {
        case DoorEnd::dropped:
            bbs.log_call(v.node, v.user.name, "dropped");
            break;
        case DoorEnd::stalled:
            bbs.log_call(v.node, v.user.name, "output stalled");
            break;
        case DoorEnd::time_up:
            link.send("\r\nYour time is up.\r\n");
            bbs.log_call(v.node, v.user.name, "time up");
            break;
        case DoorEnd::stopped:
            link.send("\r\nlg-host is shutting down.\r\n");
            bbs.log_call(v.node, v.user.name, "ended by lg-host");
            break;
        case DoorEnd::interrupted:
            bbs.log_call(v.node, v.user.name, "interrupted by the sysop");
            break;
        case DoorEnd::ended:
            break;
    }
}

// Starts the sysop's board, /bin/sh -c o.board, with the pseudo-terminal
// slave as its controlling terminal in a session (and process group) of its
// own, and the caller's name, node, address and kind of connection in its
// environment.
Door start_board(const Options& o, const Visit& v, const Caller& c, int slave,
                 const std::string& term) {
    const std::string node = std::to_string(v.node);
    const pid_t host = ::getpid();
    Door d;
    d.own_group = true;
    d.pid = ::fork();
    if (d.pid == 0) {
        // The board dies with this caller's process, as with a lost carrier.
        if (::prctl(PR_SET_PDEATHSIG, SIGHUP) != 0 || ::getppid() != host) _exit(126);
        ::setsid();
        ::ioctl(slave, TIOCSCTTY, 0);
        for (int k = 0; k < 3; ++k) ::dup2(slave, k);
        for (int sig : {SIGPIPE, SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGWINCH})
            std::signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        ::setenv("LG_CALLER_NAME", v.user.name.c_str(), 1);
        ::setenv("LG_NODE", node.c_str(), 1);
        ::setenv("LG_CONNECTION", transport_name(c.kind), 1);
        if (c.address.empty() || c.address == "-")
            ::unsetenv("LG_CALLER_ADDRESS");
        else
            ::setenv("LG_CALLER_ADDRESS", c.address.c_str(), 1);
        ::setenv("TERM", term.c_str(), 1);
        ::execl("/bin/sh", "sh", "-c", o.board.c_str(), static_cast<char*>(nullptr));
        std::perror("/bin/sh");
        _exit(127);
    }
    return d;
}

// The sysop's board for a caller the door let through, in place of
// lg-host's own: o.board on a pseudo-terminal in the caller's window
// (80 x 24 when the caller's window is not known), carried to and from the
// caller as the door is, until it ends, the caller goes, or the caller's
// time (until) runs out. The sysop's interrupt ends it at once. host.log
// says how it ended.
void run_board(TelnetLink& link, const Bbs& bbs, const Options& o, const Visit& v, const Caller& c,
               Charset charset, Clock::time_point until) {
    winsize w{};
    w.ws_col = uint16_t(link.window() ? link.window()->columns : c.columns ? c.columns : 80);
    w.ws_row = uint16_t(link.window() ? link.window()->rows : c.rows ? c.rows : 24);
    link.take_window_change();
    int master = -1, slave = -1;
    Door board;
    DoorEnd end = DoorEnd::ended;
    // The terminal is a plain one, line editing and echo included: the
    // board's own programs set the modes they want.
    if (::openpty(&master, &slave, nullptr, nullptr, &w) == 0) {
        ::fcntl(master, F_SETFD, FD_CLOEXEC);
        ::fcntl(slave, F_SETFD, FD_CLOEXEC);
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        link.flush();
        InterruptWatch watch(bbs, v.node, 0);
        board =
            start_board(o, v, c, slave,
                        link.terminal_type().value_or(c.terminal.empty() ? "ansi" : c.terminal));
        ::close(slave);
        if (board.pid > 0)
            end = pump(link, board, master, o, watch, charset,
                       {until, std::chrono::seconds(3), true, true});
        if (watch.requested() && end == DoorEnd::ended) end = DoorEnd::interrupted;
        ::close(master);
    }
    if (end != DoorEnd::ended) {
        log_end(link, bbs, v, end);
    } else if (board.failed() && !(board.status && WIFSIGNALED(*board.status))) {
        // Not started, or /bin/sh found no such command (126, 127).
        link.send("\r\nThe board could not be run; goodbye.\r\n");
        std::cerr << "lg-host: node " << v.node << ": the board (--board) could not be run\n";
        bbs.log_call(v.node, v.user.name, "board failed");
    } else {
        bbs.log_call(v.node, v.user.name, "board ended");
    }
}

}  // namespace

void install_signals() {
    std::signal(SIGPIPE, SIG_IGN);
    renew_wake_pipe();
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
}

void renew_wake_pipe() {
    if (g_wake[0] >= 0) ::close(g_wake[0]);
    if (g_wake[1] >= 0) ::close(g_wake[1]);
    if (::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;
}

int wake_fd() {
    return g_wake[0];
}

void drain_wake() {
    char buf[64];
    while (g_wake[0] >= 0 && ::read(g_wake[0], buf, sizeof buf) > 0) {
    }
}

bool stop_requested() {
    return g_stop != 0;
}

std::string peer_address(int fd) {
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return "-";
    char text[INET6_ADDRSTRLEN] = "-";
    if (sa.ss_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&sa)->sin_addr, text, sizeof text);
    else if (sa.ss_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&sa)->sin6_addr, text, sizeof text);
    std::string s = text;
    if (s.rfind("::ffff:", 0) == 0 && s.find('.') != std::string::npos) s = s.substr(7);
    return s;
}

void run_caller(Bbs& bbs, const Options& o, int node, int fd, const Caller& c) {
    // Programs the door leaves behind become ours to reap.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    Visit v;
    v.node = node;
    v.time_left = o.time_left;
    const std::string address = c.address;
    const char* kind = transport_name(c.kind);
    bbs.set_caller(address, 0, kind);
    bbs.node_in_use(node, 0);
    TelnetLink link(fd);
    // What the caller types after the name is the door's, in the socket.
    if (o.handover == Handover::socket) link.stop_at_enter();
    link.negotiate();
    if (!c.charset && o.charset == CharsetChoice::automatic) link.ask_terminal_type();
    // The sysop's board is given the caller's window.
    if (!o.board.empty() && c.columns == 0) link.ask_window_size();
    link.send("\r\nLintelgard host, node " + std::to_string(node) + "\r\n\r\n");
    bool timed_out = false;
    const auto until = Clock::now() + std::chrono::seconds(120);
    const auto charset = c.charset ? c.charset : choose_charset(link, o.charset, until, timed_out);
    // A name the connection gave (the SSH user) is taken when the login
    // would take it too; otherwise the caller is asked.
    std::optional<std::string> name;
    if (charset && !c.name.empty() && name_allowed(c.name)) {
        name = c.name;
        link.send("Your name: " + c.name + "\r\n");
    } else if (charset) {
        name = login(link, until, timed_out);
    }
    if (!name) {
        bbs.log_call(node, "",
                     timed_out          ? "login timed out"
                     : stop_requested() ? "ended by lg-host"
                                        : "dropped at login");
        link.close();
        bbs.node_free(node);
        return;
    }
    std::string refusal;
    const auto user = bbs.user_for(*name, o.new_level, refusal);
    if (!user) {
        // A number the door would reject is never handed to it.
        link.send(refusal + "\r\n");
        bbs.log_call(node, *name, "no user number");
        link.close();
        bbs.node_free(node);
        return;
    }
    v.user = *user;
    bbs.set_caller(address, v.user.number, kind);
    bbs.node_in_use(node, v.user.number);
    const std::vector<std::string> args =
        write_drop(bbs, o, v, o.handover == Handover::socket ? fd : 0);
    v.token = verdict::new_token();

    Door door;
    DoorEnd end = DoorEnd::ended;
    bool socket_back = true;                 // lg-host still has a connection to the caller
    const auto door_started = Clock::now();  // the caller's time runs from here
    const PumpRules door_rules{door_started + std::chrono::seconds(o.time_left + o.grace),
                               std::chrono::seconds(o.grace)};
    // An old verdict must not speak for this visit; one that cannot be
    // removed keeps the door from starting.
    if (!bbs.clear_verdict(node)) {
    } else if (o.handover == Handover::socket) {
        // The door has the socket to itself, blocking as a host hands it
        // over, until it ends.
        drain_link(link, 5);
        InterruptWatch watch(bbs, node, o.interrupt_grace);
        const int flags = ::fcntl(fd, F_GETFL);
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        door = start_door(bbs, o, v, -1, address, false, args, fd);
        if (door.pid > 0) end = await_door(door, o, watch);
        if (watch.requested() && end == DoorEnd::ended) end = DoorEnd::interrupted;
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        socket_back = !socket_shut(fd);
    } else if (o.handover == Handover::pty) {
        int master = -1, slave = -1;
        if (::openpty(&master, &slave, nullptr, nullptr, nullptr) == 0) {
            ::fcntl(master, F_SETFD, FD_CLOEXEC);
            ::fcntl(slave, F_SETFD, FD_CLOEXEC);
            ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
            termios raw{};
            if (::tcgetattr(slave, &raw) == 0) {
                ::cfmakeraw(&raw);
                ::tcsetattr(slave, TCSANOW, &raw);
            }
            link.flush();
            InterruptWatch watch(bbs, node, o.interrupt_grace);
            door = start_door(bbs, o, v, slave, address, true, args);
            ::close(slave);
            if (door.pid > 0) end = pump(link, door, master, o, watch, *charset, door_rules);
            if (watch.requested() && end == DoorEnd::ended) end = DoorEnd::interrupted;
            ::close(master);
        }
    } else if (int sv[2]; ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) == 0) {
        link.flush();
        InterruptWatch watch(bbs, node, o.interrupt_grace);
        door = start_door(bbs, o, v, sv[1], address, false, args);
        ::close(sv[1]);
        ::fcntl(sv[0], F_SETFL, ::fcntl(sv[0], F_GETFL) | O_NONBLOCK);
        if (door.pid > 0) end = pump(link, door, sv[0], o, watch, *charset, door_rules);
        // A visit the sysop interrupted is hung up, whatever the door said.
        if (watch.requested() && end == DoorEnd::ended) end = DoorEnd::interrupted;
        ::close(sv[0]);
    }
    int status = 0;
    for (pid_t p; (p = ::waitpid(-1, &status, WNOHANG)) > 0;)
        if (p == door.pid && !door.status) door.status = status;

    if (end != DoorEnd::ended) {
        log_end(link, bbs, v, end);
    } else if (door.failed()) {
        link.send("\r\nThe door could not be run; goodbye.\r\n");
        bbs.log_call(node, v.user.name, "door failed");
    } else if (const auto fault = bbs.door_fault(node)) {
        // The door told the caller itself; the sysop hears it here.
        std::cerr << "lg-host: node " << node << ": the door ended on a configuration "
                  << "fault: " << *fault << "\n";
        bbs.log_call(node, v.user.name, "door failed");
    } else if (!bbs.verdict_keeps(node, v.token)) {
        bbs.log_call(node, v.user.name, "hung up");
    } else if (!socket_back) {
        // Let through, but the line went down under the door.
        bbs.log_call(node, v.user.name, "dropped");
    } else if (o.board.empty()) {
        bbs.let_through(v.user.number);
        board(link, bbs, v);
        bbs.log_call(node, v.user.name, "let through");
    } else {
        // Only a let-through reaches the sysop's board, and the board runs
        // on no more than what is left of the caller's time.
        bbs.let_through(v.user.number);
        bbs.log_call(node, v.user.name, "let through");
        run_board(link, bbs, o, v, c, *charset, door_started + std::chrono::seconds(o.time_left));
    }
    link.close();
    bbs.node_free(node);
}

void refuse_busy(Bbs& bbs, int fd, const Caller& c) {
    bbs.set_caller(c.address, 0, transport_name(c.kind));
    TelnetLink link(fd);
    link.send("\r\nAll " + std::to_string(bbs.nodes()) +
              " nodes are busy. Please call again later.\r\n");
    bbs.log_call(0, "", "busy");
    link.close();
}

namespace {

// The sysop's name line from standard input, read a byte at a time so that
// nothing meant for the door is taken, watching the wake pipe so that
// SIGTERM is heard. Nothing once lg-host is told to stop.
std::optional<std::string> read_local_line() {
    std::string line;
    while (!stop_requested()) {
        pollfd p[2] = {{0, POLLIN, 0}, {wake_fd(), POLLIN, 0}};
        int r = ::poll(p, 2, -1);
        drain_wake();
        if (r <= 0 || !(p[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char c;
        ssize_t n = ::read(0, &c, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0 || c == '\n') return line;
        line += c;
    }
    return std::nullopt;
}

}  // namespace

namespace {

// The door's own pseudo-terminal for a local visit in UTF-8: it starts with
// the sysop's terminal modes and size, and the sysop's terminal is raw while
// lg-host translates between the two. The old modes come back when it goes.
class LocalPty {
  public:
    LocalPty() {
        termios* modes = nullptr;
        winsize* size = nullptr;
        if (::tcgetattr(0, &saved_) == 0) tty_ = true, modes = &saved_;
        if (::ioctl(0, TIOCGWINSZ, &size_) == 0) size = &size_;
        if (::openpty(&master_, &slave_, nullptr, modes, size) != 0) {
            master_ = slave_ = -1;
            return;
        }
        ::fcntl(master_, F_SETFD, FD_CLOEXEC);
        ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        if (tty_) {
            termios raw = saved_;
            ::cfmakeraw(&raw);
            ::tcsetattr(0, TCSADRAIN, &raw);
        }
    }
    ~LocalPty() {
        close_slave();
        if (master_ >= 0) ::close(master_);
        if (tty_) ::tcsetattr(0, TCSADRAIN, &saved_);
    }
    LocalPty(const LocalPty&) = delete;
    LocalPty& operator=(const LocalPty&) = delete;
    bool ok() const { return master_ >= 0; }
    int master() const { return master_; }
    int slave() const { return slave_; }
    // Once the door has its copy, lg-host lets go of the door's side, so
    // that the door's end shows on the master.
    void close_slave() {
        if (slave_ >= 0) ::close(slave_);
        slave_ = -1;
    }
    // Gives the door the sysop's terminal size again.
    void resize() const {
        winsize w{};
        if (::ioctl(0, TIOCGWINSZ, &w) == 0) ::ioctl(master_, TIOCSWINSZ, &w);
    }

  private:
    int master_ = -1, slave_ = -1;
    bool tty_ = false;
    termios saved_{};
    winsize size_{};
};

// Writes all of bytes to fd, waiting while it is full.
void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(size_t(n));
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 1000);
        } else {
            return;
        }
    }
}

}  // namespace

int run_local(Bbs& bbs, const Options& o) {
    Visit v;
    v.local = true;
    bbs.set_caller("local", 0, "local");
    v.time_left = o.time_left;
    v.node = bbs.first_free_node();
    if (v.node == 0) {
        std::cerr << "lg-host: all " << bbs.nodes() << " nodes are in use\n";
        return 1;
    }
    bbs.node_in_use(v.node, 0);
    std::cout << "Lintelgard host, local visit on node " << v.node << "\nYour name: " << std::flush;
    auto line = read_local_line();
    if (!line) {
        bbs.log_call(v.node, "", "ended by lg-host (local)");
        bbs.node_free(v.node);
        std::cout << "\nlg-host: stopped.\n";
        return 0;
    }
    // The same name rules as the login over the network.
    std::string name;
    for (char c : *line)
        if (name_takes(name, c)) name += c;
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (name.empty()) name = bbs.name_of(1).empty() ? "Sysop" : bbs.name_of(1);
    std::string refusal;
    const auto user = bbs.user_for(name, o.new_level, refusal);
    if (!user) {
        bbs.log_call(v.node, name, "no user number (local)");
        bbs.node_free(v.node);
        std::cerr << "lg-host: " << refusal << "\n";
        return 1;
    }
    v.user = *user;
    bbs.set_caller("local", v.user.number, "local");
    bbs.node_in_use(v.node, v.user.number);
    const std::vector<std::string> args = write_drop(bbs, o, v, 0);
    v.token = verdict::new_token();

    // Ctrl-C belongs to the door (its local break) while it runs.
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGQUIT, SIG_IGN);
    // A UTF-8 terminal gets the door on a pseudo-terminal of its own, with
    // lg-host translating; a CP437 one has the door on it directly.
    const bool utf8 =
        o.charset == CharsetChoice::utf8 || (o.charset == CharsetChoice::automatic && ::isatty(0) &&
                                             charset_for_locale() == Charset::utf8);
    std::optional<LocalPty> pty;
    if (utf8) {
        pty.emplace();
        if (!pty->ok()) pty.reset();
        struct sigaction sa {};
        sa.sa_handler = on_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(SIGWINCH, &sa, nullptr);
    }
    Door door;
    if (bbs.clear_verdict(v.node) && (!utf8 || pty))
        door = start_door(bbs, o, v, pty ? pty->slave() : -1, "", pty.has_value(), args);
    if (pty) pty->close_slave();
    auto deadline = Clock::now() + std::chrono::seconds(o.time_left + o.grace);
    std::optional<Clock::time_point> kill_at;
    std::optional<std::string> ended;  // why lg-host ended the door
    const int pidfd = open_pidfd(door.pid);
    InterruptWatch watch(bbs, v.node, o.interrupt_grace);
    Utf8ToCp437 typed;
    std::string to_door;
    bool keys_open = pty.has_value(), screen_open = pty.has_value(), exited = false;
    std::optional<Clock::time_point> drain_until;
    std::vector<char> buf(64 * 1024);
    while (door.pid > 0) {
        int status = 0;
        pid_t p = exited ? 0 : ::waitpid(door.pid, &status, WNOHANG);
        if (p == door.pid) door.status = status;
        if (p == door.pid || (p < 0 && errno == ECHILD)) exited = true;
        // What the door wrote last still reaches the screen.
        if (exited && !drain_until) drain_until = Clock::now() + std::chrono::seconds(1);
        if (exited && (!screen_open || Clock::now() >= *drain_until)) break;
        if (exited) {
        } else if (!kill_at && (stop_requested() || Clock::now() >= deadline)) {
            ended = stop_requested() ? "ended by lg-host" : "time up";
            door.signal(SIGTERM);
            kill_at = Clock::now() + std::chrono::seconds(3);
        } else if (!kill_at && watch.deadline() && Clock::now() >= *watch.deadline()) {
            ended = "interrupted by the sysop";
            door.signal(SIGTERM);
            kill_at = Clock::now() + std::chrono::seconds(3);
        } else if (kill_at && Clock::now() >= *kill_at) {
            door.signal(SIGKILL);
            kill_at = Clock::now() + std::chrono::seconds(3600);
        }
        pollfd pw[5] = {{wake_fd(), POLLIN, 0},
                        {exited ? -1 : pidfd, POLLIN, 0},
                        {keys_open && to_door.size() < 65536 ? 0 : -1, POLLIN, 0},
                        {screen_open ? pty->master() : -1, POLLIN, 0},
                        {watch.fd(), POLLIN, 0}};
        if (!to_door.empty()) pw[3].events |= POLLOUT;
        Clock::time_point next = kill_at ? *kill_at : deadline;
        if (!kill_at && watch.deadline()) next = std::min(next, *watch.deadline());
        if (drain_until) next = std::min(next, *drain_until);
        ::poll(pw, 5, ms_until(next));
        drain_wake();
        if (pw[4].revents & POLLIN) watch.check();
        if (pty && g_resized) {
            g_resized = 0;
            pty->resize();
        }
        if (pw[2].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t n = ::read(0, buf.data(), buf.size());
            if (n > 0)
                to_door += typed.feed(std::string_view(buf.data(), size_t(n)));
            else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                keys_open = false;
        }
        if (pw[3].revents & POLLOUT) {
            ssize_t n = ::write(pty->master(), to_door.data(), to_door.size());
            if (n > 0) to_door.erase(0, size_t(n));
        }
        if (pw[3].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t n = ::read(pty->master(), buf.data(), buf.size());
            if (n > 0)
                write_all(1, cp437_to_utf8(std::string_view(buf.data(), size_t(n))));
            else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                screen_open = false;  // EIO: the door's side is closed
        }
    }
    if (pidfd >= 0) ::close(pidfd);
    pty.reset();  // the sysop's terminal as it was
    if (!ended && watch.requested()) ended = "interrupted by the sysop";
    const auto fault = ended || door.failed() ? std::nullopt : bbs.door_fault(v.node);
    std::string how = ended                                 ? *ended
                      : door.failed() || fault              ? "door failed"
                      : !bbs.verdict_keeps(v.node, v.token) ? "hung up"
                                                            : "let through";
    if (how == "let through") bbs.let_through(v.user.number);
    bbs.log_call(v.node, v.user.name, how + " (local)");
    bbs.node_free(v.node);
    if (how == "let through")
        std::cout << "\nlg-host: the door let the caller through.\n";
    else if (how == "hung up")
        std::cout << "\nlg-host: the door hung up.\n";
    else if (fault)
        std::cout << "\nlg-host: the door ended on a configuration fault: " << *fault << "\n";
    else if (how == "door failed")
        std::cout << "\nlg-host: the door could not be run.\n";
    else
        std::cout << "\nlg-host: the door was ended (" << how << ").\n";
    return how == "door failed" ? 1 : 0;
}

}  // namespace lg::lghost
