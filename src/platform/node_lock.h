// The node lock: a node runs one visit at a time. The door holds an
// exclusive lock on a file in the node directory from start-up until the
// process ends, so that a second door on the same node, or a door left
// running by a host that lost track of it, never works on another visit's
// files.
#pragma once

#include <string_view>

namespace lg::platform {

enum class NodeLock {
    held,    // this process holds the node
    busy,    // another process holds it
    failed,  // the lock file cannot be opened or locked (errno tells why)
};

// Takes the lock on the file name in dir (created with mode 0600 when
// missing) without waiting, for the rest of the process; the descriptor is
// close-on-exec, so programs the door runs never hold the node. A lock this
// process held before is let go first.
NodeLock hold_node_lock(std::string_view dir, std::string_view name);
// True while this process holds a node lock.
bool node_lock_held();
// Lets the node go (a harness that runs many visits in one process).
void release_node_lock();

}  // namespace lg::platform
