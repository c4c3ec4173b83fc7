// Lintelgard's own settings: lintelgard.conf in the home directory, for the
// features the door has beyond data.cfg (the lockout across visits, the
// machine events log, the notify program) and the sysop's contact shown by
// the configuration-error report. A file for people:
//
//   # a comment: a whole line starting with #
//   lockout_attempts = 3
//   sysop_name = Ann Sysop
//
// one `name = value` a line, blank lines and comments anywhere. A missing
// file gives every default; a name the door does not know, a name set
// twice, a line that is no setting or a value out of its range is a fault,
// which ends the visit as other settings faults do.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace lg::settings {

// The file's name, in the home directory.
inline constexpr const char* kOwnSettingsFile = "lintelgard.conf";

// The values, each at its default until the file sets it.
struct OwnSettings {
    std::string notify_program;         // run after an unanswered page or a message; empty: none
    int notify_time_limit = 10;         // seconds the notify program may run (0: 10)
    int lockout_attempts = 3;           // wrong passwords that lock a caller out (0: none)
    int lockout_window_minutes = 10;    // within this many minutes
    int lockout_cooldown_minutes = 15;  // for this many minutes
    int sysop_level = 0;  // a caller at this level or above is never refused (0: none)
    int events_log = 0;   // 1: write the machine events log
    std::string sysop_name, contact_phone, contact_bbs, contact_email;  // empty: not set

    // The physical line each name was set on; a name the file does not set
    // is missing.
    std::map<std::string, int> lines;
    // The physical line name was set on, or 0.
    int line_of(const std::string& name) const;
};

// A line of the file that is wrong: its physical line, what is wrong and
// how to put it right.
struct OwnFault {
    int line = 0;
    std::string problem;
    std::string fix;
};

// The settings the text of the file gives (its lines ending in LF or CR LF),
// with every fault found, in the order of the lines. A faulty line sets
// nothing.
OwnSettings parse_own_settings(std::string_view text, std::vector<OwnFault>& faults);

// The file as read from the disk.
struct OwnSettingsFile {
    enum class State { missing, unreadable, read };
    State state = State::missing;
    OwnSettings settings;
    std::vector<OwnFault> faults;
};
// Reads and parses the file at path (a DOS or native path).
OwnSettingsFile read_own_settings(const std::string& path);

// The visit's own settings, read from the home directory once, at their
// first use in the visit. A file that cannot be read or holds a fault ends
// the visit with a message naming the file and the line (while a
// configuration-error report shows, the good lines count and the visit goes
// on to the report's end).
const OwnSettings& own_settings();
// Forgets them (a new visit reads the file again).
void reset_own_settings();

}  // namespace lg::settings
