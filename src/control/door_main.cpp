#include "control/door_main.h"

#include <atomic>

#include "control/door_state.h"
#include "control/exit.h"
#include "control/startup.h"
#include "host/delay.h"
#include "host/terminal_output.h"
#include "platform/breaks.h"
#include "settings/activity_log.h"
#include "settings/readers.h"
#include "terminal/keys.h"
#include "terminal/screens.h"

namespace lg::control {
namespace {

std::atomic<bool> g_early_break{false};

// The break handler until the drop file is read. It runs in signal context,
// so it only notes the break; start-up answers it at its next step.
void note_early_break() { g_early_break.store(true); }

// The typed password and the stored one, emptied once when the door starts.
std::string g_typed_password;
std::string g_stored_password;

}  // namespace

bool break_pending() { return g_early_break.exchange(false); }

int break_intercept() {
    settings::log_event("ctrl-break intercept");
    terminal::show_screen(door.home_dir, "CTRLBRK.ASC");
    terminal::key_pause(1);
    return 1;
}

void door_main() {
    g_early_break.store(false);
    platform::install_break_handler(note_early_break);
    g_typed_password.clear();
    g_stored_password.clear();
    host::clear_screen();
    startup();

    // High-level callers pass straight through when the sysop asks for it.
    if (settings::cfg_value(21, 10000) == 0 && settings::cfg_value(22, 10000) < door.sec_level) {
        terminal::show_screen(door.home_dir, "PASSTHRU.ASC");
        host::wait_ms(3000);
        lgexit();
    }
    // The menu loop comes next; until it is built the visit ends here.
    lgexit();
}

}  // namespace lg::control
