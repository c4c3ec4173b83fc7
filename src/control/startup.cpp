#include "control/startup.h"

namespace lg::control {

void startup() {}
void make_node_cfg() {}

}  // namespace lg::control
