// The formatted standard output: screens, prompts and messages go through
// here, in order with the host layer's single bytes, to the caller and to
// the local screen.
#pragma once

#include <cstddef>
#include <string_view>

namespace lg::platform {

// Sends bytes to the caller (and a copy to the local screen).
void output(const char* data, size_t n);
inline void output(std::string_view s) {
    output(s.data(), s.size());
}
// printf to the caller; returns the number of characters written.
int out_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace lg::platform
