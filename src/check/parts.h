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
#include "settings/readers.h"

namespace lg::platform {
class TempDirectory;
}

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

    // The first data.cfg line that may lie out of place after a missing or
    // extra line (0: none): the problems of data.cfg from there on follow
    // from it and are left out.
    int shifted_from = 0;
    size_t shift_problem = 0;  // the index of the problem that says so
    // Files whose first line starts with a byte-order mark, as shown: their
    // other problems of line 1 follow from it and are left out.
    std::vector<std::string> marked_files;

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

// A number read with a minus sign or text after its digits (a reader's
// number_and_text), when it is likely a typing mistake.
void add_number_text(Context& c, const settings::Setting& s, const std::string& shown,
                     const settings::ReadFault& f);
// Looks at data.cfg (in cfg_dir) for a missing or extra line that moves the
// lines after it; when it finds one, lists it and points cfg_dir at a copy
// in straight with the lines where they belong, so the other checks go by
// the values the sysop meant.
void look_for_shifted_lines(Context& c, const platform::TempDirectory& straight);
// Passwords no caller can match: the system and chat passwords of data.cfg,
// and THEPASS.ASC showing another system password than line 10's.
void check_passwords(Context& c);
// A command password of a menu entry that ends in a character that looks
// blank but is not a blank the door splits at.
void check_command_password(Context& c, const std::string& shown, int line,
                            const std::string& password);
// A byte-order mark at the start of a line-addressed file (bytes read from
// path, the problem listed for shown).
void check_byte_order_mark(Context& c, const std::string& shown, const std::string& path);
// A byte-order mark or UTF-8 text in a screen or text file the door sends
// to the caller as it stands.
void check_screen_encoding(Context& c, const std::string& shown, const std::string& path);
// Every other file the door reads, for a byte-order mark or UTF-8 text:
// HOMEDIR.DAT, USECRYPT.DAT, STRINGS.DAT, the lists, the fixed screens and
// the menu directory's files.
void check_encodings(Context& c);
// HOMEDIR.DAT: present, short enough for the door, naming this folder (else
// the folder it names, or the limit of its length and a shorter place).
void check_homedir(Context& c);
// Leaves out the problems that follow from one listed already (lines after
// a shifted data.cfg line, line 1 after a byte-order mark).
void settle_findings(Context& c);

}  // namespace lg::check
