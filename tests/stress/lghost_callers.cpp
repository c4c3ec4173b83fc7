#include "stress/lghost_callers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libssh/libssh.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace lg::stress {

const char* transport_name(Transport t) {
    return t == Transport::ssh ? "ssh" : t == Transport::web ? "web" : "telnet";
}

// An SSH caller's client: a thread runs a blocking libssh session to
// lg-host and copies bytes between its channel and one end of a socket
// pair, whose other end the crowd reads and types at as a telnet caller's
// socket. What goes wrong in the client is written into the stream, in
// brackets, for the test to show.
class SshBridge {
  public:
    SshBridge(int port, std::string user, int fd)
        : thread_([port, user = std::move(user), fd] { run(port, user, fd); }) {}
    ~SshBridge() { thread_.join(); }
    SshBridge(const SshBridge&) = delete;
    SshBridge& operator=(const SshBridge&) = delete;

  private:
    // Sends all of bytes to the crowd's end; false once it is gone.
    static bool to_crowd(int fd, const char* bytes, size_t n) {
        while (n > 0) {
            const ssize_t k = ::send(fd, bytes, n, MSG_NOSIGNAL);
            if (k < 0 && errno == EINTR) continue;
            if (k <= 0) return false;
            bytes += k;
            n -= size_t(k);
        }
        return true;
    }
    // The session from connection to close; fd is closed at the end, which
    // the crowd sees as lg-host's hang-up.
    static void run(int port, const std::string& user, int fd) {
        ssh_session s = ssh_new();
        ssh_channel ch = nullptr;
        std::string fault;
        const unsigned port_number = unsigned(port);
        const bool no = false;
        const long timeout = 60;
        if (!s || ssh_options_set(s, SSH_OPTIONS_HOST, "127.0.0.1") != SSH_OK ||
            ssh_options_set(s, SSH_OPTIONS_PORT, &port_number) != SSH_OK ||
            ssh_options_set(s, SSH_OPTIONS_USER, user.c_str()) != SSH_OK ||
            ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no) != SSH_OK ||
            ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &timeout) != SSH_OK) {
            fault = "options";
        } else if (ssh_connect(s) != SSH_OK) {
            fault = std::string("connect: ") + ssh_get_error(s);
        } else if (ssh_userauth_none(s, nullptr) != SSH_AUTH_SUCCESS) {
            fault = std::string("login: ") + ssh_get_error(s);
        } else if (!(ch = ssh_channel_new(s)) || ssh_channel_open_session(ch) != SSH_OK ||
                   ssh_channel_request_pty_size(ch, "ansi", 80, 25) != SSH_OK ||
                   ssh_channel_request_shell(ch) != SSH_OK) {
            fault = std::string("shell: ") + ssh_get_error(s);
        }
        if (fault.empty()) fault = copy(s, ch, fd);
        if (!fault.empty()) {
            const std::string note = "[ssh: " + fault + "]";
            to_crowd(fd, note.data(), note.size());
        }
        if (ch) {
            ssh_channel_close(ch);
            ssh_channel_free(ch);
        }
        if (s) {
            ssh_disconnect(s);
            ssh_free(s);
        }
        ::close(fd);
    }
    // Copies both ways until lg-host ends the channel or the crowd closes
    // its end; what went wrong, or nothing.
    static std::string copy(ssh_session s, ssh_channel ch, int fd) {
        char buf[16384];
        while (true) {
            // libssh may hold bytes it has read already, so the channel is
            // asked at least every 50 ms whatever its socket says.
            pollfd p[2] = {{fd, POLLIN, 0}, {ssh_get_fd(s), POLLIN, 0}};
            ::poll(p, 2, 50);
            int n;
            while ((n = ssh_channel_read_nonblocking(ch, buf, sizeof buf, 0)) > 0)
                if (!to_crowd(fd, buf, size_t(n))) return "";
            if (n == SSH_ERROR) return std::string("read: ") + ssh_get_error(s);
            if (ssh_channel_is_eof(ch) || ssh_channel_is_closed(ch)) return "";
            if (p[0].revents) {
                const ssize_t k = ::recv(fd, buf, sizeof buf, 0);
                if (k < 0 && errno == EINTR) continue;
                if (k <= 0) return "";  // the crowd hung up
                if (ssh_channel_write(ch, buf, uint32_t(k)) != k)
                    return std::string("write: ") + ssh_get_error(s);
            }
        }
    }
    std::thread thread_;
};

