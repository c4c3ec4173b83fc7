/*
 * Defines the shared door state; one call resets it, then events log and notify.
 */
#include "control/door_state.h"

#include "settings/events_log.h"
#include "sysop/notify.h"

namespace lg {

DoorState door;

void reset_door_state() {
    door = DoorState{};
    settings::reset_events_log();
    sysop::reset_notify();
}

}  // namespace lg
