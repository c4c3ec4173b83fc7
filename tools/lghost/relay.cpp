/*
 * Converts bytes between plain and telnet form, and starts the process that carries a connection
 * in that form. fork_relay joins two processes with a socket pair: the child runs body on one end
 * and the calling process keeps the other. to_host keeps nothing between calls, while to_caller
 * remembers its place in a command, so each host stream needs its own TelnetPeer, fed in order.
 */
#include "lghost/relay.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lg::lghost {

namespace {

constexpr unsigned char kIac = 255, kSb = 250, kSe = 240, kWill = 251, kDont = 254;

}  // namespace

const char* transport_name(Transport kind) {
    switch (kind) {
        case Transport::ssh:
            return "ssh";
        case Transport::web:
            return "web";
        case Transport::telnet:
            break;
    }
    return "telnet";
}

std::string TelnetPeer::to_host(std::string_view caller_bytes) {
    std::string out;
    out.reserve(caller_bytes.size());
    for (char ch : caller_bytes) {
        out += ch;
        // A lone 255 would start a command: 65 255 goes out as 65 255 255.
        if (static_cast<unsigned char>(ch) == kIac) out += ch;
    }
    return out;
}

// Walks a state machine byte by byte: 255 251 1 65 passes through iac and option, and only 65
// comes out.
std::string TelnetPeer::to_caller(std::string_view host_bytes) {
    std::string out;
    out.reserve(host_bytes.size());
    for (size_t i = 0; i < host_bytes.size(); ++i) {
        const char ch = host_bytes[i];
        const auto c = static_cast<unsigned char>(ch);
        switch (state_) {
            case State::data:
                if (c == kIac) {
                    state_ = State::iac;
                } else {
                    // The run of plain bytes up to the next command at once.
                    const size_t end = host_bytes.find(char(kIac), i);
                    const size_t stop = end == std::string_view::npos ? host_bytes.size() : end;
                    out.append(host_bytes.substr(i, stop - i));
                    // The loop's ++i then lands on the IAC itself. The byte at i is plain, so stop
                    // is past i and this cannot wrap.
                    i = stop - 1;
                }
                break;
            case State::iac:
                if (c == kIac) {
                    out += ch;
                    state_ = State::data;
                } else if (c == kSb) {
                    state_ = State::sub;
                } else if (c >= kWill && c <= kDont) {
                    state_ = State::option;
                } else {
                    state_ = State::data;  // a two-byte command
                }
                break;
            case State::option:
                state_ = State::data;
                break;
            case State::sub:
                if (c == kIac) state_ = State::sub_iac;
                break;
            case State::sub_iac:
                // A doubled IAC is data within the subnegotiation; only IAC SE ends it.
                state_ = c == kSe ? State::data : State::sub;
                break;
        }
    }
    return out;
}

int fork_relay(int fd, const std::function<void(int inner)>& body) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        ::close(fd);
        return -1;
    }
    // Taken before the fork, for the child to compare with.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The caller's process's handlers only wake its own loop: the relay
        // starts with the defaults, and SIGTERM when that process is gone;
        // body sets its own where it must pass on a last screen first.
        for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGCHLD}) ::signal(sig, SIG_DFL);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The parent may have died before prctl took hold, and then no signal would come.
        if (::getppid() != parent) _exit(0);
        ::close(sv[0]);
        body(sv[1]);
        // Skips the exit handlers and stdio buffers copied from the parent.
        _exit(0);
    }
    ::close(fd);
    ::close(sv[1]);
    if (pid < 0) {
        ::close(sv[0]);
        return -1;
    }
    return sv[0];
}

}  // namespace lg::lghost
