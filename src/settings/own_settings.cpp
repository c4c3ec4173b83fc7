#include "settings/own_settings.h"

#include "platform/files.h"
#include "visit/door_state.h"
#include "visit/exit.h"

namespace lg::settings {
namespace {

// One name the file may set: a number within its range or a text of at
// most `longest` characters.
struct Name {
    const char* name;
    int OwnSettings::*number;
    std::string OwnSettings::*text;
    int low, high;   // a number's range
    size_t longest;  // a text's most characters
    const char* meaning;
};

// The longest contact text: its label takes 30 columns of the report's
// line, which fits 79.
constexpr size_t kContactLongest = 49;

const Name kNames[] = {
    {"notify_program", nullptr, &OwnSettings::notify_program, 0, 0, 79,
     "the program run after an unanswered page or a message; empty: none"},
    {"notify_time_limit", &OwnSettings::notify_time_limit, nullptr, 0, 600, 0,
     "seconds the notify program may run; 0: 10"},
    {"lockout_attempts", &OwnSettings::lockout_attempts, nullptr, 0, 1000, 0,
     "wrong passwords (system and command) that lock a caller out; 0: no lockout"},
    {"lockout_window_minutes", &OwnSettings::lockout_window_minutes, nullptr, 0, 10000, 0,
     "the minutes within which the wrong passwords count"},
    {"lockout_cooldown_minutes", &OwnSettings::lockout_cooldown_minutes, nullptr, 0, 10000, 0,
     "the minutes a locked-out caller is refused"},
    {"sysop_level", &OwnSettings::sysop_level, nullptr, 0, 10000, 0,
     "the sysop's level: a caller at it or above is never refused by a cooldown; 0: none"},
    {"events_log", &OwnSettings::events_log, nullptr, 0, 1, 0,
     "1: write the machine events log; 0: do not"},
    {"sysop_name", nullptr, &OwnSettings::sysop_name, 0, 0, kContactLongest,
     "the sysop's name, shown by the configuration report"},
    {"contact_phone", nullptr, &OwnSettings::contact_phone, 0, 0, kContactLongest,
     "the sysop's telephone, shown by the configuration report"},
    {"contact_bbs", nullptr, &OwnSettings::contact_bbs, 0, 0, kContactLongest,
     "a board where the sysop reads mail, shown by the configuration report"},
    {"contact_email", nullptr, &OwnSettings::contact_email, 0, 0, kContactLongest,
     "the sysop's e-mail address, shown by the configuration report"},
};

// The entry of a name, or nullptr for a name the file may not set.
const Name* find_name(std::string_view name) {
    for (const Name& n : kNames)
        if (name == n.name) return &n;
    return nullptr;
}

// Every name, for a fix.
std::string all_names() {
    std::string out;
    for (const Name& n : kNames) out += (out.empty() ? "" : ", ") + std::string(n.name);
    return out;
}

// s without the blanks and tabs at its ends.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Text of the file as a message shows it: in quotes, control characters as
// '?', at most 40 characters.
std::string quoted(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size() && i < 40; ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        out += (c < 0x20 || c == 0x7F) ? '?' : char(c);
    }
    return "\"" + out + (s.size() > 40 ? "...\"" : "\"");
}

// True when s holds a control character (a tab too).
bool has_control(std::string_view s) {
    for (char ch : s) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) return true;
    }
    return false;
}

// The number s holds when it is nothing but digits and within the range.
bool number_in(std::string_view s, int low, int high, int& value) {
    if (s.empty() || s.size() > 9) return false;
    long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < low || v > high) return false;
    value = int(v);
    return true;
}

