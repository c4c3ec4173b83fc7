// The web listener: the terminal page, its scripts and the WebSocket that
// carries a browser caller's connection, over TLS when the sysop named a
// certificate. The page's files and the certificate are loaded once, in
// lg-host's own process, before any caller's process is forked.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <wslay/wslay.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "lghost/host.h"
#include "lghost/relay.h"
#include "lghost/web_http.h"

namespace lg::lghost {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long a connection has for its TLS handshake and its request's head.
constexpr auto kHandshakeTime = 10s;
// How long an answer (the page's scripts among them) may take to leave.
constexpr auto kAnswerTime = 30s;
// The largest frame a caller may send: a browser's keys come in a few bytes.
constexpr uint64_t kMaxFrame = 64 * 1024;
// A ping every so often; a caller not heard from for kSilence is gone.
constexpr auto kPingEvery = 20s;
constexpr auto kSilence = 50s;
// Once either side has begun to close, the other has this long to finish.
constexpr auto kClosingTime = 2s;
// Above this much of the caller's input waiting for lg-host, or of
// lg-host's output waiting for the caller, that side is not read.
constexpr size_t kHighWater = 64 * 1024;
// The most queued frames (pongs among them) before the caller is not read.
constexpr size_t kMostQueuedFrames = 64;
// The most one read from lg-host's side takes.
constexpr size_t kInnerRead = 256 * 1024;

// What lg-host's process holds for the web listener.
struct WebState {
    WebSite site;
    SSL_CTX* tls = nullptr;
};

WebState& web() {
    static WebState s;
    return s;
}

// The newest of OpenSSL's errors, as text.
std::string tls_error() {
    const unsigned long e = ERR_get_error();
    if (!e) return "no reason given";
    char text[256];
    ERR_error_string_n(e, text, sizeof text);
    ERR_clear_error();
    return text;
}

std::optional<std::string> slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

int ms_until(Clock::time_point t) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(t - Clock::now()).count();
    return int(std::clamp<long long>(ms, 0, INT_MAX));
}

// The browser's connection: the socket, through TLS when the listener has
// a certificate, non-blocking both ways.
class Wire {
  public:
    static constexpr ssize_t kWouldBlock = -1, kFailed = -2;

