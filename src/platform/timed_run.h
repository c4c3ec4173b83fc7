// Programs run with a time limit, away from the caller's connection.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lg::platform {

// Runs the program at path argv[0] as run_detached does, with a time limit:
// at limit_ms of real time the program and every process it started (its
// own process group) are killed, and timed_out is set. Returns the exit
// status (128 + the signal when one ended it), or -1 with the reason in
// start_errno. A command recorder sees the program instead and none is
// started, as for spawn_and_wait.
int run_detached_for(const std::vector<std::string>& argv, int64_t limit_ms, int& start_errno,
                     bool& timed_out);

}  // namespace lg::platform
