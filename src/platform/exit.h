// The one way out of the program: every end of a visit throws ProgramExit,
// which only main() catches, so a test can run a whole visit and watch it end.
#pragma once

namespace lg::platform {

struct ProgramExit {
    int status;
};

// Hands all pending output to the caller and ends the program with status.
[[noreturn]] void end_program(int status);

}  // namespace lg::platform
