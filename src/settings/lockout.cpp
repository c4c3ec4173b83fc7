#include "settings/lockout.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "platform/clock.h"
#include "platform/files.h"
#include "settings/own_settings.h"

namespace lg::settings {
namespace {

// How long a try waits for another node's hold on LOCKOUT.LCK: a change
// takes milliseconds, so only a stuck holder makes it run out.
constexpr int64_t kLockWaitMs = 10000;
// The most LOCKOUT.DAT may hold: counts, and bytes as read.
constexpr size_t kMostEntries = 10000;
constexpr size_t kMostBytes = 8 * 1024 * 1024;

// One count of LOCKOUT.DAT: a name's (called from address, or from none) or
// an address's own.
struct Entry {
    std::string address;         // empty: a name called without an address
    bool whole_address = false;  // the count of every name from address
    int number = 0;
    std::string name;
    int64_t until = 0;
    std::vector<int64_t> fails;
};

// LOCKOUT.DAT's counts as read, or what keeps them from being read.
struct Table {
    std::vector<Entry> entries;
    std::string problem;  // empty when entries is the whole file
};

// LOCKOUT.DAT and its lock file in the home directory.
std::string data_path(const std::string& home) {
    return home + "\\LOCKOUT.DAT";
}

std::string lock_path(const std::string& home) {
    return home + "\\LOCKOUT.LCK";
}

// A whole decimal number of text within [low, high].
bool parse_int(std::string_view text, int64_t low, int64_t high, int64_t& out) {
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && p == end && out >= low && out <= high;
}

// The next field of line from pos, up to a blank or the end; spaced says
// whether a blank followed it.
std::string_view next_field(std::string_view line, size_t& pos, bool& spaced) {
    const size_t blank = line.find(' ', pos);
    const size_t end = blank == std::string_view::npos ? line.size() : blank;
    std::string_view field = line.substr(pos, end - pos);
    spaced = blank != std::string_view::npos;
    pos = spaced ? blank + 1 : line.size();
    return field;
}

// FAILS: "-", or times separated by commas.
bool parse_fails(std::string_view text, std::vector<int64_t>& out) {
    out.clear();
    if (text == "-") return true;
    size_t pos = 0;
    while (true) {
        const size_t comma = text.find(',', pos);
        const std::string_view item = text.substr(
            pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
        int64_t t = 0;
        if (!parse_int(item, 0, INT64_MAX, t)) return false;
        out.push_back(t);
        if (comma == std::string_view::npos) return true;
        pos = comma + 1;
    }
}

// Parses one line (its line feed taken off); false for a line that is not
// an entry in every field.
bool parse_entry(std::string_view line, Entry& e) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t pos = 0;
    bool spaced = false;
    std::string_view field = next_field(line, pos, spaced);
    if (!field.empty() && field[0] == '@') {
        e.address = std::string(field.substr(1));
        if (!valid_address(e.address) || !spaced) return false;
        field = next_field(line, pos, spaced);
    }
    int64_t v = 0;
    if (field == "*" && !e.address.empty()) {
        e.whole_address = true;
    } else {
        if (!parse_int(field, -32768, 65535, v)) return false;
        e.number = int(v);
    }
    if (!spaced || !parse_int(next_field(line, pos, spaced), 0, INT64_MAX, e.until)) return false;
    if (!spaced || !parse_fails(next_field(line, pos, spaced), e.fails)) return false;
    if (e.whole_address) return !spaced;
    if (!spaced) return false;
    e.name = std::string(line.substr(pos));
    return true;
}

// Reads LOCKOUT.DAT whole; a file that is missing holds no counts.
Table read_table(const std::string& home) {
    Table t;
    const std::string path = data_path(home);
    std::string text;
    switch (platform::read_plain_file(path, text, kMostBytes)) {
        case platform::PlainRead::ok:
            break;
        case platform::PlainRead::missing:
            return t;
        case platform::PlainRead::not_plain:
            t.problem = path + ": not a plain file";
            return t;
        case platform::PlainRead::unreadable:
            t.problem = path + ": cannot be read (" + std::strerror(errno) + ")";
            return t;
        case platform::PlainRead::too_big:
            t.problem = path + ": larger than " + std::to_string(kMostBytes) + " bytes";
            return t;
    }
    size_t pos = 0;
    for (int number = 1; pos < text.size(); ++number) {
        const size_t end = text.find('\n', pos);
        Entry e;
        if (end == std::string::npos) {
            t.problem = path + " line " + std::to_string(number) + ": cut short (no line end)";
            break;
        }
        if (!parse_entry(std::string_view(text).substr(pos, end - pos), e)) {
            t.problem = path + " line " + std::to_string(number) + ": not a lockout entry";
            break;
        }
        t.entries.push_back(std::move(e));
        pos = end + 1;
    }
    if (!t.problem.empty()) t.entries.clear();
    return t;
}

// True when an entry still holds something at now: a cooldown not over, or
// a wrong password inside the window (window -1: every one kept).
bool holds_something(Entry& e, int64_t now, int64_t window) {
    if (window >= 0) std::erase_if(e.fails, [&](int64_t t) { return t <= now - window; });
    return e.until > now || !e.fails.empty();
}

// Writes the entries that still hold something; the problem, or empty.
std::string write_table(const std::string& home, std::vector<Entry>& entries, int64_t now,
                        int64_t window) {
    std::erase_if(entries, [&](Entry& e) { return !holds_something(e, now, window); });
    if (entries.size() > kMostEntries)
        return data_path(home) + ": full (" + std::to_string(kMostEntries) + " counts)";
    std::string text;
    for (const auto& e : entries) {
        if (!e.address.empty()) text += "@" + e.address + " ";
        text += e.whole_address ? std::string("*") : std::to_string(e.number);
        text += " " + std::to_string(e.until > now ? e.until : 0) + " ";
        if (e.fails.empty()) text += "-";
        for (size_t i = 0; i < e.fails.size(); ++i)
            text += (i ? "," : "") + std::to_string(e.fails[i]);
        if (!e.whole_address) text += " " + e.name;
        text += "\n";
    }
    if (!platform::replace_file(data_path(home), text))
        return data_path(home) + ": cannot be written (" + std::strerror(errno) + ")";
    return {};
}

// A name as a line of the file can hold it: no line ends.
std::string clean_name(const std::string& name) {
    std::string out;
    for (char c : name)
        if (c != '\n' && c != '\r') out += c;
    return out;
}

// The caller's count by name (from the caller's address), or nullptr.
Entry* name_entry(std::vector<Entry>& entries, const GateCaller& c) {
    const std::string key = clean_name(c.name);
    for (auto& e : entries)
        if (!e.whole_address && e.number == c.number && e.name == key && e.address == c.address)
            return &e;
    return nullptr;
}

// The count of the caller's address, or nullptr (also for no address).
Entry* address_entry(std::vector<Entry>& entries, const GateCaller& c) {
    if (c.address.empty()) return nullptr;
    for (auto& e : entries)
        if (e.whole_address && e.address == c.address) return &e;
    return nullptr;
}

// The caller's count by name, added when missing.
Entry& add_name_entry(std::vector<Entry>& entries, const GateCaller& c) {
    if (Entry* e = name_entry(entries, c)) return *e;
    Entry e;
    e.number = c.number;
    e.name = clean_name(c.name);
    e.address = c.address;
    entries.push_back(e);
    return entries.back();
}

// The count of the caller's address, added when missing.
Entry& add_address_entry(std::vector<Entry>& entries, const GateCaller& c) {
    if (Entry* e = address_entry(entries, c)) return *e;
    Entry e;
    e.address = c.address;
    e.whole_address = true;
    entries.push_back(e);
    return entries.back();
}

// Seconds of the caller's cooldown left at now (by name or by address);
// 0 when the caller may try. The sysop's level is never held.
int64_t cooldown_left(std::vector<Entry>& entries, const GateCaller& c, int64_t now) {
    if (c.exempt) return 0;
    int64_t left = 0;
    for (Entry* e : {name_entry(entries, c), address_entry(entries, c)})
        if (e && e->until > now) left = std::max(left, e->until - now);
    return left;
}

// Counts a wrong password at now in e; true when it starts a cooldown.
bool count_wrong(Entry& e, const LockoutRule& rule, int64_t now) {
    const int64_t window = int64_t(rule.window_min) * 60;
    std::erase_if(e.fails, [&](int64_t t) { return t <= now - window; });
    e.fails.push_back(now);
    if (int(e.fails.size()) < rule.attempts) return false;
    e.until = now + int64_t(rule.cooldown_min) * 60;
    e.fails.clear();
    return true;
}

// Takes LOCKOUT.LCK within the wait; the problem when it cannot be taken.
std::string take_lock(const std::string& home, std::optional<platform::FileLock>& lock) {
    lock.emplace(lock_path(home), kLockWaitMs);
    if (lock->held()) return {};
    if (lock->timed_out())
        return lock_path(home) + ": held by another node for " +
               std::to_string(kLockWaitMs / 1000) + " seconds";
    return lock_path(home) + ": cannot be opened (" + std::strerror(lock->open_errno()) + ")";
}

// The answer for a lockout that cannot be used.
GateAnswer broken(std::string problem) {
    GateAnswer a;
    a.state = GateAnswer::State::broken;
    a.problem = std::move(problem);
    return a;
}

// True when a and b are one name without regard to case.
bool same_name(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i])) return false;
    return true;
}

}  // namespace

