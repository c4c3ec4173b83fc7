// lintelgard-run: the host's door entry for Lintelgard. It sets the node's
// environment, gives the door a token of this visit, runs the door on the
// connection it was given (its own standard input, output and error) and
// turns the visit's verdict in the node directory's LGVERDCT.DAT into its
// exit status:
//
//   0  let the caller through      (the verdict says KEEP with this visit's token)
//   1  hang the caller up          (any other verdict, or none)
//   2  the door failed             (could not be started, or died by a signal)
//
// The door dies with the wrapper: a host that kills lintelgard-run never
// leaves the door running on the caller's line.
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "lg_version.h"
#include "verdict/verdict.h"

namespace {

namespace fs = std::filesystem;

const char kUsage[] =
    "usage: lintelgard-run [--home DIR] [--node-dir DIR] [--node N] [--door PATH] [--print]\n"
    "Runs the Lintelgard door for one caller on the connection it is given and\n"
    "exits 0 to let the caller through, 1 to hang up, 2 when the door failed.\n"
    "  --home DIR      the door's home directory (default: the current directory)\n"
    "  --node-dir DIR  the node directory with XTRN.DAT (default: $SBBSNODE)\n"
    "  --node N        the node number (default: $SBBSNNUM)\n"
    "  --door PATH     the door program (default: lintelgard beside lintelgard-run)\n"
    "  --print         say on standard error how the visit ended\n";

struct Options {
    std::string home;
    std::string node_dir;
    std::string node;
    std::string door;
    bool print = false;
};

volatile sig_atomic_t g_child = 0;

// Passes a termination request sent to the wrapper on to the door.
extern "C" void forward_signal(int sig) {
    if (g_child > 0) ::kill(pid_t(g_child), sig);
}

// Reports why the door could not run and gives the wrapper's status for it.
int failed(const std::string& why) {
    std::fprintf(stderr, "lintelgard-run: %s\n", why.c_str());
    return 2;
}

// The value of an environment variable, empty when it is not set.
std::string env_or_empty(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// The directory this program was started from, for the default door.
fs::path my_directory() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path(".") : self.parent_path();
}

// True when text is a node number: decimal digits, 1 to 65535.
bool is_node_number(const std::string& text) {
    if (text.empty() || text.size() > 5) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    long v = std::strtol(text.c_str(), nullptr, 10);
    return v >= 1 && v <= 65535;
}

// Reads the options; nothing when they are wrong (the message is printed).
std::optional<Options> parse(int argc, char** argv) {
    Options o;
    o.node_dir = env_or_empty("SBBSNODE");
    o.node = env_or_empty("SBBSNNUM");
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        }
        if (a == "--version") {
            std::fputs("lintelgard-run " LG_VERSION "\n", stdout);
            std::exit(0);
        }
        if (a == "--print") {
            o.print = true;
            continue;
        }
        std::string* target = a == "--home"       ? &o.home
                              : a == "--node-dir" ? &o.node_dir
                              : a == "--node"     ? &o.node
                              : a == "--door"     ? &o.door
                                                  : nullptr;
        if (!target || i + 1 >= argc) {
            std::fprintf(stderr, "lintelgard-run: unknown or incomplete option %s\n%s", a.c_str(),
                         kUsage);
            return std::nullopt;
        }
        *target = argv[++i];
    }
    return o;
}

