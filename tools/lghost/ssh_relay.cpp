// SSH callers: lg-host's host key, the handshake in the caller's process and
// the relay that carries the caller's channel onto the telnet socket.
//
// No SSH password is asked: "none" is taken, and a client that insists on a
// password or keyboard-interactive is let in without a look at what it sent.
// The door's gate is the password. The SSH user name is the caller's name.
#include <fcntl.h>
#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "lghost/host.h"
#include "lghost/relay.h"

namespace lg::lghost {

namespace {

using Clock = std::chrono::steady_clock;

// The host key every caller's handshake uses, loaded once before lg-host
// forks for its callers.
ssh_bind g_bind = nullptr;

// Silence from the caller after which a keep-alive goes out.
constexpr auto kKeepAlive = std::chrono::seconds(15);
// The most one read or write moves.
constexpr size_t kChunk = 64 * 1024;
// The caller's bytes libssh may hold unread before the caller counts as
// hostile: a client that keeps to the window it was given never comes near.
constexpr int kMostUnread = 4 * 1024 * 1024;
// How long the relay goes on passing the visit's last output once the
// visit is over or the relay is told to stop; and a last resort beyond it.
constexpr auto kFinish = std::chrono::seconds(5);
constexpr unsigned kFinishAlarm = 10;
// The most output sent ahead of the caller's window adjustments. OpenSSH's
// client copies all the output it has not yet shown each time a packet
// comes in, so output sent far ahead makes it slower, not faster.
constexpr uint32_t kMostAhead = 128 * 1024;
// How long the relay waits at that bound for an adjustment before it takes
// the client for one that adjusts late (or a long line) and fills the window.
constexpr auto kAheadWait = std::chrono::milliseconds(20);
// The largest host key file read.
constexpr size_t kKeyFileMost = 64 * 1024;

// What the caller's requests have settled while the handshake runs.
struct Handshake {
    std::string user;
    bool authenticated = false;
    ssh_channel channel = nullptr;
    int columns = 0, rows = 0;
    bool resized = false;  // a new window size the visit has not heard of
    std::string terminal;  // the terminal type of the pty request
    bool shell = false;
    ssh_server_callbacks_struct server{};
    ssh_channel_callbacks_struct channel_calls{};
};

Handshake& of(void* userdata) {
    return *static_cast<Handshake*>(userdata);
}

// "none": any user name is taken.
int on_auth_none(ssh_session, const char* user, void* userdata) {
    of(userdata).user = user ? user : "";
    of(userdata).authenticated = true;
    return SSH_AUTH_SUCCESS;
}

// A password is taken unseen: it is neither checked nor kept.
int on_auth_password(ssh_session, const char* user, const char*, void* userdata) {
    return on_auth_none(nullptr, user, userdata);
}

// Keyboard-interactive is let in at once, without a prompt; every other
// request the callbacks did not take gets libssh's refusal.
int on_message(ssh_session, ssh_message msg, void* userdata) {
    if (ssh_message_type(msg) == SSH_REQUEST_AUTH &&
        ssh_message_subtype(msg) == SSH_AUTH_METHOD_INTERACTIVE) {
        const char* user = ssh_message_auth_user(msg);
        on_auth_none(nullptr, user, userdata);
        ssh_message_auth_reply_success(msg, 0);
        return 0;
    }
    return 1;
}

// The one session channel of a logged-in caller.
ssh_channel on_channel_open(ssh_session session, void* userdata) {
    Handshake& h = of(userdata);
    if (!h.authenticated || h.channel) return nullptr;
    h.channel = ssh_channel_new(session);
    if (h.channel) ssh_set_channel_callbacks(h.channel, &h.channel_calls);
    return h.channel;
}

// A window size the visit can use: from 1 to 1000, else unknown (0).
int window_size(int n) {
    return n >= 1 && n <= 1000 ? n : 0;
}

// A terminal type fit for a TERM variable: letters, digits and ".+-_",
// at most 40 of them; anything else is no type at all.
std::string terminal_type(const char* term) {
    std::string t = term ? term : "";
    if (t.size() > 40) return "";
    for (char ch : t)
        if (!std::isalnum(static_cast<unsigned char>(ch)) && !std::strchr(".+-_", ch)) return "";
    return t;
}

int on_pty(ssh_session, ssh_channel, const char* term, int width, int height, int, int,
           void* userdata) {
    Handshake& h = of(userdata);
    if (h.shell) return -1;
    h.columns = window_size(width);
    h.rows = window_size(height);
    h.terminal = terminal_type(term);
    return 0;
}

// A later window size goes on to the visit as telnet's window-size report.
int on_window_change(ssh_session, ssh_channel, int width, int height, int, int, void* userdata) {
    Handshake& h = of(userdata);
    if (!window_size(width) || !window_size(height)) return 0;
    h.columns = window_size(width);
    h.rows = window_size(height);
    h.resized = true;
    return 0;
}

// Telnet's report of a window of columns x rows (NAWS), IAC doubled.
std::string naws(int columns, int rows) {
    std::string out = "\xff\xfa\x1f";
    for (int v : {columns, rows})
        for (unsigned char b :
             {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)}) {
            out += char(b);
            if (b == 0xff) out += char(b);
        }
    return out + "\xff\xf0";
}

int on_shell(ssh_session, ssh_channel, void* userdata) {
    Handshake& h = of(userdata);
    if (h.shell) return 1;
    h.shell = true;
    return 0;
}

// Commands, subsystems (sftp) and environment variables are refused.
int on_exec(ssh_session, ssh_channel, const char*, void*) {
    return 1;
}
int on_subsystem(ssh_session, ssh_channel, const char*, void*) {
    return 1;
}
int on_env(ssh_session, ssh_channel, const char*, const char*, void*) {
    return 1;
}

// Milliseconds until t, rounded up, at least 0, for poll.
int ms_until(Clock::time_point t) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(t - Clock::now()).count();
    return int(std::clamp<long long>((us + 999) / 1000, 0, INT_MAX));
}

