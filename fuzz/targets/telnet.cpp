// lg-host's telnet link, both ways, over a socket pair. Caller to door: the
// input is read as a script of data and telnet commands (negotiations,
// subnegotiations, two-byte commands), put on the wire as a client would
// send them, and what the door gets must be the data alone, Enter folded
// to one CR. Door to caller: what the caller gets is the door's bytes with
// every IAC doubled (and, for send_lines, a bare LF as CR LF). A raw mode
// feeds the bytes unmodelled: nothing the caller sends may crash the link.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "fuzz_support.h"
#include "lghost/telnet_link.h"

namespace {

using namespace lg;
namespace fs = std::filesystem;
constexpr char IAC = char(255);

// Everything the peer end holds.
std::string drain(int fd) {
    std::string got;
    char buf[4096];
    while (true) {
        ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            got.append(buf, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    return got;
}

// Writes all of bytes to fd (the socket pair holds far more than one input).
void put(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) fuzz::finding("the socket pair refused bytes");
        done += size_t(n);
    }
}

// Data as a client puts it on the wire: IAC doubled.
std::string escaped(std::string_view data) {
    std::string s;
    for (char c : data) {
        s += c;
        if (c == IAC) s += IAC;
    }
    return s;
}

// Enter as the door gets it: CR LF and CR NUL as one CR.
std::string folded(const std::string& data) {
    std::string s;
    bool after_cr = false;
    for (char c : data) {
        if (after_cr && (c == '\n' || c == '\0')) {
            after_cr = false;
            continue;
        }
        after_cr = c == '\r';
        s += c;
    }
    return s;
}

// A new socket pair; the link takes one end.
void socket_pair(int fds[2]) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) fuzz::finding("no socket pair");
}

// Caller to door, through a script: each step is a kind byte and its bytes.
void check_input(std::string_view script) {
    std::string wire, data;
    size_t i = 0;
    auto take = [&](size_t n) {
        std::string_view s = script.substr(i, std::min(n, script.size() - i));
        i += s.size();
        return s;
    };
    while (i < script.size()) {
        const unsigned char kind = static_cast<unsigned char>(script[i++]);
        switch (kind % 4) {
            case 0: {  // data
                const std::string_view d = take(kind / 4 + 1);
                data += d;
                wire += escaped(d);
                break;
            }
            case 1: {  // WILL, WONT, DO, DONT with an option
                const std::string_view opt = take(1);
                if (opt.empty()) break;
                wire += IAC;
                wire += char(251 + kind / 4 % 4);
                wire += opt;
                break;
            }
            case 2: {  // a subnegotiation with its bytes; compression is never followed
                const std::string_view opt = take(1);
                if (opt.empty() || static_cast<unsigned char>(opt[0]) == 86) break;
                wire += IAC;
                wire += char(250);
                wire += opt;
                wire += escaped(take(kind / 4));
                wire += IAC;
                wire += char(240);
                break;
            }
            default:  // NOP, data mark, break, IP, AO, AYT, EC, EL, GA
                wire += IAC;
                wire += char(241 + kind / 4 % 9);
                break;
        }
    }
    int fds[2];
    socket_pair(fds);
    lghost::TelnetLink link(fds[0]);
    put(fds[1], wire);
    link.receive();
    const std::string got = link.take_input();
    const std::string want = folded(data);
    // A subnegotiation the link refuses ends the caller; up to then the data
    // must be exact.
    if (link.gone() ? want.compare(0, got.size(), got) != 0 : got != want)
        fuzz::finding("the door got other bytes than the caller's data");
    ::close(fds[1]);
}

// Door to caller.
void check_output(std::string_view bytes, bool lines) {
    int fds[2];
    socket_pair(fds);
    lghost::TelnetLink link(fds[0]);
    std::string want;
    bool sent_cr = false;
    for (char c : bytes) {
        if (lines && c == '\n' && !sent_cr) want += "\r";
        want += c;
        if (c == IAC) want += IAC;
        sent_cr = c == '\r';
    }
    // In two pieces, so the CR before an LF may lie in the piece before.
    const size_t half = bytes.size() / 2;
    for (std::string_view piece : {bytes.substr(0, half), bytes.substr(half)}) {
        if (lines)
            link.send_lines(piece);
        else
            link.send(piece);
    }
    if (!link.flush()) fuzz::finding("flush failed on a live socket");
    if (drain(fds[1]) != want) fuzz::finding("the caller got other bytes than the door's");
    ::close(fds[1]);
}

// Caller to door, unmodelled.
void check_raw(std::string_view bytes) {
    int fds[2];
    socket_pair(fds);
    lghost::TelnetLink link(fds[0]);
    link.negotiate();
    put(fds[1], std::string(bytes));
    link.receive();
    if (link.take_input().size() > bytes.size()) fuzz::finding("the door got more than was sent");
    link.send_lines(bytes);
    link.flush();
    drain(fds[1]);
    ::close(fds[1]);
}

}  // namespace

// Input: a mode byte (0 input script, 1 send, 2 send_lines, 3 raw input),
// then its bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 16 * 1024) return -1;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
        case 0:
            check_input(rest);
            break;
        case 1:
        case 2:
            check_output(rest, data[0] % 4 == 2);
            break;
        default:
            check_raw(rest);
            break;
    }
    return 0;
}
