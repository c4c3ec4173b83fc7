#include "platform/paths.h"

#include <dirent.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "platform/files.h"

namespace lg::platform {
namespace {

char g_drive = 0;
// Remembered working directory of each drive, as DOS keeps one per drive.
std::string g_drive_cwd[26];

bool has_drive(std::string_view p) {
    return p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]));
}

bool is_sep(char c) {
    return c == '\\' || c == '/';
}

// The names between the separators of s, as parts of s.
std::vector<std::string_view> split_views(std::string_view s) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && is_sep(s[i])) ++i;
        size_t j = i;
        while (j < s.size() && !is_sep(s[j])) ++j;
        if (j > i) out.push_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

std::vector<std::string> split(std::string_view s) {
    std::vector<std::string> out;
    for (const std::string_view name : split_views(s)) out.emplace_back(name);
    return out;
}

bool iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// The names in a directory, sorted, with what tells whether they are still
// its names: the directory's identity and its modification time.
struct Listing {
    std::string dir;
    dev_t dev = 0;
    ino_t ino = 0;
    timespec mtime{};
    std::vector<std::string> names;
};

// The listings the case-blind lookup has read during this visit, the most
// recently used last. A handful of directories (home, menu, node, the
// host's) are looked in again and again.
constexpr size_t kListings = 16;
std::vector<Listing> g_listings;

