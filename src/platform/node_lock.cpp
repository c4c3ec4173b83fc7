#include "platform/node_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/paths.h"

namespace lg::platform {
namespace {

// The descriptor that holds the node, or -1.
int g_lock_fd = -1;

}  // namespace

NodeLock hold_node_lock(std::string_view dir, std::string_view name) {
    release_node_lock();
    std::string path = to_native(dir);
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
    // Read access is enough for flock, so a lock file the sysop made in a
    // node directory the door may not write still serves.
    int fd;
    do fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    while (fd < 0 && errno == EINTR);
    forget_listings();
    if (fd < 0) return NodeLock::failed;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        const int e = errno;
        ::close(fd);
        errno = e;
        return e == EWOULDBLOCK ? NodeLock::busy : NodeLock::failed;
    }
    g_lock_fd = fd;
    return NodeLock::held;
}

bool node_lock_held() {
    return g_lock_fd >= 0;
}

void release_node_lock() {
    if (g_lock_fd >= 0) ::close(g_lock_fd);
    g_lock_fd = -1;
}

}  // namespace lg::platform
