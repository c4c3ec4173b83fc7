// The sample installation behind the real lg-host, for the suites that call
// it as hostile or ordinary telnet callers: a BBS folder of its own, the
// door's settings edited line by line, sanitizer reports kept in files, and
// the peak memory of every caller's processes watched from /proc.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/installation.h"

namespace lg::stress {

namespace fs = std::filesystem;

// scripts/install-sample.sh into DIR/bbs of a temporary directory.
struct SampleBbs {
    SampleBbs();
    testing::Installation tmp;  // owns the temporary directory
    fs::path dir;               // the BBS folder; the door's home is dir/lintelgard
    fs::path reports;           // where the sanitizers write what they find
    // Sets physical line n (from 1) of a CR LF file under dir.
    void set_line(const fs::path& rel, int n, const std::string& value) const;
    // Sets name = value in the door's lintelgard.conf, in place of the
    // sample's line for it.
    void set_setting(const std::string& name, const std::string& value) const;
    std::string read(const fs::path& rel) const;
    void write(const fs::path& rel, const std::string& content) const;
    // The sanitizer reports written so far (file name and text).
    std::map<std::string, std::string> sanitizer_reports() const;
    // One line of the machine events log (events_log = 1).
    struct Event {
        double at;  // seconds since midnight of the line's local time
        std::string event;
    };
    // The events of the visits of the caller name, in order.
    std::vector<Event> events_of(const std::string& name) const;
};

// Points the sanitizers of every program started from now on at
// bbs.reports, and keeps freed memory and allocation stacks out of their
// books, so that a process's resident memory is what it holds.
void watch_sanitizers(const SampleBbs& bbs);

// The highest resident memory seen of one process, in KiB.
struct Peak {
    long anon_kb = 0;  // RssAnon: heap, stacks, the sanitizers' shadow
    long hwm_kb = 0;   // VmHWM: the kernel's own peak of all resident memory
};

// Samples, every few milliseconds, the memory of lg-host's caller processes
// (the children of host) and of their doors, by node.
class MemoryWatch {
  public:
    explicit MemoryWatch(pid_t host);
    ~MemoryWatch();
    MemoryWatch(const MemoryWatch&) = delete;
    MemoryWatch& operator=(const MemoryWatch&) = delete;
    struct Node {
        Peak host, door;
    };
    // The peaks seen so far of the visits on each node (a node's later
    // visits add to the same figures).
    std::map<int, Node> peaks() const;

  private:
    void run();
    pid_t host_;
    std::atomic<bool> stop_{false};
    mutable std::mutex m_;
    std::map<pid_t, Peak> seen_;
    std::map<pid_t, int> node_of_;  // a caller's process or its door -> node
    std::map<pid_t, bool> is_door_;
    std::thread thread_;
};

}  // namespace lg::stress
