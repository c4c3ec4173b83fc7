// Screen files with Ctrl-A codes, shown to the caller: any bytes, any
// terminal the drop file may describe, screen logging on or off, and the
// caller's keys for the pauses a screen asks for.
#include "terminal/screens.h"

#include <fstream>

#include "fuzz_support.h"
#include "host/host_record.h"
#include "platform/clock.h"
#include "support/installation.h"
#include "visit/door_state.h"

namespace {

using namespace lg;
namespace fs = std::filesystem;

}  // namespace

// Input: two bytes (terminal flags and screen rows; bit 2 of the first logs
// the screen), the screen's text, the separator and the caller's keys (one
// every 500 ms).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::DoorScratch* s = new fuzz::DoorScratch();
    if (size < 2 || size > 64 * 1024) return -1;
    fuzz::Run run(&s->snapshot);
    const auto parts = fuzz::split_parts(data + 2, size - 2, 2);
    std::ofstream(s->inst.home_dir / "FUZZ.ASC", std::ios::binary | std::ios::trunc) << parts[0];

    fuzz::CommandLog commands(false);
    testing::Visit visit(s->inst);
    for (size_t i = 0; i < parts[1].size() && i < 4096; ++i)
        visit.console.type_at(int64_t(i + 1) * 500, parts[1].substr(i, 1));
    door.home_dir = s->inst.home_dir.string();
    door.node_cfg = "1.CFG";
    door.log_screens = (data[0] & 4) ? 1 : 0;
    door.start_time = platform::now_seconds();
    door.time_limit = 3600;
    door.time_limit_loaded = true;
    host::host_record.node_dir = s->inst.node_dir_env();
    host::host_record.out_handle = 1;
    host::host_record.term_flags = data[0] & 3;
    host::host_record.screen_rows = int8_t(data[1]);
    host::host_record.node_number = 1;
    host::host_record.port_number = 1;
    const testing::VisitEnd end =
        visit.run([&] { terminal::show_screen(door.home_dir, "FUZZ.ASC"); });
    // Every code expands to a bounded number of bytes.
    if (end.output.size() > 64 * parts[0].size() + 4096)
        fuzz::finding("a screen's output grew without bound");
    if (!commands.programs.empty()) fuzz::finding("a screen started a program");
    return 0;
}
