// Every way a visit ends, and the hang-up signal file hangup.bin that tells
// the host whether to keep the caller (a copy of blank.bin) or hang up (a
// copy of tnt.bin).
#pragma once

#include <string>

namespace lg::control {

// Tidies the terminal, deletes this node's settings copy and ends the
// program with status 0.
[[noreturn]] void lgexit();
// The EXIT command: the caller stays connected.
[[noreturn]] void exit_without_hangup();
// Shows HANGUP.ASC, sets hangup.bin to tnt.bin and ends the program.
[[noreturn]] void disconnect_caller();
// Sets hangup.bin to blank.bin: keep the caller.
void reset_hangup_signal();
// The Ctrl-B hot key: 0 when booting is off, else the caller is disconnected.
int ctrl_b_boot();
// A missing required file: clears the screen, prints message (a format with
// one %s for the path), sounds the error tone and ends through lgexit.
[[noreturn]] void fatal_missing_file(const char* message, const std::string& path);

}  // namespace lg::control