// True once the SSH connection has ended or failed.
bool session_over(ssh_session s) {
    return (ssh_get_status(s) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0;
}

// Sleeps until the caller's socket can move what libssh waits for, or a
// signal comes. False once until has passed, or (with heed_stop) once
// lg-host is stopping.
bool wait_for_caller(ssh_session s, int fd, Clock::time_point until, bool heed_stop = true) {
    short events = POLLIN;
    if (ssh_get_poll_flags(s) & SSH_WRITE_PENDING) events |= POLLOUT;
    pollfd p[2] = {{fd, events, 0}, {wake_fd(), POLLIN, 0}};
    ::poll(p, 2, ms_until(until));
    drain_wake();
    return !(heed_stop && stop_requested()) && Clock::now() < until;
}

// Asks the caller's client to answer, so that a silent link carries
// something TCP must see acknowledged. libssh sends a new request only once
// the last one has been answered, and clears an answered one on the next
// call: the second call is the one that sends.
void send_keep_alive(ssh_session s) {
    ssh_send_keepalive(s);
    ssh_send_keepalive(s);
}

// Sends what the socket fd takes now of bytes, and drops it from bytes.
// False when the host's side is gone.
bool send_some(int fd, std::string& bytes) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) bytes.erase(0, size_t(n));
    return n >= 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

