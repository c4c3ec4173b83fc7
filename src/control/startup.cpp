#include "control/startup.h"

#include <cstdio>

#include "control/door_main.h"
#include "host/drop_file.h"
#include "host/host_record.h"
#include "host/terminal_output.h"
#include "host/text_utils.h"
#include "platform/breaks.h"
#include "platform/clock.h"
#include "platform/command.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/output.h"
#include "platform/paths.h"
#include "platform/sysop_link.h"
#include "settings/activity_log.h"
#include "settings/catalogue.h"
#include "settings/readers.h"
#include "sysop/chat.h"
#include "terminal/screens.h"
#include "visit/door_state.h"
#include "visit/exit.h"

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

}  // namespace

void make_node_cfg() {
    const int n = settings::value(settings::kNodeNumber);
    char name[16];
    std::snprintf(name, sizeof name, "%d.CFG", n);
    door.node_cfg = name;
    // The copy holds the system password: only the door may read it, and
    // every way out deletes it by this path.
    door.node_cfg_path = platform::full_path(name);
    platform::copy_file_private("data.cfg", name);
}

void startup() {
    door.pw_tries = 0;
    door.page_count = 0;
    visit::install_exit_hook();
    sysop::install_chat_hook();
    auto node = platform::get_env("SBBSNODE");
    if (node) {
        // This node's verdict says hang up before anything else can fail.
        std::string node_dir = node->empty() ? std::string("\\") : *node;
        host::add_backslash(node_dir);
        host::host_record.node_dir = node_dir;
        visit::write_node_verdict_hangup();
        visit::clear_configuration_fault();
    }
    if (!platform::get_env("SBBSNNUM")) no_node_environment();
    if (!node) no_node_environment();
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
    visit::arm_hangup_signal(settings::text(settings::kSignalDir));
    settings::log_event("enterd program", "", 1, 0);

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
    sysop::draw_status_line(0);
}

}  // namespace lg::control
