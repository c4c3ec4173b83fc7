// The activity log: one file per day in the log directory (data.cfg line
// 13), shared by all nodes, one line per event.
#pragma once

#include <string>

namespace lg::settings {

// Appends an event line ("event [detail]" when with_detail is set), after
// the header block when with_header is set.
void log_event(const std::string& event, const std::string& detail = {}, int with_header = 0,
               int with_detail = 0);
// log_event with its header and detail for a visit whose settings copy
// cannot be read as settings: the day's file in the working directory (the
// home directory) gets it, and no events log.
void log_unread_settings(const std::string& event, const std::string& detail);
// log_event with a detail.
inline void log_detail(const std::string& event, const std::string& detail) {
    log_event(event, detail, 0, 1);
}
// s with every control character in caret form (ESC as ^[, NUL as ^@,
// Ctrl-A as ^A, DEL as ^?), as the log shows a name or a detail.
std::string visible(const std::string& s);
// Logs a fault of the visit as one event line (and its events-log line):
// never while another fault is being logged, never before start-up knows
// how its settings copy is kept, and never when the copy is gone or cannot
// be trusted (the encryption tool failed). Reading the log's own settings
// raises no configuration report meanwhile: a setting too long is cut, so
// a log that is itself the fault still gets its line and ends.
void log_fault(const std::string& event, const std::string& detail);
// Makes every visit-ending fault of the lower layers (a missing or
// unreadable file) log "terminating program" with the message it shows.
void install_fault_log();
// The day's file name, "%d%d%d.LOG" from month, day and year.
std::string log_file_name(int month, int day, int year);

}  // namespace lg::settings
