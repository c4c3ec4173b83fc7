#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/paths.h"

namespace lg::platform {
namespace {

// How often a bounded lock wait tries the lock again.
constexpr int64_t kLockPollMs = 25;

// Every TextFile now open, newest first.
TextFile* g_open_files = nullptr;

// The fault plan tests set, and its counts.
FileFaultPlan g_plan;
long g_counted = 0;
long g_faults = 0;

// open(2), unless the plan fails it.
int sys_open(const char* path, int flags, mode_t mode = 0) {
    if (file_fault(file_open, path)) return -1;
    return ::open(path, flags, mode);
}

// write(2), unless the plan fails it.
ssize_t sys_write(int fd, const void* buf, size_t n) {
    if (file_fault(file_write)) return -1;
    return ::write(fd, buf, n);
}

// rename(2), unless the plan fails it.
int sys_rename(const char* from, const char* to) {
    if (file_fault(file_rename, from, to)) return -1;
    return ::rename(from, to);
}

// Creates a new file beside native (in its directory, under a name no other
// process uses) with mode; its descriptor, or -1. tmp receives its path.
int open_beside(const std::string& native, mode_t mode, std::string& tmp) {
    static unsigned serial = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        tmp = native + "." + std::to_string(getpid()) + "." + std::to_string(++serial) + ".tmp";
        const int fd = sys_open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        forget_listings();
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

namespace {

// True when path's last part is one of the plan's names.
bool named_in_plan(std::string_view path) {
    const size_t slash = path.find_last_of("/\\");
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return std::find(g_plan.names.begin(), g_plan.names.end(), name) != g_plan.names.end();
}

}  // namespace

bool file_fault(FileCall call, std::string_view path, std::string_view other) {
    if ((g_plan.calls & call) == 0) return false;
    if (!g_plan.names.empty() && !named_in_plan(path) && !named_in_plan(other)) return false;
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
    if (flags & O_CREAT)
        forget_listings();
    else if (flags & (O_WRONLY | O_RDWR))
        forget_read_step();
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

namespace {

// The status of what path names, taken once: the path's lookup tells it
// when the path was found as written. False when nothing is there.
bool status_of(std::string_view path, struct stat& st) {
    PathState state;
    const std::string native = to_native(path, &st, &state);
    if (state != PathState::unknown) return state == PathState::exists;
    return stat(native.c_str(), &st) == 0;
}

}  // namespace

bool file_exists(std::string_view path) {
    struct stat st;
    return status_of(path, st) && S_ISREG(st.st_mode);
}

bool directory_exists(std::string_view path) {
    struct stat st;
    return status_of(path, st) && S_ISDIR(st.st_mode);
}

int64_t file_size(std::string_view path) {
    struct stat st;
    if (!status_of(path, st) || !S_ISREG(st.st_mode)) return -1;
    return int64_t(st.st_size);
}

bool remove_file(std::string_view path) {
    const bool ok = ::unlink(to_native(path).c_str()) == 0;
    forget_listings();
    return ok;
}

bool rename_file(std::string_view from, std::string_view to) {
    const bool ok = sys_rename(to_native(from).c_str(), to_native(to).c_str()) == 0;
    forget_listings();
    return ok;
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

PlainRead read_plain_file(std::string_view path, std::string& out, size_t max_bytes) {
    out.clear();
    const int fd = sys_open(to_native(path).c_str(),
                            O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return PlainRead::missing;
        return errno == ELOOP || errno == ENXIO ? PlainRead::not_plain : PlainRead::unreadable;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return PlainRead::unreadable;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return PlainRead::not_plain;
    }
    if (uint64_t(st.st_size) > max_bytes) {
        ::close(fd);
        return PlainRead::too_big;
    }
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) out.append(buf, size_t(n));
        if (out.size() > max_bytes) break;
    }
    const int err = errno;
    ::close(fd);
    if (out.size() > max_bytes) return PlainRead::too_big;
    errno = err;
    return n == 0 ? PlainRead::ok : PlainRead::unreadable;
}

bool append_once(std::string_view path, std::string_view data) {
    int fd = sys_open(to_native(path).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    forget_listings();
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

namespace {

// write_file on a native path taken as it is.
bool write_native(const std::string& native, std::string_view data) {
    int fd = sys_open(native.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    forget_listings();
    if (fd < 0) return false;
    return write_and_close(fd, data);
}

}  // namespace

bool write_file(std::string_view path, std::string_view data) {
    return write_native(to_native(path), data);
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

namespace {

LockWaitHooks g_lock_hooks;

// Opens the lock file at native, making it 0600 exactly when it is new; the
// descriptor, or -1 with errno.
int open_lock_file(const std::string& native) {
    if (file_fault(file_open, native)) return -1;  // one open, as the plan counts it
    int fd = -1;
    for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
        fd = ::open(native.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            // The mode given to open is narrowed by the umask only; make it exact.
            fchmod(fd, 0600);
            return fd;
        }
        if (errno != EEXIST) return -1;
        // Another node made it: its mode is the sysop's. Deleted meanwhile,
        // it is made again.
        fd = ::open(native.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0 && errno != ENOENT) return -1;
    }
    return fd;
}

}  // namespace

void set_lock_wait_hooks(const LockWaitHooks& hooks) {
    g_lock_hooks = hooks;
}

void between_lock_tries() {
    if (g_lock_hooks.between_tries) g_lock_hooks.between_tries();
}

FileLock::FileLock(std::string_view path) : wait_ms_(kLockWaitMs) {
    take(path);
    if (!held() && g_lock_hooks.not_taken) g_lock_hooks.not_taken(std::string(path), *this);
}

FileLock::FileLock(std::string_view path, int64_t wait_ms) : wait_ms_(wait_ms) {
    take(path);
}

void FileLock::take(std::string_view path) {
    fd_ = open_lock_file(to_native(path));
    const int err = errno;
    forget_listings();
    if (fd_ < 0) {
        open_errno_ = err;
        return;
    }
    const int64_t deadline = clock().now_ms() + wait_ms_;
    while (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            // A file system without locks: go on without one.
            return;
        }
        if (clock().now_ms() >= deadline) {
            ::close(fd_);
            fd_ = -1;
            timed_out_ = true;
            return;
        }
        // A caller who has gone ends the wait, and the visit, here; the
        // lock file is not left open behind the end.
        try {
            between_lock_tries();
        } catch (...) {
            ::close(fd_);
            fd_ = -1;
            throw;
        }
        clock().sleep_ms(kLockPollMs);
    }
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);
}

namespace {

// Replaces the file at native (a path taken as it is; old and state say
// what is known of it) as replace_file does.
bool replace_native(const std::string& native, std::string_view data, struct stat& old,
                    PathState state) {
    if (state == PathState::unknown && stat(native.c_str(), &old) != 0) state = PathState::missing;
    const bool replacing = state != PathState::missing && S_ISREG(old.st_mode);
    std::string tmp;
    const int fd = open_beside(native, 0666, tmp);
    // In place only where the directory may not be written; on a full or
    // failing disk the old content stays whole.
    if (fd < 0) return (errno == EACCES || errno == EPERM) && write_native(native, data);
    bool ok = !replacing || fchmod(fd, old.st_mode & 07777) == 0;
    ok = write_and_close(fd, data) && ok;
    if (!ok || sys_rename(tmp.c_str(), native.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace

bool replace_file(std::string_view path, std::string_view data) {
    struct stat old;
    PathState state;
    const std::string native = to_native(path, &old, &state);
    return replace_native(native, data, old, state);
}

bool replace_file_named(std::string_view dir, std::string_view name, std::string_view data) {
    std::string native = to_native(dir);
    if (native.back() != '/') native += '/';
    native += name;
    struct stat old;
    return replace_native(native, data, old, PathState::unknown);
}

int close_open_text_files() {
    int closed = 0;
    bool failed = false;
    while (g_open_files) {
        TextFile* f = g_open_files;
        if (f->f_) failed = std::fclose(f->f_) != 0 || failed;
        f->f_ = nullptr;
        f->text_.reset();
        g_open_files = f->next_open_;
        if (g_open_files) g_open_files->prev_open_ = nullptr;
        f->next_open_ = f->prev_open_ = nullptr;
        ++closed;
    }
    return failed ? -1 : closed;
}

namespace {

// A small file's bytes as last read, with what tells whether the file is
// still the same: its identity, size and modification time.
struct KeptText {
    std::string native;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    std::shared_ptr<const std::string> bytes;
};

// Files up to this size are kept once read; screens beyond it are read as
// they are shown.
constexpr off_t kKeptSize = 64 * 1024;
constexpr size_t kKeptFiles = 32;
std::vector<KeptText> g_kept;  // the most recently used last

bool same_file(const KeptText& k, const struct stat& st) {
    return k.dev == st.st_dev && k.ino == st.st_ino && k.size == st.st_size &&
           k.mtime.tv_sec == st.st_mtim.tv_sec && k.mtime.tv_nsec == st.st_mtim.tv_nsec;
}

// The kept bytes of native when st (the file as it is now) still describes
// them; null otherwise.
std::shared_ptr<const std::string> kept_text(const std::string& native, const struct stat& st) {
    for (size_t i = 0; i < g_kept.size(); ++i) {
        if (g_kept[i].native != native) continue;
        if (!same_file(g_kept[i], st)) {
            g_kept.erase(g_kept.begin() + long(i));
            return nullptr;
        }
        std::rotate(g_kept.begin() + long(i), g_kept.begin() + long(i) + 1, g_kept.end());
        return g_kept.back().bytes;
    }
    return nullptr;
}

// Reads the whole of fd (st describes it) and keeps the bytes for native
// when the file cannot change again without its time moving: the file
// system stamps a change with the coarse clock, so a file stamped within
// the clock's present tick may still change unseen and is not kept.
std::shared_ptr<const std::string> read_and_keep(int fd, const std::string& native,
                                                 const struct stat& st) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    auto bytes = std::make_shared<std::string>();
    bytes->resize(size_t(st.st_size) + 1);
    size_t got = 0;
    for (;;) {
        ssize_t n = ::read(fd, bytes->data() + got, bytes->size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return nullptr;
        if (n == 0) break;
        got += size_t(n);
        if (got == bytes->size()) bytes->resize(got * 2);
    }
    bytes->resize(got);
    const bool settled = st.st_mtim.tv_sec < now.tv_sec ||
                         (st.st_mtim.tv_sec == now.tv_sec && st.st_mtim.tv_nsec < now.tv_nsec);
    if (settled && off_t(got) == st.st_size) {
        if (g_kept.size() >= kKeptFiles) g_kept.erase(g_kept.begin());
        g_kept.push_back(KeptText{native, st.st_dev, st.st_ino, st.st_size, st.st_mtim, bytes});
    }
    return bytes;
}

// What the present ReadStep holds: the bytes of each path it opened.
struct StepText {
    std::string path;  // as given to open
    std::shared_ptr<const std::string> bytes;
};
int g_step_depth = 0;
std::vector<StepText> g_step;

std::shared_ptr<const std::string> step_text(std::string_view path) {
    if (g_step_depth == 0) return nullptr;
    for (const auto& t : g_step)
        if (t.path == path) return t.bytes;
    return nullptr;
}

void keep_for_step(std::string_view path, const std::shared_ptr<const std::string>& bytes) {
    if (g_step_depth > 0 && bytes) g_step.push_back(StepText{std::string(path), bytes});
}

}  // namespace

ReadStep::ReadStep() {
    ++g_step_depth;
}

ReadStep::~ReadStep() {
    if (--g_step_depth == 0) g_step.clear();
}

void forget_read_step() {
    g_step.clear();
}

void forget_kept_texts() {
    g_kept.clear();
}

bool TextFile::open(std::string_view path, Keep keep) {
    return open_file(path, keep, false) == Opened::ok;
}

TextFile::Opened TextFile::open_plain(std::string_view path, Keep keep) {
    return open_file(path, keep, true);
}

TextFile::Opened TextFile::open_file(std::string_view path, Keep keep, bool plain_only) {
    close();
    const bool may_keep = keep == Keep::allowed;
    if (may_keep) text_ = step_text(path);
    if (text_) {
        // Opened earlier in this step: as it was then.
        if (file_fault(file_open, path)) {
            text_.reset();
            return Opened::unreadable;
        }
    } else {
        struct stat st;
        PathState state;
        const std::string native = to_native(path, &st, &state);
        if (!plain_only && file_fault(file_open, native)) return Opened::unreadable;
        if (state == PathState::missing) return Opened::missing;
        if (may_keep || plain_only) {
            // One look: is it there, and is an unchanged small file's text
            // kept from what was read before?
            if (state == PathState::unknown && stat(native.c_str(), &st) != 0)
                return Opened::missing;
            if (S_ISDIR(st.st_mode) || (plain_only && !S_ISREG(st.st_mode))) return Opened::missing;
            if (plain_only && file_fault(file_open, native)) return Opened::unreadable;
            if (may_keep && S_ISREG(st.st_mode) && st.st_size <= kKeptSize)
                text_ = kept_text(native, st);
        }
        if (!text_) {
            const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) return Opened::unreadable;
            if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
                ::close(fd);
                return Opened::unreadable;
            }
            if (may_keep && S_ISREG(st.st_mode) && st.st_size <= kKeptSize) {
                text_ = read_and_keep(fd, native, st);
                ::close(fd);
                if (!text_) return Opened::unreadable;
            } else {
                f_ = fdopen(fd, "rb");
                if (!f_) {
                    ::close(fd);
                    return Opened::unreadable;
                }
            }
        }
        keep_for_step(path, text_);
    }
    pos_ = 0;
    eof_ = false;
    next_open_ = g_open_files;
    if (next_open_) next_open_->prev_open_ = this;
    g_open_files = this;
    return Opened::ok;
}

void TextFile::close() {
    if (!is_open()) return;
    if (f_) std::fclose(f_);
    f_ = nullptr;
    text_.reset();
    if (prev_open_)
        prev_open_->next_open_ = next_open_;
    else
        g_open_files = next_open_;
    if (next_open_) next_open_->prev_open_ = prev_open_;
    next_open_ = prev_open_ = nullptr;
}

int TextFile::raw_getc() {
    if (f_) return std::fgetc(f_);
    if (text_ && pos_ < text_->size()) return static_cast<unsigned char>((*text_)[pos_++]);
    return EOF;
}

void TextFile::raw_ungetc(int c) {
    if (f_)
        std::ungetc(c, f_);
    else if (pos_ > 0)
        --pos_;
}

size_t TextFile::raw_read(char* buf, size_t max) {
    if (f_) return std::fread(buf, 1, max, f_);
    if (!text_ || pos_ >= text_->size()) return 0;
    const size_t n = std::min(max, text_->size() - pos_);
    std::memcpy(buf, text_->data() + pos_, n);
    pos_ += n;
    return n;
}

int TextFile::getc() {
    if (!is_open() || eof_) return EOF;
    int c = raw_getc();
    if (c == 26 || c == EOF) {
        eof_ = true;
        return EOF;
    }
    if (c == '\r') {
        int d = raw_getc();
        if (d == '\n') return '\n';
        if (d != EOF) raw_ungetc(d);
    }
    return c;
}

size_t TextFile::read_text(char* buf, size_t max) {
    if (!is_open() || eof_ || max == 0) return 0;
    const size_t n = raw_read(buf, max);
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
        const int d = raw_getc();
        if (d == '\n')
            w[-1] = '\n';
        else if (d != EOF)
            raw_ungetc(d);
    }
    return size_t(w - buf);
}

bool TextFile::gets(std::string& line, size_t size) {
    line.clear();
    if (size < 2) return false;
    // A text in memory: runs without CR, LF or Ctrl-Z are taken whole.
    while (!f_ && text_ && !eof_ && line.size() < size - 1) {
        const char* at = text_->data() + pos_;
        const size_t room = std::min(size - 1 - line.size(), text_->size() - pos_);
        if (room == 0) {
            eof_ = true;
            break;
        }
        size_t run = room;
        for (const char stop : {'\n', '\r', char(26)})
            if (const void* hit = std::memchr(at, stop, run))
                run = size_t(static_cast<const char*>(hit) - at);
        line.append(at, run);
        pos_ += run;
        if (run == room) continue;
        // A stop character: read as getc() reads it.
        const int c = getc();
        if (c == EOF) break;
        line += char(c);
        if (c == '\n') return true;
    }
    while (line.size() < size - 1) {
        int c = getc();
        if (c == EOF) break;
        line += char(c);
        if (c == '\n') break;
    }
    return !line.empty();
}

}  // namespace lg::platform
