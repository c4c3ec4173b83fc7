// A caller's telnet connection: option negotiation, IAC doubling on output
// and stripping on input, and Enter (CR LF or CR NUL) turned into one CR.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

struct telnet_t;
union telnet_event_t;

namespace lg::lghost {

using Clock = std::chrono::steady_clock;

class TelnetLink {
  public:
    // Above this much output queued for the caller, nothing more is read
    // from the caller until the queue has shrunk.
    static constexpr size_t kHighWater = 64 * 1024;
    // A caller with more than this queued is dropped.
    static constexpr size_t kMaxQueued = 1024 * 1024;
    // A block at least this large, queued with nothing waiting before it,
    // is sent at once without being copied.
    static constexpr size_t kSendAtOnce = 16 * 1024;
    // The most one receive() takes from the socket.
    static constexpr size_t kReceiveMost = 64 * 1024;

    // Takes over the connected socket fd (made non-blocking, and for TCP
    // without Nagle's delay, so a screen's last segment leaves at once).
    explicit TelnetLink(int fd);
    ~TelnetLink();
    TelnetLink(const TelnetLink&) = delete;
    TelnetLink& operator=(const TelnetLink&) = delete;

    int fd() const { return fd_; }
    // Offers ECHO, SUPPRESS-GO-AHEAD and BINARY, and asks for BINARY.
    void negotiate();
    // Asks the caller's telnet for its terminal type.
    void ask_terminal_type();
    // The terminal type the caller reported, once it has.
    const std::optional<std::string>& terminal_type() const { return ttype_; }
    // True once the caller said it will not report a terminal type.
    bool terminal_type_refused() const { return ttype_refused_; }
    // Asks the caller's telnet to report its window size (NAWS), now and
    // whenever it changes.
    void ask_window_size();
    // The caller's window, columns and rows, once reported.
    struct Window {
        int columns = 0, rows = 0;
    };
    const std::optional<Window>& window() const { return window_; }
    // True once after each report of a new window size.
    bool take_window_change() { return std::exchange(window_changed_, false); }
    // Queues bytes for the caller (IAC doubled).
    void send(std::string_view bytes);
    // Queues the door's bytes for the caller, a bare LF (the door's line end)
    // as CR LF: a telnet caller's terminal needs both for a new line.
    void send_lines(std::string_view bytes);
    // Reads what the socket holds (at most kReceiveMost). False once the
    // caller is gone.
    bool receive();
    // From now on receive() stops after the caller's Enter (and the LF or
    // NUL that came with it), leaving what was typed after it in the socket,
    // for a door that takes the socket over.
    void stop_at_enter() { stop_at_enter_ = true; }
    // Writes as much of the queue as the socket takes. False on an error.
    bool flush();
    // The caller's bytes received so far, taken out of the link.
    std::string take_input();
    // Puts input taken but not used back in front of the link's input.
    void unread(std::string_view rest) { in_.insert(0, rest); }
    bool has_input() const { return !in_.empty(); }
    size_t pending() const { return out_.size() - out_head_; }
    // False while so much output waits that the caller must not be read.
    bool wants_input() const { return pending() < kHighWater; }
    bool gone() const { return gone_; }
    // When output that waits has last moved (been queued into an empty
    // queue, or taken by the socket).
    Clock::time_point last_moved() const { return moved_; }
    // True when output has waited without moving for limit.
    bool stalled(std::chrono::seconds limit) const {
        return pending() > 0 && Clock::now() - moved_ >= limit;
    }
    // Gives the caller up: the queue is dropped and the link counts as gone.
    void drop();

    // Waits until input arrives, the caller goes or until passes, keeping
    // output moving; with for_type, also until the caller has answered the
    // question for its terminal type.
    void wait(Clock::time_point until, int wake_fd, bool for_type = false);
    // Sends what is queued (for at most seconds), ends the connection in
    // order and closes it.
    void close(int seconds = 2);

  private:
    static void on_event(telnet_t* t, telnet_event_t* ev, void* self);
    void take_data(const char* p, size_t n);
    // Appends bytes as they go on the wire; drops a caller queued too much.
    void queue(const char* p, size_t n);

    int fd_;
    telnet_t* telnet_ = nullptr;
    std::string out_, in_;
    size_t out_head_ = 0;  // out_ before this has been sent
    Clock::time_point moved_ = Clock::now();
    bool after_cr_ = false;
    bool stop_at_enter_ = false;
    bool entered_ = false;  // a CR reached the input in the last telnet_recv
    bool sent_cr_ = false;  // the last byte send_lines queued was a CR
    bool gone_ = false;
    std::optional<std::string> ttype_;
    bool ttype_refused_ = false;
    std::optional<Window> window_;
    bool window_changed_ = false;
};

}  // namespace lg::lghost
