#include "settings/readers.h"

namespace lg::settings {

int16_t cfg_int(const std::string&, int, int, bool) {
    return 0;
}
void cfg_str(const std::string&, std::string& dest, int, int, bool) {
    dest.clear();
}
int16_t home_int(const std::string&, int, int, bool) {
    return 0;
}
void home_str(const std::string&, std::string& dest, int, int, bool) {
    dest.clear();
}
int16_t node_int(const std::string&, int, int, bool) {
    return 0;
}
void node_str(const std::string&, std::string& dest, int, int, bool) {
    dest.clear();
}
std::string cfg_text(int, int, bool) {
    return {};
}
int16_t cfg_value(int, int, bool) {
    return 0;
}

}  // namespace lg::settings
