/*
 * Plays a caller over a loopback TCP socket and reads /proc for the processes and locks behind it.
 * Whatever arrives is appended to one growing buffer, so offsets taken earlier stay valid and a
 * later search can start from them. The waiting methods turn their time limit into a deadline and
 * loop over one bounded read, which also notes the end of the stream. The process and lock
 * functions keep no state: each call is a fresh snapshot, so a caller waiting for a change must
 * ask again.
 */
#include "stress/dropcall.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/text.h"

namespace lg::dropcall {

namespace {

using testing::slurp;

// Clamped at 0 because poll takes a negative timeout as "wait forever".
int ms_left(Clock::time_point until) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    return ms < 0 ? 0 : int(ms);
}

// The pids listed in a /proc children file.
std::vector<pid_t> children_listed(pid_t p) {
    // The kernel keeps this list per thread; the path names the main thread, so children forked by
    // other threads of p are not in it.
    std::vector<pid_t> out;
    const std::string path =
        "/proc/" + std::to_string(p) + "/task/" + std::to_string(p) + "/children";
    std::istringstream in(slurp(path));
    for (long c; in >> c;) out.push_back(pid_t(c));
    return out;
}

}  // namespace

int64_t ms_since(Clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

DropCall::DropCall(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        // The destructor does not run when a constructor throws, so the socket is closed here.
        if (fd_ >= 0) ::close(fd_);
        throw std::runtime_error("cannot connect to lg-host");
    }
}

DropCall::~DropCall() {
    if (fd_ >= 0) ::close(fd_);
}

bool DropCall::read_some(int ms) {
    if (eof_ || fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    // A timeout returns true like data does: false means only that the stream is over, and the
    // callers' loops watch the deadline.
    if (::poll(&p, 1, ms) <= 0) return true;
    char buf[65536];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) return true;
    // An error such as a connection reset ends the stream just as an orderly close does.
    if (n <= 0) {
        eof_ = true;
        return false;
    }
    seen_.append(buf, size_t(n));
    return true;
}

bool DropCall::expect(const std::string& text, int ms, size_t from) {
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    size_t look = from;
    while (true) {
        if (seen_.size() >= look + text.size()) {
            if (seen_.find(text, look) != std::string::npos) return true;
            // Skips what was searched but keeps a tail that may begin a match: with 10 bytes seen
            // and a text of 4, the next search starts at 7.
            look = seen_.size() - text.size() + 1;
        }
        if (Clock::now() >= until || !read_some(ms_left(until))) break;
    }
    return seen_.find(text, from) != std::string::npos;
}

size_t DropCall::read_bytes(size_t more, int ms) {
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    const size_t start = seen_.size();
    while (seen_.size() - start < more && Clock::now() < until && read_some(ms_left(until))) {
    }
    // Can exceed more, as a single read takes up to 64 KB.
    return seen_.size() - start;
}

void DropCall::read_for(int ms) {
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < until && read_some(ms_left(until))) {
    }
}

void DropCall::send(const std::string& bytes) {
    if (fd_ < 0) return;
    // A line lg-host already closed is no fault of the caller's: the checks
    // after the visit tell what happened.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    (void)n;
}

void DropCall::drop(bool reset) {
    if (fd_ < 0) return;
    if (reset) {
        // Linger on with a time of 0 makes close send a reset and discard unsent data.
        linger l{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    ::close(fd_);
    // Keeps the destructor from closing a descriptor number that may since have been reused.
    fd_ = -1;
    eof_ = true;
}

bool DropCall::closed(int ms) {
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (!eof_ && Clock::now() < until) read_some(ms_left(until));
    return eof_;
}

std::vector<pid_t> children(pid_t parent) {
    return children_listed(parent);
}

std::vector<pid_t> grandchildren(pid_t parent) {
    std::vector<pid_t> out;
    for (pid_t c : children_listed(parent))
        for (pid_t g : children_listed(c)) out.push_back(g);
    return out;
}

bool ended(pid_t pid) {
    // Signal 0 only tests for existence; a failure other than ESRCH means the process is still
    // there.
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    // The last ')' is sought because the process name may itself contain one: in "12 (a) b) Z 1"
    // the state follows the second.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return true;
    return stat.compare(close + 1, 3, " Z ") == 0 || stat.compare(close + 1, 3, " X ") == 0;
}

std::set<std::pair<uint64_t, uint64_t>> file_ids(const std::vector<fs::path>& dirs) {
    std::set<std::pair<uint64_t, uint64_t>> ids;
    // With an error code, a directory that cannot be opened adds nothing instead of throwing.
    std::error_code ec;
    for (const auto& d : dirs)
        for (const auto& e : fs::directory_iterator(d, ec)) {
            struct stat st;
            if (::stat(e.path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
                ids.insert({uint64_t(st.st_dev), uint64_t(st.st_ino)});
        }
    return ids;
}

std::vector<std::string> locks_on(const std::set<std::pair<uint64_t, uint64_t>>& ids) {
    std::vector<std::string> out;
    std::istringstream in(slurp("/proc/locks"));
    for (std::string line; std::getline(in, line);) {
        // "N: [-> ]KIND ADVISORY MODE PID MAJ:MIN:INODE START END"
        std::istringstream words(line);
        // The id is found by its two colons, since a waiting lock's "->" shifts the columns.
        // Device numbers are hexadecimal and the inode decimal: "08:10:1234" is major 8, minor 16,
        // inode 1234.
        for (std::string w; words >> w;) {
            unsigned maj = 0, min = 0;
            unsigned long long ino = 0;
            if (std::count(w.begin(), w.end(), ':') != 2 ||
                std::sscanf(w.c_str(), "%x:%x:%llu", &maj, &min, &ino) != 3)
                continue;
            if (ids.count({uint64_t(makedev(maj, min)), uint64_t(ino)})) out.push_back(line);
            break;
        }
    }
    return out;
}

}  // namespace lg::dropcall
