// Reports of `lintelgard check` that are not about one file's lines: the
// state the door keeps between visits. Each adds problems or notes (notes,
// such as a list of callers locked out, leave the exit status alone).
// A new report is one more call in add_extra_reports.
#include "check/parts.h"
#include "platform/clock.h"
#include "settings/lockout.h"

namespace lg::check {
namespace {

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

}  // namespace

void add_extra_reports(Context& c) {
    report_lockout(c);
}

}  // namespace lg::check
