#include "settings/locks.h"

#include <cstring>

#include "host/terminal_output.h"
#include "platform/output.h"
#include "settings/activity_log.h"
#include "visit/exit.h"

namespace lg::settings {
namespace {

// A limit in milliseconds as seconds for a message ("5", "0.3").
std::string seconds(int64_t ms) {
    std::string text = std::to_string(ms / 1000);
    if (ms % 1000 != 0) text += "." + std::to_string(ms % 1000 / 100);
    return text;
}

// The last part of a DOS or native path.
std::string file_name(const std::string& path) {
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The not-taken hook: a lock taken with the default limit.
void not_taken(const std::string& path, const platform::FileLock& lock) {
    end_for_lock(path, lock);
}

}  // namespace

void end_for_lock(const std::string& path, const platform::FileLock& lock,
                  const std::string& lost) {
    std::string why;
    if (lock.timed_out())
        why = "stayed locked by another program for " + seconds(lock.wait_ms()) + " seconds";
    else if (lock.open_errno() != 0)
        why = std::string("cannot be opened (") + std::strerror(lock.open_errno()) + ")";
    else
        why = "cannot be locked";
    host::clear_screen();
    platform::out_printf("\n\n(%s) - %s, terminating program.\n", path.c_str(), why.c_str());
    if (!lost.empty()) platform::out_printf("%s\n", lost.c_str());
    platform::output("\n");
    log_detail("lock not taken", file_name(path) + " " + why);
    visit::error_tone();
    visit::lgexit();
}

void install_lock_hooks() {
    platform::set_lock_wait_hooks({host::end_if_caller_gone, not_taken});
}

}  // namespace lg::settings
