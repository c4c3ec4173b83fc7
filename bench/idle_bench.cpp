// A node left idle in a real key wait: the door's console on a socket pair
// with no input, the real monotonic clock, the carrier watched and the time
// limit loaded, for 60 seconds of real time (LG_IDLE_SECONDS to change it).
// The wait must sleep between its passes: cpu_s should stay well under 0.1.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "host/host_record.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "terminal/keys.h"
#include "visit/door_state.h"

namespace {

double seconds_on(clockid_t id) {
    timespec ts;
    clock_gettime(id, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

int idle_seconds() {
    const char* s = std::getenv("LG_IDLE_SECONDS");
    const int n = s ? std::atoi(s) : 0;
    return n > 0 ? n : 60;
}

void BM_IdleKeyWait(benchmark::State& state) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
        state.SkipWithError("socketpair failed");
        return;
    }
    const int idle = idle_seconds();
    double cpu_s = 0, real_s = 0;
    bool key_came = true;
    {
        lg::platform::FdConsole con(sv[0], sv[0]);
        lg::platform::set_console(&con);
        lg::reset_door_state();
        lg::host::reset_host_record();
        lg::door.carrier_watch = 1;
        lg::door.start_time = lg::platform::now_seconds();
        lg::door.time_limit = 20000;
        lg::door.time_limit_loaded = true;
        lg::host::host_record.port_number = 1;
        lg::host::host_record.out_handle = 1;

        for (auto _ : state) {
            // The host side types one key when the idle time is over.
            std::thread host([&] {
                std::this_thread::sleep_for(std::chrono::seconds(idle));
                benchmark::DoNotOptimize(::write(sv[1], "x", 1));
            });
            const double real0 = seconds_on(CLOCK_MONOTONIC);
            const double cpu0 = seconds_on(CLOCK_PROCESS_CPUTIME_ID);
            const auto got = lg::terminal::await_key(10000);
            cpu_s += seconds_on(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
            real_s += seconds_on(CLOCK_MONOTONIC) - real0;
            host.join();
            key_came = key_came && got == lg::terminal::Awaited::key;
            con.read_key();
        }
        lg::platform::set_console(nullptr);
    }
    close(sv[0]);
    close(sv[1]);
    if (!key_came) state.SkipWithError("the wait ended without the key");
    using benchmark::Counter;
    state.counters["cpu_s"] = Counter(cpu_s, Counter::kAvgIterations);
    state.counters["real_s"] = Counter(real_s, Counter::kAvgIterations);
}
BENCHMARK(BM_IdleKeyWait)->UseRealTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
