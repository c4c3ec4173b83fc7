#include "platform/command.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/console.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/output.h"
#include "platform/paths.h"
#include "platform/timed_run.h"

extern char** environ;

namespace lg::platform {
namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool is_nul(std::string_view target) {
    return lower(target) == "nul";
}

using Parsed = CommandLine;

CommandRecorder g_recorder;
// The stand-in for the programs run_detached starts, or empty.
ProgramStandIn g_stand_in;

Parsed parse(std::string_view line) {
    Parsed p;
    size_t i = 0;
    auto skip_space = [&] {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    };
    auto word = [&] {
        std::string w;
        bool quoted = false;
        while (i < line.size()) {
            char c = line[i];
            if (c == '"') {
                quoted = !quoted;
                ++i;
                continue;
            }
            if (!quoted && (c == ' ' || c == '\t' || c == '<' || c == '>')) break;
            w += c;
            ++i;
        }
        return w;
    };
    while (true) {
        skip_space();
        if (i >= line.size()) break;
        if (line[i] == '>' || line[i] == '<') {
            char kind = line[i++];
            bool twice = (kind == '>' && i < line.size() && line[i] == '>');
            if (twice) ++i;
            skip_space();
            std::string target = word();
            if (kind == '<') {
                p.in = target;
            } else {
                p.out = target;
                p.append = twice;
            }
            continue;
        }
        p.words.push_back(word());
    }
    // "cd\" and "cd.." need no space after the command word.
    if (!p.words.empty()) {
        std::string w = lower(p.words[0]);
        if (w.size() > 2 && w.compare(0, 2, "cd") == 0 && (w[2] == '\\' || w[2] == '.')) {
            std::string arg = p.words[0].substr(2);
            p.words[0] = "cd";
            p.words.insert(p.words.begin() + 1, arg);
        }
    }
    return p;
}

// Where a built-in command's console output goes.
class Sink {
  public:
    explicit Sink(const Parsed& p) {
        if (p.out && !is_nul(*p.out)) {
            int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (p.append ? O_APPEND : O_TRUNC);
            fd_ = ::open(to_native(*p.out).c_str(), flags, 0666);
            if (fd_ < 0) silent_ = true;
        } else if (p.out) {
            silent_ = true;
        }
    }
    ~Sink() {
        if (fd_ >= 0) ::close(fd_);
    }
    void put(std::string_view s) {
        if (silent_) return;
        if (fd_ >= 0) {
            ssize_t w = ::write(fd_, s.data(), s.size());
            (void)w;
        } else {
            output(s);  // to the caller, and mirrored on the local screen
        }
    }

