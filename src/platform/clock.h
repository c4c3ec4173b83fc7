// Time for the door: a monotonic clock for timeouts, local wall-clock time for
// logs, and the sleep behind every pause.
#pragma once

#include <cstdint>
#include <ctime>

namespace lg::platform {

// Local wall-clock time with hundredths of a second.
struct LocalTime {
    std::tm tm;
    int hundredths;
};

class Clock {
  public:
    virtual ~Clock() = default;
    // Milliseconds on a monotonic clock; never jumps with the system date.
    virtual int64_t now_ms() = 0;
    // Local wall-clock time for dates and times in log files.
    virtual LocalTime local_now() = 0;
    // Sleeps ms milliseconds, yielding the processor; ends early on the local
    // break (and the system clock's also when the caller's carrier goes).
    // Returns true when the local break ended it.
    virtual bool sleep_ms(int64_t ms) = 0;
};

// The clock the door uses; the system clock unless a test installed another.
Clock& clock();
// Installs c as the door's clock (nullptr restores the system clock).
void set_clock(Clock* c);

// Whole seconds on the monotonic clock, for timeouts and the time limit.
inline int64_t now_seconds() {
    return clock().now_ms() / 1000;
}

// Seconds since the epoch on the door's wall clock (the local time
// local_now() gives), for windows that span visits.
int64_t wall_seconds();

// Hands pending output to the caller, then sleeps; true when the local break
// ended the sleep early.
bool pause_ms(int64_t ms);

}  // namespace lg::platform
