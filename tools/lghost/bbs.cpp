/*
 * Keeps a small bulletin board's state in files under one folder: the user list and its name
 * index, one record for each node, the drop files a door reads at start-up, and the call log.
 * prepare() builds the folder tree. A call then goes through user_for(), which finds or adds the
 * caller, node_in_use(), which marks the node, and write_drop_file(), which describes the visit to
 * the door. let_through() later takes the user off the list of those whose number may be reused.
 * User data is read afresh from disk on each call, and the methods that change it hold UsersLock
 * meanwhile.
 */
#include "lghost/bbs.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace lg::lghost {

namespace {

// A file that is missing or cannot be opened gives an empty string, not an error, so a first run
// with no newusers.txt simply reads as nobody pending.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Creates p with content unless something is already there; a reader
// never sees it half made.
void create_file(const fs::path& p, const std::string& content) {
    nodewriter::create_file_whole(p, content);
}

std::string lower(std::string s) {
    // tolower is undefined for negative values, which a plain char above 0x7F can be, hence the
    // cast to unsigned char.
    for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// True when dir holds a non-empty file called name, in any case.
bool non_empty_file(const fs::path& dir, const std::string& name) {
    // With the error code, a directory that does not exist yields no entries, so the answer is
    // false and opening it does not throw.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (lower(e.path().filename().string()) == lower(name) && e.is_regular_file(ec) &&
            e.file_size(ec) > 0)
            return true;
    return false;
}

// Holds an exclusive lock while users.txt is read, looked up in and
// replaced, and NAME.DAT with it. The lock is a file of its own, since
// users.txt itself is replaced by a rename, made for lg-host's user alone
// so that no other local user can open it and hold every login.
class UsersLock {
  public:
    // Waits until the lock is free. flock ties the lock to this one open of the file, so a second
    // UsersLock in the same process waits as well: code that holds one must not call user_for(),
    // let_through() or prepare(), or it waits for itself for ever. O_CLOEXEC keeps the descriptor
    // out of programs started by exec, which would otherwise prolong the lock.
    explicit UsersLock(const fs::path& p)
        : fd_(::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (fd_ < 0) throw std::runtime_error("cannot open " + p.string());
        flock(fd_, LOCK_EX);
    }
    // Closing the descriptor also releases the lock, so it lasts exactly as long as the object's
    // scope.
    ~UsersLock() { ::close(fd_); }
    // A copy would close the same descriptor twice and drop the lock early.
    UsersLock(const UsersLock&) = delete;
    UsersLock& operator=(const UsersLock&) = delete;
    int fd() const { return fd_; }

  private:
    int fd_;
};

// newusers.txt: each new user's number and the time of the latest visit.
std::map<int, long> read_new_users(const fs::path& p) {
    std::map<int, long> out;
    std::istringstream in(read_all(p));
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        int number = 0;
        long seen = 0;
        // Comment lines, blank lines and lines without two numbers are passed over. If a number is
        // listed twice, the later line wins.
        if (!line.empty() && line[0] != '#' && fields >> number >> seen && number >= 1)
            out[number] = seen;
    }
    return out;
}

void write_new_users(const fs::path& p, const std::map<int, long>& pending) {
    std::string text =
        "# lg-host: users the door has not let through yet, \"number latest-visit\"\n"
        "# (seconds since 1970). Once every user number is taken, the number of the\n"
        "# one longest away, a day or more, goes to the next new caller.\n";
    for (const auto& [number, seen] : pending)
        text += std::to_string(number) + " " + std::to_string(seen) + "\n";
    nodewriter::replace_file(p, text);
}

// The users file's text without the lines of user number.
std::string without_user(const std::string& text, int number) {
    std::string out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const auto u = parse_user_line(line);
        if (!u || u->number != number) out += line + "\n";
    }
    return out;
}

const char kUsersHeader[] =
    "# lg-host users: one line per user, \"level number name\".\n"
    "# A caller whose name is not listed is added with the new-user level.\n"
    "90 1 Sysop\n";

}  // namespace

