// The line-addressed setting readers and the STRINGS.DAT prompts on a
// hostile file: any line number, bound and width, plain or concealed, the
// configuration-error report included. A concealed read never shows the
// file's text: the seeds plant "SECRET" in it, and it must not reach the
// caller.
#include <fstream>

#include "fuzz_support.h"
#include "host/host_record.h"
#include "settings/prompts.h"
#include "settings/readers.h"
#include "support/installation.h"
#include "visit/door_state.h"

namespace {

using namespace lg;
namespace fs = std::filesystem;

}  // namespace

// Input: four bytes (reader, line number, bound or width, flags), then the
// file's text. Flags: bit 0 concealed, bit 1 settings copy encrypted, bit 2
// an ANSI caller.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::DoorScratch* s = new fuzz::DoorScratch();
    if (size < 4 || size > 64 * 1024) return -1;
    fuzz::Run run(&s->snapshot);
    const int kind = data[0] % 7;
    const int n = data[1] % 72;
    const int bound = int(data[2]) * 8 - 64;
    const int max = data[2] % 260;
    const bool concealed = data[3] & 1;
    const std::string text(reinterpret_cast<const char*>(data) + 4, size - 4);

    // Where each reader takes its file from. The settings readers read a
    // file of their own, never this node's settings copy: the door writes
    // its verdict and log where the copy says, and a fuzzed copy would send
    // those writes anywhere on the machine.
    const char* file = kind <= 1 ? "FUZZ.CFG" : kind == 6 ? "STRINGS.DAT" : "FUZZ.DAT";
    const fs::path dir = kind == 4 || kind == 5 ? s->inst.node_dir : s->inst.home_dir;
    std::ofstream(dir / file, std::ios::binary | std::ios::trunc) << text;

    fuzz::CommandLog commands(false);
    testing::Visit visit(s->inst);
    door.home_dir = s->inst.home_dir.string();
    door.node_cfg = "1.CFG";
    door.use_crypt = (data[3] & 2) ? 1 : 0;
    host::host_record.node_dir = s->inst.node_dir_env();
    host::host_record.node_number = 1;
    if (data[3] & 4) {
        host::host_record.out_handle = 1;
        host::host_record.term_flags = 3;
        host::host_record.screen_rows = 24;
    }
    std::string value;
    const testing::VisitEnd end = visit.run([&] {
        switch (kind) {
            case 0:
                settings::cfg_int(file, n, bound, concealed);
                break;
            case 1:
                settings::cfg_str(file, value, n, max, concealed);
                break;
            case 2:
                settings::home_int(file, n, bound, concealed);
                break;
            case 3:
                settings::home_str(file, value, n, max, concealed);
                break;
            case 4:
                settings::node_int(file, n, bound, concealed);
                break;
            case 5:
                settings::node_str(file, value, n, max, concealed);
                break;
            default:
                settings::show_prompt(file, n);
                break;
        }
    });
    if (kind != 6 && concealed && end.output.find("SECRET") != std::string::npos)
        fuzz::finding("a concealed setting's text reached the caller");
    if (int(value.size()) > std::max(max, 0)) fuzz::finding("string setting longer than its width");
    // Only the encryption tool may run, and only for an encrypted copy.
    for (const auto& program : commands.programs)
        if (!door.use_crypt || program != "./rlock.exe")
            fuzz::finding("a setting read started " + program);
    return 0;
}
