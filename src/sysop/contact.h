// The caller's ways to reach the sysop: paging, messages, and the system
// password for qualified callers.
#pragma once

namespace lg::sysop {

// Pages the sysop for a caller of security level level.
int page_sysop(int level);
// Takes a message for the sysop.
int send_sysop_message();
// Shows the system password to a qualified caller once, and records it.
int get_sys_pw();

}  // namespace lg::sysop
