// The floor for a screen through lg-host's SSH listener: a plain libssh
// server that, for each caller in turn, takes "none", opens the session
// channel and, once a shell is asked for, writes FILE to the channel (kept
// a little way ahead of the client's window grants, as lg-host's relay
// does) and ends the session. Prints "port N" once it listens on 127.0.0.1.
//
//     ssh_floor FILE
#include <arpa/inet.h>
#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

// The most one write hands libssh, as lg-host's relay does.
constexpr size_t kChunk = 64 * 1024;
// The most sent ahead of the client's window adjustments, and how long the
// floor waits at that bound before it fills the client's window instead, as
// lg-host's relay does: OpenSSH's client copies all it has not yet written
// out each time a packet arrives, so a screen sent far ahead reaches its
// reader later, not sooner.
constexpr uint32_t kMostAhead = 128 * 1024;
constexpr auto kAheadWait = std::chrono::milliseconds(20);
using Clock = std::chrono::steady_clock;

struct State {
    ssh_channel channel = nullptr;
    bool shell = false;
    ssh_channel_callbacks_struct calls{};
};

int on_none(ssh_session, const char*, void*) {
    return SSH_AUTH_SUCCESS;
}

ssh_channel on_open(ssh_session session, void* userdata) {
    auto& st = *static_cast<State*>(userdata);
    st.channel = ssh_channel_new(session);
    ssh_set_channel_callbacks(st.channel, &st.calls);
    return st.channel;
}

int on_pty(ssh_session, ssh_channel, const char*, int, int, int, int, void*) {
    return 0;
}

int on_shell(ssh_session, ssh_channel, void* userdata) {
    static_cast<State*>(userdata)->shell = true;
    return 0;
}

// One caller: the handshake, then the whole screen, then the end.
void serve(ssh_bind bind, int fd, const std::string& screen) {
    ssh_session s = ssh_new();
    State st;
    ssh_server_callbacks_struct server{};
    server.userdata = &st;
    server.auth_none_function = on_none;
    server.channel_open_request_session_function = on_open;
    ssh_callbacks_init(&server);
    st.calls.userdata = &st;
    st.calls.channel_pty_request_function = on_pty;
    st.calls.channel_shell_request_function = on_shell;
    ssh_callbacks_init(&st.calls);
    if (ssh_bind_accept_fd(bind, s, fd) != SSH_OK) return;
    ssh_set_server_callbacks(s, &server);
    if (ssh_handle_key_exchange(s) != SSH_OK) return;
    ssh_event ev = ssh_event_new();
    ssh_event_add_session(ev, s);
    while (!st.shell)
        if (ssh_event_dopoll(ev, -1) == SSH_ERROR) return;
    // The client settles into its session first, as it does while lg-host
    // starts the door; the screen's time runs from its first byte.
    ::poll(nullptr, 0, 20);
    // Each write as soon as libssh has sent the last and the client's window
    // has room within the bound, sleeping in poll otherwise.
    ssh_set_blocking(s, 0);
    const uint32_t granted = ssh_channel_window_size(st.channel);
    bool pace = true, held = false;  // held at the bound, until give_up
    Clock::time_point give_up{};
    for (size_t at = 0; at < screen.size();) {
        if (ssh_event_dopoll(ev, 0) == SSH_ERROR) break;
        uint32_t room = ssh_channel_window_size(st.channel);
        const uint32_t ahead = granted > room ? granted - room : 0;
        const auto now = Clock::now();
        if (pace && ahead >= kMostAhead) {
            if (!held) give_up = now + kAheadWait;
            held = true;
            if (now >= give_up) pace = false;
        } else {
            held = false;
        }
        if (pace) room = ahead >= kMostAhead ? 0 : std::min(room, kMostAhead - ahead);
        const size_t most = std::min<size_t>({screen.size() - at, kChunk, room});
        if (most > 0 && !(ssh_get_poll_flags(s) & SSH_WRITE_PENDING)) {
            const int n = ssh_channel_write(st.channel, screen.data() + at, uint32_t(most));
            if (n < 0) break;
            at += size_t(n);
            continue;
        }
        short events = POLLIN;
        if (ssh_get_poll_flags(s) & SSH_WRITE_PENDING) events |= POLLOUT;
        pollfd p{fd, events, 0};
        const auto wait = pace && held ? give_up - now : std::chrono::seconds(1);
        ::poll(&p, 1, int(std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
    }
    ssh_set_blocking(s, 1);
    ssh_channel_request_send_exit_status(st.channel, 0);
    ssh_channel_send_eof(st.channel);
    ssh_channel_close(st.channel);
    // The client closes the connection once it has shown everything.
    for (int i = 0; i < 500 && !(ssh_get_status(s) & (SSH_CLOSED | SSH_CLOSED_ERROR)); ++i)
        if (ssh_event_dopoll(ev, 10) == SSH_ERROR) break;
    ssh_disconnect(s);
    ssh_event_free(ev);
    ssh_free(s);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: ssh_floor FILE\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const std::string screen = text.str();
    ssh_key key = nullptr;
    if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK) return 1;
    ssh_bind bind = ssh_bind_new();
    ssh_bind_options_set(bind, SSH_BIND_OPTIONS_IMPORT_KEY, key);
    const int lst = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(lst, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(lst, 4) != 0 ||
        ::getsockname(lst, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return 1;
    std::printf("port %d\n", ntohs(a.sin_port));
    std::fflush(stdout);
    while (true) {
        const int fd = ::accept(lst, nullptr, nullptr);
        // As lg-host's relay: no Nagle's delay on the last segments.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (fd >= 0) serve(bind, fd, screen);
    }
}
