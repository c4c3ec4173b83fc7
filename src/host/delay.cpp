/*
 * Turns milliseconds into whole 55 ms ticks before sleeping: 65 gives 2, 30000 gives 546.
 */
#include "host/delay.h"

#include "platform/clock.h"

namespace lg::host {

int wait_ticks(uint16_t ms) {
    int m = ms < 30000 ? ms : 30000;
    int budget = m > 10 ? (m - 10) / 55 : 0;
    return budget + 1;
}

int wait_ms(uint16_t ms) {
    platform::pause_ms(int64_t(wait_ticks(ms)) * 55);
    return 386;
}

}  // namespace lg::host
