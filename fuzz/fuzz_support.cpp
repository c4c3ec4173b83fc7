/*
 * Splits one input into file texts and keeps a scratch installation the same from run to run. take
 * reads the tree into memory and watches its directories; at the start of a Run, restore drains
 * the reported names and puts each one back, or walks the tree when the reports can't be relied
 * on, and then drains what its own repairs caused. DoorScratch takes the snapshot last, once its
 * files are made. A static initializer creates the process's scratch directory and points TMPDIR
 * at it before main runs.
 */
#include "fuzz_support.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/files.h"
#include "platform/paths.h"

namespace lg::fuzz {

// With n = 3, "a", separator, "b" gives "a", "b" and "". With n = 2, a second separator stays
// inside the last part as plain text.
std::vector<std::string> split_parts(const uint8_t* data, size_t size, size_t n) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> parts;
    while (parts.size() + 1 < n) {
        const size_t at = in.find(kSeparator);
        if (at == std::string_view::npos) break;
        parts.emplace_back(in.substr(0, at));
        in.remove_prefix(at + kSeparator.size());
    }
    parts.emplace_back(in);
    parts.resize(n);
    return parts;
}

std::string with_root(std::string text, const std::string& root) {
    const std::string token = "@ROOT@";
    for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at)) {
        text.replace(at, token.size(), root);
        // Steps over the inserted text, so a root that itself held the token could not make the
        // loop run forever.
        at += root.size();
    }
    return text;
}

namespace {

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_all(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// What the watches report: every way a name in a directory can change.
constexpr uint32_t kWatched = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE |
                              IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                              IN_DONT_FOLLOW | IN_ONLYDIR;

}  // namespace

// Writes a recorded file at p with its permissions.
void Snapshot::write_file(const fs::path& p, const File& file) {
    // Text first, permissions second: the recorded mode may forbid writing, and a newly created
    // file gets its mode from the umask. The parent directory must already exist.
    write_all(p, file.text);
    std::error_code ec;
    fs::permissions(p, file.perms, ec);
}

Snapshot::~Snapshot() {
    if (inotify_ >= 0) ::close(inotify_);
}

void Snapshot::take(const fs::path& root) {
    root_ = root;
    files_.clear();
    // The root counts as a recorded directory, so it gets a watch like the others.
    dirs_ = {root};
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_directory())
            dirs_.insert(e.path());
        else if (e.is_regular_file())
            files_[e.path()] = File{read_all(e.path()), e.status().permissions()};
    }
    if (inotify_ < 0) inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_ >= 0 && !watch_all()) {
        ::close(inotify_);
        // Without a descriptor, restore falls back to the full walk every time.
        inotify_ = -1;
    }
}

bool Snapshot::watch_all() {
    for (const auto& [wd, dir] : watches_) inotify_rm_watch(inotify_, wd);
    watches_.clear();
    for (const auto& d : dirs_) {
        // An inotify watch covers one directory, not its subdirectories, hence one for each. It
        // fails if the path is missing or is now a symbolic link.
        const int wd = inotify_add_watch(inotify_, d.c_str(), kWatched);
        if (wd < 0) return false;
        watches_[wd] = d;
    }
    // What the watches taken away reported.
    touched();
    return true;
}

