#include "platform/output.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/console.h"
#include "platform/local_screen.h"

namespace lg::platform {

void output(const char* data, size_t n) {
    console().write(data, n);
    local_screen().mirror(data, n);
}

int out_printf(const char* fmt, ...) {
    char small[512];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    if (n < 0) return n;
    if (size_t(n) < sizeof small) {
        output(small, size_t(n));
        return n;
    }
    std::string big(size_t(n) + 1, '\0');
    va_start(ap, fmt);
    std::vsnprintf(big.data(), big.size(), fmt, ap);
    va_end(ap);
    output(big.data(), size_t(n));
    return n;
}

}  // namespace lg::platform
