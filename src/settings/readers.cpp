#include "settings/readers.h"

#include <climits>

#include "host/host_record.h"
#include "platform/files.h"
#include "settings/catalogue.h"
#include "settings/crypt.h"
#include "settings/prompts.h"
#include "terminal/screens.h"
#include "visit/door_state.h"
#include "visit/exit.h"

namespace lg::settings {
namespace {

// Which directory a reader takes its file from.
enum class Dir { home, node };

// One member of the reader family.
struct Reader {
    Dir dir;
    bool settings;          // reads the settings copy: through the encryption wrapper when
                            // use_crypt is set, and its secret lines never show
    const char* not_found;  // the message of a missing file, with %s for the path
};

const Reader kCfgInt{Dir::home, true, "\n\n(%s) - not found, terminating program. error 4 \n\n"};
const Reader kCfgStr{Dir::home, true, "\n\n(%s) - not found, terminating program. error 5\n\n"};
const Reader kHomeInt{Dir::home, false, "\n\n(%s) - not found, terminating program. error 7\n\n"};
const Reader kHomeStr{Dir::home, false, "\n\n(%s) - not found, terminating program. error 3\n\n"};
const Reader kNodeInt{Dir::node, false, "\n\n(%s) - not found, terminating program. error 8\n\n"};
const Reader kNodeStr{Dir::node, false, "\n\n(%s) - not found, terminating program. error 9\n\n"};

// True for a physical line of the settings copy that holds a secret: 10,
// the system password, and 20, the chat password. A report shows no text
// of them, whichever read passed over them (a long password line shifts an
// integer read's pieces onto the lines after it).
bool secret_line(const Reader& r, int physical) {
    return r.settings && (physical == 10 || physical == 20);
}

// text, or nothing when it comes from a secret line.
std::string shown(const Reader& r, int physical, const std::string& text) {
    return secret_line(r, physical) ? std::string() : text;
}

// Pieces of a line passed over by an integer read: at most 254 characters.
constexpr size_t kIntPiece = 254;
// A line passed over by a string read holds at most 256 characters.
constexpr int kPassedLine = 256;

// True while the settings copy lies decrypted because a report interrupted
// the read that decrypted it. The reads the report itself makes (the key
// pause's time-out) then take the copy as it is.
bool g_left_plain = false;

// The full path as messages and reports show it: "%s\\%s" with home_dir,
// "%s%s" with node_dir (which ends in a separator).
std::string path_of(Dir dir, const std::string& file) {
    if (dir == Dir::home) return door.home_dir + "\\" + file;
    if (!host::host_record.drop_path.empty()) return host::host_record.drop_path;
    return host::host_record.node_dir + file;
}

// The path the file is opened by. The door's file names are DOS names,
// looked up case-blind; a native node directory ("/srv/bbs/node1/") joined
// with a plain name would be a native path, taken exactly as written, so
// the name is joined to it the DOS way ("/srv/bbs/node1\\xtrn.dat").
std::string open_path_of(Dir dir, const std::string& file) {
    const std::string& node = host::host_record.node_dir;
    if (dir == Dir::node && !node.empty() && node.back() == '/')
        return node.substr(0, node.size() - 1) + "\\" + file;
    return path_of(dir, file);
}

std::string without_newline(std::string s) {
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

// The recorder `lintelgard check` installs; empty during a visit.
FaultRecorder g_recorder;

void record(ReadFault::Kind kind, const std::string& file, int line, int bound = 0, int value = 0,
            int taken_from = 0, const std::string& text = {}) {
    g_recorder(ReadFault{kind, file, line, bound, value, taken_from, text});
}

// How a reader's file was opened.
enum class Opened { plain, wrapped, failed };

// Opens a reader's file, in plain form; a missing or unreadable file ends
// the program (with a recorder: is recorded, and the read gives nothing).
// Says whether the wrapper decrypted it (and must encrypt it again after
// the read).
Opened open_file(const Reader& r, const std::string& file, const std::string& path,
                 platform::TextFile& f) {
    // A host's DOOR32.SYS or DOOR.SYS stands in for XTRN.DAT, read at start-up.
    if (r.dir == Dir::node && host::host_record.node_view) {
        f.open_text(host::host_record.node_view);
        return Opened::plain;
    }
    const std::string open_path = open_path_of(r.dir, file);
    // The settings copy of an encrypting installation is never kept in
    // memory: at times it lies decrypted on the disk.
    const bool plain_copy = r.settings && door.use_crypt != 0;
    if (!plain_copy) {
        // One look at the file tells whether it is there and opens it.
        switch (f.open_plain(open_path)) {
            case platform::TextFile::Opened::ok:
                return Opened::plain;
            case platform::TextFile::Opened::missing:
                if (g_recorder) return record(ReadFault::Kind::missing, file, 0), Opened::failed;
                visit::fatal_missing_file(r.not_found, path);
            case platform::TextFile::Opened::unreadable:
                break;
        }
        if (g_recorder) return record(ReadFault::Kind::unreadable, file, 0), Opened::failed;
        visit::fatal_missing_file("\n\n(%s) - cannot be read, terminating program.\n\n", path);
    }
    if (!platform::file_exists(open_path)) {
        if (g_recorder) return record(ReadFault::Kind::missing, file, 0), Opened::failed;
        visit::fatal_missing_file(r.not_found, path);
    }
    const bool wrap =
        r.settings && door.use_crypt != 0 && !(door.in_report && g_left_plain) && !g_recorder;
    if (wrap) decrypt_settings(file);
    if (!f.open(open_path, platform::TextFile::Keep::never)) {
        if (g_recorder) return record(ReadFault::Kind::unreadable, file, 0), Opened::failed;
        visit::fatal_missing_file("\n\n(%s) - cannot be read, terminating program.\n\n", path);
    }
    return wrap ? Opened::wrapped : Opened::plain;
}

void close_file(const std::string& file, bool wrapped, platform::TextFile& f) {
    f.close();
    if (wrapped) encrypt_settings(file);
}

// What parse_number found besides the value.
struct Found {
    bool digits = false;  // a digit was read
    bool text = false;    // something other than white space stood where the number belongs
    int next = EOF;       // the character read just after the number
};

// The number that follows, after any white space (line ends included, each
// counted in line, the physical line read), with an optional sign; 0 when
// there is none. The file ends after physical line last. Read whole, so a
// number beyond the 16-bit range is still above every bound.
int parse_number(platform::TextFile& f, int& line, int last, Found& found) {
    int c = f.getc();
    while (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') {
        if (c == '\n' && ++line > last) return 0;
        c = f.getc();
    }
    found.text = c != EOF;
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = (c == '-');
        c = f.getc();
    }
    long long v = 0;
    while (c >= '0' && c <= '9') {
        found.digits = true;
        if (v <= INT_MAX) v = v * 10 + (c - '0');
        c = f.getc();
    }
    found.next = c;
    if (negative) v = -v;
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return int(v);
}

// Hands the recorder the line a number was read from when the number is
// below 0 or anything follows its digits (which the door ignores); next is
// the character just after them.
void record_number_line(platform::TextFile& f, const std::string& file, int line, int value,
                        int next) {
    std::string rest;
    if (next != EOF && next != '\n') {
        rest = char(next);
        std::string piece;
        while (rest.back() != '\n' && f.gets(piece, kIntPiece + 1)) rest += piece;
        rest = without_newline(rest);
    }
    if (!rest.empty() || value < 0)
        record(ReadFault::Kind::number_and_text, file, line, 0, value, 0, rest);
}

int16_t read_int(const Reader& r, const std::string& file, int n, int bound, bool concealed) {
    const std::string path = path_of(r.dir, file);
    platform::TextFile f;
    const Opened opened = open_file(r, file, path, f);
    if (opened == Opened::failed) return 0;
    const bool wrapped = opened == Opened::wrapped;

    int count = 0;
    std::string piece, last;
    int line = 1;       // the physical line the next piece starts on
    int last_line = 0;  // the physical line the last piece came from
    if (n != 1) {
        while (count < n) {
            if (f.gets(piece, kIntPiece + 1)) {
                last = piece;
                last_line = line;
                if (!piece.empty() && piece.back() == '\n') ++line;
            }
            ++count;
        }
    }
    const int start = line;  // the line the number belongs on
    // The settings copy ends for the readers after its last line of settings.
    const int last_read = r.settings ? kLastCfgLine : INT_MAX;
    Found found;
    int value = start > last_read ? 0 : parse_number(f, line, last_read, found);
    if (g_recorder) {
        if (found.text && !found.digits)
            record(ReadFault::Kind::no_number, file, line);
        else if (found.digits && line != start && n != 1)
            record(ReadFault::Kind::number_later, file, start, 0, 0, line);
        if (value > bound) record(ReadFault::Kind::above_bound, file, line, bound, value);
        if (found.digits) record_number_line(f, file, line, value, found.next);
    }
    if (value > bound) {
        if (door.in_report || g_recorder) {
            value = bound;
        } else {
            g_left_plain = wrapped;
            terminal::beep_error();
            config_error_report(IntReport{bound, count, file,
                                          shown(r, last_line, without_newline(last)), n, path,
                                          secret_line(r, line) ? 0 : value, concealed, line});
        }
    }
    close_file(file, wrapped, f);
    if (value < INT16_MIN) value = INT16_MIN;
    if (value > INT16_MAX) value = INT16_MAX;
    return int16_t(value);
}

// A text line (physical line count, for setting n) longer than max: a fault
// for the checker, or the configuration report; previous is the line
// before it without its line end.
void value_too_long(const Reader& r, const std::string& file, const std::string& path, int count,
                    int n, int max, const std::string& text, const std::string& previous,
                    bool concealed, bool wrapped) {
    if (g_recorder) {
        record(ReadFault::Kind::too_long, file, count, max);
        return;
    }
    if (door.in_report) return;
    g_left_plain = wrapped;
    terminal::beep_error();
    config_error_report(StrReport{"gl1", max, count, file, shown(r, count, without_newline(text)),
                                  n, path, shown(r, count - 1, previous), concealed});
}

void read_str(const Reader& r, const std::string& file, std::string& dest, int n, int max,
              bool concealed) {
    const std::string path = path_of(r.dir, file);
    platform::TextFile f;
    const Opened opened = open_file(r, file, path, f);
    if (opened == Opened::failed) return dest.clear();
    const bool wrapped = opened == Opened::wrapped;
    if (r.settings && n > kLastCfgLine) {
        // Past the settings copy's last line of settings: nothing is read.
        close_file(file, wrapped, f);
        return dest.clear();
    }

    int count = 0;
    std::string text, last, line;
    for (;;) {
        if (count + 1 >= n) {
            // The value line: with its newline at most max characters.
            ++count;
            if (!f.gets(text, size_t(max < 0 ? 0 : max) + 2)) {
                text.clear();
                break;
            }
            if (int(text.size()) > max) {
                value_too_long(r, file, path, count, n, max, text, without_newline(last), concealed,
                               wrapped);
                text.resize(max > 1 ? size_t(max - 1) : 0);
            }
            text = without_newline(text);
            break;
        }
        // A line before the value line.
        if (!f.gets(line, kPassedLine + 2)) {
            text.clear();
            break;
        }
        ++count;
        if (int(line.size()) > kPassedLine) {
            if (g_recorder) {
                record(ReadFault::Kind::passed_too_long, file, count, kPassedLine);
            } else if (!door.in_report) {
                g_left_plain = wrapped;
                terminal::beep_error();
                config_error_report(StrReport{"gl2", max, count, file, "", n, path,
                                              shown(r, count, without_newline(line)), concealed});
            }
            // Pass over the rest of the overlong line, so it still counts as one.
            std::string rest = line;
            while (rest.back() != '\n' && f.gets(rest, kPassedLine + 2)) {
            }
        }
        last = line;
    }
    close_file(file, wrapped, f);
    dest = text;
}

// The first of the first count lines that is exactly wanted (1 the first),
// or 0: one read of the file, with the faults and reports read_str gives
// each of those lines. A line past the end of the file is the empty text.
int find_line(const Reader& r, const std::string& file, const std::string& wanted, int count,
              int max, bool concealed) {
    if (count <= 0) return 0;
    const std::string path = path_of(r.dir, file);
    platform::TextFile f;
    const Opened opened = open_file(r, file, path, f);
    if (opened == Opened::failed) return wanted.empty() ? 1 : 0;
    const bool wrapped = opened == Opened::wrapped;

    int found = 0;
    std::string text, last;
    for (int n = 1; n <= count; ++n) {
        if (!f.gets(text, size_t(max < 0 ? 0 : max) + 2)) {
            if (wanted.empty()) found = n;  // every further line is empty
            break;
        }
        if (int(text.size()) > max) {
            value_too_long(r, file, path, n, n, max, text, last, concealed, wrapped);
            // Pass over the rest of the overlong line, so it still counts as one.
            for (std::string rest = text; rest.back() != '\n' && f.gets(rest, kPassedLine + 2);) {
            }
            text.resize(max > 1 ? size_t(max - 1) : 0);
        }
        text = without_newline(text);
        if (text == wanted) {
            found = n;
            break;
        }
        last = text;
    }
    close_file(file, wrapped, f);
    return found;
}

}  // namespace

int16_t cfg_int(const std::string& file, int n, int bound, bool concealed) {
    return read_int(kCfgInt, file, n, bound, concealed);
}
void cfg_str(const std::string& file, std::string& dest, int n, int max, bool concealed) {
    read_str(kCfgStr, file, dest, n, max, concealed);
}
int16_t home_int(const std::string& file, int n, int bound, bool concealed) {
    return read_int(kHomeInt, file, n, bound, concealed);
}
void home_str(const std::string& file, std::string& dest, int n, int max, bool concealed) {
    read_str(kHomeStr, file, dest, n, max, concealed);
}
int16_t node_int(const std::string& file, int n, int bound, bool concealed) {
    return read_int(kNodeInt, file, n, bound, concealed);
}
void node_str(const std::string& file, std::string& dest, int n, int max, bool concealed) {
    read_str(kNodeStr, file, dest, n, max, concealed);
}

std::string cfg_text(int n, int max, bool concealed) {
    std::string s;
    cfg_str(door.node_cfg, s, n, max, concealed);
    return s;
}
int16_t cfg_value(int n, int bound, bool concealed) {
    return cfg_int(door.node_cfg, n, bound, concealed);
}

void set_fault_recorder(FaultRecorder r) {
    g_recorder = std::move(r);
}

namespace {

// The file a catalogue entry is read from: the settings copy, the entry's
// own file, or the one the read names.
std::string file_of(const Setting& s, const std::string& file) {
    if (!file.empty()) return file;
    if (s.source == Source::settings_copy) return door.node_cfg;
    return s.file ? s.file : "";
}

}  // namespace

int16_t value(const Setting& s, const std::string& file, int line) {
    const std::string name = file_of(s, file);
    const int n = line ? line : s.line;
    switch (s.source) {
        case Source::settings_copy:
            return cfg_int(name, n, s.bound, s.concealed);
        case Source::node:
            return node_int(name, n, s.bound, s.concealed);
        case Source::home:
            break;
    }
    return home_int(name, n, s.bound, s.concealed);
}

std::string text(const Setting& s, const std::string& file, int line) {
    const std::string name = file_of(s, file);
    const int n = line ? line : s.line;
    std::string out;
    switch (s.source) {
        case Source::settings_copy:
            cfg_str(name, out, n, s.bound, s.concealed);
            break;
        case Source::node:
            node_str(name, out, n, s.bound, s.concealed);
            break;
        case Source::home:
            home_str(name, out, n, s.bound, s.concealed);
            break;
    }
    return out;
}

int find_text(const Setting& s, const std::string& wanted, int count, const std::string& file) {
    const std::string name = file_of(s, file);
    const Reader& r = s.source == Source::settings_copy ? kCfgStr
                      : s.source == Source::node        ? kNodeStr
                                                        : kHomeStr;
    return find_line(r, name, wanted, count, s.bound, s.concealed);
}

}  // namespace lg::settings
