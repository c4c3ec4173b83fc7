// Typed input: a bounded text, echoed in bold or masked, with backspace
// (and DEL, which today's terminals send for it) and the hot keys.
#pragma once

#include <string>

namespace lg::terminal {

// Reads at most max characters into buf; always 0. echo 0 masks each
// character with STRINGS.DAT line 21; erase selects line 29 as the blank.
int line_input(std::string& buf, int max, int attr, int echo, int erase);
// line_input for text that is kept in a file or shown to the sysop (a
// message, a page reason): control bytes and the escape sequences ESC starts
// are neither stored nor echoed, and a hot key ends the input without
// leaving its byte in the text.
int text_input(std::string& buf, int max, int attr, int echo, int erase);
// line_input for a menu number: 0 after typing, 250 for Enter alone or
// after a chat, 275 after Ctrl-V, Ctrl-B or the inactivity warning.
int menu_input(std::string& buf, int max, int attr, int echo, int erase);

}  // namespace lg::terminal
