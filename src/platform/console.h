// The caller's connection: standard input and output, a socket, pipe or
// terminal from the host. One ordered output channel carries every byte the
// door writes; keys are read one byte at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace lg::platform {

class Console {
  public:
    virtual ~Console() = default;
    // Appends bytes to the ordered output channel.
    virtual void write(const char* data, size_t n) = 0;
    // Hands everything written so far to the caller.
    virtual void flush() = 0;
    // True when a key is waiting; never blocks.
    virtual bool key_waiting() = 0;
    // Takes one waiting key (0-255); -1 when none is waiting.
    virtual int read_key() = 0;
    // Sleeps until a key is waiting, the carrier drops or the monotonic clock
    // reaches deadline_ms. True when a key is waiting.
    virtual bool wait_key(int64_t deadline_ms) = 0;
    // True once the carrier is gone (hang-up, end of input, input error).
    virtual bool hung_up() = 0;
    // The local keyboard's buffer: keys typed at the node (the sysop console).
    // They are part of the key input above too; reading one here takes it
    // from both.
    virtual bool local_key_waiting() { return false; }
    virtual int read_local_key() { return -1; }
    // Sleeps until the carrier is gone (true), fd (-1: none) becomes
    // readable, or timeout_ms passes (-1: no limit), without taking a key:
    // the wait beside a program that may be reading the caller's input
    // itself. A connection that cannot tell only waits on fd.
    virtual bool wait_hang_up(int fd, int timeout_ms);
    // Gives the connection back to a child program (terminal mode restored)
    // and takes it again afterwards.
    virtual void release_for_child() {}
    virtual void reclaim_after_child() {}
    // Tells the connection whether the caller sits at the node itself (port
    // 0). Only then is Ctrl-C on a terminal the local break; for a remote
    // caller it is a key like any other.
    virtual void set_local_caller(bool local) { (void)local; }
    // Takes the caller's telnet socket the host handed over as descriptor fd
    // (DOOR32.SYS line 2) as the connection, in place of standard input and
    // output. False when fd is not a socket, or standard input is the host's
    // terminal: the connection stays as it was.
    virtual bool adopt_socket(int fd) {
        (void)fd;
        return false;
    }
    // The visit ends with a hang-up: a socket taken from the host is flushed
    // and shut down, so the caller is gone whoever else holds it open.
    virtual void end_connection() {}

    void write(std::string_view s) { write(s.data(), s.size()); }
};

// The door's console; standard input and output unless a test installed one.
Console& console();
// Installs c as the door's console (nullptr restores standard input/output).
void set_console(Console* c);

// The real connection over two file descriptors. On a terminal it sets raw
// input (no echo, one byte at a time; Ctrl-C the local break for a local
// caller only) and restores the terminal when destroyed.
class FdConsole final : public Console {
  public:
    FdConsole(int in_fd, int out_fd);
    ~FdConsole() override;
    FdConsole(const FdConsole&) = delete;
    FdConsole& operator=(const FdConsole&) = delete;

    void write(const char* data, size_t n) override;
    void flush() override;
    bool key_waiting() override;
    int read_key() override;
    bool wait_key(int64_t deadline_ms) override;
    bool hung_up() override;
    // Keys from the sysop console (see sysop_link.h); they come before the
    // caller's keys in key_waiting() and read_key() too.
    bool local_key_waiting() override;
    int read_local_key() override;
    bool wait_hang_up(int fd, int timeout_ms) override;
    void release_for_child() override;
    void reclaim_after_child() override;
    void set_local_caller(bool local) override;
    bool adopt_socket(int fd) override;
    void end_connection() override;

  private:
    // Takes one byte read from a telnet socket: the caller's key, or -1 when
    // it is part of a telnet command, a NUL or the LF or NUL after a CR.
    int telnet_key(unsigned char c);
    // Polls input for up to timeout_ms (-1: no limit); reads at most one key.
    void poll_input(int timeout_ms);
    void set_raw();
    // Sets the terminal's signal keys for the kind of caller (see
    // set_local_caller).
    void apply_break_keys();
    void restore_terminal();

    int in_fd_;
    int out_fd_;
    std::string out_;
    int pending_ = -1;
    bool hung_up_ = false;
    // The caller can no longer be written to (the reader of the output went
    // away): a hang-up too.
    bool output_gone_ = false;
    // A wait has already ended on the hang-up; later waits sleep out their
    // time, so that a loop that does not end the visit does not spin.
    bool hang_up_told_ = false;
    bool is_tty_ = false;
    bool raw_ = false;
    bool local_caller_ = false;
    // The input cannot be polled (not open): its hang-up is not watched.
    bool input_closed_ = false;
    // The connection is a telnet socket the host handed over: IAC doubled
    // on output, telnet commands taken out of the input.
    bool telnet_ = false;
    enum class Telnet { data, cr, iac, option, sub, sub_iac } telnet_state_ = Telnet::data;
};

// Restores the caller's terminal if the door had set it raw (safe to call
// from a signal handler or at exit).
void restore_terminal_now();

// Installs the process-wide signal dispositions: SIGPIPE ignored, SIGHUP as
// a lost carrier, SIGTERM as one too (the visit ends through the exit).
void install_connection_signals();

}  // namespace lg::platform
