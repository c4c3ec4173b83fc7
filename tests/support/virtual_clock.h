// A clock for tests: time moves only when the door sleeps or waits, and at
// once, so a visit of minutes runs in microseconds.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace lg::testing {

// One thing that happened during a visit, in order.
struct Event {
    enum Kind { output, sleep, key, tone } kind;
    int64_t at;         // ms from the start of the visit
    std::string data;   // the bytes written, or the key read
    int64_t value = 0;  // the length of a sleep, or a tone's frequency
};

class VirtualClock final : public platform::Clock {
  public:
    VirtualClock();

    int64_t now_ms() override { return now_; }
    platform::LocalTime local_now() override;
    bool sleep_ms(int64_t ms) override;

    // Milliseconds since the start of the visit.
    int64_t elapsed() const { return now_ - start_; }
    // The monotonic reading at elapsed ms into the visit.
    int64_t at(int64_t elapsed_ms) const { return start_ + elapsed_ms; }
    // Moves time forward (never back) to elapsed ms into the visit.
    void advance_to(int64_t elapsed_ms);
    void advance(int64_t ms) { advance_to(elapsed() + ms); }
    // The local wall-clock time at the start of the visit.
    void set_local_time(int year, int month, int day, int hour = 12, int minute = 0,
                        int second = 0);
    // A local break (Ctrl-C at the node) at elapsed ms into the visit.
    void break_at(int64_t elapsed_ms) { breaks_.push_back(elapsed_ms); }
    // Called before every sleep with its length.
    std::function<void(int64_t)> on_sleep;

    // Everything that happened, in order.
    std::vector<Event> events;
    // The lengths of the sleeps, in order.
    std::vector<int64_t> sleeps() const;
    void note_output(const char* data, size_t n);

  private:
    int64_t start_;
    int64_t now_;
    time_t local_start_;
    std::vector<int64_t> breaks_;
};

}  // namespace lg::testing