// The relay: the caller's channel on one side, the telnet socket inner on
// the other, until either ends. Reads from one side only while the other
// is taking what was read, so nothing piles up here.
void carry(ssh_session s, ssh_event ev, Handshake& h, int fd, int inner) {
    ssh_channel ch = h.channel;
    // Told to stop (or the caller's process gone), the relay still passes
    // on the visit's last output, for a few seconds at most.
    install_signals();
    ::fcntl(inner, F_SETFL, ::fcntl(inner, F_GETFL) | O_NONBLOCK);
    TelnetPeer peer;
    std::string to_host, to_caller;
    // The caller's telnet will report its window, and reports it now.
    to_host = "\xff\xfb\x1f";  // IAC WILL NAWS
    if (h.columns && h.rows) to_host += naws(h.columns, h.rows);
    const auto buf = std::make_unique<char[]>(kChunk);
    bool host_open = true;  // the visit can still send
    auto heard = Clock::now(), pinged = heard;
    std::optional<Clock::time_point> finish_by;
    // The window the client gave; what it lacks of that is output not yet
    // adjusted for. Held back at the bound (held), pacing ends at give_up.
    const uint32_t granted = ssh_channel_window_size(ch);
    bool pace = true, held = false;
    Clock::time_point give_up{};
    while (true) {
        if (ssh_event_dopoll(ev, 0) == SSH_ERROR || session_over(s)) return;
        // The caller's close or EOF is a lost carrier.
        if (ssh_channel_is_closed(ch) || ssh_channel_is_eof(ch)) break;
        if (h.resized && host_open) to_host += naws(h.columns, h.rows);
        h.resized = false;
        while (to_host.size() < kChunk) {
            const int n = ssh_channel_read_nonblocking(ch, buf.get(), kChunk, 0);
            if (n == SSH_ERROR) return;
            if (n <= 0) break;
            if (host_open) to_host += TelnetPeer::to_host(std::string_view(buf.get(), size_t(n)));
        }
        // Extended data (stderr) means nothing from a caller.
        while (ssh_channel_read_nonblocking(ch, buf.get(), kChunk, 1) > 0) {
        }
        if (ssh_channel_poll(ch, 0) > kMostUnread || ssh_channel_poll(ch, 1) > kMostUnread) return;
        if (!to_host.empty() && !send_some(inner, to_host)) host_open = false;
        if (host_open && to_caller.empty()) {
            const ssize_t n = ::recv(inner, buf.get(), kChunk, MSG_DONTWAIT);
            if (n > 0)
                to_caller = peer.to_caller(std::string_view(buf.get(), size_t(n)));
            else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                host_open = false;
        }
        if (!host_open) to_host.clear();
        // Only as much as the caller's window takes, and only once libssh
        // has sent what it holds.
        const auto now = Clock::now();
        if (!to_caller.empty() && !(ssh_get_poll_flags(s) & SSH_WRITE_PENDING)) {
            uint32_t room = ssh_channel_window_size(ch);
            const uint32_t ahead = granted > room ? granted - room : 0;
            if (pace && ahead >= kMostAhead) {
                if (!held) give_up = now + kAheadWait;
                held = true;
                if (now >= give_up) pace = false;
            } else {
                held = false;
            }
            if (pace) room = ahead >= kMostAhead ? 0 : std::min(room, kMostAhead - ahead);
            const size_t most = std::min<size_t>({to_caller.size(), kChunk, room});
            if (most > 0) {
                const int n = ssh_channel_write(ch, to_caller.data(), uint32_t(most));
                if (n < 0) return;
                to_caller.erase(0, size_t(n));
            }
        }
        if (!host_open && to_caller.empty()) {
            // The visit is over: the caller's client is told the session
            // ended, and closes the connection once it has shown the last of
            // it. Cut off first, a client may lose what it had not shown.
            ssh_channel_request_send_exit_status(ch, 0);
            ssh_channel_send_eof(ch);
            ssh_channel_close(ch);
            const auto until = std::min(now + kFinish, finish_by.value_or(now + kFinish));
            while (ssh_event_dopoll(ev, 0) != SSH_ERROR && !session_over(s) &&
                   wait_for_caller(s, fd, until, false)) {
            }
            break;
        }
        if (stop_requested() && !finish_by) {
            finish_by = now + kFinish;
            ::alarm(kFinishAlarm);  // in case libssh itself never returns
        }
        if (finish_by && now >= *finish_by) break;
        if (now - std::max(heard, pinged) >= kKeepAlive) {
            send_keep_alive(s);
            pinged = now;
        }

        pollfd p[3] = {};
        p[0] = {fd, 0, 0};
        if (to_host.size() < kChunk) p[0].events |= POLLIN;
        if (ssh_get_poll_flags(s) & SSH_WRITE_PENDING) p[0].events |= POLLOUT;
        // Output waiting for the caller's window: libssh hears of a larger
        // window only by reading.
        if (!to_caller.empty()) p[0].events |= POLLIN;
        p[1] = {inner, 0, 0};
        if (host_open && to_caller.empty()) p[1].events |= POLLIN;
        if (!to_host.empty()) p[1].events |= POLLOUT;
        p[2] = {wake_fd(), POLLIN, 0};
        auto next = std::max(heard, pinged) + kKeepAlive;
        if (finish_by) next = std::min(next, *finish_by);
        if (pace && held) next = std::min(next, give_up);
        ::poll(p, 3, ms_until(next));
        drain_wake();
        if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) heard = Clock::now();
    }
    ssh_disconnect(s);
}

