#include "settings/prompts.h"

#include "control/exit.h"

namespace lg::settings {

int show_prompt(const std::string&, int) {
    return 0;
}
void config_error_report(const IntReport&) {
    control::lgexit();
}
void config_error_report(const StrReport&) {
    control::lgexit();
}

}  // namespace lg::settings
