/*
 * Keeps the tally of wrong passwords in a text file that is parsed whole into a vector of entries,
 * changed in memory and written back whole. Functions that change the tally hold the lock file
 * across both read and write, so two nodes cannot overwrite each other's counts, while pure
 * queries read without it. Gate functions find a caller by number and exact name; the sysop's
 * unlock goes by name alone, ignoring case. Callers pass in the current time, which is compared
 * with the stored seconds.
 */
#include "control/lockout.h"

#include <cctype>
#include <cstdio>
#include <sstream>

#include "platform/clock.h"
#include "platform/files.h"
#include "settings/catalogue.h"
#include "settings/readers.h"

namespace lg::control {
namespace {

// One caller's line of LOCKOUT.DAT.
struct Entry {
    int number = 0;
    int64_t until = 0;
    // Recording a wrong password prunes this list to the window, and starting a cooldown empties
    // it.
    std::vector<int64_t> fails;
    std::string name;
};

std::string data_path(const std::string& home) {
    return home + "\\LOCKOUT.DAT";
}

std::string lock_path(const std::string& home) {
    return home + "\\LOCKOUT.LCK";
}

// Parses one line; false for a line that is not an entry.
bool parse_entry(const std::string& line, Entry& e) {
    // The line "7 0 500,900 Jane Doe" gives number 7, no cooldown, two failure times and the name
    // "Jane Doe".
    std::istringstream in(line);
    std::string fails;
    if (!(in >> e.number >> e.until >> fails)) return false;
    // Exactly one blank is eaten here, so the name keeps its inner and any further leading blanks.
    if (in.get() != ' ') return false;
    std::getline(in, e.name);
    if (!e.name.empty() && e.name.back() == '\r') e.name.pop_back();
    e.fails.clear();
    if (fails != "-") {
        std::istringstream list(fails);
        std::string t;
        // A time that is not a number makes stoll throw, which read_entries catches to drop just
        // this line.
        while (std::getline(list, t, ','))
            if (!t.empty()) e.fails.push_back(std::stoll(t));
    }
    return true;
}

// Every entry of the file; none when it is missing.
std::vector<Entry> read_entries(const std::string& home) {
    std::vector<Entry> out;
    std::string text;
    if (!platform::read_file(data_path(home), text)) return out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        Entry e;
        try {
            if (parse_entry(line, e)) out.push_back(e);
        } catch (const std::exception&) {
            // a damaged line is dropped
        }
    }
    return out;
}

// Writes the entries that still hold something.
void write_entries(const std::string& home, const std::vector<Entry>& entries) {
    std::string text;
    for (const auto& e : entries) {
        // Clearing an entry's times and cooldown is how other functions delete it: it is left out
        // here.
        if (e.until == 0 && e.fails.empty()) continue;
        text += std::to_string(e.number) + " " + std::to_string(e.until) + " ";
        // The dash keeps the third field filled; without it the first word of the name would be
        // parsed as the times.
        if (e.fails.empty()) text += "-";
        for (size_t i = 0; i < e.fails.size(); ++i)
            text += (i ? "," : "") + std::to_string(e.fails[i]);
        text += " " + e.name + "\n";
    }
    platform::replace_file(data_path(home), text);
}

// A name as a line of the file can hold it: no line ends.
std::string clean_name(const std::string& name) {
    // A line end inside a name would split its entry in two. Lookups clean the name the same way,
    // so it still matches what was stored.
    std::string out;
    for (char c : name)
        if (c != '\n' && c != '\r') out += c;
    return out;
}

// The caller's entry, added when missing.
Entry& entry_of(std::vector<Entry>& entries, int number, const std::string& name) {
    const std::string key = clean_name(name);
    for (auto& e : entries)
        if (e.number == number && e.name == key) return e;
    Entry e;
    e.number = number;
    e.name = key;
    entries.push_back(e);
    // The reference points into the vector and is good only until the vector next grows.
    return entries.back();
}

bool same_name(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    // The casts matter because tolower is undefined for negative char values other than EOF.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i])) return false;
    return true;
}

}  // namespace

