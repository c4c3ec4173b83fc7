// DropCall: one telnet caller of lg-host who may drop the line at any byte,
// with waits in milliseconds, and the processes of a visit as the system
// sees them (the door's pid, whether a process has ended, the locks held
// on a set of files).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace lg::dropcall {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Milliseconds from t0 to now.
int64_t ms_since(Clock::time_point t0);

// A caller on lg-host's port at 127.0.0.1.
class DropCall {
  public:
    explicit DropCall(int port);
    ~DropCall();
    DropCall(const DropCall&) = delete;
    DropCall& operator=(const DropCall&) = delete;

    // Reads until text has arrived at or after offset from (from the start
    // of the call by default); false after ms or at the end of the stream.
    bool expect(const std::string& text, int ms, size_t from = 0);
    // Reads until more bytes than have come so far have arrived, or ms
    // passed; how many arrived.
    size_t read_bytes(size_t more, int ms);
    // Reads whatever arrives for ms.
    void read_for(int ms);
    void send(const std::string& bytes);
    // The line drops: the socket is closed, with a reset instead of an
    // orderly close when reset is set.
    void drop(bool reset = false);
    // Reads until lg-host closed the line; false when it did not within ms.
    bool closed(int ms);
    const std::string& seen() const { return seen_; }
    bool eof() const { return eof_; }

  private:
    // One bounded read; false at the end of the stream.
    bool read_some(int ms);
    int fd_ = -1;
    bool eof_ = false;
    std::string seen_;
};

// The children of parent (lg-host's callers' processes).
std::vector<pid_t> children(pid_t parent);
// The grandchildren of parent: lg-host's callers' doors.
std::vector<pid_t> grandchildren(pid_t parent);
// True once pid no longer runs (gone, or a zombie not yet reaped).
bool ended(pid_t pid);
// The devices and inodes of the files under each directory (not below).
std::set<std::pair<uint64_t, uint64_t>> file_ids(const std::vector<fs::path>& dirs);
// The locks (flock, POSIX and open-file-description) that /proc/locks shows
// on any of the files, one line each.
std::vector<std::string> locks_on(const std::set<std::pair<uint64_t, uint64_t>>& ids);

}  // namespace lg::dropcall
