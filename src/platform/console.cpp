#include "platform/console.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/clock.h"
#include "platform/sysop_link.h"

namespace lg::platform {
namespace {

std::atomic<bool> g_sighup{false};

// The terminal as found at start, kept for restoring from any way out.
struct SavedTerminal {
    int fd = -1;
    termios attrs{};
    std::atomic<bool> active{false};
};
SavedTerminal g_saved;

extern "C" void on_sighup(int) {
    g_sighup.store(true);
}

// SIGTERM (a host ending a door past its time) is only noted here, as a
// SIGHUP is: the waits for the caller's keys turn it into a lost carrier, so
// the visit ends through the one exit path, with the hang-up verdict and the
// node's settings copy deleted. A door busy elsewhere (an external program)
// ends at its next wait, or by the host's SIGKILL.
extern "C" void on_sigterm(int) {
    g_sighup.store(true);
}

// Output gathered before it is written; a larger block goes out at once.
constexpr size_t kGather = 4096;

// Writes the two pieces to fd in order, in as few calls as the kernel takes
// them. Errors are ignored (a caller who hung up is no fault); false when the
// reader is gone, so that nothing more is written.
bool write_all(int fd, const char* a, size_t na, const char* b, size_t nb) {
    iovec iov[2] = {{const_cast<char*>(a), na}, {const_cast<char*>(b), nb}};
    iovec* v = iov;
    int count = 2;
    while (count > 0 && v->iov_len == 0) ++v, --count;
    while (count > 0) {
        const ssize_t w = ::writev(fd, v, count);
        if (w < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                pollfd pfd{fd, POLLOUT, 0};
                if (poll(&pfd, 1, 1000) > 0 && !(pfd.revents & (POLLERR | POLLHUP))) continue;
            }
            return !(errno == EPIPE || errno == ECONNRESET || errno == EIO);
        }
        size_t done = size_t(w);
        while (count > 0 && done >= v->iov_len) done -= v->iov_len, ++v, --count;
        if (count > 0) {
            v->iov_base = static_cast<char*>(v->iov_base) + done;
            v->iov_len -= done;
        }
    }
    return true;
}

FdConsole g_std_console(0, 1);
Console* g_console = nullptr;

}  // namespace

Console& console() {
    return g_console ? *g_console : g_std_console;
}

void set_console(Console* c) {
    g_console = c;
}

void restore_terminal_now() {
    if (g_saved.active.exchange(false)) tcsetattr(g_saved.fd, TCSANOW, &g_saved.attrs);
}

void install_connection_signals() {
    signal(SIGPIPE, SIG_IGN);
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_sighup;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGHUP, &sa, nullptr);
    sa.sa_handler = on_sigterm;
    sigaction(SIGTERM, &sa, nullptr);
}

FdConsole::FdConsole(int in_fd, int out_fd) : in_fd_(in_fd), out_fd_(out_fd) {}

FdConsole::~FdConsole() {
    flush();
    restore_terminal();
}

