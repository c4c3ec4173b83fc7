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

// True while a fault is being logged: a fault met meanwhile logs nothing.
bool g_logging_fault = false;

// Marks a fault being logged, and quiets the readers' reports, for its
// lifetime, whichever way it is left.
class FaultLogging {
  public:
    FaultLogging() : was_in_report_(door.in_report) {
        g_logging_fault = true;
        door.in_report = true;
    }
    ~FaultLogging() {
        door.in_report = was_in_report_;
        g_logging_fault = false;
    }
    FaultLogging(const FaultLogging&) = delete;
    FaultLogging& operator=(const FaultLogging&) = delete;

  private:
    bool was_in_report_;
};

// The fault trace of the lower layers.
void trace_fault(const std::string& message) {
    log_fault("terminating program", message);
}

}  // namespace

std::string visible(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (char ch : s) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f) {
            out += '^';
            out += char(c ^ 0x40);
        } else {
            out += ch;
        }
    }
    return out;
}

std::string log_file_name(int month, int day, int year) {
    char name[48];
    std::snprintf(name, sizeof name, "%d%d%d.LOG", month, day, year);
    return name;
}

namespace {

// Appends the event (after the header block when with_header is set) to
// the day's file in dir (the working directory when dir is empty or not
// there), and to the events log when events is set.
void append_event(const std::string& dir, const std::string& caller, const std::string& event,
                  const std::string& detail, int with_header, int with_detail, bool events) {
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
        block += "\nTime     : " + time + "\nUser     : " + visible(caller) + "\n";
        block += kStars;
        block += "\n";
    }
    block += ": " + time + " > " + visible(event);
    if (with_detail) block += " [" + visible(detail) + "]";
    block += "\n";
    // One write: lines of different nodes never tear. A file that cannot be
    // opened gets nothing, and the visit goes on.
    platform::append_once(path, dos_text(block));
    // The same event for machines, on a line of its own with the same
    // single-append rule.
    if (events) {
        const std::string events_path =
            (path == name) ? std::string(kEventsFile) : dir + "\\" + kEventsFile;
        platform::append_once(
            events_path,
            event_line(now, host::host_record.node_number, door.caller_address,
                       value(kCallerNumber), caller, event, with_detail ? detail : std::string()));
    }
}

}  // namespace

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
    append_event(dir, caller, event, detail, with_header, with_detail, events_log_on());
}

void log_unread_settings(const std::string& event, const std::string& detail) {
    append_event("", text(kCallerNameForLog), event, detail, 1, 1, false);
}

void log_fault(const std::string& event, const std::string& detail) {
    if (g_logging_fault || !door.settings_readable || door.crypt_failed) return;
    if (!platform::file_exists(door.home_dir + "\\" + door.node_cfg)) return;
    const FaultLogging logging;
    log_detail(event, detail);
}

void install_fault_log() {
    visit::set_fault_trace(trace_fault);
}

}  // namespace lg::settings
