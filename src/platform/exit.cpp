#include "platform/exit.h"

#include "platform/console.h"

namespace lg::platform {
namespace {

void (*g_exit_hook)() = nullptr;

}  // namespace

void set_exit_hook(void (*hook)()) {
    g_exit_hook = hook;
}

void run_exit_hook() {
    // Taken before it runs: an end met inside the hook does not run it again.
    if (auto hook = g_exit_hook) {
        g_exit_hook = nullptr;
        hook();
    }
}

void end_program(int status) {
    console().flush();
    run_exit_hook();
    throw ProgramExit{status};
}

}  // namespace lg::platform
