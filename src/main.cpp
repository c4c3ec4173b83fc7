// Lintelgard: the door a host BBS runs for one caller on one node.
#include "control/door_main.h"
#include "platform/console.h"
#include "platform/exit.h"

int main() {
    using namespace lg::platform;
    install_connection_signals();
    int status = 0;
    try {
        lg::control::door_main();
    } catch (const ProgramExit& e) {
        status = e.status;
    }
    console().flush();
    restore_terminal_now();
    return status;
}
