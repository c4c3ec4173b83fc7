#include "visit/exit.h"

#include <cerrno>
#include <cstdio>

#include "host/delay.h"
#include "host/host_record.h"
#include "host/terminal_output.h"
#include "platform/command.h"
#include "platform/console.h"
#include "platform/env.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "platform/local_screen.h"
#include "platform/output.h"
#include "visit/door_state.h"
#include "visit/signal_dir.h"

namespace lg::visit {
namespace {

// Makes hangup.bin in dir a byte-for-byte copy of source (blank.bin or
// tnt.bin) in home_dir, silently and atomically, so a host never reads half
// a verdict; a missing source leaves it as it was. A direct copy, so a
// directory with a blank in its name works too. A directory outside the
// folders the door was given gets nothing: false.
bool copy_signal(const char* source, const std::string& dir) {
    const SignalDir signal = look_at_signal_dir(dir);
    if (signal.fault != SignalDirFault::none) return false;
    platform::copy_file(door.home_dir + "\\" + source, signal.path + "/hangup.bin");
    return true;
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

// True when token can follow KEEP on the verdict's line: at most 128
// printable characters without blanks.
bool token_fits(const std::string& token) {
    if (token.size() > 128) return false;
    for (char c : token)
        if (c <= ' ' || c > '~') return false;
    return true;
}

// The trace the activity log installed; none before start-up installs it.
FaultTrace g_fault_trace = nullptr;

// message with path put in, without the line ends and blanks around it.
std::string fault_text(const char* message, const std::string& path) {
    const int n = std::snprintf(nullptr, 0, message, path.c_str());
    std::string text(n > 0 ? size_t(n) : 0, '\0');
    if (n > 0) std::snprintf(text.data(), text.size() + 1, message, path.c_str());
    const size_t first = text.find_first_not_of("\r\n ");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of("\r\n ") - first + 1);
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
    const SignalDir signal = look_at_signal_dir(signal_dir);
    if (signal.fault != SignalDirFault::none) return;
    door.signal_dir = signal.path;
    door.signal_dir_known = true;
    copy_signal("tnt.bin", door.signal_dir);
    remember_signal_dir(signal_dir);
}

void take_visit_token() {
    door.visit_token = platform::get_env(kVisitTokenVariable).value_or("");
    platform::unset_env(kVisitTokenVariable);
}

bool let_caller_through(const std::string& signal_dir) {
    if (!token_fits(door.visit_token)) {
        errno = EINVAL;
        return false;
    }
    // hangup.bin would go outside the given folders: the verdict cannot be given.
    if (!copy_signal("blank.bin", signal_dir)) {
        errno = EACCES;
        return false;
    }
    const std::string keep =
        door.visit_token.empty() ? std::string("KEEP\n") : "KEEP " + door.visit_token + "\n";
    if (!write_node_verdict(keep.c_str())) return false;
    door.let_through = true;
    return true;
}

void finish_visit() {
    if (!door.node_cfg_path.empty()) {
        platform::remove_file(door.node_cfg_path);
        door.node_cfg_path.clear();
    }
    if (door.let_through) return;
    // A caller on a socket of the host's own is hung up here, by the door.
    platform::console().end_connection();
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

void set_fault_trace(FaultTrace trace) {
    g_fault_trace = trace;
}

void fatal_missing_file(const char* message, const std::string& path) {
    const std::string what = fault_text(message, path);
    // The trace first: a caller who is already gone still leaves it.
    if (g_fault_trace) g_fault_trace(what);
    std::string line = what;
    for (char& ch : line)
        if (ch == '\n' || ch == '\r') ch = ' ';
    note_configuration_fault(line);
    host::clear_screen();
    platform::out_printf(message, path.c_str());
    error_tone();
    lgexit();
}

}  // namespace lg::visit
