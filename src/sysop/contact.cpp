#include "sysop/contact.h"

#include "control/door_state.h"
#include "host/terminal_output.h"
#include "terminal/keys.h"
#include "terminal/screens.h"

namespace lg::sysop {
namespace {

// Until paging, messages and the password request are built, each of them
// tells the caller it is not available, as a closed message box does.
int not_available() {
    host::clear_screen();
    terminal::show_screen(door.home_dir, "NOTAVA.ASC");
    terminal::key_pause(1);
    return 0;
}

}  // namespace

int page_sysop(int) {
    return not_available();
}
int send_sysop_message() {
    return not_available();
}
int get_sys_pw() {
    return not_available();
}

}  // namespace lg::sysop
