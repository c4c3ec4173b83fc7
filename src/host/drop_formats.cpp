#include "host/drop_formats.h"

#include <climits>
#include <cstddef>
#include <vector>

#include "host/text_utils.h"
#include "platform/env.h"

namespace lg::host {
namespace {

std::optional<DropChoice> g_choice;

// Overwrites text before its memory goes back: it may hold a password.
void wipe(std::string& text) {
    volatile char* p = text.data();
    for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
    text.clear();
}

// The lines of text: LF or CR LF ends a line, Ctrl-Z ends the file.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    size_t i = 0;
    for (; i < text.size() && text[i] != '\x1a'; ++i) {
        if (text[i] != '\n') {
            line += text[i];
            continue;
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        wipe(line);
    }
    if (!line.empty()) lines.push_back(line);
    wipe(line);
    return lines;
}

// The file's name alone, folded to lower case.
std::string base_name(const std::string& path) {
    const size_t cut = path.find_last_of("/\\");
    std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    fold_lower(name);
    return name;
}

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
    size_t start = 0;
    while (start < s.size() && (s[start] == ' ' || s[start] == '\t')) ++start;
    return s.substr(start);
}

// A whole line as a decimal number, with an optional sign; nothing when
// anything else stands on it.
std::optional<long> whole_number(const std::string& line) {
    const std::string s = trimmed(line);
    size_t i = s.empty() || (s[0] != '-' && s[0] != '+') ? 0 : 1;
    if (i == s.size()) return std::nullopt;
    long v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        if (v < LONG_MAX / 10 - 1) v = v * 10 + (s[i] - '0');
    }
    return s[0] == '-' ? -v : v;
}

// A line as a fault shows it: at most 20 characters, control characters as '?'.
std::string shown(const std::string& line) {
    std::string s = trimmed(line).substr(0, 20);
    for (char& c : s)
        if ((unsigned char)c < 32 || c == 127) c = '?';
    return s;
}

// The reading of one file: its lines and the first fault met.
struct Reading {
    const std::string& path;
    std::vector<std::string> lines;
    std::string fault;
    int fault_line = 0;
    std::string problem;

    const std::string& line(int n) const { return lines[size_t(n - 1)]; }

    void fail(int n, const std::string& what) {
        if (!fault.empty()) return;
        fault = path + (n ? " line " + std::to_string(n) : std::string()) + ": " + what;
        fault_line = n;
        problem = what;
    }
    // Line n as a number from low to high; low when it is not one (the fault says why).
    long number(int n, long low, long high, const char* what) {
        const std::optional<long> v = whole_number(line(n));
        if (v && *v >= low && *v <= high) return *v;
        fail(n, std::string(what) + " \"" + shown(line(n)) + "\" is not a number from " +
                    std::to_string(low) + " to " + std::to_string(high));
        return low;
    }
    // Line n's leading digits, 0 when there are none: a value the door only shows.
    long leading_number(int n) const { return parse_number(trimmed(line(n))); }
    // The caller's name from line n: its first 25 characters, trimmed.
    std::string name(int n) {
        std::string s = line(n).substr(0, 25);
        trim_line(s);
        s = trimmed(s);
        if (s.empty()) fail(n, "the caller's name is empty");
        return s;
    }
};

void read_door32(Reading& r, DropCaller& c, bool time_in_seconds) {
    const long comm = r.number(1, 0, 2, "the comm type");
    const long handle = r.number(2, -1, INT_MAX, "the comm handle");
    c.rate = r.leading_number(3);
    c.user_number = int(r.number(5, 0, 20000, "the user number"));
    // The handle the caller is known by on the board; the real name without one.
    c.name = trimmed(r.line(7)).empty() ? r.name(6) : r.name(7);
    c.level = int(r.number(8, 0, 10000, "the security level"));
    const long left = r.number(9, 0, 9999999, "the time left");
    c.time_left = time_in_seconds ? left : left * 60;
    // 0 ASCII, 1 ANSI; Avatar, RIP and Max Graphics terminals all take ANSI.
    c.ansi = r.number(10, 0, 4, "the emulation") != 0;
    c.node = int(r.number(11, 1, 5000, "the node number"));
    if (handle > 0) {
        // A real descriptor is the caller's socket, whatever line 1 says.
        c.connection = {LineKind::socket, int(handle)};
    } else if (comm == 0) {
        c.connection = {LineKind::local, -1};
    } else {
        // Handle 0 is the host's line on standard input, -1 no handle at all.
        c.connection = {LineKind::stdio, -1};
    }
    c.com_port = c.connection.kind == LineKind::local ? 0 : 1;
}

