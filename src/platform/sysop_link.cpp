#include "platform/sysop_link.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "platform/breaks.h"
#include "platform/local_screen.h"
#include "platform/paths.h"

namespace lg::platform {
namespace {

namespace wire = sysop_wire;

// Console data the door holds back while the socket is full; more is dropped.
constexpr size_t kSendLimit = 64 * 1024;
// The kernel's share of the same: the socket's send buffer.
constexpr int kSocketBuffer = 64 * 1024;
// Mirror bytes per frame, so that a drop loses little of the screen.
constexpr size_t kMirrorChunk = 4096;
// Keys the local keyboard buffer holds; a flood beyond it is dropped.
constexpr size_t kKeyLimit = 4096;
// What is kept of the screen for a console that attaches later: the bytes
// since the last clear, at most this many (the newest, from a line start).
constexpr size_t kScreenKeep = 32 * 1024;
// The notice file is started afresh beyond this size.
constexpr off_t kNoticeLimit = 64 * 1024;
// Reads per service, so that a console that floods keys cannot hold the door.
constexpr int kReadsPerService = 16;

int64_t monotonic_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The socket file as bound, for removing it from any way out (a signal
// handler included): only this process's own socket, never a newer door's.
struct BoundSocket {
    char path[PATH_MAX] = {};
    dev_t dev = 0;
    ino_t ino = 0;
    pid_t owner = 0;
    std::atomic<bool> bound{false};
};
BoundSocket g_bound;

class Link {
  public:
    bool start(const std::string& node_dir);
    void stop();
    bool attached() const { return conn_fd_ >= 0; }

    void send(uint8_t type, std::string_view payload);
    void send_mirror(const char* data, size_t n);
    void keep_screen(const char* data, size_t n);
    void forget_screen() { screen_.clear(); }
    void notice(std::string_view line);
    void set_status(const std::string& cells);
    void set_cursor(CursorShape s);
    void flush();

    bool key_waiting() const { return !keys_.empty(); }
    int read_key();

    int poll(pollfd* fds, int nfds, int timeout_ms);

  private:
    void accept_consoles();
    void refuse(int fd, std::string_view why);
    void attach(int fd);
    void detach();
    void read_console();
    void take_frames();
    void queue_state();
    bool wants_output() const { return !out_.empty() || resend_state_; }

    int listen_fd_ = -1;
    int conn_fd_ = -1;
    int dir_fd_ = -1;  // the node directory, when its path is too long to bind by name
    // Out of descriptors or memory: the listening socket rests until then, so
    // a connection that cannot be accepted does not wake every poll at once.
    int64_t accept_rest_until_ = 0;
    std::string path_;
    std::string out_;  // framed data not yet taken by the socket
    std::string in_;   // bytes from the console not yet parsed
    std::deque<unsigned char> keys_;
    std::string screen_;  // the caller's screen since the last clear
    std::string status_;
    bool status_known_ = false;
    CursorShape cursor_ = CursorShape::normal;
    bool cursor_known_ = false;
    bool resend_state_ = false;  // something was dropped: send the state again
    uint64_t arrivals_ = 0;      // keys and breaks received
};

Link g_link;

// The local screen while the link runs: the console sees what the node's
// own screen showed.
class ConsoleScreen final : public LocalScreen {
  public:
    void mirror(const char* data, size_t n) override {
        LocalScreen::mirror(data, n);
        g_link.keep_screen(data, n);
        g_link.send_mirror(data, n);
    }
    void clear() override {
        LocalScreen::clear();
        g_link.forget_screen();
        g_link.send(wire::clear, {});
    }
    void set_cursor(CursorShape s) override { g_link.set_cursor(s); }
    void tone(unsigned freq_hz) override {
        const unsigned f = std::min(freq_hz, 65535u);
        const char payload[2] = {char(f & 0xff), char(f >> 8)};
        g_link.send(wire::tone, std::string_view(payload, 2));
    }
    void status_line(const std::string& cells) override { g_link.set_status(cells); }
};
ConsoleScreen g_console_screen;
bool g_atexit_registered = false;

extern "C" void remove_at_exit() {
    remove_sysop_socket_now();
}

// Fills addr with name; false when it does not fit.
bool make_address(sockaddr_un& addr, const std::string& name) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (name.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, name.data(), name.size());
    return true;
}

bool Link::start(const std::string& node_dir) {
    path_ = sysop_socket_path(node_dir);
    // Kept absolute: the door changes directory, and the socket is removed
    // by this path at the end.
    if (path_.empty() || path_[0] != '/') path_ = current_directory() + "/" + path_;
    if (path_.size() >= sizeof g_bound.path) return false;
    std::string name = path_;
    sockaddr_un addr;
    if (!make_address(addr, name)) {
        // A long node path: bind through the directory's descriptor.
        const std::string dir = path_.substr(0, path_.rfind('/') + 1);
        dir_fd_ = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (dir_fd_ < 0) return false;
        name = "/proc/self/fd/" + std::to_string(dir_fd_) + "/" + wire::kSocketName;
        if (!make_address(addr, name)) return false;
    }
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) return false;
    // A socket left by a door that was killed is replaced.
    struct stat st;
    if (lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path_.c_str());
    const mode_t old_mask = ::umask(0177);
    const int rc = ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::umask(old_mask);
    // The umask made it 0600: only its owner may connect.
    if (rc != 0 || lstat(path_.c_str(), &st) != 0) {
        if (rc == 0) ::unlink(path_.c_str());
        return false;
    }
    std::memcpy(g_bound.path, path_.c_str(), path_.size() + 1);
    g_bound.dev = st.st_dev;
    g_bound.ino = st.st_ino;
    g_bound.owner = ::getpid();
    g_bound.bound.store(true);
    return ::listen(listen_fd_, 4) == 0;
}

void Link::stop() {
    detach();
    remove_sysop_socket_now();
    if (listen_fd_ >= 0) ::close(listen_fd_);
    if (dir_fd_ >= 0) ::close(dir_fd_);
    listen_fd_ = dir_fd_ = -1;
    keys_.clear();
    screen_.clear();
    status_.clear();
    status_known_ = cursor_known_ = resend_state_ = false;
    cursor_ = CursorShape::normal;
}

void Link::send(uint8_t type, std::string_view payload) {
    if (conn_fd_ < 0) return;
    const size_t need = wire::kHeader + payload.size();
    if (out_.size() + need > kSendLimit) flush();
    if (conn_fd_ < 0) return;
    if (out_.size() + need > kSendLimit) {
        resend_state_ = true;  // dropped: the console's screen is behind
        return;
    }
    wire::append_frame(out_, type, payload);
    if (out_.size() >= kMirrorChunk) flush();
}

void Link::send_mirror(const char* data, size_t n) {
    while (n > 0 && conn_fd_ >= 0) {
        const size_t part = std::min(n, kMirrorChunk);
        send(wire::mirror, std::string_view(data, part));
        data += part;
        n -= part;
    }
}

void Link::keep_screen(const char* data, size_t n) {
    size_t skipped = 0;  // bytes of the screen passed over, never kept
    if (n >= kScreenKeep) {
        // Only the end of a long write can stay.
        skipped = screen_.size() + n - kScreenKeep;
        screen_.clear();
        data += n - kScreenKeep;
        n = kScreenKeep;
    }
    const size_t before = screen_.size();
    screen_.append(data, n);
    // A clear sent to the caller starts the screen afresh (one split between
    // two writes included): the last one among the new bytes.
    size_t clear_at = std::string::npos;
    for (size_t j = (before >= 3 ? before - 3 : 0) + 3; j < screen_.size(); ++j) {
        const void* hit = std::memchr(screen_.data() + j, 'J', screen_.size() - j);
        if (!hit) break;
        j = size_t(static_cast<const char*>(hit) - screen_.data());
        if (screen_.compare(j - 3, 4, "\x1b[2J") == 0) clear_at = j - 3;
    }
    if (clear_at != std::string::npos) {
        screen_.erase(0, clear_at);
        skipped = 0;
    }
    if (screen_.size() + skipped > kScreenKeep) {
        const size_t cut = screen_.size() - kScreenKeep;  // 0 after a long write
        const size_t line = screen_.find('\n', cut);
        screen_.erase(0, line == std::string::npos ? cut : line + 1);
    }
}

void Link::notice(std::string_view line) {
    if (path_.empty() || listen_fd_ < 0) return;
    const std::string file = path_.substr(0, path_.rfind('/') + 1) + wire::kNoticeName;
    const int fd =
        ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_size > kNoticeLimit) (void)!::ftruncate(fd, 0);
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
}

