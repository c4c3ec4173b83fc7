// The host's side of a visit's verdict, shared by lintelgard-run and
// lg-host: the token each visit is given, the node's verdict file
// LGVERDCT.DAT read for that token, and the old verdict cleared before a
// door starts, never while another visit holds the node.
#pragma once

#include <filesystem>
#include <string>

namespace lg::verdict {

// The node's verdict file, in the node directory.
inline constexpr const char* kVerdictFile = "LGVERDCT.DAT";
// The lock a door holds in the node directory for its whole visit.
inline constexpr const char* kNodeLockFile = "LGNODE.LCK";
// The door's environment variable that carries the visit's token.
inline constexpr const char* kTokenVariable = "LG_VISIT_TOKEN";

// A new token for one visit: 32 hexadecimal digits from the system's random
// source; empty when it cannot be read.
std::string new_token();

// True when the verdict file lets the caller of the visit with token
// through: exactly "KEEP", one blank and the token, trailing blanks and
// line ends allowed. Anything else means hang up: another visit's KEEP, a
// KEEP without a token, a missing, empty, unreadable or far too long file,
// and any text at all when token is empty.
bool keeps(const std::filesystem::path& file, const std::string& token);

// How clear_old ended.
enum class Clear {
    cleared,  // no old verdict is left
    busy,     // another visit holds the node: its verdict is left alone
    failed,   // the old verdict or the node lock could not be reached (errno)
};
// Deletes the node's old verdict before a door starts, unless a door holds
// the node's lock; the lock is only tested, never kept. On failed, failed_file
// (when given) names the file that could not be reached.
Clear clear_old(const std::filesystem::path& node_dir,
                std::filesystem::path* failed_file = nullptr);

}  // namespace lg::verdict
