/*
 * Runs lg-host, its doors and its callers as real processes and sockets, so that tests can drive a
 * whole visit and check what each side saw. A BbsFolder lays out the files, a Host starts the
 * program on them and learns its port from its output, and a PtyProgram, TelnetCaller or RawCaller
 * then talks to that port. Callers share Stream, which gathers received bytes in one growing
 * buffer that the waiting calls search. Waits run against a deadline, polling in short steps, and
 * report failure by their result. Doors are tracked through the node folder in their environment,
 * because they sit outside lg-host's process group.
 */
#include "host_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace lg::hosttest {

namespace {

int ms_left(Clock::time_point until) {
    // Clamped at 0 because poll takes a negative timeout as "wait forever", which would turn a
    // passed deadline into a hang.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    return ms < 0 ? 0 : int(ms);
}

// A file that is absent or cannot be read gives "", which callers treat as "nothing there yet". It
// reads to the end of the stream instead of asking for the size, since files under /proc report a
// size of 0.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Waits for pid for up to seconds; its status, or nothing.
std::optional<int> wait_for(pid_t pid, int seconds) {
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    while (true) {
        int status = 0;
        // waitpid has no timeout of its own, so this asks without blocking and naps 20 ms between
        // tries. Success also reaps the child, and the value is the raw wait status, not an exit
        // code.
        if (::waitpid(pid, &status, WNOHANG) == pid) return status;
        if (Clock::now() >= until) return std::nullopt;
        ::poll(nullptr, 0, 20);
    }
}

// Processes whose environment places them on a node of the BBS folder.
std::vector<pid_t> visit_processes(const fs::path& bbs) {
    // The closing slash keeps folders with a common beginning apart: the mark for /tmp/bbs does
    // not match a door on /tmp/bbs2/node1/.
    const std::string mark = "SBBSNODE=" + bbs.string() + "/";
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process may end between the listing and this read; its environment then reads as ""
        // and it is passed over.
        std::string env = slurp(e.path() / "environ");
        for (size_t at = 0; at < env.size();) {
            size_t end = env.find('\0', at);
            if (end == std::string::npos) end = env.size();
            // Compared only at the start of an entry, entries being separated by NUL bytes, so the
            // mark inside another variable's value does not count.
            if (env.compare(at, mark.size(), mark) == 0) {
                out.push_back(pid_t(std::stol(name)));
                break;
            }
            at = end + 1;
        }
    }
    return out;
}

}  // namespace

// Finds direct children only, by reading the parent's pid from each process's stat file.
std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat = slurp(e.path() / "stat");
        // The program name stands in parentheses and may itself hold blanks or ')', so fields are
        // counted from the last ')'. From "812 (a) b) S 700 1" the rest is " S 700 1", giving
        // state S and parent 700.
        size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        long ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent) out.push_back(pid_t(std::stol(name)));
    }
    return out;
}

// A variable that is set and not empty wins over the built-in default. LG_DOOR has no default
// here, so starting a Host without it throws.
std::string program(const char* env) {
    const char* p = std::getenv(env);
    if (p && *p) return p;
    if (std::string(env) == "LG_HOST") return LG_HOST_DEFAULT;
    if (std::string(env) == "LG_SMBUTIL") return LG_SMBUTIL_DEFAULT;
    throw std::runtime_error(std::string(env) + " names no program");
}

// dir is made from inst.root, so inst has to be declared ahead of dir in the class. The paths are
// set both as fields and as numbered strings in inst.files; changing one does not change the
// other, and tests that move string 2 do so before write_door.
BbsFolder::BbsFolder(const std::string& name) : dir(inst.root / name) {
    inst.home_dir = dir / "lintelgard";
    inst.signal_dir = dir / "exec";
    inst.log_dir = dir / "logs";
    inst.msg_dir = dir / "msgs";
    inst.files.set_str(2, inst.signal_dir.string());
    inst.files.set_str(13, inst.log_dir.string());
    inst.files.set_str(16, inst.msg_dir.string());
    inst.files.set_str(42, dir.string());
}

void BbsFolder::write_door() {
    fs::create_directories(inst.home_dir / "menu");
    inst.write_door();
    // The first entry logs in and the second hangs up, which is why tests type "1" to reach the
    // password. Tests that want another menu overwrite these files after this call.
    write("lintelgard/menu/MAIN.CMD", "2\r\n0 %NO_PW% *LOGIN\r\n0 %NO_PW% *HANGUP\r\n");
    write("lintelgard/menu/MAIN.INP", "{MAIN.INP}");
}