int Caller::node() const {
    const std::string mark = "Lintelgard host, node ";
    const size_t at = seen.find(mark);
    return at == std::string::npos ? 0 : std::atoi(seen.c_str() + at + mark.size());
}

// Overlapping matches count too, since the search resumes one character on: "aa" is found twice in
// "aaa".
size_t Caller::count(const std::string& text) const {
    size_t n = 0;
    for (size_t at = seen.find(text); at != std::string::npos; at = seen.find(text, at + 1)) ++n;
    return n;
}

Crowd::~Crowd() {
    // A closed end tells each SSH client's thread to end; the threads are
    // joined as the callers go.
    for (auto& c : callers_)
        if (c.fd >= 0) ::close(c.fd);
}

namespace {

// A TCP connection to port on loopback, from the address from when given.
int connect_to(int port, const char* from) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    if (from && ::inet_pton(AF_INET, from, &source.sin_addr) != 1)
        throw std::runtime_error(std::string("not an address: ") + from);
    if (fd >= 0 && from && ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source))
        throw std::runtime_error(std::string("cannot call from ") + from);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("cannot connect to lg-host");
    }
    return fd;
}

// A frame as a browser sends it: final, opcode, masked.
std::string masked_frame(uint8_t opcode, const std::string& payload) {
    std::string f(1, char(0x80 | opcode));
    if (payload.size() < 126) {
        f += char(0x80 | payload.size());
    } else {
        f += char(0x80 | 126);
        f += char(payload.size() >> 8);
        f += char(payload.size());
    }
    const unsigned char key[4] = {0x5c, 0x13, 0xe7, 0x8a};
    f.append(reinterpret_cast<const char*>(key), 4);
    for (size_t i = 0; i < payload.size(); ++i) f += char(payload[i] ^ key[i % 4]);
    return f;
}

}  // namespace

size_t Crowd::call(std::vector<Step> script, int tag, const char* from) {
    Caller c;
    c.script = std::move(script);
    c.tag = tag;
    c.started = Clock::now();
    c.fd = connect_to(port_, from);
    return add(std::move(c));
}

size_t Crowd::call_by(Transport how, std::vector<Step> script, int tag, const std::string& name) {
    if (how == Transport::telnet) return call(std::move(script), tag);
    Caller c;
    c.how = how;
    c.script = std::move(script);
    c.tag = tag;
    c.started = Clock::now();
    if (how == Transport::web) {
        if (!web_port_) throw std::runtime_error("no web port for the crowd");
        c.fd = connect_to(web_port_, nullptr);
        const std::string host = "127.0.0.1:" + std::to_string(web_port_);
        const std::string upgrade =
            "GET /terminal HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
            "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
        send_all(c, upgrade);
    } else {
        if (!ssh_port_) throw std::runtime_error("no SSH port for the crowd");
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            throw std::runtime_error("cannot make a socket pair for an SSH caller");
        c.fd = pair[0];
        c.bridge = std::make_shared<SshBridge>(ssh_port_, name, pair[1]);
    }
    return add(std::move(c));
}

size_t Crowd::add(Caller c) {
    ::fcntl(c.fd, F_SETFL, ::fcntl(c.fd, F_GETFL) | O_NONBLOCK);
    callers_.push_back(std::move(c));
    ++open_;
    return callers_.size() - 1;
}

