#include "control/door_main.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "control/startup.h"
#include "host/delay.h"
#include "host/terminal_output.h"
#include "host/text_utils.h"
#include "menus/menus.h"
#include "platform/breaks.h"
#include "platform/clock.h"
#include "platform/command.h"
#include "platform/local_screen.h"
#include "platform/output.h"
#include "settings/activity_log.h"
#include "settings/catalogue.h"
#include "settings/readers.h"
#include "sysop/contact.h"
#include "terminal/disconnect.h"
#include "terminal/keys.h"
#include "terminal/line_input.h"
#include "terminal/screens.h"
#include "visit/door_state.h"
#include "visit/exit.h"

namespace lg::control {

void let_caller_through() {
    // Read first: a fault in the read ends the visit as a hang-up.
    if (visit::let_caller_through(settings::text(settings::kSignalDir))) return;
    // The host would hang up the caller it was just told to let in, without
    // a word: the caller is told, and the sysop finds why in the log.
    settings::log_detail(
        "let through failed",
        std::string("the node's verdict cannot be written: ") + std::strerror(errno));
    platform::output(
        "\n\nThe board cannot let you through just now: this node cannot record its "
        "verdict.\nPlease call again later.\n\n");
    host::wait_ms(3000);
}

void exit_without_hangup() {
    settings::log_event("exiting without hangup");
    terminal::show_screen(door.home_dir, "EXITING.ASC");
    host::wait_ms(3500);
    let_caller_through();
    visit::lgexit();
}

namespace {

std::atomic<bool> g_early_break{false};

// The break handler until the drop file is read. It runs in signal context,
// so it only notes the break; start-up answers it at its next step.
void note_early_break() {
    g_early_break.store(true);
}

// The typed password and the stored one, emptied once when the door starts.
std::string g_typed_password;
std::string g_stored_password;

using settings::log_detail;
using settings::log_event;
using terminal::key_pause;
using terminal::show_screen;

bool validated() {
    return door.sec_level >= door.valid_level;
}

// Lintelgard's own credits, for the code typed at the password prompt.
void show_credits() {
    host::clear_screen();
    platform::output(
        "\x1b[0;1;36m\n\n"
        "                               L I N T E L G A R D\n\n"
        "\x1b[0;36m"
        "                     the door before the door of your board\n\n"
        "           Written by the Lintelgard developers, for every sysop who\n"
        "           still keeps a board lit and a caller's visit well guarded.\n\n"
        "\x1b[0m");
    key_pause(1);
}

// HELP: the help screen and its own pause.
void show_help() {
    log_event("help");
    host::clear_screen();
    show_screen(door.home_dir, "HELP.TXT");
    terminal::help_pause(1);
}

// Shows a screen on a clear screen and waits for a key.
void screen_and_pause(const char* name) {
    host::clear_screen();
    show_screen(door.home_dir, name);
    key_pause(1);
}

// LOGIN: the system-password gate.
void login() {
    if (!validated()) {
        log_detail("enter system password", "you are not validated");
        return screen_and_pause("UNVALID.ASC");
    }
    if (settings::value(settings::kLoginWithoutPassword) == 0) {
        log_detail("granted access", "no password required");
        show_screen(door.home_dir, "EXITING.ASC");
        host::wait_ms(3000);
        let_caller_through();
        visit::lgexit();
    }
    menus::gate_before_prompt();
    log_event("enter system password");
    ++door.pw_tries;
    host::clear_screen();
    show_screen(door.home_dir, "SYSPASS.ASC");
    platform::out_printf("\x1b[%d;%dH", 10, 25);
    terminal::line_input(g_typed_password, 30, 10, 0, 1);
    if (door.exact_case == 0) host::fold_lower(g_typed_password);
    if (g_typed_password == "wq7tm3ze") show_credits();
    g_stored_password = settings::text(settings::kSystemPassword);
    if (!menus::gate_after_prompt(g_stored_password == g_typed_password, true)) return;
    log_event("password correct");
    show_screen(door.home_dir, "LETTHRU.ASC");
    host::wait_ms(3000);
    let_caller_through();
    visit::lgexit();
}

// Carries out the built-in command a menu entry chose.
void run_builtin(int command) {
    switch (command) {
        case 1:
            login();
            break;
        case 2:
            if (!validated()) {
                log_detail("get system password", "you are not validated");
                screen_and_pause("UNVALID.ASC");
            } else if (settings::value(settings::kPasswordList) == 1) {
                sysop::get_sys_pw();
            } else {
                log_event("get system password");
                screen_and_pause("THEPASS.ASC");
            }
            break;
        case 3:
            if (validated()) {
                log_event("check validation status");
                screen_and_pause("VALID.ASC");
            } else {
                log_detail("check validation status", "you are not validated");
                screen_and_pause("UNVALID.ASC");
            }
            break;
        case 4:
            sysop::page_sysop(door.sec_level);
            break;
        case 5:
            if (settings::value(settings::kMessagesOpen) == 1) {
                log_event("send message to sysop");
                sysop::send_sysop_message();
            } else {
                screen_and_pause("NOTAVA.ASC");
            }
            break;
        case 6:
            show_help();
            break;
        case 7:
            log_detail("disconnect", "hangup");
            terminal::disconnect_caller();
        case 8:
            exit_without_hangup();
        case 9:
            if (settings::value(settings::kShellCommand) == 0) break;
            log_event("drop to command prompt");
            host::clear_screen();
            platform::output(
                "\x1b[?7h\x1b[255D\x1b[0;1;33mType \x1b[32m[EXIT] \x1b[33mto return to "
                "Lintelgard...\x1b[0m\n\n");
            platform::run_command("command");
            break;
        default:
            break;  // VALIDATE and anything else: the menu again
    }
}

}  // namespace

bool break_pending() {
    return g_early_break.exchange(false);
}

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
    if (settings::value(settings::kPassThroughOff) == 0 &&
        settings::value(settings::kPassThroughLevel) < door.sec_level) {
        terminal::show_screen(door.home_dir, "PASSTHRU.ASC");
        host::wait_ms(3000);
        let_caller_through();
        visit::lgexit();
    }
    for (bool first = true;; first = false) {
        host::clear_screen();
        platform::local_screen().set_cursor(platform::CursorShape::hidden);
        const std::string name = first ? std::string("main") : door.current_menu;
        door.menu_command = 0;
        menus::load_menu(name);
        platform::local_screen().set_cursor(platform::CursorShape::normal);
        run_builtin(door.menu_command);
    }
}

}  // namespace lg::control
