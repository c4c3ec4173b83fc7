#include <cstdint>
#include <string>

#include "host/delay.h"
#include "host/terminal_output.h"
#include "menus/menus.h"
#include "platform/clock.h"
#include "platform/output.h"
#include "settings/activity_log.h"
#include "settings/catalogue.h"
#include "settings/lockout.h"
#include "settings/own_settings.h"
#include "settings/readers.h"
#include "terminal/disconnect.h"
#include "terminal/keys.h"
#include "terminal/screens.h"
#include "visit/door_state.h"

namespace lg::menus {
namespace {

// The caller as the lockout counts them: whole name, address, level.
settings::GateCaller gate_caller() {
    settings::GateCaller c;
    c.number = door.caller_number;
    c.name = door.caller_full_name;
    c.address = door.caller_address;
    const int sysop_level = settings::own_settings().sysop_level;
    c.exempt = sysop_level > 0 && door.sec_level >= sysop_level;
    return c;
}

// A caller in a cooldown: LOCKOUT.ASC and the hang-up.
[[noreturn]] void refuse_locked_out(int64_t left) {
    settings::log_detail("refused: locked out", std::to_string((left + 59) / 60) + " minutes left");
    host::clear_screen();
    terminal::show_screen(door.home_dir, "LOCKOUT.ASC");
    host::wait_ms(3500);
    terminal::disconnect_caller();
}

// A lockout that cannot be read, written or locked takes no password: the
// caller is told, the log names the file, and the caller is hung up.
[[noreturn]] void refuse_uncounted(const std::string& problem) {
    settings::log_detail("refused: lockout unusable", problem);
    host::clear_screen();
    platform::output(
        "\n\nThe board cannot let you through just now: it cannot count password tries.\n"
        "Please call again later.\n\n");
    host::wait_ms(3500);
    terminal::disconnect_caller();
}

// Carries out the lockout's refusals; returns when the caller may go on.
void obey(const settings::GateAnswer& a) {
    if (a.state == settings::GateAnswer::State::broken) refuse_uncounted(a.problem);
    if (a.state == settings::GateAnswer::State::locked_out) refuse_locked_out(a.left);
}

}  // namespace

void gate_before_prompt() {
    if (settings::lockout_rule().attempts <= 0) return;
    obey(settings::lockout_check(door.home_dir, gate_caller(), platform::wall_seconds()));
}

bool gate_after_prompt(bool right, bool system) {
    const settings::LockoutRule rule = settings::lockout_rule();
    settings::GateAnswer answer;
    if (rule.attempts > 0) {
        const settings::Typed typed = !right   ? settings::Typed::wrong
                                      : system ? settings::Typed::right_clears
                                               : settings::Typed::right;
        // Decided and counted in one step under the lock, before any pause:
        // a caller who drops the line now has been counted.
        answer = settings::lockout_try(door.home_dir, gate_caller(), typed, rule,
                                       platform::wall_seconds());
        obey(answer);
    }
    if (right) return true;
    settings::log_event("bad password attempt");
    for (const std::string& locked : answer.locked) settings::log_detail("locked out", locked);
    if (!system) ++door.pw_tries;
    terminal::show_screen(door.home_dir, "BADPASS.ASC");
    terminal::key_pause(1);
    if (settings::value(settings::kPasswordTries) > door.pw_tries) return false;
    settings::log_detail("to many password attempts", "disconnect");
    terminal::show_screen(door.home_dir, "YOUROUT.ASC");
    host::wait_ms(3500);
    terminal::disconnect_caller();
}

}  // namespace lg::menus
