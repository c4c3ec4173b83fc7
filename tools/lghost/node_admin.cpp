/*
 * Carries the sysop's commands from the command line to a BBS's files, and lets a caller's process
 * notice an interrupt. A command is split into words and text, checked, then carried out by
 * setting flag bits in node records and, for messages, appending to a file under MSGS. The
 * watching side waits on NODE.DAB through inotify and reads its node's record again after a
 * change. The two sides share no memory: the interrupt bit in the node record is what joins them.
 */
#include "lghost/node_admin.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace lg::lghost {
namespace {

const char kAdminUsage[] =
    "usage: lg-host [--bbs DIR] node N interrupt\n"
    "       lg-host [--bbs DIR] node N message TEXT...\n"
    "       lg-host [--bbs DIR] user U message TEXT...\n";

// A number from low to high, or nothing.
std::optional<int> parse_number(const std::string& s, int low, int high) {
    // Six digits at most keep std::stoi from overflowing: "000007" gives 7, but "0000007" is
    // refused.
    if (s.empty() || s.size() > 6) return std::nullopt;
    for (char c : s)
        if (c < '0' || c > '9') return std::nullopt;
    int v = std::stoi(s);
    if (v < low || v > high) return std::nullopt;
    return v;
}

// Appends text to a message file under the exclusive lock the door takes
// while it reads and empties the file, so neither loses the other's work.
void append_message(const fs::path& file, const std::string& text) {
    // O_APPEND puts each write at the file's end as it is then, so text lands correctly even if
    // the file was emptied while this process waited for the lock.
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        throw std::runtime_error("cannot open " + file.string() + ": " + std::strerror(errno));
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    size_t done = 0;
    // A write may take only part of the text, so the loop goes on from done.
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    ::close(fd);
    // Thrown only after the close, so a failed write leaks no descriptor and leaves no lock held.
    if (done != text.size()) throw std::runtime_error("cannot write " + file.string());
}

// The line a message file gets: the sysop's text, marked as the sysop's.
std::string message_line(const std::string& text) {
    return "\x01n\x01h\x01y"
           "From the sysop:\x01n " +
           text + "\r\n";
}

// Sets bits in node's record unless it is free; true when it was set.
bool flag_node(const Bbs& bbs, int node, uint16_t bits, int only_user = 0) {
    bool set = false;
    // The test runs inside the callback, on the very record it changes. An only_user of 0 matches
    // any user, and bits already set are kept.
    nodewriter::update_node_record(bbs.ctrl_dir(), node, [&](nodewriter::NodeRecord& r) {
        if (r.state == kNodeFree || (only_user && r.user_number != only_user)) return;
        r.flags = uint16_t(r.flags | bits);
        set = true;
    });
    return set;
}

}  // namespace

