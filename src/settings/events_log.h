// The machine events log: with events_log = 1 in lintelgard.conf, every
// activity-log line is also written as one JSON object on a line of its own
// to events.jsonl in the same directory, for log shippers and ban tools:
//
//   {"time":"1996-07-04T12:00:10.00+02:00","node":1,"address":"203.0.113.9",
//    "user":7,"name":"Ann Smith","event":"bad password attempt","detail":""}
//
// address is the caller's as the host gave it (empty when it gave none).
//
// The text is pure ASCII: caller text (CP437) goes out as \u escapes.
#pragma once

#include <string>
#include <string_view>

#include "platform/clock.h"

namespace lg::settings {

// The events file's name, in the activity log's directory.
inline constexpr const char* kEventsFile = "events.jsonl";

// s as a JSON string, quotes included: CP437 bytes above 0x7F as the
// \u escapes of their Unicode characters, control characters escaped.
std::string json_string(std::string_view s);
// t in ISO 8601 with hundredths and the offset from UTC ("+02:00").
std::string iso_time(const platform::LocalTime& t);
// One line of the events log, its line end included.
std::string event_line(const platform::LocalTime& t, int node, const std::string& address, int user,
                       const std::string& name, const std::string& event,
                       const std::string& detail);

// True when this visit writes the events log (events_log = 1 in
// lintelgard.conf, read with the visit's own settings: reset_own_settings
// forgets them for a new visit).
bool events_log_on();

}  // namespace lg::settings
