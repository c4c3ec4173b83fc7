#include "terminal/disconnect.h"

#include <string>

#include "host/delay.h"
#include "host/terminal_output.h"
#include "settings/activity_log.h"
#include "settings/catalogue.h"
#include "settings/readers.h"
#include "terminal/screens.h"
#include "visit/door_state.h"
#include "visit/exit.h"

namespace lg::terminal {

void disconnect_caller() {
    settings::log_event("disconnect");
    // Read first: a fault in the read ends the visit as a hang-up anyway.
    const std::string dir = settings::text(settings::kSignalDir);
    host::clear_screen();
    show_screen(door.home_dir, "HANGUP.ASC");
    host::wait_ms(3500);
    visit::signal_hangup(dir);
    visit::lgexit();
}

int ctrl_b_boot() {
    if (settings::value(settings::kCtrlBBoots) == 0) return 0;
    settings::log_detail("ctrl-b boot off the system", "hangup");
    disconnect_caller();
}

}  // namespace lg::terminal