LockoutRule lockout_rule() {
    const OwnSettings& own = own_settings();
    LockoutRule r;
    r.attempts = own.lockout_attempts;
    r.window_min = own.lockout_window_minutes;
    r.cooldown_min = own.lockout_cooldown_minutes;
    return r;
}

bool valid_address(const std::string& address) {
    if (address.empty() || address.size() > 255 || address == "-") return false;
    for (unsigned char c : address)
        if (!std::isalnum(c) && c != '.' && c != ':' && c != '_' && c != '-') return false;
    return true;
}

GateAnswer lockout_check(const std::string& home, const GateCaller& caller, int64_t now) {
    std::optional<platform::FileLock> lock;
    if (std::string problem = take_lock(home, lock); !problem.empty()) return broken(problem);
    Table t = read_table(home);
    if (!t.problem.empty()) return broken(t.problem);
    GateAnswer a;
    a.left = cooldown_left(t.entries, caller, now);
    if (a.left > 0) a.state = GateAnswer::State::locked_out;
    return a;
}

GateAnswer lockout_try(const std::string& home, const GateCaller& caller, Typed typed,
                       const LockoutRule& rule, int64_t now) {
    std::optional<platform::FileLock> lock;
    if (std::string problem = take_lock(home, lock); !problem.empty()) return broken(problem);
    Table t = read_table(home);
    if (!t.problem.empty()) return broken(t.problem);
    GateAnswer a;
    a.left = cooldown_left(t.entries, caller, now);
    if (a.left > 0) {
        a.state = GateAnswer::State::locked_out;
        return a;
    }
    const std::string counted = std::to_string(rule.attempts) + " wrong passwords in " +
                                std::to_string(rule.window_min) + " minutes";
    if (typed == Typed::wrong && (rule.attempts <= 0 || (caller.exempt && caller.address.empty())))
        return a;
    if (typed == Typed::wrong) {
        // The sysop's level keeps no count by name: none could hold it.
        if (!caller.exempt && count_wrong(add_name_entry(t.entries, caller), rule, now))
            a.locked.push_back(counted);
        if (!caller.address.empty() && count_wrong(add_address_entry(t.entries, caller), rule, now))
            a.locked.push_back(counted + " from " + caller.address);
    } else if (typed == Typed::right_clears) {
        Entry* e = name_entry(t.entries, caller);
        if (!e) return a;
        e->fails.clear();
        e->until = 0;
    } else {
        return a;
    }
    if (std::string problem = write_table(home, t.entries, now, int64_t(rule.window_min) * 60);
        !problem.empty())
        return broken(problem);
    return a;
}

