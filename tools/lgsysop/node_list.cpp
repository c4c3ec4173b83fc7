/*
 * Prints the host's node records as text, joined with the user names from a second file. The node
 * count comes first and decides whether there is anything to list; the names are then loaded once
 * and the records read one by one. State and flags appear as raw numbers with their known names
 * beside them.
 */
#include "lgsysop/node_list.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "nodewriter/node_writer.h"

namespace lg::lgsysop {
namespace fs = std::filesystem;

namespace {

// The user names of the host's USER/NAME.DAT, user n on line n.
std::vector<std::string> user_names(const fs::path& bbs) {
    std::vector<std::string> names;
    std::ifstream in(bbs / "data" / "USER" / "NAME.DAT", std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Empty lines are kept as well: dropping one would shift the later names to the wrong user
        // numbers.
        names.push_back(line);
    }
    return names;
}

// The node states lg-host writes.
const char* state_name(uint8_t state) {
    switch (state) {
        case 0:
            return "free";
        case 3:
            return "in use";
        default:
            return "?";
    }
}

// The flag bits the door acts on, by name.
std::string flag_names(uint16_t flags) {
    std::string s;
    // The first name opens the bracket, the next follow a comma: 0x0804 gives " (interrupt, node
    // messages)".
    auto add = [&](uint16_t bit, const char* name) {
        if (!(flags & bit)) return;
        s += s.empty() ? " (" : ", ";
        s += name;
    };
    add(0x0004, "interrupt");
    add(0x0008, "short messages");
    add(0x0800, "node messages");
    return s.empty() ? s : s + ")";
}

}  // namespace

int list_records(const fs::path& bbs) {
    const int nodes = nodewriter::node_count(bbs / "ctrl");
    if (nodes < 0) {
        std::fprintf(stderr, "lg-sysop: %s has no ctrl/NODE.DAB\n", bbs.c_str());
        return 1;
    }
    const auto names = user_names(bbs);
    for (int k = 1; k <= nodes; ++k) {
        nodewriter::NodeRecord r;
        try {
            r = nodewriter::read_node_record(bbs / "ctrl", k);
        } catch (const std::exception&) {
            // An unreadable record costs only its own line; the listing goes on.
            std::printf("node %d  (cannot be read)\n", k);
            continue;
        }
        std::string user = std::to_string(r.user_number);
        // User 1 is at index 0. Number 0, a number past the list and an empty name are printed
        // without a name.
        if (r.user_number > 0 && r.user_number <= names.size() && !names[r.user_number - 1].empty())
            user += " " + names[r.user_number - 1];
        std::printf(
            "node %d  state %u %s  activity %u  user %s  rate %u  flags %04X%s  errors %u  "
            "arg %u  extra %08X\n",
            k, r.state, state_name(r.state), r.activity, user.c_str(), r.rate, r.flags,
            flag_names(r.flags).c_str(), r.errors, r.activity_arg, unsigned(r.extra));
    }
    return 0;
}

}  // namespace lg::lgsysop
