/*
 * Keeps the visit's time as a number that sleeps and waits push forward, and derives the wall
 * clock from it. Sleeps, output and keys share one event log stamped with elapsed time. Breaks are
 * delivered from sleep_ms alone, so one passed over by advance_to stays pending until the next
 * sleep.
 */
#include "support/virtual_clock.h"

#include <algorithm>
#include <stdexcept>

#include "platform/breaks.h"

namespace lg::testing {

VirtualClock::VirtualClock() : start_(1'000'000'000), now_(start_) {
    set_local_time(1996, 7, 4);
}

platform::LocalTime VirtualClock::local_now() {
    time_t t = local_start_ + time_t(elapsed() / 1000);
    platform::LocalTime lt{};
    localtime_r(&t, &lt.tm);
    lt.hundredths = int(elapsed() % 1000 / 10);
    return lt;
}

void VirtualClock::set_local_time(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    // Taking off the elapsed seconds makes the given time hold now: set 5000 ms in, the start lies
    // 5 seconds earlier.
    local_start_ = mktime(&tm) - time_t(elapsed() / 1000);
}

void VirtualClock::advance_to(int64_t elapsed_ms) {
    if (elapsed_ms > 2 * 24 * 3600 * 1000LL)
        throw std::runtime_error("virtual visit ran past two days: the door never ends");
    if (start_ + elapsed_ms > now_) now_ = start_ + elapsed_ms;
}

bool VirtualClock::sleep_ms(int64_t ms) {
    if (on_sleep) on_sleep(ms);
    events.push_back({Event::sleep, elapsed(), {}, ms});
    const int64_t end = elapsed() + ms;
    // Sorted so the earliest break fires first, one per sleep. At 1000, a sleep of 500 with a
    // break at 1200 ends at 1200, though its event still says 500.
    std::sort(breaks_.begin(), breaks_.end());
    for (auto it = breaks_.begin(); it != breaks_.end(); ++it) {
        if (*it <= end) {
            int64_t when = *it;
            breaks_.erase(it);
            advance_to(when);
            platform::raise_local_break();
            return true;
        }
    }
    advance_to(end);
    return false;
}

std::vector<int64_t> VirtualClock::sleeps() const {
    std::vector<int64_t> out;
    for (const auto& e : events)
        if (e.kind == Event::sleep) out.push_back(e.value);
    return out;
}

void VirtualClock::note_output(const char* data, size_t n) {
    if (!events.empty() && events.back().kind == Event::output && events.back().at == elapsed()) {
        events.back().data.append(data, n);
        return;
    }
    events.push_back({Event::output, elapsed(), std::string(data, n)});
}

}  // namespace lg::testing
