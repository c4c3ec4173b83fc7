#include "control/door_main.h"

#include "control/exit.h"

namespace lg::control {

void door_main() {
    lgexit();
}
int break_intercept() {
    return 1;
}

}  // namespace lg::control
