#include "control/exit.h"

#include <cstdio>

#include "control/door_state.h"
#include "host/delay.h"
#include "host/host_record.h"
#include "host/terminal_output.h"
#include "platform/command.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "platform/local_screen.h"
#include "platform/output.h"
#include "settings/activity_log.h"
#include "settings/readers.h"
#include "terminal/screens.h"

namespace lg::control {
namespace {

// The signal directory of data.cfg line 2, read afresh at every use.
std::string signal_dir() {
    return settings::cfg_text(2, 100);
}

// Makes hangup.bin in dir a byte-for-byte copy of source (blank.bin or
// tnt.bin) in home_dir, silently; a missing source leaves it as it was. A
// direct copy, so a directory with a blank in its name works too.
void copy_signal(const char* source, const std::string& dir) {
    platform::copy_file(door.home_dir + "\\" + source, dir + "\\hangup.bin");
}

}  // namespace

void lgexit() {
    platform::output("\x1b[0m\x1b[255D");
    // The door keeps no file streams open between its steps: nothing to close.
    const int closed = 0;
    platform::out_printf("\nstreams closed      - [\x1b[1;32m%d\x1b[0m]\n", closed);
    platform::output("\x1b[0mlgexit()            - [\x1b[1;32mDONE\x1b[0m]\n");
    char del[100];
    std::snprintf(del, sizeof del, "del %d.CFG", host::host_record.node_number);
    platform::run_command(del);
    platform::local_screen().set_cursor(platform::CursorShape::normal);
    platform::output("\x1b[0m\x1b[255D");
    platform::end_program(0);
}

void exit_without_hangup() {
    settings::log_event("exiting without hangup");
    terminal::show_screen(door.home_dir, "EXITING.ASC");
    host::wait_ms(3500);
    lgexit();
}

void disconnect_caller() {
    settings::log_event("disconnect");
    const std::string dir = signal_dir();
    host::clear_screen();
    terminal::show_screen(door.home_dir, "HANGUP.ASC");
    host::wait_ms(3500);
    copy_signal("tnt.bin", dir);
    lgexit();
}

void reset_hangup_signal() {
    copy_signal("blank.bin", signal_dir());
}

int ctrl_b_boot() {
    if (settings::cfg_value(36, 10) == 0) return 0;
    settings::log_detail("ctrl-b boot off the system", "hangup");
    disconnect_caller();
}

void fatal_missing_file(const char* message, const std::string& path) {
    host::clear_screen();
    platform::out_printf(message, path.c_str());
    terminal::beep_error();
    lgexit();
}

}  // namespace lg::control