    Wire(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
    ~Wire() {
        if (ssl_) SSL_free(ssl_);
    }
    Wire(const Wire&) = delete;
    Wire& operator=(const Wire&) = delete;

    int fd() const { return fd_; }
    // Bytes read, 0 at the end of the stream, kWouldBlock or kFailed.
    ssize_t read(void* buf, size_t n) {
        if (!early_.empty()) {
            n = std::min(n, early_.size());
            std::memcpy(buf, early_.data(), n);
            early_.erase(0, n);
            return ssize_t(n);
        }
        if (!ssl_) {
            const ssize_t got = ::recv(fd_, buf, n, 0);
            if (got >= 0) return got;
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? kWouldBlock
                                                                             : kFailed;
        }
        read_wants_write_ = false;
        const int got = SSL_read(ssl_, buf, int(std::min<size_t>(n, INT_MAX)));
        if (got > 0) return got;
        switch (SSL_get_error(ssl_, got)) {
            case SSL_ERROR_WANT_READ:
                return kWouldBlock;
            case SSL_ERROR_WANT_WRITE:
                read_wants_write_ = true;
                return kWouldBlock;
            case SSL_ERROR_ZERO_RETURN:
                return 0;
        }
        ERR_clear_error();
        failed_ = true;
        return kFailed;
    }
    // Bytes written, kWouldBlock or kFailed.
    ssize_t write(const void* data, size_t n) {
        if (!ssl_) {
            const ssize_t sent = ::send(fd_, data, n, MSG_NOSIGNAL);
            if (sent >= 0) return sent;
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? kWouldBlock
                                                                             : kFailed;
        }
        write_wants_read_ = false;
        const int sent = SSL_write(ssl_, data, int(std::min<size_t>(n, INT_MAX)));
        if (sent > 0) return sent;
        switch (SSL_get_error(ssl_, sent)) {
            case SSL_ERROR_WANT_WRITE:
                return kWouldBlock;
            case SSL_ERROR_WANT_READ:
                write_wants_read_ = true;
                return kWouldBlock;
        }
        ERR_clear_error();
        failed_ = true;
        return kFailed;
    }
    // True when bytes wait inside this end (TLS's record, or what came in
    // behind the request) that no poll would tell of.
    bool buffered() const { return !early_.empty() || (ssl_ && SSL_pending(ssl_) > 0); }
    // Bytes read past the request's head: the first of the WebSocket.
    void keep_early(std::string bytes) { early_ = std::move(bytes); }
    // The poll events a read (reading) and a pending write (writing) need.
    short events(bool reading, bool writing) const {
        short ev = 0;
        if (reading) ev |= read_wants_write_ ? POLLOUT : POLLIN;
        if (writing) ev |= write_wants_read_ ? POLLIN : POLLOUT;
        return ev;
    }
    // TLS's handshake within until; false when it failed or took too long.
    bool accept(Clock::time_point until) {
        if (!ssl_) return true;
        while (true) {
            const int r = SSL_accept(ssl_);
            if (r == 1) return accepted_ = true;
            const int e = SSL_get_error(ssl_, r);
            if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
                ERR_clear_error();
                return false;
            }
            pollfd p{fd_, short(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
            if (Clock::now() >= until || ::poll(&p, 1, ms_until(until)) <= 0) return false;
        }
    }
    // Writes all of bytes by until; false when the caller did not take them.
    bool write_all(std::string_view bytes, Clock::time_point until) {
        while (!bytes.empty()) {
            const ssize_t n = write(bytes.data(), bytes.size());
            if (n > 0) {
                bytes.remove_prefix(size_t(n));
                continue;
            }
            if (n == kFailed || Clock::now() >= until) return false;
            pollfd p{fd_, events(false, true), 0};
            ::poll(&p, 1, ms_until(until));
        }
        return true;
    }
    // Ends the connection in order: TLS's close, then no more from this
    // end, then what the browser still sends read and dropped for a moment,
    // so that the answer is not lost to a reset.
    void finish() {
        if (ssl_ && accepted_ && !failed_) SSL_shutdown(ssl_);
        ::shutdown(fd_, SHUT_WR);
        const auto until = Clock::now() + 1s;
        char buf[4096];
        while (Clock::now() < until) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, ms_until(until)) <= 0) break;
            if (::recv(fd_, buf, sizeof buf, 0) <= 0) break;
        }
    }

  private:
    int fd_;
    SSL* ssl_;
    std::string early_;
    bool read_wants_write_ = false, write_wants_read_ = false;
    bool accepted_ = false;  // TLS's handshake is done
    bool failed_ = false;    // TLS has failed: no close of its own may follow
};

// The WebSocket between the browser and lg-host's telnet on the inner
// socket: the caller's data frames go in as telnet, lg-host's output comes
// out as binary frames, pings keep the link known to be alive.
class WebSocketRelay {
  public:
    WebSocketRelay(Wire& wire, int inner) : wire_(wire), inner_(inner) {
        wslay_event_callbacks cb{};
        cb.recv_callback = &WebSocketRelay::on_recv;
        cb.send_callback = &WebSocketRelay::on_send;
        cb.on_frame_recv_start_callback = &WebSocketRelay::on_frame_start;
        cb.on_frame_recv_chunk_callback = &WebSocketRelay::on_frame_chunk;
        if (wslay_event_context_server_init(&ctx_, &cb, this) != 0) ctx_ = nullptr;
        if (!ctx_) return;
        // Frames are passed on as they come, never gathered into messages:
        // a frame declaring more than kMaxFrame closes the connection.
        wslay_event_config_set_no_buffering(ctx_, 1);
        wslay_event_config_set_max_recv_msg_length(ctx_, kMaxFrame);
    }
    ~WebSocketRelay() {
        if (ctx_) wslay_event_context_free(ctx_);
    }
    WebSocketRelay(const WebSocketRelay&) = delete;
    WebSocketRelay& operator=(const WebSocketRelay&) = delete;