void FdConsole::set_raw() {
    if (raw_) return;
    raw_ = true;  // decided once, on first use of the input
    is_tty_ = isatty(in_fd_);
    if (!is_tty_) return;
    termios t;
    if (tcgetattr(in_fd_, &t) != 0) return;
    if (!g_saved.active.load()) {
        g_saved.fd = in_fd_;
        g_saved.attrs = t;
        g_saved.active.store(true);
    }
    t.c_lflag &= ~(ICANON | ECHO | IEXTEN);
    t.c_iflag &= ~(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(in_fd_, TCSANOW, &t);
    apply_break_keys();
}

void FdConsole::apply_break_keys() {
    termios t;
    if (!is_tty_ || tcgetattr(in_fd_, &t) != 0) return;
    // Ctrl-C, Ctrl-\ and Ctrl-Z make signals only at the node's own
    // keyboard; a remote caller's are bytes the door reads.
    if (local_caller_)
        t.c_lflag |= ISIG;
    else
        t.c_lflag &= ~ISIG;
    tcsetattr(in_fd_, TCSANOW, &t);
}

void FdConsole::set_local_caller(bool local) {
    local_caller_ = local;
    // The terminal is set now, before a key can come, so that a remote
    // caller's early Ctrl-C is never a signal.
    if (raw_)
        apply_break_keys();
    else
        set_raw();
}

void FdConsole::restore_terminal() {
    if (is_tty_ && g_saved.fd == in_fd_) restore_terminal_now();
}

void FdConsole::write(const char* data, size_t n) {
    if (telnet_ && std::memchr(data, 0xFF, n)) {
        // IAC is doubled on a telnet socket, or the caller would read a command.
        std::string doubled;
        for (size_t i = 0; i < n; ++i) {
            doubled += data[i];
            if (data[i] == '\xff') doubled += '\xff';
        }
        telnet_ = false;
        write(doubled.data(), doubled.size());
        telnet_ = true;
        return;
    }
    if (out_.size() + n < kGather) {
        out_.append(data, n);
        return;
    }
    // A large block is not copied: what was gathered and the block go out
    // together.
    flush_sysop_link();
    if (!output_gone_ && !write_all(out_fd_, out_.data(), out_.size(), data, n))
        output_gone_ = true;
    out_.clear();
}

void FdConsole::flush() {
    flush_sysop_link();
    if (out_.empty()) return;
    if (!output_gone_ && !write_all(out_fd_, out_.data(), out_.size(), nullptr, 0))
        output_gone_ = true;
    out_.clear();
}

void FdConsole::poll_input(int timeout_ms) {
    set_raw();
    if (pending_ >= 0 || hung_up_) {
        // Nothing more to read from the caller: the sysop console still counts.
        poll_with_console(nullptr, 0, hung_up_ ? timeout_ms : 0);
        return;
    }
    if (g_sighup.load()) {
        hung_up_ = true;
        return;
    }
    pollfd pfd{in_fd_, POLLIN, 0};
    int rc = poll_with_console(&pfd, 1, timeout_ms);
    if (rc <= 0) {
        if (g_sighup.load()) hung_up_ = true;
        return;
    }
    if (pfd.revents & POLLIN) {
        unsigned char c;
        ssize_t r = ::read(in_fd_, &c, 1);
        if (r == 1) {
            pending_ = telnet_ ? telnet_key(c) : c;
            return;
        }
        if (r == 0 || (r < 0 && errno != EINTR && errno != EAGAIN)) hung_up_ = true;
        return;
    }
    if (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) hung_up_ = true;
}

bool FdConsole::key_waiting() {
    poll_input(0);
    return sysop_key_waiting() || pending_ >= 0;
}

int FdConsole::read_key() {
    poll_input(0);
    if (sysop_key_waiting()) return sysop_read_key();  // the local keyboard first
    int c = pending_;
    pending_ = -1;
    return c;
}

bool FdConsole::wait_key(int64_t deadline_ms) {
    flush();
    while (true) {
        poll_input(0);
        if (pending_ >= 0 || sysop_key_waiting()) return true;
        // Whenever and wherever the hang-up was first seen (in this wait, in
        // the flush, by an earlier test), the next wait ends on it at once,
        // so that its loop checks the carrier. No input can come from the
        // caller after that: later waits sleep out their time (only the
        // sysop console can end them).
        if ((hung_up_ || output_gone_) && !hang_up_told_) {
            hang_up_told_ = true;
            return false;
        }
        const int64_t left = deadline_ms - clock().now_ms();
        if (left <= 0) return false;
        poll_input(int(left > 60000 ? 60000 : left));
        if (pending_ >= 0 || sysop_key_waiting()) return true;
    }
}

bool FdConsole::local_key_waiting() {
    poll_with_console(nullptr, 0, 0);
    return sysop_key_waiting();
}

int FdConsole::read_local_key() {
    poll_with_console(nullptr, 0, 0);
    return sysop_read_key();
}

bool FdConsole::hung_up() {
    poll_input(0);
    return hung_up_ || output_gone_;
}

bool Console::wait_hang_up(int fd, int timeout_ms) {
    pollfd pfd{fd, POLLIN, 0};
    poll_with_console(&pfd, 1, timeout_ms);
    return false;
}

bool FdConsole::wait_hang_up(int fd, int timeout_ms) {
    if (g_sighup.load()) hung_up_ = true;
    if (hung_up_ || output_gone_) return true;
    // POLLRDHUP: the far end of a socket has gone; POLLHUP: of a pipe or
    // terminal. Neither asks for input, which stays for the program.
    pollfd pfd[2] = {{input_closed_ ? -1 : in_fd_, POLLRDHUP, 0}, {fd, POLLIN, 0}};
    const int rc = poll_with_console(pfd, 2, timeout_ms);
    if (g_sighup.load()) hung_up_ = true;
    if (rc > 0 && (pfd[0].revents & (POLLRDHUP | POLLHUP | POLLERR))) hung_up_ = true;
    if (rc > 0 && (pfd[0].revents & POLLNVAL)) input_closed_ = true;
    return hung_up_;
}

bool FdConsole::adopt_socket(int fd) {
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
    // A host that gave the door a terminal serves the caller on it, whatever
    // socket it names beside it.
    if (isatty(in_fd_)) return false;
    // The host's own line goes back as it was found; the socket becomes the
    // door's standard input and output, which the sysop's programs inherit.
    flush();
    restore_terminal();
    if ((fd != in_fd_ && dup2(fd, in_fd_) < 0) || (fd != out_fd_ && dup2(fd, out_fd_) < 0))
        return false;
    if (fd != in_fd_ && fd != out_fd_) ::close(fd);
    raw_ = is_tty_ = false;
    telnet_ = true;
    telnet_state_ = Telnet::data;
    return true;
}

void FdConsole::end_connection() {
    if (!telnet_) return;
    flush();
    ::shutdown(out_fd_, SHUT_RDWR);
    output_gone_ = true;
}

int FdConsole::telnet_key(unsigned char c) {
    constexpr unsigned char kIac = 255, kSb = 250, kSe = 240, kWill = 251, kDont = 254;
    switch (telnet_state_) {
        case Telnet::cr:
            telnet_state_ = Telnet::data;
            // CR NUL and CR LF are one Enter, sent as the CR.
            if (c == 0 || c == '\n') return -1;
            return telnet_key(c);
        case Telnet::iac:
            telnet_state_ = c == kSb                   ? Telnet::sub
                            : c >= kWill && c <= kDont ? Telnet::option
                                                       : Telnet::data;
            return c == kIac ? kIac : -1;  // IAC IAC is the byte 255 itself
        case Telnet::option:
            telnet_state_ = Telnet::data;
            return -1;
        case Telnet::sub:
            if (c == kIac) telnet_state_ = Telnet::sub_iac;
            return -1;
        case Telnet::sub_iac:
            telnet_state_ = c == kSe ? Telnet::data : Telnet::sub;
            return -1;
        case Telnet::data:
            break;
    }
    if (c == kIac) {
        telnet_state_ = Telnet::iac;
        return -1;
    }
    if (c == '\r') telnet_state_ = Telnet::cr;
    return c == 0 ? -1 : c;
}

void FdConsole::release_for_child() {
    flush();
    restore_terminal();
}

void FdConsole::reclaim_after_child() {
    if (!is_tty_) return;
    raw_ = false;
    set_raw();
}

}  // namespace lg::platform
