#include "control/exit.h"

#include "platform/exit.h"

namespace lg::control {

void lgexit() {
    platform::end_program(0);
}
void exit_without_hangup() {
    lgexit();
}
void disconnect_caller() {
    lgexit();
}
void reset_hangup_signal() {}
int ctrl_b_boot() {
    return 0;
}
void fatal_missing_file(const char*, const std::string&) {
    lgexit();
}

}  // namespace lg::control
