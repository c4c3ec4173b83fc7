#include "platform/clock.h"

#include <cerrno>
#include <ctime>

#include "platform/breaks.h"
#include "platform/console.h"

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
    bool sleep_ms(int64_t ms) override {
        const uint32_t breaks = break_count();
        timespec deadline;
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += ms / 1000;
        deadline.tv_nsec += (ms % 1000) * 1000000;
        if (deadline.tv_nsec >= 1000000000) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000;
        }
        while (true) {
            if (break_count() != breaks) return true;
            int rc = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
            if (rc == 0) return break_count() != breaks;
            if (rc != EINTR) return false;
        }
    }
};

SystemClock g_system_clock;
Clock* g_clock = &g_system_clock;

}  // namespace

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