void Link::set_status(const std::string& cells) {
    status_ = cells;
    status_.resize(80, '\0');
    status_known_ = true;
    send(wire::status, status_);
}

void Link::set_cursor(CursorShape s) {
    cursor_ = s;
    cursor_known_ = true;
    const char b = s == CursorShape::hidden ? 1 : 0;
    send(wire::cursor, std::string_view(&b, 1));
}

void Link::queue_state() {
    if (status_known_) wire::append_frame(out_, wire::status, status_);
    if (cursor_known_) {
        const char b = cursor_ == CursorShape::hidden ? 1 : 0;
        wire::append_frame(out_, wire::cursor, std::string_view(&b, 1));
    }
}

void Link::flush() {
    while (conn_fd_ >= 0) {
        if (out_.empty()) {
            if (!resend_state_) return;
            // Space has returned after a drop: the latest state goes first.
            resend_state_ = false;
            queue_state();
            if (out_.empty()) return;
        }
        const ssize_t w = ::send(conn_fd_, out_.data(), out_.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (w < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            detach();
            return;
        }
        out_.erase(0, size_t(w));
    }
}

int Link::read_key() {
    if (keys_.empty()) return -1;
    const int c = keys_.front();
    keys_.pop_front();
    return c;
}

void Link::refuse(int fd, std::string_view why) {
    std::string frame;
    wire::append_frame(frame, wire::refused, why);
    const ssize_t w = ::send(fd, frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    (void)w;
    ::close(fd);
}

void Link::accept_consoles() {
    while (listen_fd_ >= 0) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ECONNABORTED)
                accept_rest_until_ = monotonic_ms() + 1000;
            return;
        }
        ucred peer{};
        socklen_t len = sizeof peer;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 ||
            (peer.uid != ::geteuid() && peer.uid != 0)) {
            refuse(fd, "this node belongs to another user");
        } else if (conn_fd_ >= 0) {
            refuse(fd, "another sysop console is attached to this node");
        } else {
            attach(fd);
        }
    }
}