    // Carries bytes both ways until either side has gone.
    void run() {
        if (!ctx_) return;
        heard_ = Clock::now();
        auto next_ping = heard_ + kPingEvery;
        std::optional<Clock::time_point> closing;
        std::string from_inner(kInnerRead, '\0');
        while (true) {
            const auto now = Clock::now();
            if (now - heard_ >= kSilence) break;  // the line is dead
            if (!closing && (!inner_open_ || !wslay_event_get_read_enabled(ctx_) ||
                             wslay_event_get_close_sent(ctx_)))
                closing = now + kClosingTime;
            if (closing && now >= *closing) break;
            if (now >= next_ping) {
                wslay_event_msg ping{WSLAY_PING, nullptr, 0};
                wslay_event_queue_msg(ctx_, &ping);
                next_ping = now + kPingEvery;
            }
            if (!send_frames() ||
                (!wslay_event_want_read(ctx_) && !wslay_event_want_write(ctx_) && out_.empty()))
                break;

            const bool read_caller = wslay_event_want_read(ctx_) && !caller_held();
            const bool read_inner =
                inner_open_ && !closing && wslay_event_get_queued_msg_length(ctx_) < kHighWater;
            // A side with nothing wanted of it is left out, or its hang-up
            // would wake the loop again and again.
            pollfd p[2] = {};
            p[0] = {wire_.fd(), wire_.events(read_caller, !out_.empty()), 0};
            p[1] = {inner_, 0, 0};
            if (inner_open_) p[1].events |= POLLRDHUP;
            if (read_inner) p[1].events |= POLLIN;
            if (!to_inner_.empty()) p[1].events |= POLLOUT;
            for (pollfd& q : p)
                if (!q.events) q.fd = -1;
            auto wake = std::min(next_ping, heard_ + kSilence);
            if (closing) wake = std::min(wake, *closing);
            const int ms = read_caller && wire_.buffered() ? 0 : ms_until(wake);
            if (::poll(p, 2, ms) < 0 && errno != EINTR) break;

            if (p[1].revents & POLLOUT) {
                const ssize_t n = ::send(inner_, to_inner_.data(), to_inner_.size(), MSG_NOSIGNAL);
                if (n > 0) to_inner_.erase(0, size_t(n));
                if (n < 0 && errno != EAGAIN && errno != EINTR) break;
            }
            // Once lg-host has hung up, what it left is taken even past the
            // high-water mark: no more can come behind it.
            const bool hung_up = p[1].revents & (POLLRDHUP | POLLHUP | POLLERR);
            if (inner_open_ && (hung_up || (read_inner && (p[1].revents & POLLIN)))) {
                const ssize_t n = ::recv(inner_, from_inner.data(), from_inner.size(), 0);
                if (n > 0) {
                    const std::string shown = telnet_.to_caller({from_inner.data(), size_t(n)});
                    if (!shown.empty()) {
                        wslay_event_msg m{WSLAY_BINARY_FRAME,
                                          reinterpret_cast<const uint8_t*>(shown.data()),
                                          shown.size()};
                        wslay_event_queue_msg(ctx_, &m);
                    }
                } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                    inner_open_ = false;  // lg-host has hung the caller up
                }
            }
            // The close goes once lg-host's last words have: wslay sends
            // control frames ahead of the data queued before them.
            if (!inner_open_ && !close_queued_ && wslay_event_get_queued_msg_count(ctx_) == 0) {
                close_queued_ = true;
                wslay_event_queue_close(ctx_, WSLAY_CODE_NORMAL_CLOSURE, nullptr, 0);
            }
            if (read_caller &&
                ((p[0].revents & (POLLIN | POLLOUT | POLLHUP | POLLERR)) || wire_.buffered())) {
                if (wslay_event_recv(ctx_) != 0) break;  // the line dropped
            }
        }
    }

  private:
    // True while the caller must wait: lg-host has not taken what came, or
    // the answers to the caller's pings pile up unread.
    bool caller_held() const {
        return to_inner_.size() >= kHighWater ||
               wslay_event_get_queued_msg_count(ctx_) >= kMostQueuedFrames ||
               out_.size() >= kHighWater;
    }

    // Sends queued frames until the socket takes no more (out_ then waits
    // for POLLOUT) or none are left; false when the line failed.
    bool send_frames() {
        while (true) {
            if (!flush()) return false;
            if (!out_.empty() || !wslay_event_want_write(ctx_)) return true;
            if (wslay_event_send(ctx_) != 0) return false;
            if (out_.empty()) return true;  // wslay had nothing it may send
        }
    }

    // Sends what wslay has put out; false when the line failed.
    bool flush() {
        while (!out_.empty()) {
            const ssize_t n = wire_.write(out_.data(), out_.size());
            if (n == Wire::kWouldBlock) return true;
            if (n < 0) return false;
            out_.erase(0, size_t(n));
        }
        return true;
    }

    static WebSocketRelay& self(void* user) { return *static_cast<WebSocketRelay*>(user); }

    static ssize_t on_recv(wslay_event_context_ptr ctx, uint8_t* buf, size_t len, int, void* user) {
        WebSocketRelay& r = self(user);
        if (r.caller_held()) {
            wslay_event_set_error(ctx, WSLAY_ERR_WOULDBLOCK);
            return -1;
        }
        const ssize_t n = r.wire_.read(buf, len);
        if (n > 0) {
            r.heard_ = Clock::now();
            return n;
        }
        wslay_event_set_error(
            ctx, n == Wire::kWouldBlock ? WSLAY_ERR_WOULDBLOCK : WSLAY_ERR_CALLBACK_FAILURE);
        return -1;
    }

    // Frames leave through a buffer of their own, so that a frame's head
    // and its payload go out together, over TLS in one record.
    static ssize_t on_send(wslay_event_context_ptr ctx, const uint8_t* data, size_t len, int,
                           void* user) {
        WebSocketRelay& r = self(user);
        if (r.out_.size() >= kHighWater) {
            if (!r.flush()) {
                wslay_event_set_error(ctx, WSLAY_ERR_CALLBACK_FAILURE);
                return -1;
            }
            if (r.out_.size() >= kHighWater) {
                wslay_event_set_error(ctx, WSLAY_ERR_WOULDBLOCK);
                return -1;
            }
        }
        const size_t take = std::min(len, kHighWater * 2 - r.out_.size());
        r.out_.append(reinterpret_cast<const char*>(data), take);
        return ssize_t(take);
    }

    static void on_frame_start(wslay_event_context_ptr,
                               const wslay_event_on_frame_recv_start_arg* a, void* user) {
        self(user).data_frame_ = a->opcode == WSLAY_TEXT_FRAME || a->opcode == WSLAY_BINARY_FRAME ||
                                 a->opcode == WSLAY_CONTINUATION_FRAME;
    }

    static void on_frame_chunk(wslay_event_context_ptr,
                               const wslay_event_on_frame_recv_chunk_arg* a, void* user) {
        WebSocketRelay& r = self(user);
        if (!r.data_frame_ || !r.inner_open_) return;
        r.to_inner_ += TelnetPeer::to_host(
            std::string_view(reinterpret_cast<const char*>(a->data), a->data_length));
    }

    Wire& wire_;
    int inner_;
    wslay_event_context_ptr ctx_ = nullptr;
    TelnetPeer telnet_;
    std::string to_inner_;  // the caller's bytes, as telnet, for lg-host
    std::string out_;       // frames for the caller
    bool data_frame_ = false;
    bool inner_open_ = true;
    bool close_queued_ = false;
    Clock::time_point heard_;
};

}  // namespace