void read_door_sys(Reading& r, DropCaller& c) {
    // Line 1: COM0: for a local caller, else the caller's port.
    std::string port = trimmed(r.line(1));
    fold_lower(port);
    if (!port.empty() && port.back() == ':') port.pop_back();
    // -1: no port number at all.
    long com = -1;
    if (port.size() > 3 && port.compare(0, 3, "com") == 0)
        com = whole_number(port.substr(3)).value_or(-1);
    if (com < 0 || com > 255)
        r.fail(1, "the port \"" + shown(r.line(1)) + "\" is not COM0: to COM255:");
    c.com_port = com >= 0 ? int(com) : 0;
    c.rate = r.leading_number(2);
    c.node = int(r.number(4, 1, 5000, "the node number"));
    c.name = r.name(10);
    c.level = int(r.number(15, 0, 10000, "the security level"));
    c.time_left = r.number(18, 0, 9999999, "the seconds left");
    std::string graphics = trimmed(r.line(20));
    fold_lower(graphics);
    if (graphics != "gr" && graphics != "ng" && graphics != "7e")
        r.fail(20, "the graphics mode \"" + shown(r.line(20)) + "\" is not GR, NG or 7E");
    c.ansi = graphics == "gr";
    const std::optional<long> rows = whole_number(r.line(21));
    c.rows = rows && *rows >= 2 && *rows <= 127 ? int(*rows) : 24;
    c.user_number = int(r.number(26, 0, 20000, "the user number"));
    c.connection = c.com_port == 0 ? Connection{LineKind::local, -1} : Connection{};
}

}  // namespace

void choose_drop(const DropChoice& choice) {
    g_choice = choice;
}

DropChoice drop_choice() {
    if (g_choice) return *g_choice;
    DropChoice c;
    c.path = platform::get_env("LG_DROP").value_or("");
    c.time_in_seconds = platform::get_env("LG_TIME_IN_SECONDS").value_or("") == "1";
    return c;
}

std::optional<DropKind> drop_kind_of(const std::string& path, const std::string& text) {
    const std::string name = base_name(path);
    if (name == "xtrn.dat") return DropKind::xtrn;
    size_t end = text.find_first_of("\r\n\x1a");
    std::string first = trimmed(text.substr(0, end));
    fold_lower(first);
    if (first.compare(0, 3, "com") == 0) return DropKind::door_sys;
    if (!first.empty() && whole_number(first)) return DropKind::door32;
    if (name == "door.sys") return DropKind::door_sys;
    if (name == "door32.sys") return DropKind::door32;
    return std::nullopt;
}

DropRead parse_drop(const std::string& path, std::string& text, bool time_in_seconds) {
    DropRead out;
    const std::optional<DropKind> kind = drop_kind_of(path, text);
    Reading r{path, split_lines(text), {}, 0, {}};
    wipe(text);
    // DOOR.SYS line 14 is the caller's password: gone before anything is read.
    if (r.lines.size() >= 14) wipe(r.lines[13]);
    const size_t need = kind == DropKind::door32 ? 11 : 31;
    if (!kind || *kind == DropKind::xtrn) {
        r.fail(0,
               "neither a DOOR32.SYS nor a DOOR.SYS (line 1 is neither a comm type nor a "
               "COM port)");
    } else if (r.lines.size() < need) {
        r.fail(0, "ends after line " + std::to_string(r.lines.size()) + "; a " +
                      (*kind == DropKind::door32 ? "DOOR32.SYS" : "DOOR.SYS") + " has " +
                      std::to_string(need) + " lines");
    } else {
        DropCaller c;
        c.kind = *kind;
        if (*kind == DropKind::door32)
            read_door32(r, c, time_in_seconds);
        else
            read_door_sys(r, c);
        if (r.fault.empty()) out.caller = c;
    }
    for (std::string& l : r.lines) wipe(l);
    out.fault = r.fault;
    out.line = r.fault_line;
    out.problem = r.problem;
    return out;
}

}  // namespace lg::host
