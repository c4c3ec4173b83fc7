// The sysop's chat with the caller and the local status line.
#pragma once

namespace lg::sysop {

// Ctrl-T at the node: the password-guarded chat.
void sysop_chat();
// Draws the sysop's status line; mode 0 is the idle form.
void draw_status_line(int mode);

}  // namespace lg::sysop
