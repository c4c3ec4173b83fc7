#include "terminal/keys.h"

#include "control/exit.h"

namespace lg::terminal {

Awaited await_key(int) {
    return Awaited::key;
}
int key_pause(int) {
    return 0;
}
int help_pause(int) {
    return 0;
}
int read_menu_key(int& key) {
    return key = 0;
}
void inactivity_warning() {}
void time_limit_reached() {
    control::disconnect_caller();
}

}  // namespace lg::terminal