void Crowd::extend(size_t i, std::vector<Step> more) {
    Caller& c = callers_[i];
    c.script.insert(c.script.end(), more.begin(), more.end());
    advance(c);
}

void Crowd::serve(Caller& c) {
    char buf[16384];
    while (true) {
        const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
        if (n > 0) {
            (c.how == Transport::web ? c.raw : c.seen).append(buf, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        // The end of the stream (or a reset): lg-host hung up.
        if (c.how == Transport::web) take_web(c);
        ::close(c.fd);
        c.fd = -1;
        c.closed = true;
        c.finished = Clock::now();
        --open_;
        if (on_closed_) on_closed_(c);
        break;
    }
    if (c.how == Transport::web && c.fd >= 0) take_web(c);
    advance(c);
}

void Crowd::advance(Caller& c) {
    while (c.fd >= 0 && c.steps_done < c.script.size()) {
        const Step& s = c.script[c.steps_done];
        const size_t at = c.seen.find(s.wait_for, c.cursor);
        if (at == std::string::npos) break;
        c.cursor = at + s.wait_for.size();
        type_keys(c, s.keys);
        ++c.steps_done;
    }
}

void Crowd::take_web(Caller& c) {
    if (c.web == Caller::Web::head) {
        const size_t end = c.raw.find("\r\n\r\n");
        if (end == std::string::npos) return;
        // Anything but the upgrade is a refusal: its text is what the caller saw.
        c.web = c.raw.rfind("HTTP/1.1 101 ", 0) == 0 ? Caller::Web::frames : Caller::Web::refused;
        c.raw.erase(0, c.web == Caller::Web::frames ? end + 4 : 0);
    }
    if (c.web == Caller::Web::refused) {
        c.seen += c.raw;
        c.raw.clear();
        return;
    }
    while (c.raw.size() >= 2) {
        const auto byte = [&](size_t i) { return static_cast<unsigned char>(c.raw[i]); };
        const uint8_t opcode = byte(0) & 0x0f;
        uint64_t length = byte(1) & 0x7f;
        size_t at = 2;
        if (length == 126) {
            if (c.raw.size() < 4) return;
            length = uint64_t(byte(2)) << 8 | byte(3);
            at = 4;
        } else if (length == 127) {
            if (c.raw.size() < 10) return;
            length = 0;
            for (size_t i = 2; i < 10; ++i) length = length << 8 | byte(i);
            at = 10;
        }
        if (c.raw.size() < at + length) return;  // the rest is on its way
        const std::string payload = c.raw.substr(at, length);
        c.raw.erase(0, at + length);
        if (opcode <= 2) {
            c.seen += payload;
        } else if (opcode == 0x9) {
            send_all(c, masked_frame(0xa, payload));
        } else if (opcode == 0x8 && !c.close_sent) {
            // lg-host's close is answered, as a browser does; the end of
            // the stream follows.
            c.close_sent = true;
            send_all(c, masked_frame(0x8, payload.substr(0, 2)));
        }
    }
}

void Crowd::type_keys(Caller& c, const std::string& keys) {
    if (keys.empty()) return;
    send_all(c, c.how == Transport::web ? masked_frame(0x1, keys) : keys);
}

void Crowd::send_all(Caller& c, const std::string& bytes) {
    size_t sent = 0;
    while (c.fd >= 0 && sent < bytes.size()) {
        const ssize_t n = ::send(c.fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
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
    type_keys(callers_[i], keys);
}

void Crowd::step() {
    std::vector<pollfd> fds;
    std::vector<size_t> who;
    for (size_t i = 0; i < callers_.size(); ++i)
        if (callers_[i].fd >= 0) {
            fds.push_back({callers_[i].fd, POLLIN, 0});
            // Closed callers are skipped, so positions differ: with callers 0 and 2 open, fds[1]
            // belongs to callers_[2].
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
            // Runs before the test for an empty crowd, so a run may start with no callers.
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
