#include "lghost/telnet_link.h"

#include <fcntl.h>
#include <libtelnet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace lg::lghost {

namespace {

const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT}, {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO}, {TELNET_TELOPT_TTYPE, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_NAWS, TELNET_WONT, TELNET_DO},   {-1, 0, 0},
};

// Milliseconds until the time point, rounded up, for poll.
int ms_until(Clock::time_point until) {
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(until - Clock::now()).count();
    return us <= 0 ? 0 : int(std::min<long long>((us + 999) / 1000, INT_MAX));
}

// How many of the n bytes at p to take so that the first CR (and an LF or
// NUL right after it) is the last byte taken: all n when there is no CR.
size_t through_enter(const char* p, size_t n) {
    const void* cr = std::memchr(p, '\r', n);
    if (!cr) return n;
    size_t end = size_t(static_cast<const char*>(cr) - p) + 1;
    if (end < n && (p[end] == '\n' || p[end] == '\0')) ++end;
    return end;
}

}  // namespace

TelnetLink::TelnetLink(int fd) : fd_(fd) {
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // fails harmlessly off TCP
    telnet_ = telnet_init(kOptions, &TelnetLink::on_event, 0, this);
}

TelnetLink::~TelnetLink() {
    if (telnet_) telnet_free(telnet_);
    if (fd_ >= 0) ::close(fd_);
}

void TelnetLink::negotiate() {
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
}

void TelnetLink::queue(const char* p, size_t n) {
    if (gone_ || n == 0) return;
    if (pending() == 0) {
        moved_ = Clock::now();
        out_.clear();
        out_head_ = 0;
        // A large block with nothing before it leaves from where it lies;
        // only what the socket does not take now is copied into the queue.
        // (Small pieces wait for the flush, so they leave in few segments.)
        while (n >= kSendAtOnce) {
            const ssize_t sent = ::send(fd_, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent > 0) {
                p += sent;
                n -= size_t(sent);
                continue;
            }
            if (sent < 0 && errno == EINTR) continue;
            if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) gone_ = true;
            break;
        }
        if (gone_ || n == 0) return;
    }
    out_.append(p, n);
    // A caller who sends but never reads is not queued for without end.
    if (pending() > kMaxQueued) drop();
}

// Data bytes go straight into the queue, each IAC doubled (what telnet
// asks of data); libtelnet's own commands reach the same queue in order.
void TelnetLink::ask_terminal_type() {
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_TTYPE);
}

void TelnetLink::ask_window_size() {
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_NAWS);
}

void TelnetLink::send(std::string_view bytes) {
    while (!bytes.empty() && !gone_) {
        const void* iac = std::memchr(bytes.data(), 0xff, bytes.size());
        size_t run = iac ? size_t(static_cast<const char*>(iac) - bytes.data()) : bytes.size();
        queue(bytes.data(), run);
        if (!iac) break;
        queue("\xff\xff", 2);
        bytes.remove_prefix(run + 1);
    }
}

void TelnetLink::send_lines(std::string_view bytes) {
    // Runs whose every LF already follows a CR go out whole; a CR is put
    // in only before a bare LF.
    size_t from = 0;
    for (size_t at = 0; at < bytes.size();) {
        const void* lf = std::memchr(bytes.data() + at, '\n', bytes.size() - at);
        if (!lf) break;
        const size_t pos = size_t(static_cast<const char*>(lf) - bytes.data());
        const bool after_cr = pos > 0 ? bytes[pos - 1] == '\r' : sent_cr_;
        if (!after_cr) {
            send(bytes.substr(from, pos - from));
            send("\r");
            from = pos;
        }
        at = pos + 1;
    }
    send(bytes.substr(from));
    if (!bytes.empty()) sent_cr_ = bytes.back() == '\r';
}

void TelnetLink::drop() {
    out_.clear();
    out_head_ = 0;
    gone_ = true;
}

