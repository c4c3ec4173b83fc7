// Screen files: the sysop's ANSI and text screens with their Ctrl-A colour
// codes, and the error tone.
#pragma once

#include <string>

namespace lg::terminal {

// Shows dir\name to the caller; a missing file ends the program. Always 0.
int show_screen(const std::string& dir, const std::string& name);
// 2000 Hz on the local speaker for 150 ms.
void beep_error();

}  // namespace lg::terminal
