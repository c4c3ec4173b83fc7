/*
 * Starts the configured program for a sysop event and logs how the run ended. A call first checks
 * that a program is set, then the visit's run count, and only then builds the arguments and runs
 * it under a time limit. The count outlives the call, so reset_notify has to come between visits.
 */
#include "sysop/notify.h"

#include <cstring>
#include <vector>

#include "host/host_record.h"
#include "platform/paths.h"
#include "platform/timed_run.h"
#include "settings/activity_log.h"
#include "settings/own_settings.h"
#include "visit/door_state.h"

namespace lg::sysop {
namespace {

int g_runs = 0;  // runs of the notify program this visit

// The native form of a DOS or native path, absolute, for another program.
std::string native_full(const std::string& path) {
    std::string native = platform::to_native(path);
    if (!native.empty() && native[0] != '/') native = platform::current_directory() + "/" + native;
    return native;
}

}  // namespace

void notify_program(const std::string& event, const std::string& file) {
    const std::string program = settings::own_settings().notify_program;
    if (program.empty()) return;
    if (g_runs >= kNotifyRuns) {
        // With kNotifyRuns at 5, the sixth call logs the refusal and raises the count to 6, so
        // later calls return silently.
        if (g_runs++ == kNotifyRuns)
            settings::log_detail("notify program not run", "enough runs this visit");
        return;
    }
    // Counted before the start, so a run that fails also uses one up.
    ++g_runs;
    int limit = settings::own_settings().notify_time_limit;
    if (limit == 0) limit = 10;
    const std::vector<std::string> argv{
        native_full(program), event, std::to_string(host::host_record.node_number),
        door.caller_full_name, file.empty() ? "" : native_full(file)};
    int start_errno = 0;
    bool timed_out = false;
    const int status =
        platform::run_detached_for(argv, int64_t(limit) * 1000, start_errno, timed_out);
    // Tested first, so a run that hit its limit is logged as that, whatever its status.
    if (timed_out)
        settings::log_detail("notify program ended", "time limit " + std::to_string(limit) + "s");
    else if (status < 0)
        settings::log_detail("notify program failed", std::strerror(start_errno));
    else if (status != 0)
        settings::log_detail("notify program failed", "exit status " + std::to_string(status));
    else
        settings::log_detail("notified sysop", event);
}

void reset_notify() {
    g_runs = 0;
}

}  // namespace lg::sysop
