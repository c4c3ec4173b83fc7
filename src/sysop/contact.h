// The caller's ways to reach the sysop: paging, messages, and the system
// password for qualified callers.
#pragma once

#include <string>

namespace lg::sysop {

// Pages the sysop for a caller of security level level, in the style of
// data.cfg line 31.
int page_sysop(int level);
// The four ring styles: bell, tone program, speaker sweep, beep.
int page_with_bell();
int page_with_tone_program();
int page_with_speaker();
int page_with_beep();
// Extra time after an unanswered page: 1 when the sysop answered with a chat.
int extra_time();

// Takes a message of up to ten lines for the sysop.
int send_sysop_message();
// False when messages to the sysop go out as e-mail (data.cfg line 43 is 1)
// but the host, one that writes DOOR32.SYS or DOOR.SYS, keeps no smbutil in
// data.cfg line 2's directory: the messages are then kept as files only.
bool email_available();
// Appends text and a line end to file with one write.
void append_line(const std::string& file, const std::string& text);

// Shows the system password to a qualified caller once, and records it.
int get_sys_pw();

}  // namespace lg::sysop