// Creates the folders on the way and replaces earlier content. Binary mode keeps "\r\n" and CP437
// bytes exactly as given.
void BbsFolder::write(const fs::path& rel, const std::string& content) const {
    fs::create_directories((dir / rel).parent_path());
    std::ofstream(dir / rel, std::ios::binary | std::ios::trunc) << content;
}

std::string BbsFolder::read(const fs::path& rel) const {
    return slurp(dir / rel);
}

// Lines count from 1. A trailing CR is dropped, so the same check works on CRLF and LF files, and
// a file that is absent or too short gives "<missing>", distinct from an empty line.
std::string BbsFolder::line(const fs::path& rel, int n) const {
    std::istringstream in(read(rel));
    std::string l;
    for (int i = 0; i < n; ++i)
        if (!std::getline(in, l)) return "<missing>";
    if (!l.empty() && l.back() == '\r') l.pop_back();
    return l;
}

uint8_t BbsFolder::node_state(int node) const {
    return nodewriter::read_node_record(dir / "ctrl", node).state;
}

uint16_t BbsFolder::node_user(int node) const {
    return nodewriter::read_node_record(dir / "ctrl", node).user_number;
}

Host::Host(const fs::path& bbs, const std::vector<std::string>& args, int systemd_socket)
    : bbs_(bbs) {
    std::vector<std::string> argv = {program("LG_HOST"), "--port", "0", "--bbs", bbs.string(),
                                     "--door", program("LG_DOOR"),
                                     // The door's own bytes unless a test asks otherwise: test
                                     // callers report no terminal type.
                                     "--charset", "cp437"};
    // The test's options come after the defaults, so its own --charset stands later on the command
    // line than the one above.
    argv.insert(argv.end(), args.begin(), args.end());
    int out[2];
    // Close-on-exec drops both original ends in the child, while the copy dup2 makes as standard
    // output stays open. With the parent's write end closed as well, the read below sees the end
    // if lg-host dies early.
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ == 0) {
        ::setpgid(0, 0);
        ::dup2(out[1], 1);
        if (systemd_socket >= 0) {
            // dup2 onto a different number clears close-on-exec, but onto the same number it does
            // nothing, so a socket already at 3 needs the flag cleared by hand.
            if (systemd_socket == 3)
                ::fcntl(3, F_SETFD, 0);
            else
                ::dup2(systemd_socket, 3);
            ::setenv("LISTEN_FDS", "1", 1);
            ::setenv("LISTEN_FDNAMES", "telnet", 1);
            ::setenv("LISTEN_PID", std::to_string(::getpid()).c_str(), 1);
        }
        std::vector<char*> av;
        for (auto& a : argv) av.push_back(a.data());
        av.push_back(nullptr);
        ::execv(av[0], av.data());
        // Reached only if execv failed. _exit leaves without running the test program's own exit
        // handlers in the forked copy.
        _exit(127);
    }
    ::close(out[1]);
    out_ = out[0];
    // lg-host names the port it listens on.
    const auto until = Clock::now() + std::chrono::seconds(20);
    std::string text;
    // "lg-host: telnet listening on 127.0.0.1 port N", then one line a
    // listener, then "lg-host: K nodes, ...".
    auto named_port = [&text]() -> int {
        // Waits for the closing "nodes" line although the port comes earlier, so that banner_
        // holds every listener line for port_of. The first " port " is telnet's: " port 4021" is
        // skipped by its 6 characters and atoi stops after 4021.
        if (text.find(" nodes, ") == std::string::npos) return 0;
        size_t at = text.find(" port ");
        return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + 6);
    };
    while (named_port() == 0) {
        pollfd p{out_, POLLIN, 0};
        char buf[256];
        if (Clock::now() >= until || ::poll(&p, 1, ms_left(until)) <= 0) break;
        ssize_t n = ::read(out_, buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, size_t(n));
    }
    port_ = named_port();
    banner_ = text;
    if (port_ == 0) {
        // A destructor does not run for an object whose constructor throws, so the child has to be
        // ended here.
        stop(2);
        throw std::runtime_error("lg-host did not start: " + text);
    }
}

