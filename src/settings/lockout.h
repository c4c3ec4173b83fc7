// The lockout across visits: wrong passwords (the system password and every
// command password) counted in LOCKOUT.DAT in the home directory, shared by
// every node under the lock file LOCKOUT.LCK beside it. After `attempts`
// wrong passwords within `window_min` minutes the caller is refused at every
// password prompt for `cooldown_min` minutes. Times are wall-clock seconds
// since the epoch.
//
// A caller is counted twice: by user number and name together with the
// address the host gave (so tries from one address never lock the name out
// for callers from another), and by that address alone (so a new name from
// the same address starts with the address's count). Without an address
// only the name counts.
//
// LOCKOUT.DAT holds one line per count, each ended by a line feed:
//   NUMBER UNTIL FAILS NAME             a name called without an address
//   @ADDRESS NUMBER UNTIL FAILS NAME    a name called from ADDRESS
//   @ADDRESS * UNTIL FAILS              every name called from ADDRESS
// UNTIL is the end of a cooldown (0: none), FAILS the times of the wrong
// passwords still inside the window, comma-separated ("-": none), NAME the
// rest of the line. A file that is not whole in this form stops the gate;
// it is never rewritten from a part.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lg::settings {

// The lockout settings; attempts 0 means no lockout.
struct LockoutRule {
    int attempts = 0;
    int window_min = 0;
    int cooldown_min = 0;
};

// The lockout rule of lintelgard.conf (lockout_attempts and its minutes).
LockoutRule lockout_rule();

// True when address can stand for a caller's address in LOCKOUT.DAT and the
// logs: 1 to 255 letters, digits and ". : _ -", and not "-" alone.
bool valid_address(const std::string& address);

// Who is at a password prompt.
struct GateCaller {
    int number = 0;
    std::string name;     // the caller's whole name
    std::string address;  // the address the host gave; empty when none
    bool exempt = false;  // the sysop's level: never refused by a cooldown
};

// What the lockout says about a caller at a prompt.
struct GateAnswer {
    enum class State { open, locked_out, broken };
    State state = State::open;
    int64_t left = 0;                 // locked_out: seconds of the cooldown left
    std::string problem;              // broken: what is wrong, naming the file
    std::vector<std::string> locked;  // the cooldowns this try started, for the log
};

// How a typed password compared.
enum class Typed {
    wrong,         // counted
    right,         // nothing changes (a command password)
    right_clears,  // the caller's count by name is forgotten (the system password)
};

// Before a prompt: whether the caller may try, under the lock.
GateAnswer lockout_check(const std::string& home, const GateCaller& caller, int64_t now);
// After the caller typed: in one step under the lock, a caller in a cooldown
// is refused whatever was typed; otherwise the try is counted as typed says.
GateAnswer lockout_try(const std::string& home, const GateCaller& caller, Typed typed,
                       const LockoutRule& rule, int64_t now);

// Clears every count of a name matching name without regard to case, and
// the count of an address equal to name; the number of counts cleared, or
// -1 with problem set when LOCKOUT.DAT cannot be used.
int unlock_caller(const std::string& home, const std::string& name, std::string* problem = nullptr);

// A caller, or an address, in a cooldown.
struct LockedCaller {
    int number;           // 0 for an address's own count
    std::string name;     // empty for an address's own count
    std::string address;  // empty for a name called without an address
    int64_t until;
    bool whole_address;  // the count of every name from address
};
// The counts whose cooldown has not ended at now; none, with problem set,
// when LOCKOUT.DAT cannot be used.
std::vector<LockedCaller> locked_callers(const std::string& home, int64_t now,
                                         std::string* problem = nullptr);

// "lintelgard unlock NAME [HOME]": clears NAME's count and cooldown in HOME
// (the working directory when not given). The program's exit status.
int unlock_command(int argc, char** argv);

}  // namespace lg::settings
