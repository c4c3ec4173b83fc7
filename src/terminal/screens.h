// Screen files: the sysop's ANSI and text screens with their Ctrl-A colour
// codes, and the error tone.
#pragma once

#include <cstddef>
#include <string>

namespace lg::terminal {

// Bytes of a screen file read and sent at a time.
inline constexpr size_t kScreenBlock = 64 * 1024;

// Shows dir\name to the caller; a missing file ends the program. Always 0.
int show_screen(const std::string& dir, const std::string& name);
// 2000 Hz on the local speaker for 150 ms.
void beep_error();

}  // namespace lg::terminal
