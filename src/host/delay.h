// The program's only way of waiting.
#pragma once

#include <cstdint>

namespace lg::host {

// Milliseconds (at most 30000 count) in whole 55 ms timer ticks: a budget of
// (ms - 10) / 55 ticks and one more. Yields the processor while it sleeps
// and ends early on the local break, or when the caller has hung up.
// Returns 386, the polling form.
int wait_ms(uint16_t ms);

// The number of 55 ms ticks wait_ms sleeps for ms.
int wait_ticks(uint16_t ms);

}  // namespace lg::host