void Link::attach(int fd) {
    conn_fd_ = fd;
    int size = kSocketBuffer;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    out_.clear();
    in_.clear();
    resend_state_ = false;
    std::string hello(1, char(wire::kVersion));
    hello += path_.substr(0, path_.rfind('/'));
    wire::append_frame(out_, wire::hello, hello);
    // The screen as it stands, so the console does not wait for the next one.
    if (!screen_.empty()) {
        wire::append_frame(out_, wire::clear, {});
        for (size_t at = 0; at < screen_.size(); at += kMirrorChunk)
            wire::append_frame(out_, wire::mirror,
                               std::string_view(screen_).substr(at, kMirrorChunk));
    }
    queue_state();
    flush();
}

void Link::detach() {
    if (conn_fd_ >= 0) ::close(conn_fd_);
    conn_fd_ = -1;
    out_.clear();
    in_.clear();
    resend_state_ = false;
}

void Link::read_console() {
    for (int i = 0; i < kReadsPerService && conn_fd_ >= 0; ++i) {
        char buf[4096];
        const ssize_t r = ::recv(conn_fd_, buf, sizeof buf, MSG_DONTWAIT);
        if (r > 0) {
            in_.append(buf, size_t(r));
            take_frames();
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        detach();  // the console left (or its socket failed)
    }
}

void Link::take_frames() {
    wire::Frame f;
    while (wire::take_frame(in_, f)) {
        if (f.type == wire::keys) {
            for (char c : f.payload)
                if (keys_.size() < kKeyLimit) keys_.push_back(static_cast<unsigned char>(c));
            if (!f.payload.empty()) ++arrivals_;
        } else if (f.type == wire::local_break) {
            ++arrivals_;
            raise_local_break();
        }
    }
}

int Link::poll(pollfd* fds, int nfds, int timeout_ms) {
    constexpr int kMaxFds = 8;
    if (nfds > kMaxFds) return ::poll(fds, nfds_t(nfds), timeout_ms);
    const uint64_t arrivals = arrivals_;
    const int64_t deadline = timeout_ms < 0 ? -1 : monotonic_ms() + timeout_ms;
    int timeout = timeout_ms;
    while (true) {
        pollfd all[kMaxFds + 2];
        int n = 0;
        for (; n < nfds; ++n) all[n] = {fds[n].fd, fds[n].events, 0};
        int listen_at = -1, conn_at = -1;
        const int64_t rest = accept_rest_until_ - monotonic_ms();
        if (listen_fd_ >= 0 && rest <= 0) {
            listen_at = n;
            all[n++] = {listen_fd_, POLLIN, 0};
        } else if (listen_fd_ >= 0 && (timeout < 0 || timeout > rest)) {
            timeout = int(rest);  // wake when the listening socket may be tried again
        }
        if (conn_fd_ >= 0) {
            conn_at = n;
            all[n++] = {conn_fd_, short(POLLIN | (wants_output() ? POLLOUT : 0)), 0};
        }
        const int rc = ::poll(all, nfds_t(n), timeout);
        if (rc < 0) {
            const int saved = errno;
            for (int i = 0; i < nfds; ++i) fds[i].revents = 0;
            errno = saved;
            return -1;
        }
        int ready = 0;
        for (int i = 0; i < nfds; ++i) {
            fds[i].revents = all[i].revents;
            if (all[i].revents) ++ready;
        }
        if (conn_at >= 0 && all[conn_at].revents) {
            if (all[conn_at].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) read_console();
            if (conn_fd_ >= 0 && (all[conn_at].revents & POLLOUT)) flush();
        }
        if (listen_at >= 0 && (all[listen_at].revents & POLLIN)) accept_consoles();
        if (ready > 0 || arrivals_ != arrivals || rc == 0 || timeout_ms == 0) return ready;
        if (deadline >= 0) {
            const int64_t left = deadline - monotonic_ms();
            if (left <= 0) return 0;
            timeout = int(std::min<int64_t>(left, INT_MAX));
        }
    }
}

}  // namespace

