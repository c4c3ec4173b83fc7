// Waits in whole 55 ms ticks.
#include "host/delay.h"

#include <gtest/gtest.h>

#include "host/drop_file.h"
#include "host/host_record.h"
#include "platform/breaks.h"
#include "support/installation.h"

namespace lg::host {
namespace {

// Elapsed time is counted in whole 55 ms ticks, so 100 ms takes two ticks, 110 ms. Waits of 30000
// ms and more share one ceiling: 546 ticks, or 30030 ms, even for 65535.
TEST(WaitMs, SleepsItsTickBudgetPlusOne) {
    testing::Installation inst;
    testing::Visit visit(inst);
    struct {
        uint16_t ms;
        int64_t ticks;
    } cases[] = {{0, 1},     {10, 1},      {25, 1},      {100, 2},    {500, 9},
                 {2000, 37}, {30000, 546}, {30001, 546}, {65535, 546}};
    for (const auto& c : cases) {
        int64_t before = visit.clock.elapsed();
        EXPECT_EQ(wait_ms(c.ms), 386);
        EXPECT_EQ(visit.clock.elapsed() - before, c.ticks * 55) << c.ms << " ms";
    }
}

// Left alone, this wait would last 37 ticks, 2035 ms. The break at 200 falls between the third and
// fourth tick and ends it there.
TEST(WaitMs, LocalBreakEndsTheWaitAndStopsOutput) {
    testing::Installation inst;
    testing::Visit visit(inst);
    platform::install_break_handler(on_ctrl_break);
    visit.clock.break_at(200);
    wait_ms(2000);
    EXPECT_EQ(visit.clock.elapsed(), 200);
    EXPECT_TRUE(host_record.aborted);
}

}  // namespace
}  // namespace lg::host