// Sets one name from the value of its line; false with the fault when the
// value does not fit it.
bool take_value(const Name& n, std::string_view value, OwnSettings& out, OwnFault& fault) {
    const std::string what = std::string(" (") + n.meaning + ")";
    if (n.number) {
        int v = 0;
        if (number_in(value, n.low, n.high, v)) {
            out.*n.number = v;
            return true;
        }
        const std::string range = std::to_string(n.low) + " to " + std::to_string(n.high);
        fault.problem = std::string(n.name) + " must be a whole number from " + range + ", not " +
                        quoted(value) + what;
        fault.fix = "write " + std::string(n.name) + " = N with N from " + range;
        return false;
    }
    if (has_control(value)) {
        fault.problem = std::string(n.name) + " holds a control character" + what;
        fault.fix = "take the control character out of the line";
        return false;
    }
    if (value.size() > n.longest) {
        fault.problem = std::string(n.name) + " is longer than " + std::to_string(n.longest) +
                        " characters, the most it may be" + what;
        fault.fix = "shorten it to at most " + std::to_string(n.longest) + " characters";
        return false;
    }
    out.*n.text = std::string(value);
    return true;
}

// The visit's settings, once read.
bool g_read = false;
OwnSettings g_own;

}  // namespace

int OwnSettings::line_of(const std::string& name) const {
    const auto it = lines.find(name);
    return it == lines.end() ? 0 : it->second;
}

OwnSettings parse_own_settings(std::string_view text, std::vector<OwnFault>& faults) {
    OwnSettings out;
    // A mark of UTF-8 some editors write first.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    int number = 0;
    while (!text.empty()) {
        ++number;
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = trimmed(line);
        if (line.empty() || line.front() == '#') continue;

        OwnFault fault{number, {}, {}};
        const size_t eq = line.find('=');
        const std::string_view name =
            eq == std::string_view::npos ? "" : trimmed(line.substr(0, eq));
        const Name* known = find_name(name);
        if (eq == std::string_view::npos) {
            fault.problem = "is neither a setting (name = value) nor a comment (# at its start): " +
                            quoted(line);
            fault.fix = "write it as name = value, or put # in front of it to keep it as a note";
        } else if (name.empty()) {
            fault.problem = "has no name before its =";
            fault.fix = "write name = value; the names are " + all_names();
        } else if (!known) {
            fault.problem = "names no setting of Lintelgard: " + quoted(name);
            fault.fix = "use one of " + all_names();
        } else if (const int first = out.line_of(known->name)) {
            fault.problem = std::string("sets ") + known->name + " again (line " +
                            std::to_string(first) + " set it already)";
            fault.fix = "keep one of the two lines";
        } else if (take_value(*known, trimmed(line.substr(eq + 1)), out, fault)) {
            out.lines[known->name] = number;
            continue;
        }
        // A name set with a bad value still counts as set, for the next line.
        if (known && !out.line_of(known->name)) out.lines[known->name] = number;
        faults.push_back(fault);
    }
    return out;
}

OwnSettingsFile read_own_settings(const std::string& path) {
    OwnSettingsFile file;
    platform::TextFile f;
    switch (f.open_plain(path)) {
        case platform::TextFile::Opened::missing:
            return file;
        case platform::TextFile::Opened::unreadable:
            file.state = OwnSettingsFile::State::unreadable;
            return file;
        case platform::TextFile::Opened::ok:
            break;
    }
    std::string text;
    char buf[4096];
    for (size_t n; (n = f.read_text(buf, sizeof buf)) > 0;) text.append(buf, n);
    f.close();
    file.state = OwnSettingsFile::State::read;
    file.settings = parse_own_settings(text, file.faults);
    return file;
}

const OwnSettings& own_settings() {
    if (g_read) return g_own;
    g_read = true;
    const std::string path = door.home_dir + "\\" + kOwnSettingsFile;
    OwnSettingsFile file = read_own_settings(path);
    g_own = file.settings;
    // A report already ends the visit; its contact lines take the good lines.
    if (door.in_report) return g_own;
    if (file.state == OwnSettingsFile::State::unreadable) {
        g_own = OwnSettings{};
        visit::fatal_missing_file("\n\n(%s) - cannot be read, terminating program.\n\n", path);
    }
    if (!file.faults.empty()) {
        g_own = OwnSettings{};
        const OwnFault& f = file.faults.front();
        visit::fatal_missing_file("%s", "\n\n(" + path + ") - line " + std::to_string(f.line) +
                                            ": " + f.problem + ", terminating program.\n\n");
    }
    return g_own;
}

void reset_own_settings() {
    g_read = false;
    g_own = OwnSettings{};
}

}  // namespace lg::settings
