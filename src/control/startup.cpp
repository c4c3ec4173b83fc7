#include "control/startup.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "control/door_main.h"
#include "host/drop_file.h"
#include "host/host_record.h"
#include "host/terminal_output.h"
#include "host/text_utils.h"
#include "platform/breaks.h"
#include "platform/clock.h"
#include "platform/command.h"
#include "platform/env.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "platform/node_lock.h"
#include "platform/output.h"
#include "platform/paths.h"
#include "platform/sysop_link.h"
#include "settings/activity_log.h"
#include "settings/catalogue.h"
#include "settings/crypt.h"
#include "settings/lockout.h"
#include "settings/locks.h"
#include "settings/readers.h"
#include "sysop/chat.h"
#include "sysop/contact.h"
#include "terminal/screens.h"
#include "visit/door_state.h"
#include "visit/exit.h"
#include "visit/signal_dir.h"

namespace lg::control {
namespace {

// The host did not prepare the node: error.ans tells the caller.
[[noreturn]] void no_node_environment() {
    host::clear_screen();
    terminal::beep_error();
    platform::run_command("type error.ans");
    visit::lgexit();
}

// A start-up fault that has no number of its own: a clear message, the
// error tone and the end of the visit.
[[noreturn]] void startup_fault(const char* message, const std::string& what) {
    visit::fatal_missing_file(message, what);
}

// A host that hands over a DOOR32.SYS or DOOR.SYS keeps none of XTRN.DAT's
// companions: one log line says what is off for the visit and why.
void log_host_files_off() {
    if (host::host_record.drop_kind == host::DropKind::xtrn) return;
    std::string off =
        "no NODE.DAB: node flags, node and user messages off; no USER\\NAME.DAT: user-name "
        "lookup off";
    if (!sysop::email_available()) off += "; no smbutil: messages to the sysop kept as files only";
    settings::log_detail("host files off", off);
    if (host::host_record.unused_handle >= 0)
        settings::log_detail("socket not used",
                             "the drop file's handle " +
                                 std::to_string(host::host_record.unused_handle) +
                                 " is not a socket, or standard input is the host's "
                                 "terminal: standard I/O instead");
}

// The node as the caller and the host's log name it: SBBSNNUM when it is
// a number, otherwise the node directory.
std::string node_name(const std::string& node_dir) {
    const std::string n = platform::get_env("SBBSNNUM").value_or("");
    bool number = !n.empty() && n.size() <= 5;
    for (char c : n) number = number && c >= '0' && c <= '9';
    return number ? n : node_dir;
}

// Takes this node for the visit before anything of the node is written or
// deleted. A node another visit holds, or one that cannot be locked, ends
// this door at once with status 1, touching nothing of the node: the other
// visit keeps its verdict and its settings copy.
void hold_node(const std::string& node_dir) {
    const platform::NodeLock got = platform::hold_node_lock(node_dir, visit::kNodeLockFile);
    if (got == platform::NodeLock::held) return;
    const std::string node = node_name(node_dir);
    if (got == platform::NodeLock::busy) {
        platform::out_printf("\n\nNode %s is busy with another visit. Please call again later.\n\n",
                             node.c_str());
        std::fprintf(stderr, "lintelgard: node %s is busy with another visit (%s%s is held)\n",
                     node.c_str(), node_dir.c_str(), visit::kNodeLockFile);
    } else {
        const char* why = std::strerror(errno);
        platform::out_printf("\n\nNode %s cannot be used just now. Please call again later.\n\n",
                             node.c_str());
        std::fprintf(stderr, "lintelgard: node %s: cannot lock %s%s: %s\n", node.c_str(),
                     node_dir.c_str(), visit::kNodeLockFile, why);
    }
    platform::end_program(1);
}

// The settings copy is not in the form USECRYPT.DAT says: an encrypted
// data.cfg would be read as settings, or a plain one handed to the tool.
// Nothing of it is read; the log line goes to the home directory.
[[noreturn]] void settings_form_fault(bool encrypted) {
    const std::string detail = encrypted ? "data.cfg is encrypted, but USECRYPT.DAT is 0"
                                         : "data.cfg is not encrypted, but USECRYPT.DAT is " +
                                               std::to_string(door.use_crypt);
    settings::log_unread_settings("configuration fault", detail);
    const std::string message =
        encrypted
            ? "\n\n(%s) - is encrypted, but USECRYPT.DAT is 0: write 1 in USECRYPT.DAT, or "
              "put the plain data.cfg back, terminating program.\n\n"
            : "\n\n(%s) - is not encrypted, but USECRYPT.DAT is " + std::to_string(door.use_crypt) +
                  ": encrypt it with rlock, or write 0 in USECRYPT.DAT, terminating "
                  "program.\n\n";
    visit::fatal_missing_file(message.c_str(), door.home_dir + "\\data.cfg");
}

// Ends the visit unless this node's settings copy is in the form
// USECRYPT.DAT says (encrypted by rlock, or plain).
void check_settings_form() {
    const std::optional<bool> encrypted = settings::encrypted_form(door.node_cfg);
    // A copy that cannot be read ends the visit at the read that follows,
    // with the reader's own message.
    if (!encrypted) return;
    if (*encrypted != (door.use_crypt != 0)) settings_form_fault(*encrypted);
}

// The signal directory of data.cfg line 2, once it is found usable: a
// directory within the folders the door was given. Any other ends the
// visit as a configuration fault, hangup.bin written only where the node
// last found it.
std::string usable_signal_dir() {
    const std::string dir = settings::text(settings::kSignalDir);
    visit::SignalDir signal = visit::look_at_signal_dir(dir);
    if (signal.fault == visit::SignalDirFault::outside) {
        // The folders the settings name for logs and messages are given too.
        visit::add_given_folder(settings::text(settings::kLogDir));
        visit::add_given_folder(settings::text(settings::kMessageDir));
        signal = visit::look_at_signal_dir(dir);
    }
    if (signal.fault == visit::SignalDirFault::none) return dir;
    const std::string what = "data.cfg line 2, the signal directory for hangup.bin, " +
                             visit::fault_text(signal.fault) +
                             (dir.empty() ? "" : " (" + dir + ")");
    settings::log_event("configuration fault", what, 1, 1);
    // A host that writes DOOR32.SYS or DOOR.SYS names none of its own directories.
    const char* fix = host::host_record.drop_path.empty()
                          ? "name the host's program directory"
                          : "name a directory in the home directory or the drop file's";
    const std::string message = "\n\n(%s) - line 2, the signal directory for hangup.bin, " +
                                visit::fault_text(signal.fault) + ": " + fix +
                                ", terminating program.\n\n";
    visit::fatal_missing_file(message.c_str(), door.home_dir + "\\data.cfg");
}

}  // namespace

void make_node_cfg() {
    const int n = settings::value(settings::kNodeNumber);
    char name[16];
    std::snprintf(name, sizeof name, "%d.CFG", n);
    door.node_cfg = name;
    // The copy holds the system password: only the door may read it, and
    // every way out deletes it by this path. It is named only here, once the
    // door holds the node, so no door ever deletes another visit's copy.
    door.node_cfg_path = platform::full_path(name);
    platform::copy_file_private("data.cfg", name);
}

void startup() {
    door.pw_tries = 0;
    door.page_count = 0;
    visit::install_exit_hook();
    settings::install_lock_hooks();
    settings::install_fault_log();
    sysop::install_chat_hook();
    visit::take_visit_token();
    auto node = platform::get_env("SBBSNODE");
    const bool named_drop = host::take_drop_choice(node);
    if (node) {
        std::string node_dir = node->empty() ? std::string("\\") : *node;
        host::add_backslash(node_dir);
        hold_node(node_dir);
        // This node's verdict says hang up before anything else can fail.
        host::host_record.node_dir = node_dir;
        visit::write_node_verdict_hangup();
        visit::clear_configuration_fault();
    }
    if (!named_drop && !platform::get_env("SBBSNNUM")) no_node_environment();
    if (!node) no_node_environment();
    // Where the caller calls from, when the host says: the lockout counts by it.
    const auto address = platform::get_env("LG_CALLER_ADDRESS");
    door.caller_address = address && settings::valid_address(*address) ? *address : std::string();
    const std::string node_dir = host::host_record.node_dir;
    if (node_dir.size() > 127)
        startup_fault(
            "\n\n(%s) - node directory longer than 126 characters, terminating program.\n\n",
            "SBBSNODE");
    host::host_record.node_dir = node_dir;

    // A local break seen before the drop file's own handler takes over.
    if (break_pending()) break_intercept();
    host::read_drop_file();
    platform::start_sysop_link(host::host_record.node_dir);

    platform::TextFile homedir;
    switch (homedir.open_plain("HOMEDIR.DAT")) {
        case platform::TextFile::Opened::ok:
            break;
        case platform::TextFile::Opened::missing:
            host::clear_screen();
            visit::note_configuration_fault(
                "(HOMEDIR.DAT) - not found, terminating program. error 10");
            platform::output("\n\n(HOMEDIR.DAT) - not found, terminating program. error 10\n\n");
            terminal::beep_error();
            visit::lgexit();
        case platform::TextFile::Opened::unreadable:
            startup_fault("\n\n(%s) - cannot be read, terminating program.\n\n", "HOMEDIR.DAT");
    }
    std::string home;
    homedir.gets(home, 80);
    homedir.close();
    if (!home.empty() && home.back() == '\n') home.pop_back();
    door.home_dir = home;

    make_node_cfg();
    door.use_crypt = settings::value(settings::kUseCrypt);
    check_settings_form();
    door.settings_readable = true;
    visit::arm_hangup_signal(usable_signal_dir());
    settings::log_event("enterd program", "", 1, 0);
    log_host_files_off();
    // Lintelgard's own settings, read once: a fault in them ends the visit here.
    settings::own_settings();

    // The visit's settings, taken in one go: each file is looked at once.
    platform::ReadStep settings_step;
    door.return_cmd = settings::text(settings::kReturnCommand);
    door.carrier_watch = settings::value(settings::kCarrierWatch);
    door.sec_level = settings::value(settings::kSecurityLevel);
    door.valid_level = settings::value(settings::kValidLevel);
    door.log_screens = settings::value(settings::kLogScreens);
    door.caller_number = settings::value(settings::kCallerNumber);
    door.start_time = platform::now_seconds();
    door.time_limit = settings::value(settings::kTimeLimit);
    door.time_limit_loaded = true;
    door.exact_case = settings::value(settings::kExactCase);
    door.menu_dir = settings::text(settings::kMenuDir);
    door.caller_name.clear();
    // A name of 25 characters, the most the host writes, and its newline.
    door.caller_name = settings::text(settings::kCallerName);
    // Kept whole before the status line cuts caller_name.
    door.caller_full_name = door.caller_name;
    sysop::draw_status_line(0);
}

}  // namespace lg::control
