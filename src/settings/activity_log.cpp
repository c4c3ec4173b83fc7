#include "settings/activity_log.h"

namespace lg::settings {

void log_event(const std::string&, const std::string&, int, int) {}
std::string log_file_name(int, int, int) {
    return {};
}

}  // namespace lg::settings