void prepare_web(const Options& o, const fs::path& web_dir) {
    if (o.cert.empty() != o.key.empty())
        throw std::invalid_argument("--cert and --key go together: name both, or neither");
    if (o.web_port < 0) {
        if (!o.cert.empty())
            throw std::invalid_argument("--cert and --key are for the web listener (--web PORT)");
        return;
    }
    WebState& w = web();
    // Beside lg-host in the build, or in share/ once it is installed in
    // libexec/lintelgard.
    const fs::path installed =
        web_dir.parent_path().parent_path().parent_path() / "share" / "lintelgard" / "web";
    fs::path dir;
    for (const auto& d : {web_dir, installed})
        if (fs::exists(d / "index.html")) {
            dir = d;
            break;
        }
    if (dir.empty())
        throw std::runtime_error("--web: the terminal page (index.html) is in neither " +
                                 web_dir.string() + " nor " + installed.string());
    const struct {
        const char* path;
        const char* file;
        const char* type;
    } files[] = {
        {"/", "index.html", "text/html; charset=utf-8"},
        {"/page.js", "page.js", "text/javascript; charset=utf-8"},
        {"/page.css", "page.css", "text/css; charset=utf-8"},
        {"/xterm.js", "xterm.js", "text/javascript; charset=utf-8"},
        {"/xterm.css", "xterm.css", "text/css; charset=utf-8"},
    };
    for (const auto& f : files)
        if (auto body = slurp(dir / f.file)) w.site[f.path] = {f.type, std::move(*body)};
    for (const char* needed : {"/xterm.js", "/xterm.css"})
        if (!w.site.count(needed))
            std::cerr << "lg-host: --web: " << (dir / (needed + 1)).string()
                      << " is missing (the terminal from npm: run scripts/setup-debian.sh and "
                         "build again); browsers get no terminal until it is there\n";

    if (o.cert.empty()) return;
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx) throw std::runtime_error("--cert: TLS cannot be set up: " + tls_error());
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (SSL_CTX_use_certificate_chain_file(ctx, o.cert.c_str()) != 1) {
        const std::string why = tls_error();
        SSL_CTX_free(ctx);
        throw std::runtime_error("--cert: cannot load the certificate " + o.cert.string() + ": " +
                                 why);
    }
    if (SSL_CTX_use_PrivateKey_file(ctx, o.key.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(ctx) != 1) {
        const std::string why = tls_error();
        SSL_CTX_free(ctx);
        throw std::runtime_error("--key: cannot load the key " + o.key.string() + " for " +
                                 o.cert.string() + ": " + why);
    }
    w.tls = ctx;
}

