/*
 * Builds a throwaway board by running the install script, lets a test rewrite its files, and reads
 * back the event log and sanitizer reports. A test constructs SampleBbs, edits it, and calls
 * watch_sanitizers before it starts any program, because a process takes its environment at start.
 * MemoryWatch stands apart: its own thread walks through /proc from the host to its children and
 * grandchildren and records peaks by pid under a mutex, which peaks() folds into figures per node.
 */
#include "stress/sample_host.h"

#include <poll.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/text.h"

#ifndef LG_SOURCE_DIR
#error "LG_SOURCE_DIR names the source tree"
#endif

namespace lg::stress {

namespace {

using testing::slurp;

// The pids in /proc/PID/task/PID/children.
std::vector<pid_t> children(pid_t pid) {
    std::vector<pid_t> out;
    const std::string p = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid);
    std::istringstream in(slurp(p + "/children"));
    for (long c; in >> c;) out.push_back(pid_t(c));
    return out;
}

// RssAnon and VmHWM of pid; false once it is gone.
bool sample(pid_t pid, Peak& now) {
    std::istringstream in(slurp("/proc/" + std::to_string(pid) + "/status"));
    bool any = false;
    for (std::string line; std::getline(in, line);) {
        long* to = line.rfind("RssAnon:", 0) == 0 ? &now.anon_kb
                   : line.rfind("VmHWM:", 0) == 0 ? &now.hwm_kb
                                                  : nullptr;
        if (!to) continue;
        *to = std::atol(line.c_str() + line.find(':') + 1);
        // A zombie still has a status file but no memory lines in it, so it counts as gone too.
        any = true;
    }
    return any;
}

// The node (SBBSNNUM) in the environment of pid, or 0.
int node_of(pid_t pid) {
    const std::string env = slurp("/proc/" + std::to_string(pid) + "/environ");
    const std::string mark = "SBBSNNUM=";
    for (size_t at = 0; at < env.size();) {
        size_t end = env.find('\0', at);
        if (end == std::string::npos) end = env.size();
        // Entries are separated by NUL and compared only at their start, so a variable whose name
        // merely ends in SBBSNNUM does not match.
        if (env.compare(at, mark.size(), mark) == 0)
            return std::atoi(env.c_str() + at + mark.size());
        at = end + 1;
    }
    return 0;
}

}  // namespace

// dir and reports are built from tmp.root, so tmp has to stay declared before them.
SampleBbs::SampleBbs() : dir(tmp.root / "bbs"), reports(tmp.root / "sanitizers") {
    const fs::path source = LG_SOURCE_DIR;
    const std::string cmd = "bash '" + (source / "scripts/install-sample.sh").string() + "' '" +
                            dir.string() + "' > /dev/null";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("install-sample.sh failed");
    // sanitizer_reports() iterates over this directory and would throw if it did not exist.
    fs::create_directories(reports);
}

void SampleBbs::set_line(const fs::path& rel, int n, const std::string& value) const {
    const std::string text = read(rel);
    std::vector<std::string> lines;
    // The <= keeps the empty piece after a final CR LF: "a\r\nb\r\n" gives "a", "b" and "", and
    // joining them restores the ending.
    for (size_t at = 0; at <= text.size();) {
        size_t end = text.find("\r\n", at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    if (int(lines.size()) < n) throw std::runtime_error(rel.string() + " is too short");
    lines[size_t(n - 1)] = value;
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) out += (i ? "\r\n" : "") + lines[i];
    write(rel, out);
}

void SampleBbs::set_setting(const std::string& name, const std::string& value) const {
    const fs::path rel = "lintelgard/lintelgard.conf";
    std::istringstream in(read(rel));
    std::string out;
    bool found = false;
    for (std::string line; std::getline(in, line);) {
        // The " =" after the name keeps a longer name with the same beginning from matching.
        if (line.rfind(name + " =", 0) == 0) {
            line = name + " = " + value;
            found = true;
        }
        out += line + "\n";
    }
    // Throws instead of appending, so a misspelt name cannot leave a test running on the sample's
    // own value.
    if (!found) throw std::runtime_error(rel.string() + " has no line for " + name);
    write(rel, out);
}

std::string SampleBbs::read(const fs::path& rel) const {
    return slurp(dir / rel);
}

void SampleBbs::write(const fs::path& rel, const std::string& content) const {
    // Binary mode keeps CR LF as given, and the temporary stream is closed by the end of the
    // statement, so a program started next reads the whole content.
    std::ofstream(dir / rel, std::ios::binary | std::ios::trunc) << content;
}

std::map<std::string, std::string> SampleBbs::sanitizer_reports() const {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(reports))
        out[e.path().filename().string()] = slurp(e.path());
    return out;
}