// Reads until the queue is empty even after whole is set, so no stale event reaches the next call.
// An empty set means nothing changed; nullopt means the names are not enough.
std::optional<std::set<fs::path>> Snapshot::touched() {
    std::set<fs::path> names;
    bool whole = false;
    alignas(inotify_event) char buf[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(inotify_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // EAGAIN: nothing more
        for (ssize_t at = 0; at < n;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
            // Events vary in size: the fixed header, then len bytes of padded name.
            at += ssize_t(sizeof(inotify_event) + ev->len);
            // The queue was full and events were dropped, so an unknown number of names is
            // missing.
            if (ev->mask & IN_Q_OVERFLOW) {
                whole = true;
                continue;
            }
            auto w = watches_.find(ev->wd);
            if (w == watches_.end()) continue;  // a watch already taken away
            // A recorded directory gone or moved: its watch is lost.
            if (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                whole = true;
                continue;
            }
            if (ev->len == 0) continue;
            const fs::path p = w->second / ev->name;
            // A directory made again under this name would have no watch, as the old one belonged
            // to the directory that went.
            if ((ev->mask & (IN_DELETE | IN_MOVED_FROM)) && dirs_.count(p)) whole = true;
            // A new directory has no watch of its own, but its name is reported by its parent, and
            // removing it takes along everything inside.
            names.insert(p);
        }
    }
    if (whole) return std::nullopt;
    return names;
}

void Snapshot::put_back(const fs::path& p) {
    std::error_code ec;
    // A recorded directory keeps its place (what changed in it is reported
    // by its own watch).
    if (dirs_.count(p)) {
        // symlink_status does not follow links, so a link put in the directory's place is replaced
        // too.
        if (!fs::is_directory(fs::symlink_status(p, ec))) {
            fs::remove_all(p, ec);
            fs::create_directories(p, ec);
        }
        return;
    }
    // Removing first also clears a directory or link now under a file's name; writing through a
    // link would change its target instead.
    fs::remove_all(p, ec);
    auto f = files_.find(p);
    if (f != files_.end()) write_file(p, f->second);
}

void Snapshot::restore_all() {
    std::error_code ec;
    // Gathered during the walk and removed after it, so the iterator never stands on a deleted
    // entry. Changed files go in as well: once removed, they are missing and the last loop writes
    // them again.
    std::vector<fs::path> extra;
    for (auto it = fs::recursive_directory_iterator(root_, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path& p = it->path();
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            if (!dirs_.count(p)) {
                extra.push_back(p);
                // The whole subtree will be removed with p, so there is no need to enter it.
                it.disable_recursion_pending();
            }
            continue;
        }
        auto f = files_.find(p);
        if (f == files_.end() || it->is_symlink(ec) || read_all(p) != f->second.text ||
            it->symlink_status(ec).permissions() != f->second.perms)
            extra.push_back(p);
    }
    for (const auto& p : extra) fs::remove_all(p, ec);
    for (const auto& d : dirs_) fs::create_directories(d, ec);
    for (const auto& [p, file] : files_)
        if (!fs::exists(fs::symlink_status(p, ec))) write_file(p, file);
}

bool Snapshot::same_as_recorded() const {
    std::error_code ec;
    // The walk does not yield the root, so dirs starts at 1 to match dirs_. Since each entry found
    // must be recorded, equal counts prove that none is missing.
    size_t files = 0, dirs = 1;
    for (auto it = fs::recursive_directory_iterator(root_, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) return false;
        const fs::path& p = it->path();
        if (it->is_symlink(ec)) return false;
        if (it->is_directory(ec)) {
            if (!dirs_.count(p)) return false;
            ++dirs;
            continue;
        }
        auto f = files_.find(p);
        if (f == files_.end() || read_all(p) != f->second.text ||
            it->symlink_status(ec).permissions() != f->second.perms)
            return false;
        ++files;
    }
    return files == files_.size() && dirs == dirs_.size();
}

void Snapshot::restore() {
    std::optional<std::set<fs::path>> names;
    // With whole_ set the queue is left unread here; watch_all drains it after the walk.
    if (inotify_ >= 0 && !whole_) names = touched();
    if (names) {
        for (const auto& p : *names) put_back(p);
        // What putting back reported itself.
        whole_ = !touched();
        // LG_FUZZ_CHECK_RESTORE=1 checks the watches against a walk.
        static const bool check = std::getenv("LG_FUZZ_CHECK_RESTORE") != nullptr;
        if (check && !same_as_recorded()) finding("the scratch tree was not put back");
        return;
    }
    // Must come before watch_all, which needs every recorded directory in place.
    restore_all();
    // The watches follow the directories made again.
    whole_ = false;
    if (inotify_ >= 0 && !watch_all()) {
        ::close(inotify_);
        inotify_ = -1;
    }
}

DoorScratch::DoorScratch(const std::vector<std::string>& home_dirs) {
    confine_drives(inst.root);
    inst.write_node();
    inst.write_door();
    std::string cfg;
    for (const auto& line : inst.files.cfg) cfg += line + "\r\n";
    inst.write_home("1.CFG", cfg);
    for (const auto& d : home_dirs) fs::create_directories(inst.home_dir / d);
    // Last, because anything created after this is removed as new by the next restore.
    snapshot.take(inst.root);
}

Run::Run(Snapshot* snapshot) {
    if (snapshot) snapshot->restore();
}

Run::~Run() {
    // The next restore rewrites files on disk, and listings or texts kept from this run could then
    // disagree with them.
    platform::forget_listings();
    platform::forget_kept_texts();
}

CommandLog::CommandLog(bool allow_builtins) {
    // The recorder holds this, so the destructor has to take it out before the object goes.
    platform::set_command_recorder(
        [this, allow_builtins](std::string_view line, const platform::CommandLine& parsed) {
            lines.push_back(parsed);
            // An empty line marks a program started directly, with its argv in words.
            if (line.empty()) {
                programs.push_back(parsed.words.empty() ? std::string() : parsed.words[0]);
                return false;
            }
            if (!allow_builtins || parsed.words.empty()) return false;
            std::string w = parsed.words[0];
            // "COPY" matches "copy". The cast is needed because tolower is undefined for negative
            // char values, which bytes above 0x7f can be.
            for (auto& c : w) c = char(std::tolower(static_cast<unsigned char>(c)));
            // The door's own bookkeeping; anything else would start a program,
            // which the recorder answers in spawn_and_wait.
            return w == "copy" || w == "del" || w == "erase" || w == "ren" || w == "rename" ||
                   w == "type";
        });
}

CommandLog::~CommandLog() {
    platform::set_command_recorder({});
}

void finding(const std::string& what) {
    std::fprintf(stderr, "FINDING: %s\n", what.c_str());
    std::fflush(stderr);
    // abort skips the atexit handlers, so remove_scratch does not run after a finding.
    std::abort();
}

std::string source_dir() {
    return LG_SOURCE_DIR;
}

namespace {
fs::path g_scratch;
void remove_scratch() {
    std::error_code ec;
    if (!g_scratch.empty()) fs::remove_all(g_scratch, ec);
}
}  // namespace

fs::path scratch_dir() {
    if (!g_scratch.empty()) return g_scratch;
    std::string tmpl = (fs::temp_directory_path() / "lgfuzz.XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    g_scratch = fs::canonical(tmpl);
    // Registered after g_scratch was constructed, so the handler runs before that path is
    // destroyed.
    std::atexit(remove_scratch);
    return g_scratch;
}

// For root "/tmp/r" the value is "A=/tmp/r,B=/tmp/r" and so on to Z, replacing any earlier
// setting.
void confine_drives(const fs::path& root) {
    std::string drives;
    for (char l = 'A'; l <= 'Z'; ++l)
        drives += std::string(drives.empty() ? "" : ",") + l + "=" + root.string();
    setenv("LG_DRIVES", drives.c_str(), 1);
}

}  // namespace lg::fuzz

namespace lg::fuzz {
namespace {

// The scratch installations a target keeps for its whole run are never
// destroyed, so each is made inside this process's scratch directory, which
// goes at exit: a run leaves nothing under the system's temporary directory.
const bool g_temp_in_scratch = [] {
    // scratch_dir picks its place from the old temporary directory before this changes it, and
    // later calls return the stored path. This initializer must stay below g_scratch, which has to
    // be constructed first.
    setenv("TMPDIR", scratch_dir().c_str(), 1);
    return true;
}();

}  // namespace
}  // namespace lg::fuzz