int open_web_relay(int fd, const Options&, Caller& c) {
    const auto until = Clock::now() + kHandshakeTime;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // The listener set TCP's keep-alives; a screen's last segment leaves at once.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    SSL* ssl = nullptr;
    if (web().tls) {
        ssl = SSL_new(web().tls);
        if (!ssl || SSL_set_fd(ssl, fd) != 1) {
            if (ssl) SSL_free(ssl);
            ::close(fd);
            return -1;
        }
    }
    auto wire = std::make_shared<Wire>(fd, ssl);
    auto give_up = [&](std::optional<int> status) {
        if (status) wire->write_all(error_answer(*status).bytes, Clock::now() + 2s);
        wire->finish();
        wire.reset();
        ::close(fd);
        return -1;
    };
    if (!wire->accept(until)) return give_up(std::nullopt);

    // The request's head, at most kMaxRequestHead bytes within the time.
    std::string buf;
    std::optional<size_t> end;
    char chunk[4096];
    while (!(end = head_end(buf))) {
        if (buf.size() > kMaxRequestHead) return give_up(431);
        if (Clock::now() >= until) return give_up(408);
        const ssize_t n =
            wire->read(chunk, std::min(sizeof chunk, kMaxRequestHead + 4 - buf.size()));
        if (n > 0) {
            buf.append(chunk, size_t(n));
        } else if (n == Wire::kWouldBlock) {
            pollfd p{fd, wire->events(true, false), 0};
            if (!wire->buffered()) ::poll(&p, 1, ms_until(until));
        } else {
            return give_up(std::nullopt);
        }
    }
    if (*end > kMaxRequestHead) return give_up(431);
    const auto request = parse_request(std::string_view(buf).substr(0, *end));
    if (!request) return give_up(400);
    const Answer a = answer(*request, web().site);
    if (!wire->write_all(a.bytes, Clock::now() + kAnswerTime) || !a.upgrade)
        return give_up(std::nullopt);

    // A browser's terminal is UTF-8; the caller types a name at the login.
    c.charset = Charset::utf8;
    c.name.clear();
    wire->keep_early(buf.substr(*end));
    const int inner = fork_relay(fd, [wire](int inner_fd) {
        // The relay outlives the caller's process only to pass on what that
        // process said last: its end closes the inner socket, after which
        // the relay has kClosingTime to finish. So the death signal is not
        // what ends it.
        std::signal(SIGTERM, SIG_IGN);
        for (int sig : {SIGINT, SIGHUP, SIGCHLD}) std::signal(sig, SIG_DFL);
        ::fcntl(inner_fd, F_SETFL, ::fcntl(inner_fd, F_GETFL) | O_NONBLOCK);
        WebSocketRelay(*wire, inner_fd).run();
        // lg-host hears of the end first; the browser then gets its close.
        ::close(inner_fd);
        wire->finish();
    });
    return inner;
}

}  // namespace lg::lghost
