#include "stress/lghost_callers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace lg::stress {

int Caller::node() const {
    const std::string mark = "Lintelgard host, node ";
    const size_t at = seen.find(mark);
    return at == std::string::npos ? 0 : std::atoi(seen.c_str() + at + mark.size());
}

size_t Caller::count(const std::string& text) const {
    size_t n = 0;
    for (size_t at = seen.find(text); at != std::string::npos; at = seen.find(text, at + 1)) ++n;
    return n;
}

Crowd::~Crowd() {
    for (auto& c : callers_)
        if (c.fd >= 0) ::close(c.fd);
}

size_t Crowd::call(std::vector<Step> script, int tag, const char* from) {
    Caller c;
    c.script = std::move(script);
    c.tag = tag;
    c.started = Clock::now();
    c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    if (from && ::inet_pton(AF_INET, from, &source.sin_addr) != 1)
        throw std::runtime_error(std::string("not an address: ") + from);
    if (c.fd >= 0 && from && ::bind(c.fd, reinterpret_cast<sockaddr*>(&source), sizeof source))
        throw std::runtime_error(std::string("cannot call from ") + from);
    if (c.fd < 0 || ::connect(c.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (c.fd >= 0) ::close(c.fd);
        throw std::runtime_error("cannot connect to lg-host");
    }
    ::fcntl(c.fd, F_SETFL, ::fcntl(c.fd, F_GETFL) | O_NONBLOCK);
    callers_.push_back(std::move(c));
    ++open_;
    return callers_.size() - 1;
}

void Crowd::serve(Caller& c) {
    char buf[16384];
    while (true) {
        const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
        if (n > 0) {
            c.seen.append(buf, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        // The end of the stream (or a reset): lg-host hung up.
        ::close(c.fd);
        c.fd = -1;
        c.closed = true;
        c.finished = Clock::now();
        --open_;
        if (on_closed_) on_closed_(c);
        break;
    }
    while (c.fd >= 0 && c.steps_done < c.script.size()) {
        const Step& s = c.script[c.steps_done];
        const size_t at = c.seen.find(s.wait_for, c.cursor);
        if (at == std::string::npos) break;
        c.cursor = at + s.wait_for.size();
        send_all(c, s.keys);
        ++c.steps_done;
    }
}

void Crowd::send_all(Caller& c, const std::string& keys) {
    size_t sent = 0;
    while (c.fd >= 0 && sent < keys.size()) {
        const ssize_t n = ::send(c.fd, keys.data() + sent, keys.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += size_t(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{c.fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
        } else {
            break;  // gone: the end shows at the next read
        }
    }
}

void Crowd::type(size_t i, const std::string& keys) {
    send_all(callers_[i], keys);
}

void Crowd::step() {
    std::vector<pollfd> fds;
    std::vector<size_t> who;
    for (size_t i = 0; i < callers_.size(); ++i)
        if (callers_[i].fd >= 0) {
            fds.push_back({callers_[i].fd, POLLIN, 0});
            who.push_back(i);
        }
    ::poll(fds.data(), fds.size(), 20);
    for (size_t k = 0; k < fds.size(); ++k)
        if (fds[k].revents) serve(callers_[who[k]]);
}

bool Crowd::run(Clock::time_point until, const std::function<bool()>& between) {
    auto next_call = Clock::now();
    bool calling = bool(between);
    while (true) {
        if (calling && Clock::now() >= next_call) {
            calling = between();
            next_call = Clock::now() + std::chrono::milliseconds(20);
        }
        if (open_ == 0 && !calling) return true;
        if (Clock::now() >= until) return false;
        step();
    }
}

bool Crowd::run_until(const std::function<bool()>& done, Clock::time_point until) {
    while (!done()) {
        if (Clock::now() >= until) return false;
        step();
    }
    return true;
}

}  // namespace lg::stress
