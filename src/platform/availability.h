// The sysop's "I am available" switch (Scroll Lock at a DOS node): one state
// shared by all nodes, kept in the file SYSOP.AVL in the home directory so
// that it holds while no sysop console is attached. Off by default.
#pragma once

#include <string>

namespace lg::platform {

// True when the switch in home_dir is on.
bool sysop_available(const std::string& home_dir);
// Switches it; false when the file cannot be written.
bool set_sysop_available(const std::string& home_dir, bool on);

}  // namespace lg::platform