// Reads "level number name", so "90 1 Sysop" gives level 90, number 1 and name "Sysop". A "#" line
// yields nothing because the level does not read as a number. The range 1 to 65535 lets
// write_names() use number - 1 as an index and node_in_use() store the number in 16 bits.
std::optional<User> parse_user_line(const std::string& raw) {
    std::string line = raw;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ' ||
                             line.back() == '\t'))
        line.pop_back();
    std::istringstream in(line);
    User u;
    if (!(in >> u.level >> u.number) || u.number < 1 || u.number > 65535) return std::nullopt;
    // The rest of the line is the name, so it may contain blanks. Those before it are trimmed
    // below, and a line with no name is rejected.
    std::getline(in, u.name);
    size_t first = u.name.find_first_not_of(" \t");
    if (first == std::string::npos) return std::nullopt;
    u.name.erase(0, first);
    return u;
}

Bbs::Bbs(const fs::path& dir, int nodes)
    : dir_(fs::absolute(dir).lexically_normal()), nodes_(nodes) {
    // lexically_normal keeps a trailing slash, as in "/srv/bbs/", so it is cut here. The size test
    // leaves the root "/" alone.
    std::string s = dir_.string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    dir_ = s;
}

// May be run again on an existing board: create_file leaves users.txt and HOMEDIR.DAT as they are
// if present. What stops a door or the mail from working is returned as a warning, while a folder
// that cannot be made throws.
std::vector<std::string> Bbs::prepare(const std::optional<fs::path>& smbutil) {
    std::vector<std::string> warnings;
    for (const auto& d : {ctrl_dir(), data_dir() / "USER", data_dir() / "MSGS", data_dir() / "mail",
                          exec_dir(), home_dir()})
        fs::create_directories(d);
    for (int k = 1; k <= nodes_; ++k) fs::create_directories(node_dir(k));
    nodewriter::write_node_file(ctrl_dir(), nodes_);
    fs::create_directories(drive_c() / "sbbs");
    std::error_code link_ec;
    // symlink_status looks at the link itself, so a link whose target is gone still counts as
    // present and is not made again. The target is relative to the link's own directory,
    // drive_c()/sbbs.
    if (!fs::exists(fs::symlink_status(drive_c() / "sbbs" / "data", link_ec)))
        fs::create_directory_symlink("../../data", drive_c() / "sbbs" / "data", link_ec);
    create_file(users_file(), kUsersHeader);
    create_file(home_dir() / "HOMEDIR.DAT", home_dir().string() + "\r\n");
    if (!non_empty_file(home_dir(), "data.cfg"))
        warnings.push_back("no door is installed in " + home_dir().string() +
                           " (it has no data.cfg): every call ends at once with \"door failed\"; "
                           "install the sample with lintelgard-install-sample " +
                           dir_.string() + ", then run lintelgard check there");

    std::error_code ec;
    const fs::path link = exec_dir() / "smbutil.exe";
    bool has_smbutil = fs::exists(fs::symlink_status(link, ec)) ||
                       fs::exists(fs::symlink_status(exec_dir() / "smbutil", ec));
    if (!has_smbutil) {
        if (smbutil && fs::exists(*smbutil))
            fs::create_symlink(fs::absolute(*smbutil), link, ec);
        else
            warnings.push_back("no smbutil beside lg-host: e-mail to the sysop is not stored");
    }

    // Taken only now, for the name index. It must cover both the reading of users.txt and the
    // writing of the names, or a user added in between would be missing from the index.
    UsersLock lock(users_lock_file());
    write_names(users());
    return warnings;
}

std::vector<User> Bbs::users() const {
    std::vector<User> out;
    std::istringstream in(read_all(users_file()));
    for (std::string line; std::getline(in, line);)
        if (auto u = parse_user_line(line)) out.push_back(*u);
    return out;
}

