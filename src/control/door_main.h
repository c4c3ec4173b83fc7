// The door's entry: start-up, the pass-through check and the menu loop.
#pragma once

namespace lg::control {

// The whole visit; ends only through the program's exit path.
[[noreturn]] void door_main();
// A deliberate let-through: hangup.bin says keep the caller, and so does
// this node's verdict.
void let_caller_through();
// The EXIT command: the caller stays connected.
[[noreturn]] void exit_without_hangup();
// Answers a local break seen before the drop file is read: logs it, shows
// CTRLBRK.ASC and waits for a key. Returns 1: the visit goes on.
int break_intercept();
// True when a local break came before the drop file's handler took over
// and break_intercept has not answered it yet.
bool break_pending();

}  // namespace lg::control
