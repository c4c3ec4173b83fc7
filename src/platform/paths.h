// DOS paths to native paths. The door builds every path in its DOS form
// ("%s\\main.cmd", "C:\\SBBS\\EXEC"); to_native() turns it into a Linux path
// just before the file system sees it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct stat;

namespace lg::platform {

// True when path is written the native way: forward slashes, no backslash and
// no drive letter.
bool is_native_form(std::string_view path);

// The native directory a drive letter stands for, from LG_DRIVES
// ("C=/srv/bbs,D=/mnt/d"); an unmapped drive is "/".
std::string drive_dir(char letter);

// The current DOS drive (upper case). At first use it is the drive whose
// directory holds the working directory, else C.
char current_drive();
// Makes letter the current drive and moves to that drive's current directory.
void set_current_drive(char letter);

// The working directory, native.
std::string current_directory();
// Changes the working directory to a native path; false when it fails.
bool change_directory(const std::string& native);

// Turns a DOS path into a native one: the drive through LG_DRIVES,
// backslashes to "/", a leading backslash at the current drive's directory,
// and each component that does not exist as written looked up case-blind
// (an exact match first, then the first case-blind match in sorted order; a
// name not found keeps the case given). A native-form path that exists as
// written passes unchanged; only its missing components are looked up, so a
// DOS name joined onto a native directory ("/srv/node1/" "xtrn.dat") finds
// XTRN.DAT. A path holding a NUL byte (read from a damaged file) names no
// file: the result is empty, so every call on it fails.
std::string to_native(std::string_view path);
// What to_native learned of the file its result names.
enum class PathState {
    unknown,  // not looked at, or a symbolic link: the caller looks
    exists,   // there (no symbolic link); the status was handed back
    missing,  // not there: its directory holds it in no case
};
// to_native, telling besides what it learned of the file on the way; st
// receives the file's status when the state is exists, so the caller need
// not take it again.
std::string to_native(std::string_view path, struct stat* st, PathState* state);

// Forgets the directory listings the case-blind lookup keeps. The file
// layer calls it whenever the door itself creates, renames or deletes a
// file; a change by another process is seen by the directory's time.
void forget_listings();

// The full form of a path: for DOS paths the drive letter and colon, the
// current directory in front of a relative path, "." and ".." resolved, no
// trailing backslash; for native paths the same with "/".
std::string full_path(std::string_view path);

}  // namespace lg::platform
