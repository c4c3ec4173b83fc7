/*
 * Judges whether a directory may take hangup.bin by resolving it and comparing the result with the
 * given folders. That list is rebuilt from the host record and the door state at each look, so a
 * folder passed to add_given_folder counts only in later looks.
 */
#include "visit/signal_dir.h"

#include <vector>

#include "host/host_record.h"
#include "platform/inspect.h"
#include "visit/door_state.h"

namespace lg::visit {
namespace {

// True when path is root or lies below it (both full native paths).
bool within(const std::string& path, const std::string& root) {
    // The host's directories are not filtered for "/", so one that resolves to it is made to match
    // nothing here.
    if (root.empty() || root == "/") return false;
    // The slash test keeps siblings out: with root /bbs, /bbs/exec is within, but /bbs2 has '2' at
    // index 4.
    return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                            path[root.size()] == '/');
}

// The folders the door was given, full native paths: the home directory,
// the node directory, the host's directories from the drop file and those
// start-up added from the settings.
std::vector<std::string> given_folders() {
    const host::HostRecord& h = host::host_record;
    std::vector<std::string> folders;
    const std::string* const dirs[] = {&door.home_dir,   &h.node_dir,    &h.host_ctrl_dir,
                                       &h.host_data_dir, &h.program_dir, &h.text_dir,
                                       &h.temp_dir};
    for (const std::string* dir : dirs) {
        if (dir->empty()) continue;
        const std::string full = platform::resolved_directory(*dir);
        if (!full.empty()) folders.push_back(full);
    }
    // These were resolved when add_given_folder stored them.
    folders.insert(folders.end(), door.given_folders.begin(), door.given_folders.end());
    return folders;
}

}  // namespace

SignalDir look_at_signal_dir(const std::string& dir) {
    if (dir.empty()) return {SignalDirFault::empty, ""};
    const std::string full = platform::resolved_directory(dir);
    if (full.empty()) return {SignalDirFault::not_directory, ""};
    // Tested after resolving, so a link that leads to "/" is caught too.
    if (full == "/") return {SignalDirFault::root, ""};
    for (const std::string& folder : given_folders())
        if (within(full, folder)) return {SignalDirFault::none, full};
    return {SignalDirFault::outside, ""};
}

void add_given_folder(const std::string& dir) {
    if (dir.empty()) return;
    const std::string full = platform::resolved_directory(dir);
    // Duplicates are not looked for; a folder stored twice changes no answer.
    if (full.empty() || full == "/") return;
    door.given_folders.push_back(full);
}

std::string fault_text(SignalDirFault fault) {
    switch (fault) {
        case SignalDirFault::none:
            // Leaves the switch for the empty string at the end.
            break;
        case SignalDirFault::empty:
            return "is empty";
        case SignalDirFault::root:
            return "names the root directory";
        case SignalDirFault::not_directory:
            return "names no directory";
        case SignalDirFault::outside:
            return "names a directory outside the BBS folders the door was given";
    }
    return "";
}

}  // namespace lg::visit