std::optional<int> run_admin(int argc, char** argv) {
    fs::path bbs_dir = "bbs";
    std::vector<std::string> words;
    std::string text;
    bool in_text = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (in_text) {
            text += (text.empty() ? "" : " ") + a;
        } else if (a == "--bbs" && i + 1 < argc) {
            bbs_dir = argv[++i];
        } else {
            words.push_back(a);
            // Once the third word is "message", everything after it is text, even "--bbs": "node 3
            // message see --bbs" stores "see --bbs".
            in_text = words.size() == 3 && a == "message";
        }
    }
    // Nothing returned means the command line is not one of these; a malformed node or user
    // command gets the usage text and 2 instead.
    if (words.empty() || (words[0] != "node" && words[0] != "user")) return std::nullopt;

    const bool for_node = words[0] == "node";
    const bool interrupt = for_node && words.size() == 3 && words[2] == "interrupt";
    const bool message = words.size() == 3 && words[2] == "message" && !text.empty();
    const auto number = words.size() >= 2 ? parse_number(words[1], 1, 65535) : std::nullopt;
    if (!number || !(interrupt || message)) {
        std::cerr << kAdminUsage;
        return 2;
    }
    try {
        const int nodes = nodewriter::node_count(fs::path(bbs_dir) / "ctrl");
        if (nodes < 0) {
            std::cerr << "lg-host: " << bbs_dir.string()
                      << " is not a BBS folder (no ctrl/NODE.DAB)\n";
            return 1;
        }
        Bbs bbs(bbs_dir, nodes);
        // Parsing allowed up to 65535 because the node count was not yet known; the real limit
        // applies here.
        if (for_node && *number > nodes) {
            std::cerr << "lg-host: " << bbs_dir.string() << " has nodes 1 to " << nodes << "\n";
            return 1;
        }
        const fs::path msgs = bbs.data_dir() / "MSGS";
        char name[24];  // room for any int in the node or user number
        if (interrupt) {
            if (!flag_node(bbs, *number, kFlagInterrupt)) {
                std::cerr << "lg-host: node " << *number << " has no caller\n";
                return 1;
            }
            std::cout << "node " << *number
                      << ": interrupted; the caller's visit ends at the next menu\n";
        } else if (for_node) {
            std::snprintf(name, sizeof name, "N%03d.MSG", *number);
            // The text is stored before the flag is set, so a door that sees the flag finds the
            // message. With no caller on the node, the text simply stays in the file.
            append_message(msgs / name, message_line(text));
            const bool now = flag_node(bbs, *number, kFlagNodeMessages);
            std::cout << "node " << *number << ": message stored; shown "
                      << (now ? "at the caller's next menu" : "to the node's next caller") << "\n";
        } else {
            // The width pads but never cuts: user 42 gives 0042.MSG, user 12345 gives 12345.MSG.
            std::snprintf(name, sizeof name, "%04d.MSG", *number);
            append_message(msgs / name, message_line(text));
            std::vector<int> on;
            // Goes through all nodes without stopping at a match, since the user may be on
            // several.
            for (int k = 1; k <= nodes; ++k)
                if (flag_node(bbs, k, kFlagShortMessages, *number)) on.push_back(k);
            std::cout << "user " << *number << ": message stored; shown ";
            if (on.empty()) std::cout << "at the user's next visit\n";
            for (size_t i = 0; i < on.size(); ++i)
                std::cout << (i ? ", node " : "at the next menu on node ") << on[i]
                          << (i + 1 == on.size() ? "\n" : "");
        }
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "lg-host: " << e.what() << "\n";
        return 1;
    }
}

InterruptWatch::InterruptWatch(const Bbs& bbs, int node, int grace_seconds)
    : bbs_(bbs), node_(node), grace_(grace_seconds) {
    // Non-blocking mode is what lets check() read until nothing is left without hanging.
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0 &&
        ::inotify_add_watch(fd_, (bbs.ctrl_dir() / "NODE.DAB").c_str(), IN_MODIFY) < 0) {
        ::close(fd_);
        fd_ = -1;
    }
    // Reading after the watch is in place catches an interrupt set before it; one set later raises
    // an event.
    check();
}

InterruptWatch::~InterruptWatch() {
    if (fd_ >= 0) ::close(fd_);
}

void InterruptWatch::check() {
    char buf[4096];
    // Empties the event queue, or fd() would go on polling readable. The events' content doesn't
    // matter, as the record itself is read below.
    while (fd_ >= 0 && ::read(fd_, buf, sizeof buf) > 0) {
    }
    // The first sighting stands, so later changes to NODE.DAB can't push the deadline back.
    if (since_) return;
    try {
        if (bbs_.node(node_).flags & kFlagInterrupt) since_ = Clock::now();
    } catch (const std::exception&) {
        // A record that cannot be read asks for nothing.
    }
}

// The grace time counts from when the interrupt was seen, not from when the sysop set it.
std::optional<InterruptWatch::Clock::time_point> InterruptWatch::deadline() const {
    if (!since_) return std::nullopt;
    return *since_ + grace_;
}

}  // namespace lg::lghost
