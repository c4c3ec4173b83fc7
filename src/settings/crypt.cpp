#include "settings/crypt.h"

namespace lg::settings {

int decrypt_settings(const std::string&) {
    return 0;
}
int encrypt_settings(const std::string&) {
    return 0;
}

}  // namespace lg::settings