// Picks a number for a new user, or 0 when none can be had. Numbers above the highest in use come
// first, then gaps, then the number of an expired newcomer. The last case also removes that user
// from users.txt, all and pending, so the caller must hold UsersLock and write pending back.
int Bbs::free_number(std::vector<User>& all, std::map<int, long>& pending, long now) {
    int top = 0;
    // One slot more than the limit lets a user number serve directly as the index; slot 0 stays
    // unused.
    std::vector<bool> used(kMaxUserNumber + 1, false);
    for (const auto& u : all) {
        top = std::max(top, u.number);
        if (u.number <= kMaxUserNumber) used[size_t(u.number)] = true;
    }
    if (top < kMaxUserNumber) return top + 1;
    for (int n = 1; n <= kMaxUserNumber; ++n)
        if (!used[size_t(n)]) return n;
    // Every number is taken: the new user away longest, a day or more, who
    // never got past the door and is not on a node now. User 1 is the sysop.
    std::set<int> on_nodes;
    for (int k = 1; k <= nodes_; ++k)
        if (const auto r = node(k); r.state == kNodeInUse) on_nodes.insert(r.user_number);
    // Finds the smallest latest-visit time among those who qualify: with 7 seen at 500 and 9 at
    // 300, 9 is chosen. The oldest == 0 test must come before pending[oldest], which would
    // otherwise insert an entry for 0. On equal times the lower number stays, since the map runs
    // in ascending order.
    int oldest = 0;
    for (const auto& [number, seen] : pending)
        if (number > 1 && number <= kMaxUserNumber && now - seen >= kNewUserExpiry &&
            !on_nodes.count(number) && (oldest == 0 || seen < pending[oldest]))
            oldest = number;
    if (oldest == 0) return 0;
    // The old line leaves the file before user_for() reads it again and appends the new one, so
    // two users never share the number. The copy in all must follow, because the name index is
    // written from it.
    nodewriter::replace_file(users_file(), without_user(read_all(users_file()), oldest));
    std::erase_if(all, [&](const User& u) { return u.number == oldest; });
    pending.erase(oldest);
    // Short messages left for the user who expired are not the new user's.
    char mine[16];
    // The pattern is in lower case because it is compared with a lowered file name: number 7 looks
    // for "0007.msg".
    snprintf(mine, sizeof mine, "%04d.msg", oldest);
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(data_dir() / "MSGS", ec))
        if (lower(e.path().filename().string()) == mine) fs::remove(e.path(), ec);
    return oldest;
}

// Finds the caller by name in any case, or adds them at new_level. With no result, refusal holds
// the text to show. The lock is held to the end, so two calls at once cannot be given the same
// number or add the same name twice.
std::optional<User> Bbs::user_for(const std::string& name, int new_level, std::string& refusal) {
    UsersLock lock(users_lock_file());
    std::vector<User> all = users();
    std::map<int, long> pending = read_new_users(new_users_file());
    const long now = long(std::time(nullptr));
    for (const auto& u : all)
        if (lower(u.name) == lower(name)) {
            // Written even for a known user, so that the name index agrees with users.txt as just
            // read.
            write_names(all);
            if (u.number > kMaxUserNumber) {
                refusal = "Your user number, " + std::to_string(u.number) + ", is beyond the " +
                          std::to_string(kMaxUserNumber) +
                          " this board can take. Please ask the sysop for another.";
                return std::nullopt;
            }
            // Only a user still pending has the visit time renewed; one already let through is not
            // put back on the list.
            if (auto it = pending.find(u.number); it != pending.end()) {
                it->second = now;
                write_new_users(new_users_file(), pending);
            }
            return u;
        }
    User u{new_level, free_number(all, pending, now), name};
    if (u.number == 0) {
        write_names(all);
        refusal = "This board has no room for a new user: all " + std::to_string(kMaxUserNumber) +
                  " user numbers are taken. Please call again later.";
        return std::nullopt;
    }
    std::string text = read_all(users_file());
    // If the file does not end in a line feed, one is put first, or the new entry would run on
    // from the last line.
    std::string line = (text.empty() || text.back() == '\n') ? "" : "\n";
    line += std::to_string(u.level) + " " + std::to_string(u.number) + " " + u.name + "\n";
    nodewriter::replace_file(users_file(), text + line);
    all.push_back(u);
    pending[u.number] = now;
    write_new_users(new_users_file(), pending);
    write_names(all);
    return u;
}

// From here on free_number() can no longer give this user's number away, since it takes numbers
// only from the pending list. The file is rewritten only if the number was on it.
void Bbs::let_through(int number) {
    UsersLock lock(users_lock_file());
    std::map<int, long> pending = read_new_users(new_users_file());
    if (pending.erase(number)) write_new_users(new_users_file(), pending);
}

std::string Bbs::name_of(int number) const {
    for (const auto& u : users())
        if (u.number == number) return u.name;
    return "";
}

// Places user n at index n - 1 and leaves gaps empty: users 1 and 3 make three entries, the second
// blank. If two lines share a number the first one's name stays, which matches name_of().
void Bbs::write_names(const std::vector<User>& users) const {
    int top = 0;
    for (const auto& u : users) top = std::max(top, u.number);
    std::vector<std::string> names(static_cast<size_t>(top));
    for (const auto& u : users)
        if (names[size_t(u.number - 1)].empty()) names[size_t(u.number - 1)] = u.name;
    nodewriter::write_user_names(data_dir(), names);
}