// Reads the host key file, which must be a plain file that only its owner
// can read. Nothing when there is no such file.
std::optional<std::string> read_key_file(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) return std::nullopt;
    if (fd < 0 && errno == ELOOP)
        throw std::runtime_error("the SSH host key " + file.string() +
                                 " is not a plain file (a symbolic link)");
    if (fd < 0)
        throw std::runtime_error("cannot read the SSH host key " + file.string() + ": " +
                                 std::strerror(errno));
    struct stat st {};
    std::string text;
    const bool stat_ok = ::fstat(fd, &st) == 0;
    if (stat_ok && S_ISREG(st.st_mode) && !(st.st_mode & 077)) {
        text.resize(kKeyFileMost);
        size_t got = 0;
        for (ssize_t n;
             got < text.size() && (n = ::read(fd, text.data() + got, text.size() - got)) != 0;) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            got += size_t(n);
        }
        text.resize(got);
    }
    ::close(fd);
    if (!stat_ok || !S_ISREG(st.st_mode))
        throw std::runtime_error("the SSH host key " + file.string() + " is not a plain file");
    if (st.st_mode & 077) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
        throw std::runtime_error("the SSH host key " + file.string() + " has mode " + mode +
                                 ": others may read it; make it the owner's alone (chmod 600)");
    }
    return text;
}

// Makes a new Ed25519 host key in file, mode 0600, whole or not at all.
void make_key_file(const fs::path& file) {
    ssh_key key = nullptr;
    if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK)
        throw std::runtime_error("cannot make an SSH host key");
    const fs::path part = file.string() + ".new";
    ::unlink(part.c_str());
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    const int made_errno = errno;
    if (fd >= 0) ::close(fd);
    // The file exists with its mode before the key is written into it.
    const bool ok = fd >= 0 && ssh_pki_export_privkey_file(key, nullptr, nullptr, nullptr,
                                                           part.c_str()) == SSH_OK;
    ssh_key_free(key);
    if (!ok || ::rename(part.c_str(), file.c_str()) != 0) {
        const int e = fd < 0 ? made_errno : errno;
        ::unlink(part.c_str());
        throw std::runtime_error("cannot write the SSH host key " + file.string() + ": " +
                                 std::strerror(e));
    }
}

}  // namespace

std::string load_ssh_host_key(const fs::path& file) {
    auto text = read_key_file(file);
    if (!text) {
        make_key_file(file);
        text = read_key_file(file);
    }
    ssh_key key = nullptr;
    if (!text ||
        ssh_pki_import_privkey_base64(text->c_str(), nullptr, nullptr, nullptr, &key) != SSH_OK)
        throw std::runtime_error("the SSH host key " + file.string() +
                                 " is not a private key lg-host can read");
    unsigned char* hash = nullptr;
    size_t hash_len = 0;
    std::string fingerprint;
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &hash_len) == 0) {
        if (char* fp = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, hash_len)) {
            fingerprint = fp;
            ssh_string_free_char(fp);
        }
        ssh_clean_pubkey_hash(&hash);
    }
    if (g_bind) ssh_bind_free(g_bind);
    g_bind = ssh_bind_new();
    // The bind keeps the key from here on.
    if (!g_bind || ssh_bind_options_set(g_bind, SSH_BIND_OPTIONS_IMPORT_KEY, key) != SSH_OK) {
        ssh_key_free(key);
        throw std::runtime_error("the SSH host key " + file.string() + " cannot be served");
    }
    return fingerprint;
}