std::vector<SampleBbs::Event> SampleBbs::events_of(const std::string& name) const {
    std::vector<Event> out;
    std::istringstream in(read("logs/events.jsonl"));
    // Ends with the opening quote of the event's value, so the value starts right after the match.
    const std::string who = "\"name\":\"" + name + "\",\"event\":\"";
    for (std::string line; std::getline(in, line);) {
        const size_t at = line.find(who);
        const size_t t = line.find('T');  // {"time":"2026-12-24T00:10:03.12+00:00",...
        if (at == std::string::npos || t == std::string::npos) continue;
        int h = 0, m = 0;
        double sec = 0;
        std::sscanf(line.c_str() + t + 1, "%d:%d:%lf", &h, &m, &sec);
        const size_t from = at + who.size();
        // 00:10:03.12 becomes 0 * 3600 + 10 * 60 + 3.12 = 603.12; a visit that passes midnight
        // starts again from 0.
        out.push_back({h * 3600 + m * 60 + sec, line.substr(from, line.find('"', from) - from)});
    }
    return out;
}

void watch_sanitizers(const SampleBbs& bbs) {
    // The quarantine keeps freed blocks (up to 256 MiB, and 1 MiB per
    // thread) to catch late uses, and the allocation-stack store grows with
    // every new way through the code: both would count what a caller made
    // the programs do, not what they keep. A report still has the stack of
    // the faulty access.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
        const char* old = std::getenv(name);
        // Options already set stay in front; the sanitizers let a later setting win, so the ones
        // added here prevail.
        std::string v = old && *old ? std::string(old) + ":" : "";
        v += "log_path=" + (bbs.reports / "report").string();
        if (std::string(name) == "ASAN_OPTIONS")
            v += ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0:malloc_context_size=0";
        setenv(name, v.c_str(), 1);
    }
}

// thread_ is declared last, so the flag, the mutex and the maps exist before run() touches them.
MemoryWatch::MemoryWatch(pid_t host) : host_(host), thread_([this] { run(); }) {}

MemoryWatch::~MemoryWatch() {
    stop_ = true;
    thread_.join();
}

void MemoryWatch::run() {
    while (!stop_) {
        for (pid_t caller : children(host_)) {
            std::vector<pid_t> doors = children(caller);
            std::lock_guard<std::mutex> lock(m_);
            for (pid_t door : doors)
                if (!node_of_.count(door))
                    if (int n = node_of(door)) {
                        // The caller's process learns its node from its door. A door that gives 0
                        // is not recorded and is asked again on the next pass.
                        node_of_[door] = node_of_[caller] = n;
                        is_door_[door] = true;
                    }
            doors.push_back(caller);
            for (pid_t p : doors) {
                Peak now;
                // A process that has ended keeps the peak already stored.
                if (!sample(p, now)) continue;
                Peak& peak = seen_[p];
                peak.anon_kb = std::max(peak.anon_kb, now.anon_kb);
                peak.hwm_kb = std::max(peak.hwm_kb, now.hwm_kb);
            }
        }
        ::poll(nullptr, 0, 5);
    }
}

std::map<int, MemoryWatch::Node> MemoryWatch::peaks() const {
    std::lock_guard<std::mutex> lock(m_);
    std::map<int, Node> out;
    for (const auto& [pid, peak] : seen_) {
        const auto n = node_of_.find(pid);
        // Samples wait in seen_ under their pid until a node is known, so those taken earlier
        // still count.
        if (n == node_of_.end()) continue;
        Peak& to = is_door_.count(pid) ? out[n->second].door : out[n->second].host;
        // Processes on one node are compared, not added: doors of 900 and 1200 KiB give 1200.
        to.anon_kb = std::max(to.anon_kb, peak.anon_kb);
        to.hwm_kb = std::max(to.hwm_kb, peak.hwm_kb);
    }
    return out;
}

}  // namespace lg::stress
