// The sysop's menus: .CMD files list the entries, a .INP screen takes a
// typed number, a .XY layout moves a highlight over a .ASC screen.
#pragma once

#include <string>

namespace lg::menus {

// The most characters a caller can type for an entry's password.
constexpr int kCommandPasswordLongest = 30;

// Checks the main menu's files, runs the selection of menu name and carries
// out the chosen entry.
int load_menu(const std::string& name);
// The typed-number selection of current_menu: an entry number from 1.
int run_inp_menu();
// The highlight selection of current_menu: an entry number from 1, or 0
// when a hot key or the inactivity warning interrupted it.
int run_xy_menu();
// Carries out entry n of menu name (0: nothing).
int run_menu_command(const std::string& name, int n);
// The built-in command number of a "*" entry's keyword (1 LOGIN to
// 10 VALIDATE), 0 for a word that is not one.
int command_number(const std::string& keyword);
// Asks for an entry's password: 1 when the caller typed it. A wrong one
// counts as a wrong system password does (gate_after_prompt).
int ask_command_password(const std::string& expected);

// The gate every password prompt passes: one count of wrong passwords for
// the visit's limit (data.cfg line 11) and, with the lockout on, across
// visits. Before a prompt: a caller in a cooldown is refused (LOCKOUT.ASC)
// and hung up, and so is every caller while the lockout cannot be read.
void gate_before_prompt();
// After a password was typed (right: it matched; system: the system
// password, whose prompt LOGIN has counted already and whose right answer
// forgets the caller's count): true when the caller may pass. A caller in a
// cooldown is refused and hung up whatever was typed; a wrong password is
// logged and counted, BADPASS.ASC and a pause follow, and at the visit's
// limit YOUROUT.ASC and the hang-up.
bool gate_after_prompt(bool right, bool system);
// Shows a text file in pages of 23 display lines of at most 80 characters.
int view_text_file(const std::string& path);

}  // namespace lg::menus
