#include "platform/regions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"

namespace lg::platform {
namespace {

// An open-file-description lock request on a byte range.
int region_lock(int fd, short type, int64_t start, int64_t len, int cmd) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = off_t(start);
    // A length of 0 reaches to the end of the file, however far it grows.
    fl.l_len = off_t(len);
    fl.l_pid = 0;  // required for open-file-description locks
    return ::fcntl(fd, cmd, &fl);
}

}  // namespace

RegionLock try_lock_region(int fd, int64_t start, int64_t len) {
    if (fd < 0 || start < 0) return RegionLock::failed;
    while (region_lock(fd, F_WRLCK, start, len, F_OFD_SETLK) != 0) {
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EACCES ? RegionLock::busy : RegionLock::failed;
    }
    return RegionLock::taken;
}

void unlock_region(int fd, int64_t start, int64_t len) {
    if (fd < 0 || start < 0) return;
    region_lock(fd, F_UNLCK, start, len, F_OFD_SETLK);
}

int64_t read_at(int fd, int64_t offset, void* buf, size_t n) {
    if (fd < 0 || offset < 0) return -1;
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::pread(fd, static_cast<char*>(buf) + got, n - got, off_t(offset) + off_t(got));
        if (r < 0 && errno == EINTR) continue;
        // An error discards the count even if earlier passes filled part of buf.
        if (r < 0) return -1;
        if (r == 0) break;
        got += size_t(r);
    }
    return int64_t(got);
}

int64_t write_at(int fd, int64_t offset, const void* buf, size_t n) {
    if (fd < 0 || offset < 0) return -1;
    size_t put = 0;
    while (put < n) {
        ssize_t w = file_fault(file_write) ? -1
                                           : ::pwrite(fd, static_cast<const char*>(buf) + put,
                                                      n - put, off_t(offset) + off_t(put));
        if (w < 0 && errno == EINTR) continue;
        // Unlike read_at, keeps partial progress: 60 of 100 bytes written before an error returns
        // 60, so callers must compare the result with n.
        if (w <= 0) return put ? int64_t(put) : -1;
        put += size_t(w);
    }
    return int64_t(put);
}

int64_t open_file_size(int fd) {
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) return -1;
    return int64_t(st.st_size);
}

bool truncate_open_file(int fd) {
    return fd >= 0 && ::ftruncate(fd, 0) == 0;
}

}  // namespace lg::platform
