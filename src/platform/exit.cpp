#include "platform/exit.h"

#include "platform/console.h"

namespace lg::platform {

void end_program(int status) {
    console().flush();
    throw ProgramExit{status};
}

}  // namespace lg::platform
