// wait_ms on the real clock: the time it sleeps, in ms and in 55 ms ticks,
// and the CPU time a wait uses (an idle node should use none to speak of).
#include <benchmark/benchmark.h>

#include <ctime>

#include "host/delay.h"

namespace {

double ms_on(clockid_t id) {
    timespec ts;
    clock_gettime(id, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

void BM_WaitMs500(benchmark::State& state) {
    double real_ms = 0, cpu_ms = 0;
    for (auto _ : state) {
        const double real0 = ms_on(CLOCK_MONOTONIC);
        const double cpu0 = ms_on(CLOCK_PROCESS_CPUTIME_ID);
        benchmark::DoNotOptimize(lg::host::wait_ms(500));
        cpu_ms += ms_on(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
        real_ms += ms_on(CLOCK_MONOTONIC) - real0;
    }
    using benchmark::Counter;
    state.counters["real_ms"] = Counter(real_ms, Counter::kAvgIterations);
    state.counters["ticks"] = Counter(real_ms / 55.0, Counter::kAvgIterations);
    state.counters["cpu_ms"] = Counter(cpu_ms, Counter::kAvgIterations);
    state.counters["expected_ticks"] = lg::host::wait_ticks(500);
}
BENCHMARK(BM_WaitMs500)->UseRealTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
