/*
 * Turns one logged event into a line of JSON, and tells whether such lines are wanted. event_line
 * builds the object, taking the time from iso_time and passing each text field through
 * json_string, so a quote or line feed in a caller's name cannot break the line. Nothing here
 * writes a file: the finished line is returned for the caller to append.
 */
#include "settings/events_log.h"

#include <cstdio>

#include "settings/own_settings.h"

namespace lg::settings {
namespace {

// The Unicode characters of CP437 bytes 0x80 to 0xFF.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

}  // namespace

std::string json_string(std::string_view s) {
    std::string out = "\"";
    // Taken as unsigned, so a byte such as 0x82 compares as 130, not as a negative number; the
    // table index relies on this.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += char(c);
        } else {
            const unsigned code = c >= 0x80 ? unsigned(kCp437High[c - 0x80]) : c;
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04X", code);
            out += esc;
        }
    }
    return out + "\"";
}

std::string iso_time(const platform::LocalTime& t) {
    const long offset = t.tm.tm_gmtoff;
    // The sign is dropped before dividing and printed separately: -12600 seconds gives 210
    // minutes, shown as -03:30.
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    char s[96];  // room for any field the compiler cannot bound
    std::snprintf(s, sizeof s, "%04d-%02d-%02dT%02d:%02d:%02d.%02d%c%02ld:%02ld",
                  t.tm.tm_year + 1900, t.tm.tm_mon + 1, t.tm.tm_mday, t.tm.tm_hour, t.tm.tm_min,
                  t.tm.tm_sec, t.hundredths, offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return s;
}

std::string event_line(const platform::LocalTime& t, int node, const std::string& address, int user,
                       const std::string& name, const std::string& event,
                       const std::string& detail) {
    // The closing line feed is the only raw one, which keeps one object to a line.
    return "{\"time\":\"" + iso_time(t) + "\",\"node\":" + std::to_string(node) +
           ",\"address\":" + json_string(address) + ",\"user\":" + std::to_string(user) +
           ",\"name\":" + json_string(name) + ",\"event\":" + json_string(event) +
           ",\"detail\":" + json_string(detail) + "}\n";
}

bool events_log_on() {
    // Any value other than 1 leaves the log off.
    return own_settings().events_log == 1;
}

}  // namespace lg::settings
