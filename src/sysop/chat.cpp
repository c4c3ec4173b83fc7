#include "sysop/chat.h"

namespace lg::sysop {

// Stand-in until the sysop console exists: there is nobody to chat with.
void sysop_chat() {}

// Stand-in until the sysop console exists: there is no local status line.
void draw_status_line(int) {}

}  // namespace lg::sysop