nodewriter::NodeRecord Bbs::node(int node) const {
    return nodewriter::read_node_record(ctrl_dir(), node);
}

void Bbs::node_in_use(int node, int user_number) {
    // The record is read first because one flag bit must survive; a fresh record would lose it.
    nodewriter::NodeRecord r = this->node(node);
    r.state = kNodeInUse;
    r.activity = 0;  // at the main menu
    r.user_number = uint16_t(user_number);
    r.rate = 0;
    r.flags &= 0x0004;  // an interrupt asked for during the login stays
    // User number 0 or below means no known user, so no message file is looked up. Number 7 looks
    // for "0007.MSG", and node 2 below for "N002.MSG", in any case.
    if (user_number > 0) {
        char name[16];
        snprintf(name, sizeof name, "%04d.MSG", user_number);
        if (non_empty_file(data_dir() / "MSGS", name)) r.flags |= 0x0008;
    }
    char nname[16];
    snprintf(nname, sizeof nname, "N%03d.MSG", node);
    if (non_empty_file(data_dir() / "MSGS", nname)) r.flags |= 0x0800;
    nodewriter::write_node_record(ctrl_dir(), node, r);
}

void Bbs::node_free(int node) {
    nodewriter::write_node_record(ctrl_dir(), node, nodewriter::NodeRecord{});
}

void Bbs::free_all_nodes() {
    for (int k = 1; k <= nodes_; ++k) node_free(k);
}

// Gives the lowest free node, or 0 when all are taken. It reserves nothing: the node counts as
// free until node_in_use() writes its record.
int Bbs::first_free_node() const {
    for (int k = 1; k <= nodes_; ++k)
        if (node(k).state == kNodeFree) return k;
    return 0;
}

// Gives the path with a closing slash, which counts towards the limit. With a limit of 40,
// "/srv/bbs/data/" has 14 characters and goes out whole; a path over 40 becomes "../data/".
std::string Bbs::drop_dir(const fs::path& p, size_t limit) const {
    std::string full = p.string() + "/";
    if (full.size() <= limit) return full;
    // Relative to the node directory, which lies in the BBS folder.
    return "../" + p.filename().string() + "/";
}

void Bbs::write_drop_file(const Visit& v) const {
    nodewriter::DropFile d;
    d.user_name = v.user.name.substr(0, 25);
    d.line2_name = "Lintelgard host";
    d.sysop_name = name_of(1).empty() ? "Sysop" : name_of(1);
    d.ctrl_dir = drop_dir(ctrl_dir(), 50);
    d.data_dir = drop_dir(data_dir(), 40);
    d.node_count = std::to_string(nodes_);
    d.node_number = std::to_string(v.node);
    d.time_left = std::to_string(v.time_left);
    d.terminal = "Y";
    d.screen_rows = "24";
    d.security_level = std::to_string(v.user.level);
    d.user_number = std::to_string(v.user.number);
    d.status_text = v.local ? "local" : "telnet";
    d.port_number = v.local ? "0" : "1";
    d.program_dir = drop_dir(exec_dir(), 50);
    nodewriter::write_drop_file(node_dir(v.node), d);
}

