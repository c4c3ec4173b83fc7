#include <cctype>
#include <string>

#include "host/host_record.h"
#include "host/terminal_output.h"
#include "host/text_utils.h"
#include "platform/files.h"
#include "platform/output.h"
#include "settings/activity_log.h"
#include "settings/catalogue.h"
#include "settings/locks.h"
#include "settings/prompts.h"
#include "settings/readers.h"
#include "sysop/contact.h"
#include "terminal/keys.h"
#include "terminal/line_input.h"
#include "terminal/screens.h"
#include "visit/door_state.h"

namespace lg::sysop {
namespace {

// Several nodes may record callers at the same moment: the list, its count
// and their update are kept under one lock of our own.
std::string lock_file() {
    return door.home_dir + "\\users.lck";
}

// The most names the door adds to the list: far more callers than a board
// gives the password in a day, and a list it still reads in one go. A list
// the sysop made longer is still read, up to usercnt.dat's own bound.
constexpr int kListLimit = 5000;

int listed_count() {
    return settings::value(settings::kUserCount);
}

// True when the caller's name is one of the first count names of users.dat.
bool listed(int count) {
    return settings::find_text(settings::kUsersName, host::host_record.user_name, count) > 0;
}

// Adds the caller to users.dat and raises usercnt.dat, unless another node
// listed the same name since the caller was looked up: the test and the
// recording are one hold of the lock.
void record_caller() {
    platform::FileLock lock(lock_file(), platform::kLockWaitMs);
    if (!lock.held()) settings::end_for_lock(lock_file(), lock);
    const int count = listed_count();
    if (listed(count) || count >= settings::kUserCount.bound) return;
    const std::string& name = host::host_record.user_name;
    const std::string users = door.home_dir + "\\users.dat";
    // The count is raised only for a name that is in the list, so the two
    // files agree even when the disk fails.
    const bool added = count == 0 ? platform::write_file(users, name + "\r\n")
                                  : platform::append_once(users, name + "\r\n");
    if (added) platform::replace_file(door.home_dir + "\\usercnt.dat", std::to_string(count + 1));
}

// The list is full: the caller is not given the password, since the door
// could not remember that it did.
void list_full(int count) {
    settings::log_detail("get system password", "list full");
    platform::out_printf(
        "\n\nSorry, the list of callers given the system password is full (%d names).\n"
        "Please leave the sysop a message.\n",
        count);
    terminal::key_pause(1);
}

}  // namespace

int get_sys_pw() {
    bool found;
    int count;
    {
        platform::FileLock lock(lock_file(), platform::kLockWaitMs);
        if (!lock.held()) settings::end_for_lock(lock_file(), lock);
        count = listed_count();
        found = listed(count);
    }
    if (!found && !door.password_shown && count >= kListLimit) {
        list_full(count);
        return 0;
    }
    if (found && !door.password_shown) {
        settings::log_detail("get system password", "user already has system password");
        terminal::show_screen(door.home_dir, "ALREADY.ASC");
        settings::show_prompt("STRINGS.DAT", 6);
        std::string answer;
        terminal::line_input(answer, 10, 10, 1, 0);
        host::fold_lower(answer);
        if (answer == "y") {
            settings::log_event("send message to sysop");
            send_sysop_message();
        }
        return 0;
    }
    if (!found) door.password_shown = true;
    settings::log_event("get system password");
    host::clear_screen();
    terminal::show_screen(door.home_dir, "THEPASS.ASC");
    if (!door.password_recorded) record_caller();
    door.password_recorded = true;
    terminal::key_pause(1);
    return 0;
}

}  // namespace lg::sysop
