#include "lghost/telnet_link.h"

#include <fcntl.h>
#include <libtelnet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace lg::lghost {

namespace {

const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

int ms_until(Clock::time_point until) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    return ms < 0 ? 0 : ms > 1000 ? 1000 : int(ms);
}

}  // namespace

TelnetLink::TelnetLink(int fd) : fd_(fd) {
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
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

void TelnetLink::send(std::string_view bytes) {
    if (!gone_ && !bytes.empty()) telnet_send(telnet_, bytes.data(), bytes.size());
}

void TelnetLink::send_lines(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 16);
    for (char c : bytes) {
        if (c == '\n' && !sent_cr_) out += '\r';
        out += c;
        sent_cr_ = c == '\r';
    }
    send(out);
}

void TelnetLink::on_event(telnet_t*, telnet_event_t* ev, void* self) {
    auto* link = static_cast<TelnetLink*>(self);
    switch (ev->type) {
        case TELNET_EV_DATA:
            if (!link->gone_) link->take_data(ev->data.buffer, ev->data.size);
            break;
        case TELNET_EV_SEND:
            if (link->gone_) break;
            link->out_.append(ev->data.buffer, ev->data.size);
            // A caller who sends but never reads is not queued for without end.
            if (link->out_.size() > kMaxQueued) {
                link->out_.clear();
                link->gone_ = true;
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
        in_ += c;
    }
}

bool TelnetLink::receive() {
    for (size_t taken = 0; !gone_ && taken < kReceiveMost;) {
        char buf[4096];
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n > 0) {
            taken += size_t(n);
            telnet_recv(telnet_, buf, size_t(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n < 0 && errno == EINTR) continue;
        gone_ = true;
    }
    return !gone_;
}

bool TelnetLink::flush() {
    while (!out_.empty() && !gone_) {
        ssize_t n = ::send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            out_.erase(0, size_t(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n < 0 && errno == EINTR) continue;
        gone_ = true;
    }
    if (gone_) out_.clear();
    return !gone_;
}

std::string TelnetLink::take_input() {
    std::string s;
    s.swap(in_);
    return s;
}

void TelnetLink::wait(Clock::time_point until, int wake_fd) {
    while (!gone_ && in_.empty() && Clock::now() < until) {
        pollfd p[2] = {{fd_, short((wants_input() ? POLLIN : 0) | (out_.empty() ? 0 : POLLOUT)), 0},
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
    while (!gone_ && !out_.empty() && Clock::now() < until) {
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
