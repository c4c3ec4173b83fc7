// Lintelgard: the door a host BBS runs for one caller on one node.
#include "control/door_main.h"
#include "platform/console.h"
#include "platform/exit.h"
#include "platform/sysop_link.h"

int main() {
    using namespace lg::platform;
    install_connection_signals();
    int status = 0;
    try {
        lg::control::door_main();
    } catch (const ProgramExit& e) {
        status = e.status;
    } catch (...) {
        // An unexpected failure still ends the visit as every other end does.
        run_exit_hook();
        stop_sysop_link();
        restore_terminal_now();
        throw;
    }
    console().flush();
    stop_sysop_link();
    restore_terminal_now();
    return status;
}
