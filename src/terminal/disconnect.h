// Hanging the caller up from anywhere in the visit: HANGUP.ASC, the hang-up
// signal and the end of the program.
#pragma once

namespace lg::terminal {

// Shows HANGUP.ASC, sets hangup.bin to tnt.bin and ends the program.
[[noreturn]] void disconnect_caller();
// The Ctrl-B hot key: 0 when booting is off, else the caller is disconnected.
int ctrl_b_boot();

}  // namespace lg::terminal
