#include "visit/exit.h"

#include <cstdio>

#include "host/delay.h"
#include "host/host_record.h"
#include "host/terminal_output.h"
#include "platform/command.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "platform/local_screen.h"
#include "platform/output.h"
#include "visit/door_state.h"

namespace lg::visit {
namespace {

// Makes hangup.bin in dir a byte-for-byte copy of source (blank.bin or
// tnt.bin) in home_dir, silently and atomically, so a host never reads half
// a verdict; a missing source leaves it as it was. A direct copy, so a
// directory with a blank in its name works too.
void copy_signal(const char* source, const std::string& dir) {
    platform::copy_file(door.home_dir + "\\" + source, dir + "\\hangup.bin");
}

// This node's record of the signal directory its last visit read, in the
// node directory: a visit that cannot read its settings at all (data.cfg
// unreadable, the encryption tool missing) still sets hangup.bin to hang up
// where the last one found it.
constexpr const char* kSignalDirRecord = "LGSIGDIR.DAT";

// Keeps dir as this node's record, written only when it changed.
void remember_signal_dir(const std::string& dir) {
    const std::string& node_dir = host::host_record.node_dir;
    if (node_dir.empty() || dir.empty()) return;
    const std::string path = node_dir + kSignalDirRecord, text = dir + "\r\n";
    std::string old;
    if (platform::read_file(path, old) && old == text) return;
    platform::replace_file(path, text);
}

// The signal directory this node's record holds, or "".
std::string remembered_signal_dir() {
    const std::string& node_dir = host::host_record.node_dir;
    std::string dir;
    if (node_dir.empty() || !platform::read_file(node_dir + kSignalDirRecord, dir)) return "";
    while (!dir.empty() && (dir.back() == '\n' || dir.back() == '\r')) dir.pop_back();
    return dir;
}

// Replaces this node's verdict file with text, atomically; false when it
// cannot be written (a host without a node directory reads none).
bool write_node_verdict(const char* text) {
    const std::string& node_dir = host::host_record.node_dir;
    if (node_dir.empty()) return true;
    // lg-host and lintelgard-run read the verdict by its exact name.
    return platform::replace_file_named(node_dir, kNodeVerdictFile, text);
}

}  // namespace

void lgexit() {
    platform::output("\x1b[0m\x1b[255D");
    // Files a reader still held open when the visit ended inside it (a
    // configuration report) are closed here and counted.
    const int closed = platform::close_open_text_files();
    if (closed < 0) {
        platform::output("\n\x1b[0mlgexit()            - [\x1b[1;32mERROR\x1b[0m]\n");
        host::wait_ms(1500);
    } else {
        platform::out_printf("\nstreams closed      - [\x1b[1;32m%d\x1b[0m]\n", closed);
        platform::output("\x1b[0mlgexit()            - [\x1b[1;32mDONE\x1b[0m]\n");
    }
    // This node's own copy, by the name it was made with; none when start-up
    // ended before naming it.
    if (!door.node_cfg.empty()) platform::run_command("del " + door.node_cfg);
    platform::local_screen().set_cursor(platform::CursorShape::normal);
    platform::output("\x1b[0m\x1b[255D");
    platform::end_program(0);
}

void clear_configuration_fault() {
    const std::string& node_dir = host::host_record.node_dir;
    if (!node_dir.empty()) platform::remove_file(node_dir + kNodeFaultFile);
}

void note_configuration_fault(const std::string& what) {
    const std::string& node_dir = host::host_record.node_dir;
    if (node_dir.empty()) return;
    platform::replace_file_named(node_dir, kNodeFaultFile,
                                 what + " (lintelgard check lists every problem)\n");
}

void signal_hangup(const std::string& signal_dir) {
    copy_signal("tnt.bin", signal_dir);
}

void install_exit_hook() {
    platform::set_exit_hook(finish_visit);
}

void write_node_verdict_hangup() {
    write_node_verdict("HANGUP\n");
}

void arm_hangup_signal(const std::string& signal_dir) {
    door.signal_dir = signal_dir;
    door.signal_dir_known = true;
    copy_signal("tnt.bin", door.signal_dir);
    remember_signal_dir(door.signal_dir);
}

bool let_caller_through(const std::string& signal_dir) {
    copy_signal("blank.bin", signal_dir);
    if (!write_node_verdict("KEEP\n")) return false;
    door.let_through = true;
    return true;
}

void finish_visit() {
    if (!door.node_cfg_path.empty()) {
        platform::remove_file(door.node_cfg_path);
        door.node_cfg_path.clear();
    }
    if (door.let_through) return;
    // Another node's let-through may have set the shared file since start-up.
    if (door.signal_dir_known) {
        copy_signal("tnt.bin", door.signal_dir);
    } else if (!door.home_dir.empty()) {
        // The settings could not be read: hang up where the last visit
        // found the signal directory.
        const std::string dir = remembered_signal_dir();
        if (!dir.empty()) copy_signal("tnt.bin", dir);
    }
}

void error_tone() {
    platform::local_screen().tone(2000);
    host::wait_ms(150);
    platform::local_screen().tone(0);
}

void fatal_missing_file(const char* message, const std::string& path) {
    char what[512];
    std::snprintf(what, sizeof what, message, path.c_str());
    std::string line = what;
    for (char& ch : line)
        if (ch == '\n' || ch == '\r') ch = ' ';
    while (!line.empty() && line.front() == ' ') line.erase(0, 1);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    note_configuration_fault(line);
    host::clear_screen();
    platform::out_printf(message, path.c_str());
    error_tone();
    lgexit();
}

}  // namespace lg::visit
