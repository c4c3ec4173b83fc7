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
// The day's file name, "%d%d%d.LOG" from month, day and year.
std::string log_file_name(int month, int day, int year);

}  // namespace lg::settings
