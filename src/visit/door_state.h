// The door's process-wide state for one visit: the home directory, this
// node's settings copy, the start-up values and the visit's counters.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lg {

struct DoorState {
    std::string home_dir;  // from HOMEDIR.DAT; no trailing backslash (79)
    std::string node_cfg;  // "%d.CFG": this node's copy of data.cfg, in home_dir
    // The copy's native path while it may exist, for the exit to delete it
    // wherever the working directory has moved to; empty once deleted.
    std::string node_cfg_path;

    // The visit's verdict. Every way out hangs the caller up unless one of
    // the deliberate let-throughs set let_through just before its end.
    bool let_through = false;
    std::string signal_dir;         // data.cfg 2 as start-up found it (a full native path)
    bool signal_dir_known = false;  // start-up has read it: the exit may write hangup.bin
    // The host's token of this visit (LG_VISIT_TOKEN), written into the
    // KEEP verdict so that the host takes only this visit's; empty when the
    // host gave none.
    std::string visit_token;
    // Folders the sysop's settings name (the log and message directories)
    // that start-up took as given to the door, full native paths.
    std::vector<std::string> given_folders;

    // Start-up values, loaded once in this order.
    int16_t use_crypt = 0;           // USECRYPT.DAT line 1: the settings copy is encrypted
    bool settings_readable = false;  // the copy is made and use_crypt read: the log can be found
    std::string return_cmd;          // data.cfg 1: run after every external program
    int16_t carrier_watch = 0;       // data.cfg 18: the waits check the carrier
    int16_t sec_level = 0;           // xtrn.dat 12: the caller's security level
    int16_t valid_level = 0;         // data.cfg 11: the lowest validated level
    int16_t log_screens = 0;         // data.cfg 13: log every screen shown
    int16_t caller_number = 0;       // xtrn.dat 16: the caller's user number
    int64_t start_time = 0;          // monotonic seconds at start-up
    int16_t time_limit = 0;          // data.cfg 6: seconds the caller may stay
    bool time_limit_loaded = false;  // start_time and time_limit are set
    int16_t exact_case = 0;          // data.cfg 20: 0 folds typed passwords to lower case
    std::string menu_dir;            // data.cfg 26: the menu directory
    std::string caller_name;         // xtrn.dat 1; the status line cuts it to 17 characters
    // Lintelgard's own features (the lockout, the notify program, the sysop
    // console) go by the whole name and the address the host gave.
    std::string caller_full_name;  // xtrn.dat 1 as start-up read it, never cut
    std::string caller_address;    // LG_CALLER_ADDRESS when valid; empty when none

    // Between the menu system and the main loop.
    int16_t menu_command = 0;  // the built-in command an entry chose (0: none)
    std::string current_menu;  // the menu to show next (at most 99 characters)

    // Counters of the visit.
    int16_t pw_tries = 0;            // system-password prompts shown
    int16_t page_count = 0;          // pages to the sysop
    int16_t message_count = 0;       // messages saved for the sysop
    bool password_shown = false;     // the system password was shown to an unlisted caller
    bool password_recorded = false;  // the caller was added to users.dat

    // A configuration-error report is on the screen: a reader that finds a
    // fault while it shows takes its bound instead of reporting again.
    bool in_report = false;
    // The encryption tool failed and the visit is ending: the reads its
    // ending makes take the settings copy as it stands.
    bool crypt_failed = false;
};

extern DoorState door;

// Sets the door's state back to its load state (the subsystems' own
// per-visit counters are set back by their own resets).
void reset_door_state();

}  // namespace lg
