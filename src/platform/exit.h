// The one way out of the program: every end of a visit throws ProgramExit,
// which only main() catches, so a test can run a whole visit and watch it end.
#pragma once

namespace lg::platform {

struct ProgramExit {
    int status;
};

// Hands all pending output to the caller, runs the exit hook and ends the
// program with status.
[[noreturn]] void end_program(int status);

// Names the work every way out must do before the program ends (the visit's
// verdict, its settings copy); nullptr names none. The upper layers set it,
// so that an end found deep in a lower layer (a lost carrier) does it too.
void set_exit_hook(void (*hook)());
// Runs the exit hook, once for each time it was set: end_program does, and
// so does main for an unexpected failure.
void run_exit_hook();

}  // namespace lg::platform
