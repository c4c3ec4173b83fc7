/*
 * Reads and removes this process's environment variables.
 */
#include "platform/env.h"

#include <cstdlib>

namespace lg::platform {

std::optional<std::string> get_env(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    // Copied, as a later environment change may invalidate getenv's pointer.
    return std::string(v);
}

void unset_env(const char* name) {
    ::unsetenv(name);
}

}  // namespace lg::platform
