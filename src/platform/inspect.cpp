/*
 * Maps each path argument with to_native() and then asks the system about the result. The
 * yes-or-no checks look at the type first and at access second, so a directory never passes as a
 * file, nor a file as a directory. Failed lookups come back as false, an empty optional or an
 * empty string or list. TempDirectory is the one part that changes the disk, and its destructor
 * relies on files_in() to empty the directory before removing it.
 */
#include "platform/inspect.h"

#include <dirent.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "platform/env.h"
#include "platform/paths.h"

namespace lg::platform {
namespace {

// stat() of a path after mapping; false when it does not exist.
bool stat_of(std::string_view path, struct stat& st) {
    const std::string native = to_native(path);
    // stat() follows symbolic links, so a link to a plain file counts as a plain file in the
    // checks built on this.
    return ::stat(native.c_str(), &st) == 0;
}

bool is_file_with(std::string_view path, int how) {
    struct stat st;
    return stat_of(path, st) && S_ISREG(st.st_mode) && ::access(to_native(path).c_str(), how) == 0;
}

bool is_directory_with(std::string_view path, int how) {
    struct stat st;
    return stat_of(path, st) && S_ISDIR(st.st_mode) && ::access(to_native(path).c_str(), how) == 0;
}

}  // namespace

bool can_read_file(std::string_view path) {
    return is_file_with(path, R_OK);
}

bool can_change_file(std::string_view path) {
    return is_file_with(path, R_OK | W_OK);
}

bool can_run_file(std::string_view path) {
    return is_file_with(path, X_OK);
}

bool can_read_directory(std::string_view path) {
    return is_directory_with(path, R_OK | X_OK);
}

bool can_write_directory(std::string_view path) {
    // Adding an entry takes search permission as well as write permission on the directory.
    return is_directory_with(path, W_OK | X_OK);
}

std::optional<Ownership> ownership_of(std::string_view path) {
    struct stat st;
    if (!stat_of(path, st) || !S_ISREG(st.st_mode)) return std::nullopt;
    // The mask drops the file type bits: 0100644 becomes 0644.
    return Ownership{unsigned(st.st_uid), unsigned(st.st_gid), unsigned(st.st_mode & 07777)};
}

std::optional<unsigned> directory_owner(std::string_view path) {
    struct stat st;
    if (!stat_of(path, st) || !S_ISDIR(st.st_mode)) return std::nullopt;
    return unsigned(st.st_uid);
}

unsigned current_user() {
    return unsigned(::geteuid());
}

std::string user_name(unsigned uid) {
    const passwd* pw = ::getpwuid(uid_t(uid));
    return pw && pw->pw_name && *pw->pw_name ? std::string(pw->pw_name) : std::to_string(uid);
}

std::optional<unsigned> group_named(const std::string& name) {
    const group* gr = ::getgrnam(name.c_str());
    if (!gr) return std::nullopt;
    return unsigned(gr->gr_gid);
}

std::string resolved_directory(std::string_view path) {
    const std::string native = to_native(path);
    // to_native() gives an empty string for a path that holds a NUL byte.
    if (native.empty()) return "";
    char buf[PATH_MAX];
    if (!::realpath(native.c_str(), buf)) return "";
    struct stat st;
    if (::stat(buf, &st) != 0 || !S_ISDIR(st.st_mode)) return "";
    return buf;
}

bool same_file(std::string_view a, std::string_view b) {
    struct stat sa, sb;
    // Inode numbers are unique only within one file system, so the device must match too.
    return stat_of(a, sa) && stat_of(b, sb) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::vector<std::string> files_in(std::string_view dir) {
    std::vector<std::string> names;
    const std::string native = to_native(dir);
    DIR* d = ::opendir(native.c_str());
    if (!d) return names;
    while (dirent* e = ::readdir(d)) {
        struct stat st;
        // Flag 0 follows links; "." and ".." drop out here as directories.
        if (::fstatat(dirfd(d), e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode))
            names.push_back(e->d_name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

bool drive_mapped(char letter) {
    // drive_dir() also gives "/" for a letter mapped to "/" itself, which therefore counts as not
    // mapped.
    return drive_dir(letter) != "/";
}

bool on_search_path(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos) return false;
    const std::string path = get_env("PATH").value_or("/usr/bin:/bin");
    size_t start = 0;
    // The <= lets a trailing colon yield a last, empty entry: "/bin:" has size 5, and the second
    // pass starts at 5.
    while (start <= path.size()) {
        size_t colon = path.find(':', start);
        if (colon == std::string::npos) colon = path.size();
        std::string dir = path.substr(start, colon - start);
        if (dir.empty()) dir = ".";
        const std::string candidate = dir + "/" + name;
        struct stat st;
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return true;
        start = colon + 1;
    }
    return false;
}

TempDirectory::TempDirectory() {
    std::string base = get_env("TMPDIR").value_or("/tmp");
    if (base.empty()) base = "/tmp";
    std::string templ = base + "/lintelgard-check.XXXXXX";
    // mkdtemp() writes the chosen name over the X's in templ, so path_ is copied afterwards, and
    // only on success.
    if (::mkdtemp(templ.data())) path_ = templ;
}

TempDirectory::~TempDirectory() {
    // to_native() turns an empty path into ".", so without this return the working directory's
    // file names would be unlinked under "/".
    if (path_.empty()) return;
    // Only plain files are ever made inside.
    for (const std::string& name : files_in(path_)) ::unlink((path_ + "/" + name).c_str());
    ::rmdir(path_.c_str());
}

}  // namespace lg::platform
