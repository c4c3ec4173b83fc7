// The visit's answer to a lock it cannot take: the home directory's lock
// files (mail.lck, users.lck, LOCKOUT.LCK) are waited for a few seconds at
// most, and a caller who hangs up ends every lock wait at once.
#pragma once

#include <string>

#include "platform/files.h"

namespace lg::settings {

// Ends the visit because the lock file at path was not taken (lock tells
// why): tells the caller which lock, and lost (what became of the caller's
// request; empty: nothing) on a line of its own, logs it and hangs up
// through the exit, which deletes the settings copy.
[[noreturn]] void end_for_lock(const std::string& path, const platform::FileLock& lock,
                               const std::string& lost = {});

// Makes every lock wait of the visit end the visit when the caller hangs up,
// and a lock taken with the default limit end it when it is not taken.
void install_lock_hooks();

}  // namespace lg::settings