bool same_time(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool earlier(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// The sorted names of directory d (an existing directory st describes), from
// the kept listing while the directory is unchanged, else read afresh; null
// when it cannot be read.
const std::vector<std::string>* names_in(const std::string& d, const struct stat& st) {
    auto kept = std::find_if(g_listings.begin(), g_listings.end(),
                             [&](const Listing& l) { return l.dir == d; });
    if (kept != g_listings.end()) {
        if (kept->dev == st.st_dev && kept->ino == st.st_ino &&
            same_time(kept->mtime, st.st_mtim)) {
            std::rotate(kept, kept + 1, g_listings.end());
            return &g_listings.back().names;
        }
        g_listings.erase(kept);
    }
    // The file system stamps a change with the coarse clock. A directory
    // stamped before the clock's present tick cannot change again without
    // its time moving; one stamped within it may (another process adding a
    // file in the same tick), so its listing is used once and not kept.
    timespec now{};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    DIR* dp = opendir(d.c_str());
    if (!dp) return nullptr;
    Listing l{d, st.st_dev, st.st_ino, st.st_mtim, {}};
    while (dirent* e = readdir(dp)) l.names.emplace_back(e->d_name);
    closedir(dp);
    std::sort(l.names.begin(), l.names.end());
    if (!earlier(st.st_mtim, now)) {
        static std::vector<std::string> once;
        once = std::move(l.names);
        return &once;
    }
    if (g_listings.size() >= kListings) g_listings.erase(g_listings.begin());
    g_listings.push_back(std::move(l));
    return &g_listings.back().names;
}

// What the lookup of one name in a directory found.
struct Found {
    std::optional<std::string> name;  // the name as it stands there; none when not found
    bool absent = false;   // not found, and the directory's names tell it is there in no case
    bool have_st = false;  // st is the entry's status (taken with lstat, no symbolic link)
    struct stat st {};
};

// A name found with the lstat that found it.
Found found_with(std::string_view name, const struct stat& st) {
    Found f;
    f.name = std::string(name);
    f.have_st = !S_ISLNK(st.st_mode);
    f.st = st;
    return f;
}

// The name in capitals (ASCII letters only, as the case-blind match folds).
std::string upper_of(std::string_view s) {
    std::string u(s);
    for (auto& c : u)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return u;
}

// The name of comp as it stands in dir when it is there: as written when it
// exists (unless known_missing says it does not), else the first case-blind
// match in sorted order. In sorted order the name in capitals comes before
// every other case of it, so when it is there it is the match, without a
// listing. dir_st, when given, is dir's status as just taken (a directory,
// no symbolic link), so it is not taken again; upper_missing says the name
// in capitals was just looked for and is not there.
Found lookup(const std::string& dir, const std::string& comp, bool known_missing,
             const struct stat* dir_st = nullptr, bool upper_missing = false) {
    Found f;
    if (comp == "." || comp == "..") {
        f.name = comp;
        return f;
    }
    std::string d = dir.empty() ? "." : dir;
    struct stat st;
    if (!known_missing && lstat((d + "/" + comp).c_str(), &st) == 0) return found_with(comp, st);
    const std::string upper = upper_of(comp);
    if (!upper_missing && upper != comp && lstat((d + "/" + upper).c_str(), &st) == 0)
        return found_with(upper, st);
    if (dir_st)
        st = *dir_st;
    else if (stat(d.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return f;
    const std::vector<std::string>* names = names_in(d, st);
    if (!names) return f;
    for (const auto& n : *names)
        if (iequal(n, comp)) {
            f.name = n;
            return f;
        }
    f.absent = true;
    return f;
}

// The name of comp in dir from the listing kept of dir, when there is one,
// the directory is unchanged since, and the name as written is not among
// its names (a name that is there is tried as written, with one call).
// Nothing found (and not absent) when the listing cannot tell.
Found from_kept_listing(std::string_view dir, std::string_view comp) {
    Found f;
    if (comp == "." || comp == "..") return f;
    const std::string_view d = dir.empty() ? std::string_view(".") : dir;
    auto kept = std::find_if(g_listings.begin(), g_listings.end(),
                             [&](const Listing& l) { return l.dir == d; });
    if (kept == g_listings.end()) return f;
    if (std::binary_search(kept->names.begin(), kept->names.end(), comp)) return f;
    struct stat st;
    if (stat(kept->dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return f;
    if (kept->dev != st.st_dev || kept->ino != st.st_ino || !same_time(kept->mtime, st.st_mtim))
        return f;
    std::rotate(kept, kept + 1, g_listings.end());
    for (const auto& n : g_listings.back().names)
        if (iequal(n, comp)) {
            f.name = n;
            return f;
        }
    f.absent = true;
    return f;
}

std::string join(std::string_view base, std::string_view comp) {
    std::string out;
    out.reserve(base.size() + 1 + comp.size());
    out += base;
    if (!base.empty() && base.back() != '/') out += '/';
    out += comp;
    return out;
}

// Resolves "." and ".." in a list of components; ".." at the top stays there.
std::vector<std::string> resolve(const std::vector<std::string>& parts) {
    std::vector<std::string> out;
    for (const auto& p : parts) {
        if (p == ".") continue;
        if (p == "..") {
            if (!out.empty()) out.pop_back();
            continue;
        }
        out.push_back(p);
    }
    return out;
}

std::string join_all(const std::vector<std::string>& parts, char sep) {
    std::string s;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) s += sep;
        s += parts[i];
    }
    return s;
}

// The DOS form of a native directory that lies under a mapped drive.
std::optional<std::string> dos_form_of(const std::string& native) {
    char best = 0;
    size_t best_len = 0;
    for (char l = 'A'; l <= 'Z'; ++l) {
        std::string d = drive_dir(l);
        if (d == "/") continue;
        while (d.size() > 1 && d.back() == '/') d.pop_back();
        if (native == d || (native.size() > d.size() && native.compare(0, d.size(), d) == 0 &&
                            native[d.size()] == '/')) {
            if (d.size() > best_len) {
                best = l;
                best_len = d.size();
            }
        }
    }
    if (!best) return std::nullopt;
    std::string rest = native.substr(best_len);
    std::string out = std::string(1, best) + ":";
    out += "\\" + join_all(split(rest), '\\');
    return out;
}

}  // namespace

void forget_listings() {
    g_listings.clear();
    forget_read_step();
}

bool is_native_form(std::string_view path) {
    return !has_drive(path) && path.find('\\') == std::string_view::npos &&
           path.find('/') != std::string_view::npos;
}

std::string drive_dir(char letter) {
    letter = char(std::toupper(static_cast<unsigned char>(letter)));
    auto env = get_env("LG_DRIVES");
    if (env) {
        std::string_view s = *env;
        while (!s.empty()) {
            size_t comma = s.find(',');
            std::string_view item = s.substr(0, comma);
            if (item.size() >= 2 && item[1] == '=' &&
                std::toupper(static_cast<unsigned char>(item[0])) == letter) {
                std::string dir(item.substr(2));
                return dir.empty() ? "/" : dir;
            }
            if (comma == std::string_view::npos) break;
            s.remove_prefix(comma + 1);
        }
    }
    return "/";
}

char current_drive() {
    if (!g_drive) {
        auto dos = dos_form_of(current_directory());
        g_drive = dos ? (*dos)[0] : 'C';
    }
    return g_drive;
}

void set_current_drive(char letter) {
    letter = char(std::toupper(static_cast<unsigned char>(letter)));
    if (letter < 'A' || letter > 'Z') return;
    char from = current_drive();
    if (from == letter) return;
    g_drive_cwd[from - 'A'] = current_directory();
    std::string target = g_drive_cwd[letter - 'A'];
    if (target.empty()) target = drive_dir(letter);
    change_directory(target);
    g_drive = letter;
}

std::string current_directory() {
    char buf[4096];
    if (!getcwd(buf, sizeof buf)) return ".";
    return buf;
}

bool change_directory(const std::string& native) {
    forget_read_step();
    return chdir(native.c_str()) == 0;
}

std::string to_native(std::string_view path) {
    return to_native(path, nullptr, nullptr);
}

std::string to_native(std::string_view path, struct stat* st_out, PathState* state) {
    PathState ignored;
    PathState& result = state ? *state : ignored;
    result = PathState::unknown;
    // The system would end the path at a NUL byte and reach another file.
    if (path.find('\0') != std::string_view::npos) return std::string();
    std::string base;
    std::string_view rest = path;
    if (has_drive(path)) {
        char letter = char(std::toupper(static_cast<unsigned char>(path[0])));
        rest = path.substr(2);
        if (!rest.empty() && is_sep(rest[0]))
            base = drive_dir(letter);
        else
            base = (letter == current_drive()) ? current_directory() : drive_dir(letter);
    } else if (!rest.empty() && rest[0] == '\\') {
        base = drive_dir(current_drive());
    } else if (!rest.empty() && rest[0] == '/') {
        base = "/";
    }
    const bool dir_form = !path.empty() && is_sep(path.back());
    auto finish = [&](std::string out, const Found& last) {
        if (last.absent) {
            result = PathState::missing;
        } else if (last.name && last.have_st) {
            result = PathState::exists;
            if (st_out) *st_out = last.st;
        }
        if (out.empty()) out = ".";
        if (dir_form && out.back() != '/') out += '/';
        return out;
    };
    const std::vector<std::string_view> comps = split_views(rest);
    const size_t n = comps.size();
    // The path as written, base and components joined; the path of the
    // first k components is its beginning, up to ends[k].
    std::string whole = base;
    std::vector<size_t> ends;
    ends.reserve(n + 1);
    ends.push_back(whole.size());
    for (const std::string_view comp : comps) {
        if (!whole.empty() && whole.back() != '/') whole += '/';
        whole += comp;
        ends.push_back(whole.size());
    }
    auto written = [&](size_t k) { return std::string_view(whole).substr(0, ends[k]); };
    // A name asked for in another case than it stands in a directory whose
    // listing is kept: the listing tells, with one look at the directory.
    if (n > 0) {
        const Found f = from_kept_listing(written(n - 1), comps.back());
        if (f.name || f.absent)
            return finish(join(written(n - 1), f.name ? std::string_view(*f.name) : comps.back()),
                          f);
    }
    // The path as written first: when its longest existing part is the
    // whole, one lstat tells so; else only the components after that part
    // are looked up, and none after the first that is not found.
    struct stat st {};
    if (lstat(whole.c_str(), &st) == 0) {
        Found found;
        if (n > 0) found = found_with(comps.back(), st);
        return finish(std::move(whole), found);
    }
    // A last name not there as written is most often there in capitals (the
    // match that comes first), in a directory that is there as written.
    bool upper_missing = false;
    if (n > 0) {
        const std::string upper = upper_of(comps.back());
        if (upper != comps.back()) {
            const std::string p = join(written(n - 1), upper);
            if (lstat(p.c_str(), &st) == 0) return finish(p, found_with(upper, st));
            upper_missing = true;
        }
    }
    size_t known_part = n == 0 ? 0 : n - 1;
    while (known_part > 0 && lstat(std::string(written(known_part)).c_str(), &st) != 0)
        --known_part;
    // The status of the part found, when it is a directory as it stands.
    const bool dir_known = known_part > 0 && S_ISDIR(st.st_mode);
    std::string out(written(known_part));
    Found last;
    for (size_t i = known_part; i < n; ++i) {
        if (!last.absent && (i == known_part || last.name))
            last = lookup(out, std::string(comps[i]), i == known_part,
                          i == known_part && dir_known ? &st : nullptr,
                          upper_missing && i + 1 == n && out == written(n - 1));
        else
            last.name.reset();  // beneath a name not found: nothing there either
        out = join(out, last.name ? std::string_view(*last.name) : comps[i]);
    }
    return finish(out, last);
}

std::string full_path(std::string_view path) {
    if (!has_drive(path) && !path.empty() && path[0] == '/') {
        // Native, perhaps with DOS parts joined on ("/srv/node1/..\\CTRL").
        std::string p(path);
        for (auto& c : p)
            if (c == '\\') c = '/';
        return "/" + join_all(resolve(split(p)), '/');
    }
    if (!has_drive(path) && path.find('\\') == std::string_view::npos) {
        // Native (or a bare name): the working directory in front.
        std::string p(path);
        if (p.empty() || p[0] != '/') p = join(current_directory(), p);
        return "/" + join_all(resolve(split(p)), '/');
    }
    char letter;
    std::vector<std::string> parts;
    std::string_view rest = path;
    if (has_drive(path)) {
        letter = char(std::toupper(static_cast<unsigned char>(path[0])));
        rest = path.substr(2);
    } else {
        letter = current_drive();
    }
    if (rest.empty() || !is_sep(rest[0])) {
        // Relative: the current directory of that drive in front.
        if (letter == current_drive()) {
            auto dos = dos_form_of(current_directory());
            if (!dos && !has_drive(path)) {
                std::string native = current_directory() + "/" + std::string(rest);
                return "/" + join_all(resolve(split(native)), '/');
            }
            if (dos) parts = split(std::string_view(*dos).substr(2));
        } else if (!g_drive_cwd[letter - 'A'].empty()) {
            auto dos = dos_form_of(g_drive_cwd[letter - 'A']);
            if (dos) parts = split(std::string_view(*dos).substr(2));
        }
    }
    for (auto& p : split(rest)) parts.push_back(p);
    return std::string(1, letter) + ":\\" + join_all(resolve(parts), '\\');
}

}  // namespace lg::platform
