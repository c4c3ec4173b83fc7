#include "platform/clock.h"

#include <ctime>

#include "platform/breaks.h"
#include "platform/console.h"
#include "platform/sysop_link.h"

namespace lg::platform {
namespace {

// The real clock: CLOCK_MONOTONIC for timeouts, localtime for logs.
class SystemClock final : public Clock {
  public:
    int64_t now_ms() override {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    }
    LocalTime local_now() override {
        timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        LocalTime lt{};
        time_t t = ts.tv_sec;
        localtime_r(&t, &lt.tm);
        lt.hundredths = int(ts.tv_nsec / 10000000);
        return lt;
    }
    // Sleeps in poll() on the sysop console's sockets, so that the console
    // is served (attached, its keys taken) while the door sleeps and its
    // break ends the sleep at once, and on the caller's connection, so that
    // a caller who hung up ends it too: the door then goes on at once to its
    // next carrier check, rather than keep the node for a caller gone.
    bool sleep_ms(int64_t ms) override {
        const uint32_t breaks = break_count();
        const int64_t deadline = now_ns() + ms * 1000000;
        while (true) {
            if (break_count() != breaks) return true;
            const int64_t left = deadline - now_ns();
            if (left <= 0) return false;
            const int64_t left_ms = (left + 999999) / 1000000;
            if (console().wait_hang_up(-1, int(left_ms > 60000 ? 60000 : left_ms))) return false;
        }
    }

  private:
    static int64_t now_ns() {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    }
};

SystemClock g_system_clock;
Clock* g_clock = &g_system_clock;

}  // namespace

int64_t wall_seconds() {
    LocalTime now = clock().local_now();
    return int64_t(mktime(&now.tm));
}

Clock& clock() {
    return *g_clock;
}

void set_clock(Clock* c) {
    g_clock = c ? c : &g_system_clock;
}

bool pause_ms(int64_t ms) {
    console().flush();
    return clock().sleep_ms(ms);
}

}  // namespace lg::platform
