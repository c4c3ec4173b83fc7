// Small text helpers of the host layer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lg::host {

// Cuts text at its first tab, then removes every trailing character with a
// code from 0 to 32.
void trim_line(std::string& text);
// Appends a backslash unless text is empty or already ends in a separator
// ("\\" or "/"); a native path (forward slashes only) gets "/".
void add_backslash(std::string& path);
// Hexadecimal digits until NUL or a space, by the host's own formula: other
// characters give values by the same formula and no error.
uint32_t hex_to_ulong(std::string_view text);
// A decimal number after optional white space with an optional sign, up to
// the first non-digit (0 when there is none); wraps like a 32-bit long.
int32_t parse_number(std::string_view text);
// Folds text to lower case in place (A-Z only), as typed answers and
// passwords are compared.
void fold_lower(std::string& text);
// True when a plain file (not a directory) of that name exists.
bool file_exists(std::string_view path);

}  // namespace lg::host
