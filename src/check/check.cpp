/*
 * Runs one pass of checks over an installation's home directory and gathers what they find in a
 * Findings. check_installation moves the process into that directory, replaces the global door
 * state, hands one Context through the checks in a fixed order, then puts both back. Settings are
 * read through checked_value and checked_text, which set a fault recorder for the length of one
 * read, so that add_fault can turn the reader's faults into problems with a fix. The working
 * directory, the door state and the recorder are shared by the whole process, so two checks must
 * not run at once.
 */
#include "check/check.h"

#include <cctype>
#include <cstdio>
#include <string>

#include "check/parts.h"
#include "platform/files.h"
#include "platform/inspect.h"
#include "platform/paths.h"
#include "settings/readers.h"
#include "visit/door_state.h"

namespace lg::check {
namespace {

// What a text line may hold at most, its line end not counted.
int longest(const settings::Setting& s) {
    // The bound counts one place more than the text may fill: a bound of 81 allows 80 characters.
    return s.bound - 1;
}

// A reader's fault in the checker's terms: what is wrong and the fix.
void add_fault(Context& c, const settings::Setting& s, const std::string& shown,
               const settings::ReadFault& f) {
    using K = settings::ReadFault::Kind;
    const std::string line = "line " + std::to_string(f.line);
    const std::string what = std::string(" (") + s.meaning + ")";
    switch (f.kind) {
        case K::missing:
            c.out.add(shown, 0, "is missing; the door ends the visit when it reads it",
                      "create it (docs/settings.md lists its lines)");
            break;
        case K::unreadable:
            c.out.add(shown, 0, "cannot be read", "let the door's user read it (chmod u+r)");
            break;
        case K::above_bound:
            // A concealed line's number is not shown either.
            c.out.add(shown, f.line,
                      (s.concealed ? std::string("the number") : std::to_string(f.value)) +
                          " is above " + std::to_string(f.bound) + ", the most it may be" + what,
                      "write a number of at most " + std::to_string(f.bound) + " on " + line);
            break;
        case K::too_long:
            c.out.add(
                shown, f.line,
                "is longer than " + std::to_string(longest(s)) + " characters" + what,
                "shorten " + line + " to at most " + std::to_string(longest(s)) + " characters");
            break;
        // The line at fault is one passed on the way to the setting, so the limit is the fixed
        // 255, not the setting's own bound, and the setting's meaning is left out.
        case K::passed_too_long:
            c.out.add(shown, f.line,
                      "is longer than 255 characters, the most any line before a text setting "
                      "may be",
                      "shorten " + line + " (a comment too) to at most 255 characters");
            break;
        case K::no_number:
            c.out.add(shown, f.line, "holds no number, so the door reads 0" + what,
                      "write a number on " + line);
            break;
        // Filed under the empty line, where the number belongs, while the text names the line it
        // was taken from.
        case K::number_later:
            c.out.add(shown, f.line,
                      "is empty, so the door takes the number on line " +
                          std::to_string(f.taken_from) + what,
                      "write the number on " + line + " itself");
            break;
        case K::number_and_text:
            add_number_text(c, s, shown, f);
            break;
    }
}

// Installs a recorder that turns the faults of one read into problems.
class Recording {
  public:
    // The recorder keeps references to c and s but its own copy of shown, so c and s must outlive
    // this object.
    Recording(Context& c, const settings::Setting& s, const std::string& shown) {
        settings::set_fault_recorder(
            [&c, &s, shown](const settings::ReadFault& f) { add_fault(c, s, shown, f); });
    }
    // Leaves an empty recorder, not the one set before, so Recordings must not be nested: the end
    // of an inner one would silence the outer.
    ~Recording() { settings::set_fault_recorder({}); }
};

}  // namespace

void Findings::add(const std::string& file, int line, const std::string& problem,
                   const std::string& fix) {
    // The fix is not compared, so when two reads of a line report the same problem, the fix given
    // first stays.
    for (const Problem& p : problems)
        if (p.file == file && p.line == line && p.problem == problem) return;
    problems.push_back({file, line, problem, fix});
}

// Accepts DOS and native paths alike, since the path is made native and full before it is compared
// with the home directory.
std::string shown_name(const Context& c, const std::string& path) {
    const std::string native = platform::to_native(path);
    const std::string full = platform::full_path(native);
    // The slash test keeps a neighbour with a longer name out: with home /lg, /lg/menu/a.cmd is
    // shown as menu/a.cmd, but /lg2/a.cmd stays whole. The home directory itself also stays whole.
    if (full.size() > c.home.size() && full.compare(0, c.home.size(), c.home) == 0 &&
        full[c.home.size()] == '/')
        return full.substr(c.home.size() + 1);
    return full;
}

int16_t checked_value(Context& c, const settings::Setting& s, const std::string& shown,
                      const std::string& file, int line) {
    // Must live until the read below is done; the value is returned to the caller even when faults
    // were recorded.
    Recording r(c, s, shown);
    return settings::value(s, file, line);
}

std::string checked_text(Context& c, const settings::Setting& s, const std::string& shown,
                         const std::string& file, int line) {
    Recording r(c, s, shown);
    return settings::text(s, file, line);
}

void check_drive(Context& c, const std::string& file, int line, const std::string& path) {
    if (path.empty() || platform::is_native_form(path)) return;
    char drive = 0;
    // "d:\menus" gives D and "\menus" the current drive. A path with neither start leaves drive at
    // 0 and is passed over.
    if (path.size() >= 2 && path[1] == ':')
        drive = char(std::toupper(static_cast<unsigned char>(path[0])));
    else if (path[0] == '\\')
        drive = platform::current_drive();
    if (!drive || platform::drive_mapped(drive)) return;
    c.out.add(
        file, line,
        std::string("names drive ") + drive + ":, which LG_DRIVES does not map (it stands for /)",
        std::string("add ") + drive +
            "=/your/directory to LG_DRIVES where the host starts "
            "the door (and where you run lintelgard check)");
}

Findings check_installation(const std::string& home, const CheckOptions& options) {
    Findings found;
    const std::string saved_cwd = platform::current_directory();
    const DoorState saved_door = door;
    // The home path is made full before the change of directory; a relative one would otherwise be
    // resolved from inside itself.
    Context c(platform::full_path(platform::to_native(home)), found);
    c.drop = options.drop;
    c.time_in_seconds = options.time_in_seconds;
    // Returning from here or from the directory test below needs no clean-up, as neither the
    // working directory nor the door state has been touched yet.
    if (const std::string& group = options.group; !group.empty()) {
        c.share_group = platform::group_named(group);
        c.share_group_name = group;
        if (!c.share_group) {
            found.add(group, 0, "is not a group on this system", "name an existing group");
            return found;
        }
    }
    if (!platform::directory_exists(c.home)) {
        found.add(c.home, 0, "is not a directory", "name the door's home directory");
        return found;
    }
    platform::change_directory(c.home);
    // These names are relative, so the change of directory has to come first. Any one of the three
    // files is enough to go on.
    if (!platform::file_exists("data.cfg") && !platform::file_exists("HOMEDIR.DAT") &&
        !platform::file_exists("STRINGS.DAT")) {
        // Not a home directory at all: one problem, not one for every file.
        found.add(c.home, 0,
                  "is not a Lintelgard home directory (no data.cfg, HOMEDIR.DAT or STRINGS.DAT)",
                  "name the door's home directory: lintelgard check HOME");
        // The door state is still the caller's here, so the directory alone is put back.
        platform::change_directory(saved_cwd);
        return found;
    }
    // The readers as a visit sets them up, on files that are only read.
    door = DoorState{};
    door.home_dir = c.home;
    door.node_cfg = "data.cfg";
    door.use_crypt = 0;

    // The order matters: check_encodings uses cfg_read, menu_dir and use_crypt from the Context,
    // and add_extra_reports uses lockout, so whatever fills them has to run earlier.
    check_settings(c);
    check_password_files(c);
    check_files(c);
    check_menus(c);
    check_drop(c);
    check_encodings(c);
    // Comes after the checks above, when check_encodings has filled marked_files, and before the
    // extra reports, whose problems it therefore does not see.
    settle_findings(c);
    add_extra_reports(c);

    door = saved_door;
    platform::change_directory(saved_cwd);
    return found;
}

std::string default_home() {
    // A folder with settings of its own is the installation to check, even
    // when its HOMEDIR.DAT names another (the check then says so).
    if (platform::file_exists("HOMEDIR.DAT") && !platform::file_exists("data.cfg")) {
        platform::TextFile f("HOMEDIR.DAT");
        std::string line;
        if (f.gets(line, 80)) {
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
            // The name is returned as written, DOS form included, because check_installation makes
            // it native. A first line holding nothing but its line end falls through to the
            // working directory.
            if (!line.empty()) return line;
        }
    }
    return platform::current_directory();
}

}  // namespace lg::check
