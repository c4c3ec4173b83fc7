// The sysop console: the node's local screen and keyboard on Linux. Each
// running door listens on a Unix-domain socket in its node directory
// (lintelgard.sock, mode 0600); the sysop attaches to it with lg-sysop.
//
// The door sends the console a copy of everything the caller is sent, the
// status line, tones, the local cursor shape and local clears; the console
// sends the door local keys and the local break. A console that attaches
// is first shown the node's screen as it stands: the bytes since the last
// clear, bounded. At most one console is
// attached at a time. A console that does not read never slows the caller:
// its data is dropped instead, and the latest status line and cursor shape
// are sent again once it reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct pollfd;

namespace lg::platform {

// The wire format, in both directions: frames of one type byte, a payload
// length of two bytes (little-endian) and the payload.
namespace sysop_wire {

inline constexpr const char* kSocketName = "lintelgard.sock";
// Beside the socket: one line per page or message for `lg-sysop watch`,
// "<kind>\t<caller's name>\t<detail>\n" (kind "page" or "message").
inline constexpr const char* kNoticeName = "lintelgard.notices";
inline constexpr uint8_t kVersion = 1;
inline constexpr size_t kHeader = 3;
inline constexpr size_t kMaxPayload = 65535;

enum Type : uint8_t {
    // Door to console.
    hello = 0x01,    // version byte, then the node number as text
    mirror = 0x02,   // bytes the caller was sent, as sent
    status = 0x03,   // the 80 cells of the status line (CP437, NUL a blank)
    tone = 0x04,     // two bytes, the frequency in Hz (little-endian); 0 = off
    cursor = 0x05,   // one byte: 0 normal, 1 hidden
    clear = 0x06,    // the local screen was cleared (no payload)
    refused = 0x07,  // text: why the door turned the console away; it then closes
    // Console to door.
    keys = 0x10,         // keys typed at the console, one byte each
    local_break = 0x11,  // the local Ctrl-Break (no payload)
};

// Appends one frame to out; a payload longer than kMaxPayload is cut.
inline void append_frame(std::string& out, uint8_t type, std::string_view payload) {
    if (payload.size() > kMaxPayload) payload = payload.substr(0, kMaxPayload);
    out.push_back(char(type));
    out.push_back(char(payload.size() & 0xff));
    out.push_back(char(payload.size() >> 8));
    out.append(payload);
}

// Takes whole frames from the front of a receive buffer.
struct Frame {
    uint8_t type = 0;
    std::string payload;
};
inline bool take_frame(std::string& in, Frame& f) {
    if (in.size() < kHeader) return false;
    const size_t n = size_t(uint8_t(in[1])) | size_t(uint8_t(in[2])) << 8;
    if (in.size() < kHeader + n) return false;
    f.type = uint8_t(in[0]);
    f.payload.assign(in, kHeader, n);
    in.erase(0, kHeader + n);
    return true;
}

}  // namespace sysop_wire

// The socket's native path for a node directory (DOS or native form).
std::string sysop_socket_path(const std::string& node_dir);

// Starts listening for a sysop console in node_dir, replacing a socket a
// killed door left behind, and installs the console's local screen. Does
// nothing (false) when another local screen is installed (a test's) or the
// socket cannot be made. A running link is stopped first.
bool start_sysop_link(const std::string& node_dir);
// Detaches the console, stops listening and removes the socket.
void stop_sysop_link();
// Removes the socket file now; safe in a signal handler.
void remove_sysop_socket_now();
// True while a console is attached.
bool sysop_console_attached();

// The local keyboard's buffer: keys the console sent, each read once.
bool sysop_key_waiting();
int sysop_read_key();

// Tells a watching sysop that the caller pages (kind "page", detail the
// reason given) or left a message ("message"): one line appended to the
// node's notice file. Nothing while the link is not running.
void notify_sysop(std::string_view kind, std::string_view caller, std::string_view detail);

// Hands pending console data to the socket as far as it takes it now.
void flush_sysop_link();

// poll() on fds (nfds may be 0) and on the console's sockets for up to
// timeout_ms (-1: no limit), serving the console meanwhile: attaching it,
// taking its keys and its break, sending pending data. Returns poll's count
// of ready entries in fds; 0 when time ran out or when a local key or break
// arrived; -1 when a signal interrupted it.
int poll_with_console(pollfd* fds, int nfds, int timeout_ms);

}  // namespace lg::platform
