/*
 * Ties a door's verdict to one visit through a random token. The functions share no state: the
 * caller carries the token from new_token to keeps, and runs clear_old in between, before the door
 * starts. Failures come back as an empty token, false or a Clear value.
 */
#include "verdict/verdict.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

namespace lg::verdict {

std::string new_token() {
    unsigned char bytes[16];
    size_t got = 0;
    // getrandom may deliver fewer bytes than asked, so the loop continues at got; an error drops
    // the partial token.
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return "";
        got += size_t(n);
    }
    static const char kHex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        // High half first: byte 0xa7 becomes "a7".
        token += kHex[b >> 4];
        token += kHex[b & 15];
    }
    return token;
}

bool keeps(const std::filesystem::path& file, const std::string& token) {
    if (token.empty()) return false;
    // Not blocking: a FIFO put in the file's place answers as no verdict.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    char buf[256];
    ssize_t n;
    do n = ::read(fd, buf, sizeof buf);
    while (n < 0 && errno == EINTR);
    ::close(fd);
    // A full buffer may hide more text, so 255 bytes is the longest file accepted.
    if (n <= 0 || size_t(n) == sizeof buf) return false;
    std::string text(buf, size_t(n));
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    return text == "KEEP " + token;
}

Clear clear_old(const std::filesystem::path& node_dir, std::filesystem::path* failed_file) {
    const std::filesystem::path lock = node_dir / kNodeLockFile, old = node_dir / kVerdictFile;
    if (failed_file) *failed_file = lock;
    int fd;
    // O_CREAT lets a node without a lock file be tested; O_NOFOLLOW refuses a symbolic link there.
    do fd = ::open(lock.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return Clear::failed;
    int rc;
    do rc = ::flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int e = errno;
        ::close(fd);
        // close may change errno, which the caller reads.
        errno = e;
        return e == EWOULDBLOCK ? Clear::busy : Clear::failed;
    }
    if (failed_file) *failed_file = old;
    // Deleted while the lock is still held, so no door can take it in between; closing fd releases
    // it.
    const bool gone = ::unlink(old.c_str()) == 0 || errno == ENOENT;
    const int e = errno;
    ::close(fd);
    errno = e;
    return gone ? Clear::cleared : Clear::failed;
}

}  // namespace lg::verdict