// Starts the door and waits for it; returns its wait status, or nothing when
// it could not be started (errno_out tells why).
std::optional<int> run_door(const fs::path& door, int& errno_out) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        errno_out = errno;
        return std::nullopt;
    }
    struct sigaction ignore {
    }, forward{}, old_int{}, old_quit{};
    ignore.sa_handler = SIG_IGN;
    forward.sa_handler = forward_signal;
    sigemptyset(&ignore.sa_mask);
    sigemptyset(&forward.sa_mask);
    // A break typed at the node's terminal reaches the door directly; the
    // wrapper only waits.
    ::sigaction(SIGINT, &ignore, &old_int);
    ::sigaction(SIGQUIT, &ignore, &old_quit);
    const pid_t wrapper = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) {
        errno_out = errno;
        ::close(report[0]);
        ::close(report[1]);
        return std::nullopt;
    }
    if (pid == 0) {
        ::sigaction(SIGINT, &old_int, nullptr);
        ::sigaction(SIGQUIT, &old_quit, nullptr);
        // The wrapper's end is a lost carrier for the door. A wrapper that
        // died before this took hold has left no one to read the verdict.
        if (::prctl(PR_SET_PDEATHSIG, SIGHUP) != 0 || ::getppid() != wrapper) ::_exit(1);
        char* const args[] = {const_cast<char*>(door.c_str()), nullptr};
        ::execv(door.c_str(), args);
        int e = errno;
        ssize_t ignored = ::write(report[1], &e, sizeof e);
        (void)ignored;
        ::_exit(127);
    }
    g_child = pid;
    ::sigaction(SIGTERM, &forward, nullptr);
    ::sigaction(SIGHUP, &forward, nullptr);
    ::close(report[1]);
    int e = 0;
    ssize_t got;
    do got = ::read(report[0], &e, sizeof e);
    while (got < 0 && errno == EINTR);
    ::close(report[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    g_child = 0;
    if (got == ssize_t(sizeof e)) {
        errno_out = e;
        return std::nullopt;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<Options> parsed = parse(argc, argv);
    if (!parsed) return 2;
    Options& o = *parsed;
    std::error_code ec;

    if (o.node_dir.empty()) return failed("no node directory: give --node-dir or set SBBSNODE");
    if (!is_node_number(o.node))
        return failed(o.node.empty() ? "no node number: give --node or set SBBSNNUM"
                                     : "the node number \"" + o.node + "\" is not 1 to 65535");
    // The door runs in its home directory: relative paths are taken from
    // where the wrapper was started, before it changes there.
    fs::path node_dir = fs::absolute(o.node_dir, ec);
    if (ec || !fs::is_directory(node_dir, ec))
        return failed("the node directory " + o.node_dir + " does not exist");
    fs::path home = o.home.empty() ? fs::current_path(ec) : fs::absolute(o.home, ec);
    if (ec || !fs::is_directory(home, ec))
        return failed("the home directory " + home.string() + " does not exist");
    fs::path door = o.door.empty() ? my_directory() / "lintelgard" : fs::absolute(o.door, ec);

    // An old verdict must never speak for this visit: only a KEEP with this
    // visit's token counts, and the old one is deleted unless a door still
    // holds the node (that visit's verdict is left alone; the door started
    // below tells the caller the node is busy).
    const std::string token = lg::verdict::new_token();
    if (token.empty())
        return failed(std::string("cannot make the visit's token: ") + std::strerror(errno));
    const fs::path verdict = node_dir / lg::verdict::kVerdictFile;
    fs::path unreachable;
    if (lg::verdict::clear_old(node_dir, &unreachable) == lg::verdict::Clear::failed)
        return failed("cannot clear the node's old verdict: " + unreachable.string() + ": " +
                      std::strerror(errno));

    std::string node_env = node_dir.string();
    if (node_env.back() != '/') node_env += '/';
    if (::setenv("SBBSNODE", node_env.c_str(), 1) != 0 ||
        ::setenv("SBBSNNUM", o.node.c_str(), 1) != 0 ||
        ::setenv(lg::verdict::kTokenVariable, token.c_str(), 1) != 0)
        return failed("cannot set the node's environment");
    if (::chdir(home.c_str()) != 0)
        return failed("cannot change to " + home.string() + ": " + std::strerror(errno));

    int err = 0;
    std::optional<int> status = run_door(door, err);
    int result;
    std::string how;
    if (!status) {
        result = failed("cannot run " + door.string() + ": " + std::strerror(err));
        how = "door failed";
    } else if (WIFSIGNALED(*status)) {
        result = 2;
        how =
            std::string("door failed (ended by signal ") + std::to_string(WTERMSIG(*status)) + ")";
    } else if (WIFEXITED(*status) && (WEXITSTATUS(*status) == 126 || WEXITSTATUS(*status) == 127)) {
        result = 2;
        how = "door failed (exit status " + std::to_string(WEXITSTATUS(*status)) + ")";
    } else if (lg::verdict::keeps(verdict, token)) {
        result = 0;
        how = "let through";
    } else {
        result = 1;
        how = "hang up";
    }
    if (o.print) std::fprintf(stderr, "lintelgard-run: node %s: %s\n", o.node.c_str(), how.c_str());
    return result;
}
