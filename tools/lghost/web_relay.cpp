#include <unistd.h>

#include "lghost/host.h"
#include "lghost/relay.h"

namespace lg::lghost {

// Not built yet: a web connection is closed at once.
int open_web_relay(int fd, const Options&, Caller&) {
    ::close(fd);
    return -1;
}

}  // namespace lg::lghost
