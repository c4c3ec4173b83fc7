// A sysop console for tests: the far end of a node's socket, collecting the
// door's frames and sending keys and breaks.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/sysop_link.h"

namespace lg::testing {

namespace wire = platform::sysop_wire;

// Connects to a node's Unix socket when constructed and plays the console's part in a test. pump()
// moves received bytes through a buffer and cuts them into frames; count(), last() and mirror()
// look only at what pump() has gathered, so a test must pump before it asks. send() builds one
// frame and passes it to send_raw(), which also accepts several frames already joined.
class ConsoleClient {
  public:
    explicit ConsoleClient(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~ConsoleClient() { close(); }
    ConsoleClient(const ConsoleClient&) = delete;
    ConsoleClient& operator=(const ConsoleClient&) = delete;

    bool connected() const { return connected_; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    // Reads what arrives within ms (0: only what is there now).
    void pump(int ms = 0) {
        if (fd_ < 0 || eof_) return;
        pollfd p{fd_, POLLIN, 0};
        while (::poll(&p, 1, ms) > 0) {
            char buf[65536];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0) {
                // A result of 0 is the peer's close. EAGAIN and EINTR are passing conditions, so
                // the next pump() may try again; other errors end the stream for good.
                if (n == 0 || (errno != EAGAIN && errno != EINTR)) eof_ = true;
                break;
            }
            // in_ outlives the call, so a frame cut off by one read is completed by a later one.
            in_.append(buf, size_t(n));
            wire::Frame f;
            while (wire::take_frame(in_, f)) frames.push_back(f);
            // Only the first poll waits; later rounds just drain what is already there.
            ms = 0;
        }
    }

    void send(uint8_t type, const std::string& payload) {
        std::string frame;
        wire::append_frame(frame, type, payload);
        send_raw(frame);
    }
    void send_raw(const std::string& bytes) {
        // With MSG_NOSIGNAL, writing to a closed socket returns an error and does not kill the
        // test process with SIGPIPE.
        ssize_t w = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        (void)w;
    }

    bool eof() const { return eof_; }
    int count(uint8_t type) const {
        int n = 0;
        for (const auto& f : frames) n += f.type == type;
        return n;
    }
    // The payload of the last frame of type; "" when none came.
    std::string last(uint8_t type) const {
        for (auto it = frames.rbegin(); it != frames.rend(); ++it)
            if (it->type == type) return it->payload;
        return {};
    }
    // Every mirror payload, joined.
    std::string mirror() const {
        std::string s;
        for (const auto& f : frames)
            if (f.type == wire::mirror) s += f.payload;
        return s;
    }

    std::vector<wire::Frame> frames;

  private:
    int fd_ = -1;
    bool connected_ = false;
    bool eof_ = false;
    std::string in_;
};

}  // namespace lg::testing
