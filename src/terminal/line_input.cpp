#include "terminal/line_input.h"

namespace lg::terminal {

int line_input(std::string& buf, int, int, int, int) {
    return buf.clear(), 0;
}
int menu_input(std::string& buf, int, int, int, int) {
    return buf.clear(), 250;
}

}  // namespace lg::terminal