int open_ssh_relay(int fd, const Options& o, Caller& c) {
    // The listener set TCP's keep-alives; a screen's last segment leaves at once.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ssh_session s = g_bind ? ssh_new() : nullptr;
    if (!s || ssh_bind_accept_fd(g_bind, s, fd) != SSH_OK) {
        if (s) ssh_free(s);
        ::close(fd);
        return -1;
    }
    // The caller's process ends if libssh should ever hang past the bound.
    ::alarm(unsigned(o.handshake_time) + kFinishAlarm);
    // Lives as long as the session: into the relay, which copies it.
    auto* h = new Handshake;
    h->server.userdata = h;
    h->server.auth_none_function = on_auth_none;
    h->server.auth_password_function = on_auth_password;
    h->server.channel_open_request_session_function = on_channel_open;
    ssh_callbacks_init(&h->server);
    h->channel_calls.userdata = h;
    h->channel_calls.channel_pty_request_function = on_pty;
    h->channel_calls.channel_pty_window_change_function = on_window_change;
    h->channel_calls.channel_shell_request_function = on_shell;
    h->channel_calls.channel_exec_request_function = on_exec;
    h->channel_calls.channel_subsystem_request_function = on_subsystem;
    h->channel_calls.channel_env_request_function = on_env;
    ssh_callbacks_init(&h->channel_calls);
    ssh_set_server_callbacks(s, &h->server);
    ssh_set_message_callback(s, on_message, h);
    ssh_set_auth_methods(s, SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_INTERACTIVE);
    ssh_set_blocking(s, 0);

    // The handshake and the login within the bound, or the caller goes.
    const auto until = Clock::now() + std::chrono::seconds(o.handshake_time);
    const char* failed = nullptr;
    int rc;
    while ((rc = ssh_handle_key_exchange(s)) == SSH_AGAIN)
        if (!wait_for_caller(s, fd, until)) break;
    ssh_event ev = rc == SSH_OK ? ssh_event_new() : nullptr;
    if (rc == SSH_AGAIN) {
        failed = "took too long over the handshake";
    } else if (rc != SSH_OK) {
        failed = ssh_get_error(s);
    } else if (!ev || ssh_event_add_session(ev, s) != SSH_OK) {
        failed = "cannot be watched";
    } else {
        while (!h->shell) {
            if (ssh_event_dopoll(ev, 0) == SSH_ERROR || session_over(s) ||
                (h->channel && ssh_channel_is_closed(h->channel))) {
                failed = "left before asking for a shell";
                break;
            }
            if (h->shell) break;
            if (!wait_for_caller(s, fd, until)) {
                failed = "took too long to log in";
                break;
            }
        }
    }
    if (failed) {
        if (!stop_requested())
            std::cerr << "lg-host: ssh caller " << c.address << " dropped: " << failed << "\n";
        ssh_disconnect(s);
        ssh_free(s);
        ::alarm(0);
        return -1;
    }
    ::alarm(0);
    c.name = h->user;
    c.columns = h->columns;
    c.rows = h->rows;
    c.terminal = h->terminal;
    // An SSH client is a UTF-8 terminal unless the sysop says otherwise.
    c.charset = o.charset == CharsetChoice::cp437 ? Charset::cp437 : Charset::utf8;
    // This process lets go of the session untouched: the relay has it now.
    return fork_relay(fd, [&](int inner) { carry(s, ev, *h, fd, inner); });
}

}  // namespace lg::lghost
