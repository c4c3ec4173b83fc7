// The checker's look at the files the door shows, writes and runs: the fixed
// screens, blank.bin and tnt.bin, the directories of data.cfg and the
// programs it names.
#include <string>
#include <vector>

#include "check/parts.h"
#include "platform/files.h"
#include "platform/inspect.h"
#include "platform/paths.h"

namespace lg::check {
namespace {

using settings::Setting;

// A directory the door writes to, named by a data.cfg line.
void check_written_dir(Context& c, const Setting& s, const std::string& dir, const char* what) {
    const int line = s.physical_line();
    // Existence comes first, so a missing directory is reported as missing and not as one without
    // write permission; at most one problem comes out.
    if (!platform::directory_exists(dir)) {
        c.out.add("data.cfg", line,
                  std::string("names a directory that does not exist (") + what + ")",
                  "create the directory " + platform::to_native(dir) +
                      ", or name another on line " + std::to_string(line));
    } else if (!platform::can_write_directory(dir)) {
        c.out.add("data.cfg", line,
                  std::string("names a directory the door may not write to (") + what + ")",
                  "let the door's user write to " + platform::to_native(dir));
    }
}

// A program the door runs by a DOS name, as the interpreter finds it: the
// name itself, or with .exe or .com added or taken off.
bool program_runs(const std::string& path) {
    // The empty extension tries the name as written before anything is added, so tone is looked
    // for as tone, tone.exe and tone.com.
    for (const char* ext : {"", ".exe", ".com"})
        if (platform::can_run_file(path + ext)) return true;
    // A dot four places from the end marks a three-letter extension: smbutil.exe has 11
    // characters, dot becomes 7, and smbutil is tried. A path shorter than four characters gets
    // npos, which has to be tested before path[dot] is read.
    const size_t dot = path.size() >= 4 ? path.size() - 4 : std::string::npos;
    return dot != std::string::npos && path[dot] == '.' &&
           platform::can_run_file(path.substr(0, dot));
}

void check_screens(Context& c) {
    for (const std::string& name : fixed_screens()) {
        if (name == "LOCKOUT.ASC" && c.lockout == 0) continue;  // shown only by the lockout
        const std::string path = c.home + "\\" + name;
        // Missing and unreadable screens need different fixes, creating the file or changing its
        // mode, so presence is settled before permission.
        if (!platform::file_exists(path))
            c.out.add(name, 0, "is missing; the door ends the visit with error 6 when it shows it",
                      "create the screen " + name + " in the home directory");
        else if (!platform::can_read_file(path))
            c.out.add(shown_name(c, path), 0, "cannot be read", "chmod u+r " + shown_name(c, path));
    }
    // This name has no home directory in front, unlike the screens above, so it is looked up from
    // the working directory. One test covers both a missing and an unreadable file.
    if (!platform::can_read_file("error.ans"))
        c.out.add("error.ans", 0,
                  "is missing or cannot be read (shown when the host's environment is missing)",
                  "create error.ans in the home directory");
}

void check_signal_files(Context& c) {
    std::string blank, tnt;
    const bool have_blank = platform::read_file("blank.bin", blank);
    const bool have_tnt = platform::read_file("tnt.bin", tnt);
    if (!have_blank)
        c.out.add("blank.bin", 0, "is missing; the door cannot tell the host to keep a caller",
                  "create blank.bin (any content different from tnt.bin)");
    if (!have_tnt)
        c.out.add("tnt.bin", 0, "is missing; the door cannot tell the host to hang up",
                  "create tnt.bin (any content different from blank.bin)");
    // Compared only when both were read. Without that test two failed reads could leave two empty
    // strings, which are equal, and add a false problem.
    if (have_blank && have_tnt && blank == tnt)
        c.out.add("tnt.bin", 0,
                  "is the same as blank.bin, so the host cannot tell a let-through from a hang-up",
                  "give tnt.bin and blank.bin different contents");
}

void check_directories(Context& c) {
    using namespace settings;
    // This needs nothing from data.cfg, so it stands before the return below and runs even when
    // that file could not be read.
    if (!platform::can_write_directory(c.home))
        c.out.add(c.home, 0,
                  "the door may not write to its home directory (settings copies, locks)",
                  "let the door's user write to " + c.home);
    if (!c.cfg_read) return;

    // Empty and root are caught before check_written_dir, which would accept a root directory that
    // exists and can be written. The root is compared in its resolved form, so the test does not
    // depend on how data.cfg spells it.
    if (c.signal_dir.empty())
        c.out.add("data.cfg", kSignalDir.physical_line(),
                  "is empty, so every visit ends at start-up (hangup.bin has no directory)",
                  "write the host's program directory (where it reads hangup.bin) on line 2");
    else if (platform::resolved_directory(c.signal_dir) == "/")
        c.out.add("data.cfg", kSignalDir.physical_line(),
                  "names the root directory, where the door never writes hangup.bin, so every "
                  "visit ends at start-up",
                  "write the host's program directory (where it reads hangup.bin) on line 2");
    else
        check_written_dir(c, kSignalDir, c.signal_dir, "hangup.bin goes there");

    // A missing log directory puts the logs in the working directory, the
    // home directory, which is checked above.
    if (!c.log_dir.empty()) check_written_dir(c, kLogDir, c.log_dir, "the activity logs");

    if (c.message_dir.empty())
        c.out.add("data.cfg", kMessageDir.physical_line(),
                  "is empty: messages would go to the root of the drive",
                  "write the directory for messages to the sysop on line 16");
    else
        check_written_dir(c, kMessageDir, c.message_dir, "messages to the sysop");

    const int menu_line = kMenuDir.physical_line();
    // An empty menu directory stands for the root, since joining it with a backslash and a file
    // name gives \main.cmd. The second test compares the directories themselves rather than their
    // text, and only runs when the first found one that can be read.
    if (!platform::can_read_directory(c.menu_dir.empty() ? "\\" : c.menu_dir))
        c.out.add("data.cfg", menu_line,
                  "names a menu directory that does not exist or cannot be read",
                  "write menu (the home directory's menu folder) on line 26");
    else if (!platform::same_file(c.menu_dir.empty() ? "\\" : c.menu_dir, c.home + "\\menu"))
        c.out.add("data.cfg", menu_line,
                  "names a menu directory other than menu in the home directory, where the door "
                  "reads the menus' lines",
                  "write menu on line 26");

    if (c.delivery == 1) {
        // smbutil is looked for in the signal directory, and program_runs also accepts it without
        // .exe. This test and the next are independent, so one setup can get both problems.
        if (!program_runs(c.signal_dir + "\\smbutil.exe"))
            c.out.add(
                "data.cfg", kSignalDir.physical_line(),
                "names a directory without smbutil, which e-mail to the sysop (line 43 is 1) runs",
                "put the host's smbutil in " + platform::to_native(c.signal_dir) +
                    ", or write another delivery on line 43");
        if (!platform::directory_exists(c.root_dir + "\\data\\mail"))
            c.out.add("data.cfg", kRootDir.physical_line(),
                      "names a root directory without data/mail, the mail base e-mail goes to",
                      "write the host's root directory on line 42");
    }
    if (c.page_style == 2 && !program_runs(c.home + "\\tone\\tone"))
        c.out.add("data.cfg", kPageStyle.physical_line(),
                  "asks for the tone program (2), but tone/tone in the home directory is missing "
                  "or cannot be run",
                  "install the tone program as tone/tone, or choose another page style");
}

// The notify program of lintelgard.conf, run by its path (or found on PATH).
void check_notify_program(Context& c) {
    // One of three is enough to leave: no program set, which is how notify is turned off, a path
    // that can be run, or a name found on the search path.
    if (c.notify_program.empty() || platform::can_run_file(c.notify_program) ||
        platform::on_search_path(c.notify_program))
        return;
    c.out.add(settings::kOwnSettingsFile, c.notify_line,
              "names a notify program that is missing or cannot be run",
              "install it (chmod u+x), or write notify_program = with nothing after it to turn "
              "notify off");
}

}  // namespace

// The list is built on the first call and lives until the program ends, so the returned reference
// stays valid. check_screens compares LOCKOUT.ASC by exact spelling, so that name must keep its
// capitals in both places.
const std::vector<std::string>& fixed_screens() {
    // Every screen the door shows from the home directory by a fixed name.
    static const std::vector<std::string> names = {
        "PASSTHRU.ASC", "EXITING.ASC", "LETTHRU.ASC", "HANGUP.ASC",   "YOUROUT.ASC",
        "MAXTIME.ASC",  "INACTIV.ASC", "WARNING.ASC", "SYSPASS.ASC",  "BADPASS.ASC",
        "UNVALID.ASC",  "VALID.ASC",   "THEPASS.ASC", "NOTAVA.ASC",   "CTRLBRK.ASC",
        "NOACCESS.ASC", "CMDPASS.ASC", "HELP.TXT",    "NOPAGE.ASC",   "SYNOTAVA.ASC",
        "NOBUG.ASC",    "WHYPAGE.ASC", "PAGING.ASC",  "NOANSWER.ASC", "XTRATIME.ASC",
        "ENTCHAT.ASC",  "ENDCHAT.ASC", "GMAIL.ASC",   "ABORTMES.ASC", "SENTMES.ASC",
        "ALREADY.ASC",  "LOCKOUT.ASC",
    };
    return names;
}

// No check here depends on what another found, so a problem in one group does not hide those in
// the next.
void check_files(Context& c) {
    check_screens(c);
    check_signal_files(c);
    check_directories(c);
    check_notify_program(c);
}

}  // namespace lg::check