fs::path Bbs::write_drop_file(const Visit& v, const DropStyle& style) const {
    if (style.format == DropFormat::xtrn) {
        write_drop_file(v);
        return node_dir(v.node) / "XTRN.DAT";
    }
    const std::string name = v.user.name.substr(0, 25);
    // Whole minutes, rounded down but at least 1: 150 seconds give 2, and 45 seconds give 1 where
    // plain division would give 0.
    const std::string minutes = std::to_string(std::max(1, v.time_left / 60));
    std::vector<std::string> lines;
    if (style.format == DropFormat::door32) {
        // The door knows these fields by their position alone, so the order and number of lines
        // must stay. A local visit sends 0 for both the connection type and the socket.
        lines = {v.local ? "0" : "2",
                 std::to_string(v.local ? 0 : style.socket),
                 "38400",
                 "Lintelgard host",
                 std::to_string(v.user.number),
                 name,
                 name,
                 std::to_string(v.user.level),
                 style.time_in_seconds ? std::to_string(v.time_left) : minutes,
                 "1",
                 std::to_string(v.node)};
    } else {
        // A dummy on the password line: lg-host never hands a door a secret.
        lines = {v.local ? "COM0:" : "COM1:",
                 "38400",
                 "8",
                 std::to_string(v.node),
                 "38400",
                 "Y",
                 "Y",
                 "Y",
                 "Y",
                 name,
                 "Localhost",
                 "000-000-0000",
                 "000-000-0000",
                 "not-the-password",
                 std::to_string(v.user.level),
                 "1",
                 "01/01/99",
                 std::to_string(v.time_left),
                 minutes,
                 "GR",
                 "24",
                 "N",
                 "",
                 "",
                 "12/31/99",
                 std::to_string(v.user.number),
                 "Y",
                 "0",
                 "0",
                 "0",
                 "9999"};
        // The extended form's further lines, up to 52.
        const std::vector<std::string> more = {
            "01/01/99", "C:\\",  "C:\\",  "Sysop", name, "00:00", "Y", "N", "Y", "7", "0",
            "01/01/99", "00:00", "00:00", "0",     "0",  "0",     "0", "",  "0", "0"};
        lines.insert(lines.end(), more.begin(), more.end());
    }
    std::string text;
    for (const auto& l : lines) text += l + (style.lf_lines ? "\n" : "\r\n");
    std::string file = style.format == DropFormat::door32 ? "DOOR32.SYS" : "DOOR.SYS";
    if (style.lower_case)
        std::transform(file.begin(), file.end(), file.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
    const fs::path p = node_dir(v.node) / file;
    nodewriter::replace_file(p, text);
    return p;
}

// False only when clearing failed; a node with nothing cleared for another reason still gives
// true, and its fault note stays.
bool Bbs::clear_verdict(int node) const {
    const verdict::Clear cleared = verdict::clear_old(node_dir(node));
    // The old fault note goes with the old verdict, never a busy node's.
    if (cleared == verdict::Clear::cleared) {
        std::error_code ec;
        fs::remove(fault_file(node), ec);
    }
    return cleared != verdict::Clear::failed;
}

// Gives the first line of the fault note, cut to 512 bytes. No file gives no value, while an empty
// file gives an empty string, so the two can be told apart.
std::optional<std::string> Bbs::door_fault(int node) const {
    std::error_code ec;
    if (!fs::is_regular_file(fault_file(node), ec)) return std::nullopt;
    std::string text = read_all(fault_file(node)).substr(0, 512);
    const size_t end = text.find_first_of("\r\n");
    if (end != std::string::npos) text.resize(end);
    return text;
}

bool Bbs::verdict_keeps(int node, const std::string& token) const {
    return verdict::keeps(verdict_file(node), token);
}

namespace {

// s as a JSON string, quotes included.
std::string json_text(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c == 0x7F) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04X", c);
            out += esc;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

}  // namespace

// Adds one line per event, as JSON or as plain text. A log that cannot be opened or written is
// passed over, so logging never ends a call.
void Bbs::log_call(int node, const std::string& name, const std::string& how) const {
    char when[32];
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    std::string line;
    if (json_log_) {
        std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S", &tm);
        // The sign is written apart from the size, since dividing a negative offset would put a
        // minus in both fields. An offset of -12600 seconds gives 12600 / 3600 = 3 and 210 % 60 =
        // 30, hence "-03:30".
        const long off = tm.tm_gmtoff < 0 ? -tm.tm_gmtoff : tm.tm_gmtoff;
        char zone[32];
        std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", tm.tm_gmtoff < 0 ? '-' : '+', off / 3600,
                      off / 60 % 60);
        line =
            "{\"time\":\"" + std::string(when) + zone + "\",\"node\":" + std::to_string(node) +
            ",\"via\":" + json_text(caller_kind_) + ",\"address\":" + json_text(caller_address_) +
            ",\"user\":" + std::to_string(name.empty() ? 0 : caller_user_) +
            ",\"name\":" + json_text(name) + ",\"event\":" + json_text(how) + ",\"detail\":\"\"}\n";
    } else {
        std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
        // The kind and the address never hold a blank or a quote, nor does
        // the name a quote: every field can be told apart.
        line = std::string(when) + " node " + (node > 0 ? std::to_string(node) : "-") + " " +
               caller_kind_ + " " + (caller_address_.empty() ? "-" : caller_address_) + " \"" +
               name + "\" " + how + "\n";
    }
    // O_APPEND puts the write at the file's current end, and the whole line goes out in one write,
    // so processes sharing the log do not overwrite each other's lines.
    int fd = ::open(log_file().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    ssize_t w = ::write(fd, line.data(), line.size());
    (void)w;
    ::close(fd);
}

}  // namespace lg::lghost
