#include "terminal/keys.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "host/delay.h"
#include "host/terminal_output.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/local_screen.h"
#include "platform/output.h"
#include "settings/activity_log.h"
#include "settings/catalogue.h"
#include "settings/prompts.h"
#include "settings/readers.h"
#include "terminal/disconnect.h"
#include "terminal/screens.h"
#include "visit/door_state.h"
#include "visit/exit.h"

namespace lg::terminal {
namespace {

ChatHook g_chat;

constexpr int kWarnBefore = 10;  // seconds before the timeout: the warning
constexpr int kGrace = 15;       // seconds the warned caller has to answer
// The most keys one discard takes: far more than anyone types ahead, and a
// bound, so that a caller who floods the line cannot hold the door inside
// the discard, past its time limit and its carrier checks.
constexpr int kTypeAheadMost = 4096;

void watch_carrier() {
    if (door.carrier_watch) host::check_carrier();
}

// Sleeps until a key comes, the carrier drops or the whole second due_s
// begins on the monotonic clock.
void sleep_until(int64_t due_s) {
    platform::console().wait_key(due_s * 1000);
}

// The time-out of a pause while a configuration report shows before this
// node's settings copy exists (the fault was found while making it).
constexpr int kEarlyReportTimeout = 300;

// The pause for any key with the time-out of a data.cfg line.
int pause_for_key(const settings::Setting& timeout_setting, int indent) {
    const int timeout = door.in_report && door.node_cfg.empty() ? kEarlyReportTimeout
                                                                : settings::value(timeout_setting);
    platform::local_screen().set_cursor(platform::CursorShape::hidden);
    if (indent) platform::output(std::string(30, ' '));
    settings::show_prompt("STRINGS.DAT", 19);
    if (await_key(timeout) == Awaited::warned) return 0;
    switch (platform::console().read_key()) {
        case kCtrlT:
            open_chat();
            break;
        case kCtrlV:
            break;
        case kCtrlB:
            ctrl_b_boot();
            break;
        default:
            platform::local_screen().set_cursor(platform::CursorShape::normal);
            break;
    }
    return 0;
}

// The second the visit's time runs out; nothing until start-up has loaded
// the limit (a configuration report shown during start-up has none).
std::optional<int64_t> limit_at() {
    if (!door.time_limit_loaded) return std::nullopt;
    return door.start_time + door.time_limit;
}

// Ends the visit once its time is up.
void watch_time_limit() {
    const auto at = limit_at();
    if (at && platform::now_seconds() >= *at) time_limit_reached();
}

// The wait of await_key once the carrier and the time limit have been
// looked at; looked says that no key was waiting a moment ago, so the first
// look is not repeated.
Awaited wait_for_key(int timeout_s, bool looked) {
    auto& con = platform::console();
    const int64_t t0 = platform::now_seconds();
    const int64_t warn_at = t0 + timeout_s - kWarnBefore;
    for (; looked || !con.key_waiting(); looked = false) {
        watch_carrier();
        if (platform::now_seconds() >= warn_at) {
            inactivity_warning();
            return Awaited::warned;
        }
        watch_time_limit();
        const auto at = limit_at();
        sleep_until(at ? std::min(warn_at, *at) : warn_at);
    }
    return Awaited::key;
}

}  // namespace

// The carrier and the time limit are tested on every wait, a key waiting or
// not: a caller who types without pause (or floods the line) still meets
// both.
Awaited await_key(int timeout_s) {
    watch_carrier();
    watch_time_limit();
    return wait_for_key(timeout_s, false);
}

Awaited await_key(const settings::Setting& timeout) {
    watch_carrier();
    watch_time_limit();
    // A key already there (the rest of an arrow key's sequence) needs no
    // time-out: the setting is read only for a wait.
    if (platform::console().key_waiting()) return Awaited::key;
    return wait_for_key(settings::value(timeout), true);
}

void inactivity_warning() {
    auto& con = platform::console();
    settings::log_detail("inactive warning", "are you there");
    host::clear_screen();
    show_screen(door.home_dir, "WARNING.ASC");
    watch_carrier();
    const int64_t give_up_at = platform::now_seconds() + kGrace;
    while (!con.key_waiting()) {
        watch_carrier();
        if (platform::now_seconds() >= give_up_at) {
            host::clear_screen();
            show_screen(door.home_dir, "INACTIV.ASC");
            host::wait_ms(5000);
            disconnect_caller();
        }
        sleep_until(give_up_at);
    }
    discard_waiting_keys();
}

void discard_waiting_keys() {
    auto& con = platform::console();
    for (int n = 0; n < kTypeAheadMost && con.key_waiting(); ++n) con.read_key();
}

void time_limit_reached() {
    // The limit has done its work: a pause inside MAXTIME.ASC (a Ctrl-A P)
    // waits without ending the visit a second time.
    door.time_limit_loaded = false;
    settings::log_event("exceeded time limit");
    show_screen(door.home_dir, "MAXTIME.ASC");
    host::wait_ms(3500);
    disconnect_caller();
}

int key_pause(int indent) {
    return pause_for_key(settings::kPauseTimeout, indent);
}

int help_pause(int indent) {
    return pause_for_key(settings::kHelpTimeout, indent);
}

int read_menu_key(int& key) {
    if (await_key(settings::kInputTimeout) == Awaited::warned) return 275;
    key = platform::console().read_key();
    switch (key) {
        case 'A':
        case 'H':
            return 'a';
        case 'B':
        case 'P':
            return 'b';
        case 'K':
        case 'D':
            return 'c';
        case 'M':
        case 'C':
            return 'd';
        case kCtrlT:
            return 'e';
        case kCtrlV:
            return 'v';
        case kCtrlB:
            return 'h';
        case kEnter:
            key = 0;
            return 'r';
        default:
            return 0;
    }
}

void set_chat_hook(ChatHook hook) {
    g_chat = hook;
}

void open_chat() {
    if (g_chat.open) g_chat.open();
}

bool chat_is_open() {
    return g_chat.is_open && g_chat.is_open();
}

}  // namespace lg::terminal
