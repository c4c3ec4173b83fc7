// A whole visit to the sample installation on the scripted console, driven
// by a fuzzed stream of keys from the caller and the sysop, with pauses and
// a hang-up wherever the stream puts them. Programs the menus start are
// recorded, never run. Every visit ends through the program's exit with
// status 0 and leaves one of the two verdicts in hangup.bin.
#include <fstream>

#include "control/door_main.h"
#include "fuzz_support.h"
#include "platform/paths.h"
#include "support/installation.h"

namespace {

using namespace lg;
namespace fs = std::filesystem;

struct Scratch {
    testing::Installation inst;
    fuzz::Snapshot snapshot;
    std::string blank, tnt;
    Scratch() {
        inst.drop.security_level = "20";
        // The drop file holds the data directory in 40 characters and the
        // control directory in 50: taken from the node directory, they fit
        // however long the scratch directory's path is (under /dev/shm it
        // cut the data directory short, and every visit ended at start-up).
        inst.drop.ctrl_dir = "../ctrl/";
        inst.drop.data_dir = "../data/";
        fuzz::confine_drives(inst.root);
        inst.write_node();
        const fs::path sample = fs::path(fuzz::source_dir()) / "sample";
        fs::copy(sample, inst.home_dir, fs::copy_options::recursive);
        fs::remove(inst.home_dir / "README.md");
        for (const auto& d : {inst.signal_dir, inst.log_dir, inst.msg_dir})
            fs::create_directories(d);
        inst.write_home("HOMEDIR.DAT", inst.home_dir.string() + "\r\n");
        blank = *testing::Installation::read(inst.home_dir / "blank.bin");
        tnt = *testing::Installation::read(inst.home_dir / "tnt.bin");
        snapshot.take(inst.root);
    }
};

// The security levels a caller may come with.
const char* const kLevels[] = {"5", "10", "20", "50", "90", "100", "255", "0"};

}  // namespace

// Input: a byte choosing the caller's security level, then pairs (timing,
// key). Timing bits 0-3 times bits 4-5 (400 ms, 4 s, 40 s, 400 s) is the
// pause before the key; bit 6 makes it the sysop's key at the node; bit 7
// drops the caller at that moment instead.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Scratch* s = new Scratch();
    if (size < 1 || size > 8 * 1024) return -1;
    fuzz::Run run(&s->snapshot);
    const std::string level = kLevels[data[0] % 8];
    std::ofstream(s->inst.node_dir / "XTRN.DAT", std::ios::binary | std::ios::trunc) << [&] {
        nodewriter::DropFile d = s->inst.drop;
        d.security_level = level;
        return nodewriter::render_drop_file(d);
    }();

    fuzz::CommandLog commands(true);
    testing::Visit visit(s->inst);
    int64_t at = 0;
    static const int64_t kUnit[] = {400, 4000, 40000, 400000};
    constexpr int64_t kLastKey = 24 * 3600 * 1000LL;
    // A caller whose keys run out stays an hour more, then drops the line: a
    // chat the sysop never closes waits for either.
    bool dropped = false;
    for (size_t i = 1; i + 1 < size; i += 2) {
        const uint8_t t = data[i];
        at += int64_t(t & 15) * kUnit[t >> 4 & 3];
        // Within a day of virtual time: a chat has no time-out, so keys
        // spread over more days than the clock allows would keep it open.
        if (at > kLastKey) break;
        const std::string key(1, char(data[i + 1]));
        if (t & 0x80) {
            visit.console.hang_up_at(at);
            dropped = true;
            break;
        }
        if (t & 0x40)
            visit.console.local_type_at(at, key);
        else
            visit.console.type_at(at, key);
    }
    if (!dropped) visit.console.hang_up_at(at + 3600 * 1000);
    const testing::VisitEnd end = visit.run([] { control::door_main(); });
    if (end.status != 0) fuzz::finding("a visit did not end through the exit with status 0");
    const auto verdict = testing::Installation::read(s->inst.signal_dir / "hangup.bin");
    if (verdict != s->blank && verdict != s->tnt) fuzz::finding("hangup.bin holds no verdict");
    return 0;
}
