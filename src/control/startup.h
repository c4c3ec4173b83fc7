// Start-up: the host's environment, the drop file, the home directory, this
// node's settings copy and the start-up values.
#pragma once

namespace lg::control {

// Runs once at the start of a visit; returns only when every step succeeded.
void startup();
// Names this node's settings copy "%d.CFG" and copies data.cfg to it.
void make_node_cfg();

}  // namespace lg::control