int unlock_caller(const std::string& home, const std::string& name, std::string* problem) {
    std::optional<platform::FileLock> lock;
    std::string why = take_lock(home, lock);
    Table t;
    if (why.empty()) {
        t = read_table(home);
        why = t.problem;
    }
    int cleared = 0;
    for (auto& e : t.entries)
        if (e.whole_address ? e.address == name : same_name(e.name, name)) {
            e.fails.clear();
            e.until = 0;
            ++cleared;
        }
    if (why.empty() && cleared) why = write_table(home, t.entries, platform::wall_seconds(), -1);
    if (why.empty()) return cleared;
    if (problem) *problem = why;
    return -1;
}

std::vector<LockedCaller> locked_callers(const std::string& home, int64_t now,
                                         std::string* problem) {
    std::vector<LockedCaller> out;
    Table t = read_table(home);
    if (!t.problem.empty() && problem) *problem = t.problem;
    for (const auto& e : t.entries)
        if (e.until > now) out.push_back({e.number, e.name, e.address, e.until, e.whole_address});
    return out;
}

int unlock_command(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fputs("usage: lintelgard unlock NAME [HOME]\n", stderr);
        return 2;
    }
    const std::string home = argc == 4 ? argv[3] : ".";
    if (!platform::directory_exists(home)) {
        std::fprintf(stderr, "lintelgard unlock: %s: no such directory\n", home.c_str());
        return 2;
    }
    std::string problem;
    const int n = unlock_caller(home, argv[2], &problem);
    if (n < 0) {
        std::fprintf(stderr, "lintelgard unlock: %s\n", problem.c_str());
        return 2;
    }
    if (n == 0) {
        std::printf("%s: no wrong passwords on record\n", argv[2]);
        return 1;
    }
    std::printf("%s: unlocked\n", argv[2]);
    return 0;
}

}  // namespace lg::settings
