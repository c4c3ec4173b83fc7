#include "settings/activity_log.h"

#include <cstdio>

#include "host/host_record.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "settings/catalogue.h"
#include "settings/events_log.h"
#include "settings/readers.h"
#include "visit/door_state.h"
#include "visit/exit.h"

namespace lg::settings {
namespace {

constexpr const char* kStars = "************************************************";

// The time as every log line shows it: " 9:05:12.33".
std::string time_text(const platform::LocalTime& t) {
    char s[32];
    std::snprintf(s, sizeof s, "%2d:%02d:%02d.%02d", t.tm.tm_hour, t.tm.tm_min, t.tm.tm_sec,
                  t.hundredths);
    return s;
}

// DOS text mode: every line feed is written as CR LF.
std::string dos_text(const std::string& s) {
    std::string out;
    out.reserve(s.size() + 16);
    for (char c : s) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

}  // namespace

std::string log_file_name(int month, int day, int year) {
    char name[48];
    std::snprintf(name, sizeof name, "%d%d%d.LOG", month, day, year);
    return name;
}

void log_event(const std::string& event, const std::string& detail, int with_header,
               int with_detail) {
    const std::string cfg_path = door.home_dir + "\\" + door.node_cfg;
    if (!platform::file_exists(cfg_path))
        visit::fatal_missing_file("\n\n(%s) - not found, terminating program. error 2\n\n",
                                  cfg_path);
    std::string caller;
    caller = text(kCallerNameForLog);
    std::string dir;
    dir = text(kLogDir);

    // One reading of the clock: the date names the file, and the header and
    // the event line carry the same time.
    const platform::LocalTime now = platform::clock().local_now();
    const std::string name =
        log_file_name(now.tm.tm_mon + 1, now.tm.tm_mday, now.tm.tm_year + 1900);
    // A log directory that is not there leaves the file in the working
    // directory, as a failed change of directory did.
    const std::string path =
        (!dir.empty() && platform::directory_exists(dir)) ? dir + "\\" + name : name;

    const std::string time = time_text(now);
    std::string block;
    if (with_header) {
        block += "\n";
        block += kStars;
        block += "\nTime     : " + time + "\nUser     : " + caller + "\n";
        block += kStars;
        block += "\n";
    }
    block += ": " + time + " > " + event;
    if (with_detail) block += " [" + detail + "]";
    block += "\n";
    // One write: lines of different nodes never tear. A file that cannot be
    // opened gets nothing, and the visit goes on.
    platform::append_once(path, dos_text(block));
    // The same event for machines, on a line of its own with the same
    // single-append rule.
    if (events_log_on()) {
        const std::string events =
            (path == name) ? std::string(kEventsFile) : dir + "\\" + kEventsFile;
        platform::append_once(events, event_line(now, host::host_record.node_number,
                                                 door.caller_address, value(kCallerNumber), caller,
                                                 event, with_detail ? detail : std::string()));
    }
}

}  // namespace lg::settings