// Looks only in the start-up text kept by the constructor; a kind that is not listed there gives
// 0.
int Host::port_of(const std::string& kind) const {
    const std::string mark = "lg-host: " + kind + " listening on ";
    const size_t at = banner_.find(mark);
    if (at == std::string::npos) return 0;
    const size_t port = banner_.find(" port ", at + mark.size());
    return port == std::string::npos ? 0 : std::atoi(banner_.c_str() + port + 6);
}

// The result tells whether lg-host ended by itself after SIGTERM within the time; false means it
// had to be killed. A second call finds pid_ at -1 and returns true without signalling, so a test
// may stop the host before the destructor does.
bool Host::stop(int seconds) {
    if (pid_ <= 0) return true;
    ::kill(pid_, SIGTERM);
    bool ended = wait_for(pid_, seconds).has_value();
    if (!ended) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    // Whatever survived lg-host goes with it: its callers' processes (its
    // process group) and the doors (their own groups, found by their node).
    ::kill(-pid_, SIGKILL);
    for (pid_t p : visit_processes(bbs_)) ::kill(p, SIGKILL);
    pid_ = -1;
    return ended;
}

Host::~Host() {
    stop(5);
    if (out_ >= 0) ::close(out_);
}

// False means the stream has ended; true means only that it is still open, even if the time ran
// out with nothing read. Callers must therefore check their own deadline.
bool Stream::read_some(int ms) {
    if (eof_) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return true;
    char buf[4096];
    ssize_t n = ::read(fd_, buf, sizeof buf);
    // An error counts as the end too: on Linux, reading a pseudo-terminal whose other side has
    // closed fails instead of returning 0.
    if (n <= 0) {
        eof_ = true;
        return false;
    }
    seen_.append(buf, size_t(n));
    return true;
}

// Searches everything received so far and consumes nothing, so text from an earlier screen
// satisfies it at once. For a prompt that comes again, use expect_times with the total wanted,
// such as 2 for the second "<22>".
bool Stream::expect(const std::string& text, int seconds) {
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    while (seen_.find(text) == std::string::npos) {
        if (Clock::now() >= until || !read_some(ms_left(until))) break;
    }
    return seen_.find(text) != std::string::npos;
}

bool Stream::expect_times(const std::string& text, size_t n, int seconds) {
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    while (count(text) < n) {
        if (Clock::now() >= until || !read_some(ms_left(until))) break;
    }
    return count(text) >= n;
}

// Bytes that arrive while waiting still go into seen_, so they can be checked afterwards.
bool Stream::closed(int seconds) {
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    while (!eof_ && Clock::now() < until) read_some(ms_left(until));
    return eof_;
}

size_t Stream::count(const std::string& text) const {
    size_t n = 0;
    // Moves on by one character, so overlapping matches count: "aa" occurs twice in "aaa".
    for (size_t at = seen_.find(text); at != std::string::npos; at = seen_.find(text, at + 1)) ++n;
    return n;
}

// With columns at 0 or below, no window size is passed to the new terminal. The program is looked
// up on PATH, so a bare name such as "telnet" works.
PtyProgram::PtyProgram(const std::vector<std::string>& argv, int columns, int rows) {
    winsize w{};
    w.ws_col = uint16_t(columns);
    w.ws_row = uint16_t(rows);
    pid_ = ::forkpty(&fd_, nullptr, nullptr, columns > 0 ? &w : nullptr);
    if (pid_ < 0) throw std::runtime_error("forkpty failed");
    if (pid_ == 0) {
        std::vector<char*> av;
        // s is a copy that dies with each turn of the loop, so the argument needs its own storage
        // until execvp replaces the process.
        for (auto s : argv) av.push_back(::strdup(s.c_str()));
        av.push_back(nullptr);
        ::execvp(av[0], av.data());
        _exit(127);
    }
}

PtyProgram::~PtyProgram() {
    drop();
    if (fd_ >= 0) ::close(fd_);
}

void PtyProgram::type(const std::string& keys) {
    if (::write(fd_, keys.data(), keys.size()) != ssize_t(keys.size()))
        throw std::runtime_error("cannot type");
}

void PtyProgram::resize(int columns, int rows) {
    winsize w{};
    w.ws_col = uint16_t(columns);
    w.ws_row = uint16_t(rows);
    if (::ioctl(fd_, TIOCSWINSZ, &w) != 0) throw std::runtime_error("cannot resize");
}

// SIGKILL gives the program no chance to say goodbye, so for a telnet caller the connection just
// goes away. The terminal stays open until the destructor.
void PtyProgram::drop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

