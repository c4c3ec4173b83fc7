// The sysop's hand on the nodes of a running lg-host: interrupting a node,
// a node message, a short message for a user; and the watch a caller's
// process keeps on its node for the interrupt.
#pragma once

#include <chrono>
#include <optional>

#include "lghost/bbs.h"

namespace lg::lghost {

// lg-host's node flag bits, as the door reads them.
constexpr uint16_t kFlagInterrupt = 0x0004;      // the node is to be interrupted
constexpr uint16_t kFlagShortMessages = 0x0008;  // short messages wait for its user
constexpr uint16_t kFlagNodeMessages = 0x0800;   // node messages wait for the node

// Runs "lg-host node N interrupt", "lg-host node N message TEXT" or
// "lg-host user U message TEXT" (with --bbs DIR before the text);
// nothing when the command line is none of these.
std::optional<int> run_admin(int argc, char** argv);

// Watches a node's record while its door runs, for the sysop's interrupt:
// the door should end by itself at its next menu; when it has not within
// the grace time, lg-host ends it.
class InterruptWatch {
  public:
    using Clock = std::chrono::steady_clock;
    InterruptWatch(const Bbs& bbs, int node, int grace_seconds);
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    // A descriptor that polls readable when NODE.DAB has changed, or -1.
    int fd() const { return fd_; }
    // Takes what fd() reported and reads the record again.
    void check();
    // True once the interrupt has been seen.
    bool requested() const { return since_.has_value(); }
    // When the door must have ended, once the interrupt has been seen.
    std::optional<Clock::time_point> deadline() const;

  private:
    const Bbs& bbs_;
    int node_;
    std::chrono::seconds grace_;
    int fd_ = -1;
    std::optional<Clock::time_point> since_;
};

}  // namespace lg::lghost
