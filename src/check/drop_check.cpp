// The checker's look at a host that writes DOOR32.SYS or DOOR.SYS: the drop
// file the sysop names with --drop, read as a visit reads it, and the
// directory beside it where the door's per-node files go.
#include <string>

#include "check/parts.h"
#include "host/drop_formats.h"
#include "platform/files.h"
#include "platform/inspect.h"

namespace lg::check {
namespace {

// The directory part of a native path, without its last slash.
std::string directory_of(const std::string& path) {
    const size_t cut = path.find_last_of('/');
    return cut == std::string::npos || cut == 0 ? std::string("/") : path.substr(0, cut);
}

// What a caller of the drop file is, for a note: never a password.
std::string described(const host::DropCaller& d) {
    const char* kind = d.kind == host::DropKind::door32 ? "DOOR32.SYS" : "DOOR.SYS";
    const char* line = d.connection.kind == host::LineKind::local    ? "a local caller"
                       : d.connection.kind == host::LineKind::socket ? "a caller on a socket"
                                                                     : "a caller on standard I/O";
    return std::string("a ") + kind + " for " + line + " on node " + std::to_string(d.node) +
           " (level " + std::to_string(d.level) + ", " + std::to_string(d.time_left / 60) +
           " minutes left); without NODE.DAB and USER/NAME.DAT the node flags, node and user "
           "messages and the user-name lookup are off";
}

}  // namespace

void check_drop(Context& c) {
    if (c.drop.empty()) return;
    const std::string shown = shown_name(c, c.drop), dir = directory_of(c.drop);
    if (!platform::directory_exists(dir)) {
        c.out.add(shown, 0, "lies in a directory that does not exist",
                  "name the drop file where the host writes it (its node or temporary directory)");
        return;
    }
    if (!platform::can_write_directory(dir))
        c.out.add(dir, 0,
                  "the door may not write to the drop file's directory (LGVERDCT.DAT, the "
                  "verdict, and the sysop console's socket go there)",
                  "let the door's user write to " + dir);
    std::string text;
    if (!platform::read_file(c.drop, text)) {
        c.out.add(shown, 0, "is missing or cannot be read; the door hangs up every caller",
                  "check with a drop file the host wrote there for a caller, and let the door's "
                  "user read it");
        return;
    }
    if (host::drop_kind_of(c.drop, text) == host::DropKind::xtrn) return;
    const host::DropRead read = host::parse_drop(c.drop, text, c.time_in_seconds);
    if (!read.caller) {
        c.out.add(shown, read.line, read.problem + "; the door hangs up every caller",
                  "set the host's door entry to write a DOOR32.SYS or DOOR.SYS as docs/hosts.md "
                  "lists its lines");
        return;
    }
    c.out.note(shown + ": " + described(*read.caller));
}

}  // namespace lg::check
