// The settings-file encryption wrapper: the outside tool rlock decrypts this
// node's settings copy in place around each read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace lg::settings {

// Decrypts file (a bare name in the working directory); always 0.
int decrypt_settings(const std::string& file);
// Encrypts file again; always 0.
int encrypt_settings(const std::string& file);

// Whether the file (a bare name in the working directory, or a path) is in
// the tool's encrypted form: it begins with rlock's header, "LGRLOCK".
// Nothing when it cannot be read.
std::optional<bool> encrypted_form(const std::string& file);

// A test seam: how long one tool run may take and how long a node waits
// for the wrapper's lock, in milliseconds (20 s and 60 s in the door).
void set_crypt_limits(int64_t tool_ms, int64_t lock_wait_ms);

}  // namespace lg::settings