std::string sysop_socket_path(const std::string& node_dir) {
    std::string dir = node_dir.empty() ? std::string(".") : node_dir;
    const bool dos = dir.find('\\') != std::string::npos || (dir.size() > 1 && dir[1] == ':');
    if (dir.back() != '\\' && dir.back() != '/') dir += dos ? '\\' : '/';
    // The directory is looked up as every path is; the socket's own name is
    // the one lg-sysop connects to, exactly as written.
    std::string native = to_native(dir);
    if (native.back() != '/') native += '/';
    return native + wire::kSocketName;
}

bool start_sysop_link(const std::string& node_dir) {
    stop_sysop_link();
    if (!local_screen_is_default()) return false;
    if (!g_link.start(node_dir)) {
        g_link.stop();
        return false;
    }
    if (!g_atexit_registered) g_atexit_registered = std::atexit(remove_at_exit) == 0;
    set_local_screen(&g_console_screen);
    return true;
}

void stop_sysop_link() {
    if (&local_screen() == &g_console_screen) set_local_screen(nullptr);
    g_link.stop();
}

void remove_sysop_socket_now() {
    if (g_bound.owner != ::getpid() || !g_bound.bound.exchange(false)) return;
    struct stat st;
    if (lstat(g_bound.path, &st) == 0 && st.st_dev == g_bound.dev && st.st_ino == g_bound.ino)
        ::unlink(g_bound.path);
}

bool sysop_console_attached() {
    return g_link.attached();
}

bool sysop_key_waiting() {
    return g_link.key_waiting();
}

int sysop_read_key() {
    return g_link.read_key();
}

void notify_sysop(std::string_view kind, std::string_view caller, std::string_view detail) {
    // One line of three fields: a tab or line end in a field would split it.
    std::string line;
    for (std::string_view field : {kind, caller, detail}) {
        for (char c : field) line += c == '\t' || c == '\n' || c == '\r' ? ' ' : c;
        line += '\t';
    }
    line.back() = '\n';
    g_link.notice(line);
}

void flush_sysop_link() {
    g_link.flush();
}

int poll_with_console(pollfd* fds, int nfds, int timeout_ms) {
    return g_link.poll(fds, nfds, timeout_ms);
}

}  // namespace lg::platform
