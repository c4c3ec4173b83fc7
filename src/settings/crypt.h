// The settings-file encryption wrapper: the outside tool rlock decrypts this
// node's settings copy in place around each read.
#pragma once

#include <string>

namespace lg::settings {

// Decrypts file (a bare name in the working directory); always 0.
int decrypt_settings(const std::string& file);
// Encrypts file again; always 0.
int encrypt_settings(const std::string& file);

}  // namespace lg::settings
