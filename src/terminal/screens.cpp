#include "terminal/screens.h"

namespace lg::terminal {

int show_screen(const std::string&, const std::string&) {
    return 0;
}
void beep_error() {}

}  // namespace lg::terminal
