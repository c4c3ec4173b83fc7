// The pieces of `lintelgard check`, and what they share while one
// installation is checked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "check/check.h"
#include "settings/catalogue.h"

namespace lg::check {

// One installation being checked.
struct Context {
    Context(std::string home_dir, Findings& found) : home(std::move(home_dir)), out(found) {}

    std::string home;  // the home directory, native and absolute
    Findings& out;

    int16_t use_crypt = 0;
    bool cfg_read = false;  // data.cfg could be read in plain form
    std::string cfg_dir;    // the directory of the plain data.cfg (home, or a temporary one)

    // data.cfg values the other checks go by.
    std::string signal_dir, log_dir, message_dir, menu_dir, root_dir;
    int16_t exact_case = 0, page_style = 0, delivery = 0, messages_open = 0, password_list = 0;
    // lintelgard.conf values the other checks go by.
    std::string notify_program;
    int notify_line = 0;  // the physical line of notify_program
    int lockout = 0;      // wrong passwords that lock a caller out (0: no lockout)

    // The group the sysop shares the password files with (--group), if any.
    std::optional<unsigned> share_group;
    std::string share_group_name;

    // The drop file of --drop, native and absolute; empty: the host writes XTRN.DAT.
    std::string drop;
    bool time_in_seconds = false;
};

// The name a sysop knows a file by: relative to the home directory when it
// lies there (with its real case), else its native path.
std::string shown_name(const Context& c, const std::string& path);

// Reads a setting through its reader with faults recorded as problems of
// file (as shown), in the terms of the setting.
int16_t checked_value(Context& c, const settings::Setting& s, const std::string& shown,
                      const std::string& file = {}, int line = 0);
std::string checked_text(Context& c, const settings::Setting& s, const std::string& shown,
                         const std::string& file = {}, int line = 0);

// A DOS path of a setting that names an unmapped drive is a problem.
void check_drive(Context& c, const std::string& file, int line, const std::string& path);

// The screens the door shows from the home directory by a fixed name.
const std::vector<std::string>& fixed_screens();

// HOMEDIR.DAT, USECRYPT.DAT, the encryption wrapper, data.cfg line by line,
// lintelgard.conf, STRINGS.DAT, usercnt.dat and users.dat.
void check_settings(Context& c);
// Every fixed screen, blank.bin and tnt.bin, the directories the door
// writes and reads, the programs data.cfg names.
void check_files(Context& c);
// The menu tree from main.
void check_menus(Context& c);
// The drop file named with --drop and the directory the door's per-node
// files go in beside it.
void check_drop(Context& c);
// The files that hold a password: data.cfg, THEPASS.ASC, the menus' .CMD
// files and the encryption key, private to the door's user.
void check_password_files(Context& c);
// Reports that are not about one file: see extra_reports.cpp.
void add_extra_reports(Context& c);

}  // namespace lg::check