  private:
    int fd_ = -1;
    bool silent_ = false;
};

std::string base_name(const std::string& native) {
    size_t slash = native.find_last_of('/');
    return slash == std::string::npos ? native : native.substr(slash + 1);
}

bool is_directory(const std::string& native) {
    struct stat st;
    return stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// True for the switches of a DOS copy that change nothing here (replace
// without asking, ask, verify); any other word, "/a" too, is a path.
bool is_copy_switch(const std::string& word) {
    const std::string w = lower(word);
    return w == "/y" || w == "/-y" || w == "/v";
}

void do_copy(const Parsed& p, Sink& out) {
    std::vector<std::string> args;
    for (size_t k = 1; k < p.words.size(); ++k)
        if (!is_copy_switch(p.words[k])) args.push_back(p.words[k]);
    if (args.empty()) {
        out.put("Required parameter missing\r\n");
        return;
    }
    std::string src = to_native(args[0]);
    std::string dst = args.size() > 1 ? to_native(args[1]) : std::string(".");
    if (is_directory(dst)) dst += "/" + base_name(src);
    if (!file_exists(src)) {
        out.put("File not found - " + args[0] + "\r\n");
        out.put("        0 file(s) copied\r\n");
        return;
    }
    bool ok = copy_file(src, dst);
    out.put(ok ? "        1 file(s) copied\r\n" : "        0 file(s) copied\r\n");
}

void do_del(const Parsed& p, Sink& out) {
    if (p.words.size() < 2) {
        out.put("Required parameter missing\r\n");
        return;
    }
    for (size_t k = 1; k < p.words.size(); ++k) {
        if (p.words[k].size() == 2 && p.words[k][0] == '/') continue;
        std::string native = to_native(p.words[k]);
        if (!file_exists(native) || !remove_file(native)) out.put("File not found\r\n");
    }
}

void do_ren(const Parsed& p, Sink& out) {
    if (p.words.size() < 3) {
        out.put("Required parameter missing\r\n");
        return;
    }
    std::string from = to_native(p.words[1]);
    // The new name goes in the old one's directory and is looked up there, so
    // a file already there in any case counts as a duplicate, as under DOS.
    const std::string& old_name = p.words[1];
    const std::string& new_name = p.words[2];
    size_t dir_end = old_name.find_last_of("\\/:");
    size_t name_start = new_name.find_last_of("\\/:");
    std::string to =
        to_native(old_name.substr(0, dir_end == std::string::npos ? 0 : dir_end + 1) +
                  new_name.substr(name_start == std::string::npos ? 0 : name_start + 1));
    if (!file_exists(from) || file_exists(to) || !rename_file(from, to))
        out.put("Duplicate file name or file not found\r\n");
}

void do_type(const Parsed& p, Sink& out) {
    if (p.words.size() < 2) {
        out.put("Required parameter missing\r\n");
        return;
    }
    std::string data;
    if (!read_file(p.words[1], data)) {
        out.put("File not found - " + p.words[1] + "\r\n");
        return;
    }
    size_t eof = data.find('\x1a');
    if (eof != std::string::npos) data.resize(eof);
    out.put(data);
}

void do_cd(const Parsed& p, Sink& out) {
    if (p.words.size() < 2) {
        out.put(full_path(current_directory()) + "\r\n");
        return;
    }
    std::string native = to_native(p.words[1]);
    if (!is_directory(native) || !change_directory(native)) out.put("Invalid directory\r\n");
}

// A program named by a path, or lying in the current directory as NAME,
// NAME.EXE or NAME.COM: the DOS search order before PATH.
std::optional<std::string> find_program(const std::string& word) {
    std::vector<std::string> names{word};
    std::string lw = lower(word);
    bool has_ext = lw.size() > 4 && (lw.compare(lw.size() - 4, 4, ".exe") == 0 ||
                                     lw.compare(lw.size() - 4, 4, ".com") == 0);
    if (has_ext)
        names.push_back(word.substr(0, word.size() - 4));
    else {
        names.push_back(word + ".exe");
        names.push_back(word + ".com");
    }
    for (const auto& n : names) {
        std::string native = to_native(n);
        if (native.find('/') == std::string::npos) native = "./" + native;
        if (file_exists(native) && access(native.c_str(), X_OK) == 0) return native;
    }
    return std::nullopt;
}

// Rewrites "> nul" redirections of a shell line to the null device.
std::string shell_line(const Parsed& p, std::string_view line) {
    std::string s(line);
    if (!p.out || !is_nul(*p.out)) return s;
    std::string out;
    size_t i = 0;
    while (i < s.size()) {
        if (s[i] == '>') {
            size_t j = i + 1;
            if (j < s.size() && s[j] == '>') ++j;
            size_t k = j;
            while (k < s.size() && (s[k] == ' ' || s[k] == '\t')) ++k;
            if (k + 3 <= s.size() && is_nul(std::string_view(s).substr(k, 3)) &&
                (k + 3 == s.size() || s[k + 3] == ' ' || s[k + 3] == '\t')) {
                out.append(s, i, j - i);
                out += " /dev/null";
                i = k + 3;
                continue;
            }
        }
        out += s[i++];
    }
    return out;
}

// In a new child: the signals the door catches or ignores back to their
// defaults, so the program gets them as any program would.
void default_signals() {
    signal(SIGINT, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    signal(SIGHUP, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
}

// In a new child: runs argv (looked up on PATH when search is set); when that
// fails, hands errno to the parent through err_fd and ends the child.
[[noreturn]] void exec_or_report(const std::vector<std::string>& argv, bool search, int err_fd) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (search)
        execvp(args[0], args.data());
    else
        execv(args[0], args.data());
    int e = errno;
    ssize_t w = ::write(err_fd, &e, sizeof e);
    (void)w;
    _exit(127);
}

std::optional<std::string> redirect_path(const std::optional<std::string>& target) {
    if (!target) return std::nullopt;
    if (is_nul(*target)) return std::string("/dev/null");
    return to_native(*target);
}

}  // namespace

CommandLine parse_command_line(std::string_view line) {
    return parse(line);
}

void set_command_recorder(CommandRecorder r) {
    g_recorder = std::move(r);
}

namespace {

// Real milliseconds on the monotonic clock, for a child's time limit.
int64_t monotonic_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A descriptor that becomes readable when pid ends, or -1 where the system
// has none (the wait then looks again every few milliseconds).
int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return int(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

// Where a program runs: on the caller's connection, in the door's process
// group; or away from it, in a group of its own when it has a time limit.
enum class Reach { connection, away };

// How long a program may run on once the caller's carrier has gone: one on
// the caller's connection after its hang-up signal, one away from it (the
// notify program) to finish its work.
constexpr int64_t kHangUpGraceMs = 500;

// Sends sig to pid, and to its process group when it has one of its own.
void signal_child(pid_t pid, bool own_group, int sig) {
    if (own_group) kill(-pid, sig);
    kill(pid, sig);
}

// Waits for pid; with limit_ms > 0 (a program away from the connection, in
// a group of its own) kills its process group at the limit. When the
// caller's carrier goes meanwhile, the door does not sit on: a program on
// the connection gets SIGHUP, as a terminal's hang-up gives it, and SIGKILL
// if it still runs kHangUpGraceMs later; one away from it keeps that long
// to finish (within its limit). timed_out is set only when the program's
// own limit ended it.
void wait_child(pid_t pid, Reach reach, int64_t limit_ms, int& status, bool& timed_out) {
    timed_out = false;
    const bool own_group = reach == Reach::away && limit_ms > 0;
    const int pidfd = open_pidfd(pid);
    const int64_t start = monotonic_ms();
    int64_t limit_at = limit_ms > 0 ? start + limit_ms : -1;
    int64_t kill_at = -1;  // after the hang-up
    bool hung_up = false;
    while (true) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) break;
        const int64_t now = monotonic_ms();
        if ((limit_at >= 0 && now >= limit_at) || (kill_at >= 0 && now >= kill_at)) {
            timed_out = limit_at >= 0 && now >= limit_at;
            signal_child(pid, own_group, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        int64_t next = -1;
        for (int64_t at : {limit_at, kill_at})
            if (at >= 0 && (next < 0 || at < next)) next = at;
        int timeout = next < 0 ? -1 : int(next - now);
        if (pidfd < 0 && (timeout < 0 || timeout > 10)) timeout = 10;
        if (hung_up) {
            pollfd pfd{pidfd, POLLIN, 0};
            poll(&pfd, 1, timeout);
        } else if (console().wait_hang_up(pidfd, timeout)) {
            hung_up = true;
            if (reach == Reach::connection) signal_child(pid, own_group, SIGHUP);
            kill_at = monotonic_ms() + kHangUpGraceMs;
        }
    }
    if (pidfd >= 0) ::close(pidfd);
}

}  // namespace

int spawn_and_wait(const std::vector<std::string>& argv,
                   const std::optional<std::string>& stdin_path,
                   const std::optional<std::string>& stdout_path, bool stderr_to_stdout,
                   int* start_errno, bool append_stdout) {
    if (argv.empty()) return -1;
    if (g_recorder) {
        g_recorder({}, CommandLine{argv, stdout_path, append_stdout, stdin_path});
        return 0;
    }
    console().release_for_child();
    int err_pipe[2];
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        console().reclaim_after_child();
        return -1;
    }
    pid_t pid = fork();
    if (pid == 0) {
        ::close(err_pipe[0]);
        default_signals();
        if (stdin_path) {
            int fd = ::open(stdin_path->c_str(), O_RDONLY);
            if (fd < 0 || dup2(fd, 0) < 0) _exit(127);
            if (fd != 0) ::close(fd);
        }
        if (stdout_path) {
            int fd = ::open(stdout_path->c_str(),
                            O_WRONLY | O_CREAT | (append_stdout ? O_APPEND : O_TRUNC), 0666);
            if (fd < 0 || dup2(fd, 1) < 0) _exit(127);
            if (fd != 1) ::close(fd);
        }
        if (stderr_to_stdout) dup2(1, 2);
        exec_or_report(argv, true, err_pipe[1]);
    }
    ::close(err_pipe[1]);
    if (pid < 0) {
        int e = errno;
        ::close(err_pipe[0]);
        console().reclaim_after_child();
        if (start_errno) {
            *start_errno = e;
            return -1;
        }
        std::fprintf(stderr, "lintelgard: cannot start %s: %s\n", argv[0].c_str(),
                     std::strerror(e));
        return -1;
    }
    int exec_errno = 0;
    ssize_t r;
    do r = ::read(err_pipe[0], &exec_errno, sizeof exec_errno);
    while (r < 0 && errno == EINTR);
    ::close(err_pipe[0]);
    int status = 0;
    bool timed_out = false;
    wait_child(pid, Reach::connection, 0, status, timed_out);
    console().reclaim_after_child();
    if (r == sizeof exec_errno) {
        if (start_errno) {
            *start_errno = exec_errno;
            return -1;
        }
        std::fprintf(stderr, "lintelgard: cannot start %s: %s\n", argv[0].c_str(),
                     std::strerror(exec_errno));
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

namespace {

// Starts argv[0] away from the caller's connection and waits for it (with
// a time limit when limit_ms > 0).
int run_away(const std::vector<std::string>& argv, int64_t limit_ms, int& start_errno,
             bool& timed_out) {
    start_errno = 0;
    timed_out = false;
    if (argv.empty()) return -1;
    int err_pipe[2];
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        start_errno = errno;
        return -1;
    }
    pid_t pid = fork();
    if (pid == 0) {
        ::close(err_pipe[0]);
        if (limit_ms > 0) setpgid(0, 0);  // one group to end at the limit
        default_signals();
        int null = ::open("/dev/null", O_RDWR);
        if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0) _exit(127);
        if (null > 2) ::close(null);
        exec_or_report(argv, false, err_pipe[1]);
    }
    ::close(err_pipe[1]);
    if (pid < 0) {
        start_errno = errno;
        ::close(err_pipe[0]);
        return -1;
    }
    if (limit_ms > 0) setpgid(pid, pid);
    int exec_errno = 0;
    ssize_t r;
    do r = ::read(err_pipe[0], &exec_errno, sizeof exec_errno);
    while (r < 0 && errno == EINTR);
    ::close(err_pipe[0]);
    int status = 0;
    wait_child(pid, Reach::away, limit_ms, status, timed_out);
    if (r == sizeof exec_errno) {
        start_errno = exec_errno;
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int run_detached_for(const std::vector<std::string>& argv, int64_t limit_ms, int& start_errno,
                     bool& timed_out) {
    // A stand-in interpreter sees the program and starts none, as for
    // spawn_and_wait.
    if (g_recorder && !argv.empty()) {
        start_errno = 0;
        timed_out = false;
        g_recorder({}, CommandLine{argv, std::nullopt, false, std::nullopt});
        return 0;
    }
    return run_away(argv, limit_ms, start_errno, timed_out);
}

void set_program_stand_in(ProgramStandIn f) {
    g_stand_in = std::move(f);
}

int run_detached(const std::vector<std::string>& argv, int& start_errno, int64_t limit_ms,
                 bool* timed_out) {
    if (timed_out) *timed_out = false;
    if (g_stand_in) {
        start_errno = 0;
        return g_stand_in(argv, start_errno);
    }
    // A stand-in interpreter sees the program and starts none.
    bool ended = false;
    const int status = run_detached_for(argv, limit_ms, start_errno, ended);
    if (timed_out) *timed_out = ended;
    return status;
}

void interactive_shell() {
    // LG_SHELL names the sysop's choice of shell with its arguments.
    std::vector<std::string> argv;
    if (auto shell = get_env("LG_SHELL")) {
        std::string word;
        for (char c : *shell + " ") {
            if (c != ' ') {
                word += c;
            } else if (!word.empty()) {
                argv.push_back(word);
                word.clear();
            }
        }
    }
    if (argv.empty()) argv = {"/bin/sh", "-i"};
    spawn_and_wait(argv, std::nullopt, std::nullopt, true);
}

std::string quoted(std::string_view path) {
    if (path.find_first_of(" \t") == std::string_view::npos) return std::string(path);
    return "\"" + std::string(path) + "\"";
}

int run_command(std::string_view line) {
    console().flush();
    Parsed p = parse(line);
    if (p.words.empty()) return 0;
    if (g_recorder && !g_recorder(line, p)) return 0;
    const std::string word = lower(p.words[0]);
    Sink out(p);
    if (word == "copy") return do_copy(p, out), 0;
    if (word == "del" || word == "erase") return do_del(p, out), 0;
    if (word == "ren" || word == "rename") return do_ren(p, out), 0;
    if (word == "type") return do_type(p, out), 0;
    if (word == "cd" || word == "chdir") return do_cd(p, out), 0;
    if (word.size() == 2 && word[1] == ':' && std::isalpha(static_cast<unsigned char>(word[0])) &&
        p.words.size() == 1)
        return set_current_drive(word[0]), 0;
    if (word == "command" && p.words.size() == 1) return interactive_shell(), 0;
    if (auto program = find_program(p.words[0])) {
        std::vector<std::string> argv{*program};
        argv.insert(argv.end(), p.words.begin() + 1, p.words.end());
        return spawn_and_wait(argv, redirect_path(p.in), redirect_path(p.out), false, nullptr,
                              p.append);
    }
    return spawn_and_wait({"/bin/sh", "-c", shell_line(p, line)});
}

}  // namespace lg::platform
