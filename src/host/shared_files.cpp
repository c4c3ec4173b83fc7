#include "host/shared_files.h"

#include <fcntl.h>

#include "host/delay.h"
#include "host/terminal_output.h"
#include "platform/files.h"

namespace lg::host {

int nopen(const std::string& path, int access) {
    const auto share = (access & O_ACCMODE) == O_RDONLY ? platform::Share::deny_write
                                                        : platform::Share::deny_read_write;
    int denied = 0;
    platform::SharedOpen r;
    for (int attempt = 0; attempt < 51; ++attempt) {
        if (attempt > 10) wait_ms(50);
        r = platform::open_shared(path, access, share);
        if (r.fd >= 0 || !r.access_denied) break;
        ++denied;
    }
    if (denied >= 26 && denied <= 50)
        term_printf("\r\nNOPEN COLLISION - File: %s Count: %d\r\n", path.c_str(), denied);
    if (r.fd < 0 && r.access_denied) term_puts("\a\r\nNOPEN: ACCESS DENIED\r\n\a");
    return r.fd;
}

int32_t file_length(const std::string& path) {
    return int32_t(platform::file_size(path));
}

// Stand-in until node records are read: nothing to act on.
void check_node_flags() {}

}  // namespace lg::host
