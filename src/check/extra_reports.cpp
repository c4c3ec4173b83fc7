// Reports of `lintelgard check` that are not about one file's lines: the
// state the door keeps between visits. Each adds problems or notes (notes,
// such as a list of callers locked out, leave the exit status alone).
// A new report is one more call in add_extra_reports.
#include "check/parts.h"

namespace lg::check {

void add_extra_reports(Context& c) {
    (void)c;
}

}  // namespace lg::check
