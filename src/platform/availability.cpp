/*
 * Each query rereads the state file and each switch rewrites it, with no copy kept here in memory.
 */
#include "platform/availability.h"

#include "platform/files.h"

namespace lg::platform {
namespace {

std::string state_file(const std::string& home_dir) {
    return home_dir + "\\SYSOP.AVL";
}

}  // namespace

bool sysop_available(const std::string& home_dir) {
    std::string text;
    if (!read_file(state_file(home_dir), text)) return false;
    // Only the prefix counts: "on\n" gives true; "off\n", "ON" or an empty file gives false.
    return text.rfind("on", 0) == 0;
}

bool set_sysop_available(const std::string& home_dir, bool on) {
    return replace_file(state_file(home_dir), on ? "on\n" : "off\n");
}

}  // namespace lg::platform
