// The lockout across visits: wrong system passwords counted per caller (user
// number and name) in LOCKOUT.DAT in the home directory, shared by every
// node under the lock file LOCKOUT.LCK beside it. After `attempts` wrong
// passwords within `window_min` minutes the caller is refused at the gate for
// `cooldown_min` minutes. Times are wall-clock seconds since the epoch.
//
// LOCKOUT.DAT holds one line per caller: "NUMBER UNTIL FAILS NAME", where
// UNTIL is the end of a cooldown (0: none), FAILS the times of the wrong
// passwords still inside the window, comma-separated ("-": none), and NAME
// the rest of the line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lg::control {

// The lockout settings; attempts 0 means no lockout.
struct LockoutRule {
    int attempts = 0;
    int window_min = 0;
    int cooldown_min = 0;
};

// The lockout rule of lintelgard.conf (lockout_attempts and its minutes).
LockoutRule lockout_rule();

// Seconds left of the caller's cooldown at now; 0 when the caller may try.
int64_t lockout_left(const std::string& home, int number, const std::string& name, int64_t now);
// Counts a wrong password at now; true when it starts the caller's cooldown.
bool record_wrong_password(const std::string& home, int number, const std::string& name,
                           const LockoutRule& rule, int64_t now);
// Forgets the caller's wrong passwords (a right password was typed).
void clear_wrong_passwords(const std::string& home, int number, const std::string& name);
// Clears every entry whose name matches name without regard to case; the
// number of entries cleared.
int unlock_caller(const std::string& home, const std::string& name);

// A caller in a cooldown.
struct LockedCaller {
    int number;
    std::string name;
    int64_t until;
};
// The callers whose cooldown has not ended at now.
std::vector<LockedCaller> locked_callers(const std::string& home, int64_t now);

// "lintelgard unlock NAME [HOME]": clears NAME's count and cooldown in HOME
// (the working directory when not given). The program's exit status.
int unlock_command(int argc, char** argv);

}  // namespace lg::control
