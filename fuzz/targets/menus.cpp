// The sysop's menus on hostile files: MAIN.CMD, MAIN.INP or MAIN.XY with its
// MAIN.ASC, and the caller's keys. The loader and the chosen entry run as in
// a visit (up to four menus in a row); the commands an entry names are
// recorded, never run.
#include "menus/menus.h"

#include <fstream>

#include "fuzz_support.h"
#include "host/host_record.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "support/installation.h"
#include "visit/door_state.h"

namespace {

using namespace lg;
namespace fs = std::filesystem;

// Writes a menu file unless its part is empty.
void write_part(const fs::path& p, const std::string& text) {
    if (!text.empty()) std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace

// Input: MAIN.CMD, MAIN.INP, MAIN.XY, MAIN.ASC and the caller's keys, one
// every 700 ms, split by the separator. An empty part is no file. The
// caller hangs up an hour after the last key.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::DoorScratch* s = new fuzz::DoorScratch({"menu"});
    if (size > 64 * 1024) return -1;
    fuzz::Run run(&s->snapshot);
    const auto parts = fuzz::split_parts(data, size, 5);
    const fs::path menu = s->inst.home_dir / "menu";
    write_part(menu / "MAIN.CMD", parts[0]);
    write_part(menu / "MAIN.INP", parts[1]);
    write_part(menu / "MAIN.XY", parts[2]);
    write_part(menu / "MAIN.ASC", parts[3]);

    fuzz::CommandLog commands(false);
    testing::Visit visit(s->inst);
    size_t keys = 0;
    for (; keys < parts[4].size() && keys < 4096; ++keys)
        visit.console.type_at(int64_t(keys + 1) * 700, parts[4].substr(keys, 1));
    // The caller drops the line an hour after the last key: a chat the
    // caller opened (Ctrl-T) has no time-out and waits for the sysop.
    visit.console.hang_up_at(int64_t(keys + 1) * 700 + 3600 * 1000);
    door.home_dir = s->inst.home_dir.string();
    door.node_cfg = "1.CFG";
    door.menu_dir = "menu";
    door.sec_level = 50;
    door.start_time = platform::now_seconds();
    door.time_limit = 3600;
    door.time_limit_loaded = true;
    host::host_record.node_dir = s->inst.node_dir_env();
    host::host_record.out_handle = 1;
    host::host_record.term_flags = 3;
    host::host_record.screen_rows = 24;
    host::host_record.node_number = 1;
    host::host_record.port_number = 1;
    const std::string home = s->inst.home_dir.string();
    visit.run([&] {
        std::string name = "main";
        for (int k = 0; k < 4; ++k) {
            door.menu_command = 0;
            menus::load_menu(name);
            if (platform::current_directory() != home)
                fuzz::finding("a menu entry left the home directory");
            name = door.current_menu;
        }
    });
    return 0;
}
