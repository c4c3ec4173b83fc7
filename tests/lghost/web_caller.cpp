/*
 * Speaks the client side of a WebSocket by hand over a raw TCP socket. The constructor sends the
 * HTTP upgrade and strips the reply's head, leaving any early frames in raw_. From then on
 * read_some adds socket bytes to raw_, and take_frames moves whole frames from there into seen_,
 * answering pings and noting a close on the way. Outgoing keys and pongs are both built by frame.
 */
#include "lghost/web_caller.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace lg::hosttest {

WebCaller::WebCaller(int port, const std::string& origin) : RawCaller(port) {
    std::string request =
        "GET /terminal HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
    if (!origin.empty()) request += "Origin: " + origin + "\r\n";
    send(request + "\r\n");
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (raw_.find("\r\n\r\n") == std::string::npos && Clock::now() < until) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0) break;
        raw_.append(buf, size_t(n));
    }
    const size_t end = raw_.find("\r\n\r\n");
    // The status starts right after the nine characters of "HTTP/1.1 ", so "HTTP/1.1 403 ..."
    // gives 403.
    if (raw_.rfind("HTTP/1.1 ", 0) == 0) status_ = std::atoi(raw_.c_str() + 9);
    // What follows the head is the first of the frames, or a refusal's text.
    if (status_ != 101) {
        seen_ = raw_;
        raw_.clear();
    } else {
        raw_.erase(0, end + 4);
    }
}

// A declared length replaces only the number in the header; the payload still goes out at its real
// size, so the two can disagree.
std::string WebCaller::frame(uint8_t opcode, const std::string& payload, bool masked, uint8_t rsv,
                             std::optional<uint64_t> declared) {
    const uint64_t length = declared.value_or(payload.size());
    std::string f(1, char(0x80 | (rsv & 7) << 4 | (opcode & 0x0f)));
    const char mask_bit = masked ? char(0x80) : 0;
    // Lengths up to 125 fit in the second byte; 300 is sent as 126, 0x01, 0x2c, high byte first.
    if (length < 126) {
        f += char(mask_bit | char(length));
    } else if (length < 65536) {
        f += char(mask_bit | 126);
        f += char(length >> 8);
        f += char(length);
    } else {
        f += char(mask_bit | 127);
        for (int shift = 56; shift >= 0; shift -= 8) f += char(length >> shift);
    }
    const unsigned char key[4] = {0x37, 0xfa, 0x21, 0x3d};
    if (masked) f.append(reinterpret_cast<const char*>(key), 4);
    for (size_t i = 0; i < payload.size(); ++i)
        f += masked ? char(payload[i] ^ key[i % 4]) : payload[i];
    return f;
}

void WebCaller::read_little() {
    int small = 4096;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
}

void WebCaller::type(const std::string& keys) {
    send(frame(0x1, keys));
}

// A timeout returns true, since the connection is still open; false means it has ended. Frames
// already in raw_ are taken first, without waiting on the socket.
bool WebCaller::read_some(int ms) {
    if (eof_) return false;
    if (!take_frames()) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0) return true;
        char buf[65536];
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0) {
            eof_ = true;
            return false;
        }
        raw_.append(buf, size_t(n));
        take_frames();
    }
    return !eof_;
}

bool WebCaller::take_frames() {
    bool took = false;
    while (!eof_ && raw_.size() >= 2) {
        // Plain char may be signed, and a byte from 0x80 up would then spoil the lengths put
        // together below.
        const auto byte = [&](size_t i) { return static_cast<unsigned char>(raw_[i]); };
        const uint8_t opcode = byte(0) & 0x0f;
        uint64_t length = byte(1) & 0x7f;
        size_t at = 2;
        if (length == 126) {
            if (raw_.size() < 4) break;
            length = uint64_t(byte(2)) << 8 | byte(3);
            at = 4;
        } else if (length == 127) {
            if (raw_.size() < 10) break;
            length = 0;
            for (size_t i = 2; i < 10; ++i) length = length << 8 | byte(i);
            at = 10;
        }
        // Nothing has been erased yet, so a partial frame stays whole in raw_ for the next call.
        if (raw_.size() < at + length) break;  // the rest is on its way
        const std::string payload = raw_.substr(at, length);
        raw_.erase(0, at + length);
        took = true;
        // Continuation, text and binary frames are joined in order of arrival.
        if (opcode <= 2) {
            seen_ += payload;
        } else if (opcode == 0x9) {
            const std::string pong = frame(0xa, payload);
            ::send(fd_, pong.data(), pong.size(), MSG_NOSIGNAL);
        } else if (opcode == 0x8) {
            const auto p = [&](size_t i) { return static_cast<unsigned char>(payload[i]); };
            // The code is big-endian: 0x03 0xe8 is 1000. A close without one is recorded as 0.
            close_code_ = payload.size() >= 2 ? uint16_t(p(0) << 8 | p(1)) : 0;
            eof_ = true;
        }
    }
    return took;
}

}  // namespace lg::hosttest
