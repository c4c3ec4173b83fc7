// The host's drop file: XTRN.DAT and INTRSBBS.DAT as the host might leave
// them, read into the host record. A broken file may end the visit (status
// 1); the record it leaves always keeps the stated field widths.
#include "host/drop_file.h"

#include <fstream>

#include "fuzz_support.h"
#include "host/host_record.h"
#include "support/installation.h"

namespace {

using namespace lg;
namespace fs = std::filesystem;

// The widths read_drop_file promises for the text fields.
void check_record(const host::HostRecord& h) {
    auto at_most = [](const std::string& s, size_t n, const char* field) {
        if (s.size() > n) fuzz::finding(std::string(field) + " longer than its width");
    };
    at_most(h.user_name, 25, "user name");
    at_most(h.line2_name, 40, "line 2");
    at_most(h.sysop_name, 40, "sysop name");
    at_most(h.status_text, 12, "status text");
    at_most(h.line15_text, 8, "line 15");
    for (const auto& t : h.line25_texts) at_most(t, 63, "lines 25 to 30");
    for (const auto& t : h.line33n_texts) at_most(t, 26, "lines 33+N to 36+N");
    at_most(h.line38n_text, 30, "line 38+N");
    at_most(h.line40n_text, 10, "line 40+N");
    at_most(h.line44n_name, 25, "line 44+N");
    at_most(h.line49n_text, 8, "line 49+N");
}

}  // namespace

// Input: XTRN.DAT, separator, INTRSBBS.DAT (absent when the part is empty).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static testing::Installation* inst = [] {
        auto* i = new testing::Installation();
        fuzz::confine_drives(i->root);
        i->write_node();
        return i;
    }();
    if (size > 64 * 1024) return -1;
    fuzz::Run run;
    const auto parts = fuzz::split_parts(data, size, 2);
    const std::string root = inst->root.string();
    std::ofstream(inst->node_dir / "XTRN.DAT", std::ios::binary | std::ios::trunc)
        << fuzz::with_root(parts[0], root);
    std::error_code ec;
    fs::remove(inst->node_dir / "INTRSBBS.DAT", ec);
    if (!parts[1].empty())
        std::ofstream(inst->node_dir / "INTRSBBS.DAT", std::ios::binary)
            << fuzz::with_root(parts[1], root);

    fuzz::CommandLog commands(false);
    testing::Visit visit(*inst);
    host::host_record.node_dir = inst->node_dir_env();
    const testing::VisitEnd end = visit.run([] { host::read_drop_file(); });
    if (!end.status) {
        check_record(host::host_record);
        if (host::host_record.node_file < 0) fuzz::finding("NODE.DAB not open after a good read");
    } else if (*end.status != 1) {
        fuzz::finding("drop-file failure with status " + std::to_string(*end.status));
    }
    if (!commands.programs.empty()) fuzz::finding("reading the drop file started a program");
    return 0;
}