// Gives the exit code, -1 if a signal ended the program, or nothing on timeout. The status can be
// had once: after that, or after drop, pid_ is -1 and the result is nothing.
std::optional<int> PtyProgram::exited(int seconds) {
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    while (pid_ > 0) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            while (read_some(0) && !eof_) {
            }
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (Clock::now() >= until) return std::nullopt;
        read_some(std::min(ms_left(until), 50));  // keep the terminal drained
    }
    return std::nullopt;
}

TelnetCaller::TelnetCaller(int port, int columns, int rows)
    : PtyProgram({"telnet", "-8", "-E", "-c", "127.0.0.1", std::to_string(port)}, columns, rows) {}

// Takes a numeric address, tried as IPv4 and then IPv6; host names are refused.
RawCaller::RawCaller(int port, const std::string& address) {
    sockaddr_storage sa{};
    socklen_t len = 0;
    auto* a4 = reinterpret_cast<sockaddr_in*>(&sa);
    auto* a6 = reinterpret_cast<sockaddr_in6*>(&sa);
    if (::inet_pton(AF_INET, address.c_str(), &a4->sin_addr) == 1) {
        a4->sin_family = AF_INET;
        a4->sin_port = htons(uint16_t(port));
        len = sizeof *a4;
    } else if (::inet_pton(AF_INET6, address.c_str(), &a6->sin6_addr) == 1) {
        a6->sin6_family = AF_INET6;
        a6->sin6_port = htons(uint16_t(port));
        len = sizeof *a6;
    } else {
        throw std::runtime_error("no such address: " + address);
    }
    fd_ = ::socket(sa.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&sa), len) == 0) return;
    if (fd_ >= 0) ::close(fd_);
    throw std::runtime_error("cannot connect to lg-host on " + address);
}

RawCaller::~RawCaller() {
    hang_up();
}

void RawCaller::hang_up() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    // Makes later waits return at once. Polling a descriptor of -1 would otherwise sit out the
    // full timeout.
    eof_ = true;
}

void RawCaller::send(const std::string& bytes) {
    // MSG_NOSIGNAL turns a send on a closed line into an error, where SIGPIPE would end the whole
    // test program.
    if (::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) != ssize_t(bytes.size()))
        throw std::runtime_error("cannot send");
}

// Sends chunk over and over without blocking and returns how many bytes the system accepted. chunk
// must not be empty. The limit is checked between sends, so the total may pass it by less than a
// chunk: most 25 with a 10-byte chunk can give 30.
size_t RawCaller::flood(const std::string& chunk, size_t most, int seconds) {
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    size_t sent = 0;
    while (sent < most && Clock::now() < until) {
        // Each send goes on where the last one stopped within chunk.
        const size_t at = sent % chunk.size();
        ssize_t n = ::send(fd_, chunk.data() + at, chunk.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += size_t(n);
            continue;
        }
        // A full send buffer or an interrupted call is worth another try after a short wait for
        // room; other errors mean the line is gone.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) break;
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1, std::min(ms_left(until), 50));
    }
    return sent;
}

bool is_keep_with_token(const std::string& verdict) {
    // 38 is "KEEP " (5), 32 hex digits and the newline, so the digits stand at 5 to 36. Either
    // letter case passes.
    if (verdict.size() != 38 || verdict.compare(0, 5, "KEEP ") != 0 || verdict.back() != '\n')
        return false;
    for (size_t i = 5; i < 37; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(verdict[i]))) return false;
    return true;
}

bool logged(const BbsFolder& bbs, const std::string& text, int seconds) {
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    // Reads the file afresh each time, as lg-host writes it from another process. A log not yet
    // created reads as "" and is simply waited for.
    while (bbs.read("host.log").find(text) == std::string::npos) {
        if (Clock::now() >= until) return false;
        ::usleep(20000);
    }
    return true;
}

// With host_pid at 0 or below only the doors on the nodes count; with a real pid, lg-host's direct
// children must be gone as well. The check comes before the deadline test, so even 0 seconds looks
// once.
bool no_visit_left(const fs::path& bbs, pid_t host_pid, int seconds) {
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    while (true) {
        bool none =
            visit_processes(bbs).empty() && (host_pid <= 0 || children_of(host_pid).empty());
        if (none) return true;
        if (Clock::now() >= until) return false;
        ::poll(nullptr, 0, 20);
    }
}

}  // namespace lg::hosttest
