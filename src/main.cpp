// Lintelgard: the door a host BBS runs for one caller on one node.
#include "platform/console.h"
#include "platform/exit.h"

int main() {
    using namespace lg::platform;
    install_connection_signals();
    int status = 0;
    try {
        end_program(0);
    } catch (const ProgramExit& e) {
        status = e.status;
    }
    console().flush();
    restore_terminal_now();
    return status;
}
