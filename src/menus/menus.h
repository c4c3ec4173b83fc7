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
// Asks for an entry's password: 1 when the caller typed it.
int ask_command_password(const std::string& expected);
// Shows a text file in pages of 23 display lines of at most 80 characters.
int view_text_file(const std::string& path);

}  // namespace lg::menus