LockoutRule lockout_rule() {
    const settings::OwnSettings& own = settings::own_settings();
    LockoutRule r;
    r.attempts = own.lockout_attempts;
    r.window_min = own.lockout_window_minutes;
    r.cooldown_min = own.lockout_cooldown_minutes;
    return r;
}

int64_t lockout_left(const std::string& home, int number, const std::string& name, int64_t now) {
    // The file is only ever replaced whole, so a read needs no lock.
    const std::string key = clean_name(name);
    for (const auto& e : read_entries(home))
        if (e.number == number && e.name == key && e.until > now) return e.until - now;
    return 0;
}

bool record_wrong_password(const std::string& home, int number, const std::string& name,
                           const LockoutRule& rule, int64_t now) {
    if (rule.attempts <= 0) return false;
    platform::FileLock lock(lock_path(home));
    std::vector<Entry> entries = read_entries(home);
    Entry& e = entry_of(entries, number, name);
    const int64_t window = int64_t(rule.window_min) * 60;
    std::vector<int64_t> kept;
    // With a 10-minute window at now = 1000, times from 401 to 1000 stay; later ones, possible
    // after the clock is set back, are dropped.
    for (int64_t t : e.fails)
        if (t > now - window && t <= now) kept.push_back(t);
    kept.push_back(now);
    e.fails = kept;
    bool locked = false;
    // With 3 attempts and a 30-minute cooldown, a third failure at 1000 sets the end to 2800. The
    // times are emptied, so counting starts afresh afterwards.
    if (int(e.fails.size()) >= rule.attempts) {
        e.until = now + int64_t(rule.cooldown_min) * 60;
        e.fails.clear();
        locked = true;
    }
    write_entries(home, entries);
    return locked;
}

void clear_wrong_passwords(const std::string& home, int number, const std::string& name) {
    platform::FileLock lock(lock_path(home));
    std::vector<Entry> entries = read_entries(home);
    const std::string key = clean_name(name);
    bool found = false;
    for (auto& e : entries)
        if (e.number == number && e.name == key) {
            e.fails.clear();
            e.until = 0;
            found = true;
        }
    // An unknown caller leaves the file untouched.
    if (found) write_entries(home, entries);
}

int unlock_caller(const std::string& home, const std::string& name) {
    platform::FileLock lock(lock_path(home));
    std::vector<Entry> entries = read_entries(home);
    int cleared = 0;
    // The number is ignored, so entries sharing the name under different numbers are all cleared.
    for (auto& e : entries)
        if (same_name(e.name, name)) {
            e.fails.clear();
            e.until = 0;
            ++cleared;
        }
    if (cleared) write_entries(home, entries);
    return cleared;
}

std::vector<LockedCaller> locked_callers(const std::string& home, int64_t now) {
    std::vector<LockedCaller> out;
    if (!platform::file_exists(data_path(home))) return out;
    for (const auto& e : read_entries(home))
        if (e.until > now) out.push_back({e.number, e.name, e.until});
    return out;
}

int unlock_command(int argc, char** argv) {
    // The count includes the program name and the command word, so a name with blanks must arrive
    // as one quoted argument. Status is 0 when something was cleared, 1 when nothing matched and 2
    // for bad usage or directory.
    if (argc < 3 || argc > 4) {
        std::fputs("usage: lintelgard unlock NAME [HOME]\n", stderr);
        return 2;
    }
    const std::string home = argc == 4 ? argv[3] : ".";
    if (!platform::directory_exists(home)) {
        std::fprintf(stderr, "lintelgard unlock: %s: no such directory\n", home.c_str());
        return 2;
    }
    const int n = unlock_caller(home, argv[2]);
    if (n == 0) {
        std::printf("%s: no wrong passwords on record\n", argv[2]);
        return 1;
    }
    std::printf("%s: unlocked\n", argv[2]);
    return 0;
}

}  // namespace lg::control