void TelnetLink::on_event(telnet_t* t, telnet_event_t* ev, void* self) {
    auto* link = static_cast<TelnetLink*>(self);
    switch (ev->type) {
        case TELNET_EV_DATA:
            if (!link->gone_) link->take_data(ev->data.buffer, ev->data.size);
            break;
        case TELNET_EV_SEND:
            link->queue(ev->data.buffer, ev->data.size);
            break;
        case TELNET_EV_WILL:
            // The caller will report its terminal type: ask for it.
            if (ev->neg.telopt == TELNET_TELOPT_TTYPE) telnet_ttype_send(t);
            break;
        case TELNET_EV_WONT:
            if (ev->neg.telopt == TELNET_TELOPT_TTYPE) link->ttype_refused_ = true;
            break;
        case TELNET_EV_TTYPE:
            if (ev->ttype.cmd == TELNET_TTYPE_IS && !link->ttype_)
                link->ttype_ = std::string(ev->ttype.name ? ev->ttype.name : "");
            break;
        case TELNET_EV_SUBNEGOTIATION:
            // NAWS: columns and rows, two bytes each; a size of 0 says nothing.
            if (ev->sub.telopt == TELNET_TELOPT_NAWS && ev->sub.size == 4) {
                const auto* b = reinterpret_cast<const unsigned char*>(ev->sub.buffer);
                const Window w{b[0] << 8 | b[1], b[2] << 8 | b[3]};
                if (w.columns > 0 && w.rows > 0 &&
                    (!link->window_ || link->window_->columns != w.columns ||
                     link->window_->rows != w.rows)) {
                    link->window_ = w;
                    link->window_changed_ = true;
                }
            }
            break;
        case TELNET_EV_COMPRESS:
            // Compression was never offered: a caller who switches it on is
            // not followed.
        case TELNET_EV_ERROR:
            link->gone_ = true;
            break;
        default:
            break;
    }
}

// The caller's Enter reaches the door as one CR, whether the client sent
// CR, CR LF or CR NUL.
void TelnetLink::take_data(const char* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        char c = p[i];
        if (after_cr_ && (c == '\n' || c == '\0')) {
            after_cr_ = false;
            continue;
        }
        after_cr_ = c == '\r';
        entered_ = entered_ || after_cr_;
        in_ += c;
    }
}

bool TelnetLink::receive() {
    for (size_t taken = 0; !gone_ && taken < kReceiveMost;) {
        char buf[4096];
        size_t want = sizeof buf;
        if (stop_at_enter_) {
            // A CR byte may also lie inside a telnet command: the bytes up to
            // each CR go through the parser until one was an Enter.
            const ssize_t seen = ::recv(fd_, buf, sizeof buf, MSG_PEEK | MSG_DONTWAIT);
            if (seen > 0) want = through_enter(buf, size_t(seen));
        }
        ssize_t n = ::recv(fd_, buf, want, 0);
        if (n > 0) {
            taken += size_t(n);
            entered_ = false;
            telnet_recv(telnet_, buf, size_t(n));
            if (stop_at_enter_ && entered_) break;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n < 0 && errno == EINTR) continue;
        gone_ = true;
    }
    return !gone_;
}

bool TelnetLink::flush() {
    while (pending() > 0 && !gone_) {
        ssize_t n = ::send(fd_, out_.data() + out_head_, pending(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            out_head_ += size_t(n);
            moved_ = Clock::now();
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n < 0 && errno == EINTR) continue;
        gone_ = true;
    }
    if (gone_ || pending() == 0) {
        out_.clear();
        out_head_ = 0;
    } else if (out_head_ >= kHighWater && out_head_ >= out_.size() / 2) {
        out_.erase(0, out_head_);  // what was sent goes, now and then, not per send
        out_head_ = 0;
    }
    return !gone_;
}

std::string TelnetLink::take_input() {
    std::string s;
    s.swap(in_);
    return s;
}

void TelnetLink::wait(Clock::time_point until, int wake_fd, bool for_type) {
    while (!gone_ && in_.empty() && Clock::now() < until &&
           !(for_type && (ttype_ || ttype_refused_))) {
        pollfd p[2] = {{fd_, short((wants_input() ? POLLIN : 0) | (pending() ? POLLOUT : 0)), 0},
                       {wake_fd, POLLIN, 0}};
        int r = ::poll(p, wake_fd >= 0 ? 2 : 1, ms_until(until));
        if (r < 0 && errno != EINTR) return;
        if (p[0].revents & POLLOUT) flush();
        if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) receive();
        if (wake_fd >= 0 && (p[1].revents & POLLIN)) return;
    }
}

void TelnetLink::close(int seconds) {
    if (fd_ < 0) return;
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    while (!gone_ && pending() && Clock::now() < until) {
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1, ms_until(until));
        flush();
    }
    // End our side, then let the caller's last bytes in before closing, so
    // the caller sees everything sent rather than a reset.
    ::shutdown(fd_, SHUT_WR);
    const auto drained = std::min(until, Clock::now() + std::chrono::seconds(1));
    while (!gone_ && Clock::now() < drained) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, ms_until(drained)) <= 0) continue;
        char buf[512];
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
    }
    ::close(fd_);
    fd_ = -1;
    gone_ = true;
}

}  // namespace lg::lghost
