// The door's entry: start-up, the pass-through check and the menu loop.
#pragma once

namespace lg::control {

// The whole visit; ends only through the program's exit path.
[[noreturn]] void door_main();
// The break handler before the drop file is read.
int break_intercept();

}  // namespace lg::control
