#include "platform/output.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/console.h"
#include "platform/local_screen.h"

namespace lg::platform {

namespace {

// The last byte sent to the caller, so that a CR LF split between two
// writes is still seen as one line end.
char g_last_sent = 0;

// True when the host asked for CR LF line ends: LG_CRLF=1, for a host that
// passes the door's bytes on to the caller's terminal untouched.
bool crlf_line_ends() {
    const char* v = std::getenv("LG_CRLF");
    return v && std::strcmp(v, "1") == 0;
}

// Sends bytes to the caller with a CR before each LF that has none.
void write_with_crlf(const char* data, size_t n) {
    size_t from = 0;
    for (size_t i = 0; i < n; ++i) {
        const char before = i > 0 ? data[i - 1] : g_last_sent;
        if (data[i] != '\n' || before == '\r') continue;
        if (i > from) console().write(data + from, i - from);
        console().write("\r\n", 2);
        from = i + 1;
    }
    if (n > from) console().write(data + from, n - from);
}

}  // namespace

void output(const char* data, size_t n) {
    if (n == 0) return;
    if (crlf_line_ends())
        write_with_crlf(data, n);
    else
        console().write(data, n);
    g_last_sent = data[n - 1];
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
