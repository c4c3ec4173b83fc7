#include "platform/availability.h"

#include "platform/files.h"
#include "platform/paths.h"

namespace lg::platform {
namespace {

std::string state_file(const std::string& home_dir) {
    return home_dir + "\\SYSOP.AVL";
}

}  // namespace

bool sysop_available(const std::string& home_dir) {
    std::string text;
    if (!read_file(state_file(home_dir), text)) return false;
    return text.rfind("on", 0) == 0;
}

bool set_sysop_available(const std::string& home_dir, bool on) {
    const std::string path = to_native(state_file(home_dir));
    const std::string tmp = path + ".new";
    if (!copy_file("/dev/null", tmp)) return false;
    if (!append_once(tmp, on ? "on\n" : "off\n")) return false;
    return rename_file(tmp, path);
}

}  // namespace lg::platform
