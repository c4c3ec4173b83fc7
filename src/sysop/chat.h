// The sysop's chat with the caller and the local status line.
#pragma once

#include <string>

namespace lg::sysop {

// Ctrl-T at the node: the password-guarded chat. Always 0. While a chat is
// open (its password prompt included) it does nothing: one chat at a time.
int sysop_chat();
// True while a chat is open, from its first screen to the pause after it.
bool chat_open();
// Lets the waits open the chat on Ctrl-T.
void install_chat_hook();
// Draws the sysop's status line in the bottom row of the local screen:
// chatting 0 shows "CTR-T CHAT", any other value "CTR-T EXIT".
void draw_status_line(int chatting);
// The 80 cells of the status line as draw_status_line writes them.
std::string status_line_cells(int chatting);

}  // namespace lg::sysop
