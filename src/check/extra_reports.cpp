// Reports of `lintelgard check` that are not about one file's lines: the
// state the door keeps between visits. Each adds problems or notes (notes,
// such as a list of callers locked out, leave the exit status alone).
// A new report is one more call in add_extra_reports.
#include "check/parts.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/inspect.h"
#include "settings/lockout.h"

namespace lg::check {
namespace {

// The lock every node takes to count password tries, in the home directory.
constexpr const char* kLockFile = "LOCKOUT.LCK";

// Every caller whose lockout cooldown is still running; a LOCKOUT.DAT the
// door cannot use (it then refuses every password) is a problem.
void report_lockout(Context& c) {
    const int64_t now = platform::wall_seconds();
    std::string problem;
    for (const auto& l : settings::locked_callers(c.home, now, &problem)) {
        const std::string minutes = std::to_string((l.until - now + 59) / 60) + " minutes left";
        if (l.whole_address)
            c.out.note("locked out: address " + l.address + ", " + minutes +
                       "; lintelgard unlock " + l.address + " clears it");
        else
            c.out.note("locked out: " + l.name + " (user " + std::to_string(l.number) +
                       (l.address.empty() ? "" : ", from " + l.address) + "), " + minutes +
                       "; lintelgard unlock \"" + l.name + "\" clears it");
    }
    if (!problem.empty())
        c.out.add("LOCKOUT.DAT", 0, problem + ": the gate takes no password while it stands",
                  "delete LOCKOUT.DAT (it forgets every count) or mend the line named");
}

// With the lockout on, every password the gate takes waits for LOCKOUT.LCK
// in the home directory: one the door's user cannot open (left by a visit
// run as another user, say) makes the gate refuse every caller. A missing
// one is made by the first visit.
void report_lockout_lock(Context& c) {
    if (c.lockout <= 0) return;
    const bool file = platform::file_exists(kLockFile);
    if (file ? platform::can_change_file(kLockFile) : !platform::directory_exists(kLockFile))
        return;
    c.out.add(kLockFile, 0,
              std::string(file ? "cannot be opened for reading and writing by the door's user"
                               : "is a directory") +
                  ", and the lockout is on (lockout_attempts = " + std::to_string(c.lockout) +
                  " in lintelgard.conf): the gate refuses every caller at the password prompt",
              file ? "delete LOCKOUT.LCK (the next visit makes it again) or give it to the "
                     "door's user (chown)"
                   : "remove the directory LOCKOUT.LCK (the next visit makes the file)");
}

}  // namespace

void add_extra_reports(Context& c) {
    report_lockout(c);
    report_lockout_lock(c);
}

}  // namespace lg::check
