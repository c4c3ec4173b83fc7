#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/paths.h"

namespace lg::platform {
namespace {

// Every TextFile now open, newest first.
TextFile* g_open_files = nullptr;

// The fault plan tests set, and its counts.
FileFaultPlan g_plan;
long g_counted = 0;
long g_faults = 0;

// open(2), unless the plan fails it.
int sys_open(const char* path, int flags, mode_t mode = 0) {
    if (file_fault(file_open)) return -1;
    return ::open(path, flags, mode);
}

// write(2), unless the plan fails it.
ssize_t sys_write(int fd, const void* buf, size_t n) {
    if (file_fault(file_write)) return -1;
    return ::write(fd, buf, n);
}

// rename(2), unless the plan fails it.
int sys_rename(const char* from, const char* to) {
    if (file_fault(file_rename)) return -1;
    return ::rename(from, to);
}

// Creates a new file beside native (in its directory, under a name no other
// process uses) with mode; its descriptor, or -1. tmp receives its path.
int open_beside(const std::string& native, mode_t mode, std::string& tmp) {
    static unsigned serial = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        tmp = native + "." + std::to_string(getpid()) + "." + std::to_string(++serial) + ".tmp";
        const int fd = sys_open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

}  // namespace

void set_file_fault_plan(const FileFaultPlan& plan) {
    g_plan = plan;
    g_counted = 0;
    g_faults = 0;
}

long file_calls_counted() {
    return g_counted;
}

long file_faults_given() {
    return g_faults;
}

bool file_fault(FileCall call) {
    if ((g_plan.calls & call) == 0) return false;
    ++g_counted;
    if (g_counted == g_plan.nth || (g_plan.lasting && g_counted > g_plan.nth && g_plan.nth > 0)) {
        ++g_faults;
        errno = g_plan.error;
        return true;
    }
    return false;
}

SharedOpen open_shared(std::string_view path, int flags, Share share) {
    SharedOpen r;
    std::string native = to_native(path);
    int fd = sys_open(native.c_str(), flags | O_CLOEXEC, 0666);
    if (fd < 0) {
        r.access_denied = (errno == EACCES);
        return r;
    }
    if (share != Share::deny_none) {
        int op = (share == Share::deny_write ? LOCK_SH : LOCK_EX) | LOCK_NB;
        if (flock(fd, op) != 0) {
            bool denied = (errno == EWOULDBLOCK);
            ::close(fd);
            r.access_denied = denied;
            return r;
        }
    }
    r.fd = fd;
    return r;
}

void close_file(int fd) {
    if (fd >= 0) ::close(fd);
}

bool file_exists(std::string_view path) {
    struct stat st;
    std::string native = to_native(path);
    return stat(native.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool directory_exists(std::string_view path) {
    struct stat st;
    std::string native = to_native(path);
    return stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int64_t file_size(std::string_view path) {
    struct stat st;
    std::string native = to_native(path);
    if (stat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return int64_t(st.st_size);
}

bool remove_file(std::string_view path) {
    return ::unlink(to_native(path).c_str()) == 0;
}

bool rename_file(std::string_view from, std::string_view to) {
    return sys_rename(to_native(from).c_str(), to_native(to).c_str()) == 0;
}

bool copy_permissions(std::string_view from, std::string_view to) {
    struct stat st;
    if (stat(to_native(from).c_str(), &st) != 0) return false;
    return ::chmod(to_native(to).c_str(), st.st_mode & 07777) == 0;
}

bool read_file(std::string_view path, std::string& out) {
    out.clear();
    int fd = sys_open(to_native(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    ::close(fd);
    return n == 0;
}

bool append_once(std::string_view path, std::string_view data) {
    int fd = sys_open(to_native(path).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    ssize_t w;
    do w = sys_write(fd, data.data(), data.size());
    while (w < 0 && errno == EINTR);
    ::close(fd);
    return w == ssize_t(data.size());
}

bool write_and_close(int fd, std::string_view data) {
    const char* p = data.data();
    size_t left = data.size();
    bool ok = true;
    while (left > 0) {
        ssize_t w = sys_write(fd, p, left);
        if (w < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        p += w;
        left -= size_t(w);
    }
    return ::close(fd) == 0 && ok;
}

bool write_file(std::string_view path, std::string_view data) {
    int fd = sys_open(to_native(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    return write_and_close(fd, data);
}

int64_t count_files(std::string_view dir) {
    const std::string native = to_native(dir);
    DIR* d = opendir(native.c_str());
    if (!d) return -1;
    int64_t n = 0;
    while (dirent* e = readdir(d)) {
        struct stat st;
        if (fstatat(dirfd(d), e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode)) ++n;
    }
    closedir(d);
    return n;
}

bool copy_file(std::string_view from, std::string_view to) {
    std::string data;
    if (!read_file(from, data)) return false;
    return replace_file(to, data);
}

bool copy_file_private(std::string_view from, std::string_view to) {
    std::string data;
    if (!read_file(from, data)) return false;
    const std::string native = to_native(to);
    std::string tmp;
    const int fd = open_beside(native, 0600, tmp);
    if (fd < 0) return false;
    // The mode given to open is narrowed by the umask only; make it exact.
    const bool ok = fchmod(fd, 0600) == 0 && write_and_close(fd, data);
    if (!ok || sys_rename(tmp.c_str(), native.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

FileLock::FileLock(std::string_view path) {
    fd_ = sys_open(to_native(path).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ >= 0)
        while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);
}

bool replace_file(std::string_view path, std::string_view data) {
    const std::string native = to_native(path);
    struct stat old;
    const bool replacing = stat(native.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    std::string tmp;
    const int fd = open_beside(native, 0666, tmp);
    // In place only where the directory may not be written; on a full or
    // failing disk the old content stays whole.
    if (fd < 0) return (errno == EACCES || errno == EPERM) && write_file(native, data);
    bool ok = !replacing || fchmod(fd, old.st_mode & 07777) == 0;
    ok = write_and_close(fd, data) && ok;
    if (!ok || sys_rename(tmp.c_str(), native.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

int close_open_text_files() {
    int closed = 0;
    bool failed = false;
    while (g_open_files) {
        TextFile* f = g_open_files;
        failed = std::fclose(f->f_) != 0 || failed;
        f->f_ = nullptr;
        g_open_files = f->next_open_;
        if (g_open_files) g_open_files->prev_open_ = nullptr;
        f->next_open_ = f->prev_open_ = nullptr;
        ++closed;
    }
    return failed ? -1 : closed;
}

bool TextFile::open(std::string_view path) {
    close();
    std::string native = to_native(path);
    struct stat st;
    if (stat(native.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    f_ = file_fault(file_open) ? nullptr : std::fopen(native.c_str(), "rbe");
    eof_ = false;
    if (!f_) return false;
    next_open_ = g_open_files;
    if (next_open_) next_open_->prev_open_ = this;
    g_open_files = this;
    return true;
}

void TextFile::close() {
    if (!f_) return;
    std::fclose(f_);
    f_ = nullptr;
    if (prev_open_)
        prev_open_->next_open_ = next_open_;
    else
        g_open_files = next_open_;
    if (next_open_) next_open_->prev_open_ = prev_open_;
    next_open_ = prev_open_ = nullptr;
}

int TextFile::getc() {
    if (!f_ || eof_) return EOF;
    int c = std::fgetc(f_);
    if (c == 26 || c == EOF) {
        eof_ = true;
        return EOF;
    }
    if (c == '\r') {
        int d = std::fgetc(f_);
        if (d == '\n') return '\n';
        if (d != EOF) std::ungetc(d, f_);
    }
    return c;
}

size_t TextFile::read_text(char* buf, size_t max) {
    if (!f_ || eof_ || max == 0) return 0;
    const size_t n = std::fread(buf, 1, max, f_);
    if (n == 0) {
        eof_ = true;
        return 0;
    }
    char* end = buf + n;
    if (char* z = static_cast<char*>(std::memchr(buf, 26, n))) {
        end = z;
        eof_ = true;
    }
    // Folds each CR LF pair to LF in place, moving whole runs.
    const bool cr_last = end > buf && end[-1] == '\r';
    char* w = buf;
    for (char* r = buf; r < end;) {
        char* cr = static_cast<char*>(std::memchr(r, '\r', size_t(end - r)));
        char* run_end = cr ? cr + 1 : end;
        char* next = run_end;
        if (cr && cr + 1 < end && cr[1] == '\n') run_end = cr;  // the CR of a pair is dropped
        const size_t len = size_t(run_end - r);
        if (w != r) std::memmove(w, r, len);
        w += len;
        r = next;
    }
    // A CR at the end of the block pairs with an LF at the start of the next.
    if (cr_last && !eof_) {
        const int d = std::fgetc(f_);
        if (d == '\n')
            w[-1] = '\n';
        else if (d != EOF)
            std::ungetc(d, f_);
    }
    return size_t(w - buf);
}

bool TextFile::gets(std::string& line, size_t size) {
    line.clear();
    if (size < 2) return false;
    while (line.size() < size - 1) {
        int c = getc();
        if (c == EOF) break;
        line += char(c);
        if (c == '\n') break;
    }
    return !line.empty();
}

}  // namespace lg::platform
