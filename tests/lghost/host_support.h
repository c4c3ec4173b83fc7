// lg-host and its callers as real processes: a BBS folder with a door
// installation, lg-host on a free port, a telnet client on a
// pseudo-terminal and a raw TCP caller.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/installation.h"

namespace lg::hosttest {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A program named by the environment (LG_DOOR, LG_HOST, LG_SMBUTIL); lg-host
// and smbutil default to the ones built with the tests.
std::string program(const char* env);

// A BBS folder under a temporary directory, with the door's home in
// DIR/lintelgard: data.cfg names DIR/exec for hangup.bin and DIR as the
// root of the mail base; the main menu offers 1 LOGIN and 2 HANGUP.
struct BbsFolder {
    explicit BbsFolder(const std::string& name = "bbs");
    testing::Installation inst;
    fs::path dir;
    // Writes the door's files (after changes to inst.files).
    void write_door();
    void write(const fs::path& rel, const std::string& content) const;
    std::string read(const fs::path& rel) const;
    // Line n (from 1) of a CR LF text file under DIR.
    std::string line(const fs::path& rel, int n) const;
    uint8_t node_state(int node) const;
    uint16_t node_user(int node) const;
};

// lg-host serving a BBS folder on a port it chose itself, with
// --charset cp437 unless args say otherwise. With systemd_socket, lg-host
// is handed that listening socket as systemd hands one over (socket
// activation, named telnet).
class Host {
  public:
    Host(const fs::path& bbs, const std::vector<std::string>& args = {}, int systemd_socket = -1);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;
    int port() const { return port_; }
    // The port of the listener of a kind ("telnet", "ssh", "web"), 0 when
    // lg-host opened none.
    int port_of(const std::string& kind) const;
    pid_t pid() const { return pid_; }
    // What lg-host printed as it started: a line for each listener.
    const std::string& banner() const { return banner_; }
    // SIGTERM and wait; true when lg-host ended within seconds.
    bool stop(int seconds = 10);

  private:
    fs::path bbs_;
    pid_t pid_ = -1;
    int out_ = -1;  // lg-host's standard output
    int port_ = 0;
    std::string banner_;
};

// Bytes from a caller's point of view, read with bounded waits.
class Stream {
  public:
    // Reads until text has been seen or seconds have passed.
    bool expect(const std::string& text, int seconds = 10);
    // Reads until text has been seen n times or seconds have passed.
    bool expect_times(const std::string& text, size_t n, int seconds = 10);
    // Reads until the far end closed; false when it did not within seconds.
    bool closed(int seconds = 15);
    const std::string& seen() const { return seen_; }
    // How many times text has been seen.
    size_t count(const std::string& text) const;

  protected:
    int fd_ = -1;
    bool eof_ = false;
    std::string seen_;
    // One bounded read; false on the end of the stream.
    virtual bool read_some(int ms);
};

// A program on a pseudo-terminal, typed at as a person would; the
// terminal's window is columns x rows when they are given.
class PtyProgram : public Stream {
  public:
    explicit PtyProgram(const std::vector<std::string>& argv, int columns = 0, int rows = 0);
    ~PtyProgram();
    PtyProgram(const PtyProgram&) = delete;
    PtyProgram& operator=(const PtyProgram&) = delete;
    void type(const std::string& keys);
    // Gives the terminal a new size, as a person resizing the window does
    // (the program hears SIGWINCH).
    void resize(int columns, int rows);
    pid_t pid() const { return pid_; }
    // Kills the program (a telnet client: the connection drops without a
    // word).
    void drop();
    // The exit status once the program ended by itself within seconds,
    // else nothing.
    std::optional<int> exited(int seconds = 15);

  private:
    pid_t pid_ = -1;
};

// Debian's telnet client calling lg-host on port, in a window of columns x
// rows when they are given.
class TelnetCaller : public PtyProgram {
  public:
    explicit TelnetCaller(int port, int columns = 0, int rows = 0);
};

// A TCP caller that sends exactly the bytes it is given, to 127.0.0.1 or
// the address named (IPv4 or IPv6).
class RawCaller : public Stream {
  public:
    explicit RawCaller(int port, const std::string& address = "127.0.0.1");
    ~RawCaller();
    RawCaller(const RawCaller&) = delete;
    RawCaller& operator=(const RawCaller&) = delete;
    void send(const std::string& bytes);
    // Sends chunk again and again without reading, as much as the
    // connection takes, until most bytes went or seconds passed; how many
    // bytes went.
    size_t flood(const std::string& chunk, size_t most, int seconds);
    // Closes the connection from this end.
    void hang_up();
};

// The processes (zombies included) whose parent is parent.
std::vector<pid_t> children_of(pid_t parent);

// True once host.log in the BBS folder holds text, within seconds.
bool logged(const BbsFolder& bbs, const std::string& text, int seconds = 10);

// True once no process runs with SBBSNODE in bbs and lg-host (host_pid)
// has no child left, within seconds.
bool no_visit_left(const fs::path& bbs, pid_t host_pid, int seconds);

// True when a node's verdict file holds a door's let-through for the visit
// lg-host started it for: "KEEP", a blank, a 32-digit token and a line end.
bool is_keep_with_token(const std::string& verdict);

}  // namespace lg::hosttest
