// The signal directory, where hangup.bin goes (data.cfg line 2). The door
// writes hangup.bin only in a directory within the BBS folders it was given:
// the home directory, the node directory, the host's directories in the
// drop file, and the log and message directories of the settings. The root
// directory is never one of them.
#pragma once

#include <string>

namespace lg::visit {

// Why a signal directory may not take hangup.bin.
enum class SignalDirFault {
    none,
    empty,          // the line is empty
    root,           // it names the root directory
    not_directory,  // nothing, a file, or another kind of file stands there
    outside,        // a directory outside every given folder
};

// A signal directory looked at: its full native path, or why it may not be used.
struct SignalDir {
    SignalDirFault fault = SignalDirFault::none;
    std::string path;  // native, absolute, every link resolved; empty with a fault
};

// Looks at dir, a directory as data.cfg line 2 gives it, against the given
// folders known now.
SignalDir look_at_signal_dir(const std::string& dir);
// Counts dir (a folder the settings name) among the given folders from now
// on; a path that is no directory, or the root directory, adds nothing.
void add_given_folder(const std::string& dir);
// What is wrong, in words for a message and the log ("is empty").
std::string fault_text(SignalDirFault fault);

}  // namespace lg::visit
