/*
 * Holds the one shared door state and resets it by assigning a fresh value.
 */
#include "visit/door_state.h"

namespace lg {

DoorState door;

void reset_door_state() {
    door = DoorState{};
}

}  // namespace lg
