// Reports of `lintelgard check` that are not about one file's lines: the
// state the door keeps between visits. Each adds problems or notes (notes,
// such as a list of callers locked out, leave the exit status alone).
// A new report is one more call in add_extra_reports.
#include "check/parts.h"
#include "control/lockout.h"
#include "platform/clock.h"

namespace lg::check {
namespace {

// Every caller whose lockout cooldown is still running.
void report_lockout(Context& c) {
    const int64_t now = platform::wall_seconds();
    for (const auto& l : control::locked_callers(c.home, now))
        c.out.note("locked out: " + l.name + " (user " + std::to_string(l.number) + "), " +
                   std::to_string((l.until - now + 59) / 60) +
                   " minutes left; lintelgard unlock \"" + l.name + "\" clears it");
}

}  // namespace

void add_extra_reports(Context& c) {
    report_lockout(c);
}

}  // namespace lg::check
