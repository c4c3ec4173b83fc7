// The host's environment variables.
#pragma once

#include <optional>
#include <string>

namespace lg::platform {

// The value of the environment variable name, or nothing when it is not set.
std::optional<std::string> get_env(const char* name);
// Removes the environment variable name, so programs the door runs never see it.
void unset_env(const char* name);

}  // namespace lg::platform
