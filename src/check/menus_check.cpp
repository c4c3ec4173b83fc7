// The checker's walk through the menu tree: from main along every "~"
// entry, each menu's files, entries, screens and programs, read through the
// door's own readers; then the menus no entry reaches.
#include <cctype>
#include <cstdio>
#include <deque>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "check/parts.h"
#include "host/text_utils.h"
#include "menus/menus.h"
#include "platform/command.h"
#include "platform/files.h"
#include "platform/inspect.h"
#include "platform/paths.h"

namespace lg::check {
namespace {

using settings::kMenuEntry;
using settings::kMenuEntryCount;
using settings::kMenuLayout;

// The most a caller's security level can be.
constexpr int kHighestLevel = settings::kSecurityLevel.bound;

// The cast to unsigned char matters: tolower on a negative char, as a byte above 127 can be, is
// undefined.
std::string lower(std::string s) {
    for (char& ch : s) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

// Runs of blanks count as one separator and leading blanks vanish, so a blank line gives no fields
// and no field is ever empty. check_entry relies on that when it takes the first character of the
// third field.
std::vector<std::string> fields_of(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> f;
    for (std::string w; in >> w;) f.push_back(w);
    return f;
}

bool is_number(const std::string& s) {
    // One leading sign is allowed but must be followed by a digit: for "-" i starts at 1, equals
    // the size and the answer is false, as it is for an empty string. "-5" passes, "5x" does not.
    size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
    if (i >= s.size()) return false;
    for (; i < s.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

// Where a menu was named: the entry that names it (none for main).
struct Named {
    std::string name;
    std::string file;
    int line = 0;
};

// A breadth-first walk: run takes a name off queue_ and check_menu works through it, with
// check_entry adding the menus its "~" entries name. A name goes into seen_ at the moment it is
// queued, so it is queued once at most and menus that lead back to each other do not keep the walk
// going.
class MenuWalk {
  public:
    explicit MenuWalk(Context& c) : c_(c) {}

    void run() {
        const std::string dir = c_.menu_dir;
        // Without main the walk ends here; going on would report the other menus as unreached.
        if (!platform::file_exists(dir + "\\main.cmd")) {
            c_.out.add("menu/MAIN.CMD", 0, "is missing; the door shows no menu without it",
                       "create MAIN.CMD in the menu directory");
            return;
        }
        queue_.push_back({"main", "", 0});
        // With main marked, an entry ~main back to the top is not queued again.
        seen_.insert("main");
        while (!queue_.empty()) {
            // A copy, since pop_front destroys the element and check_menu may add to the queue.
            const Named m = queue_.front();
            queue_.pop_front();
            check_menu(m);
        }
        for (const std::string& file : platform::files_in(dir.empty() ? "\\" : dir)) {
            const std::string l = lower(file);
            // Five characters are the least for a name before .cmd, and the test keeps size() - 4
            // from wrapping below zero. For FILES.CMD, l is files.cmd with 9 characters, the
            // comparison starts at 5 and the name is files.
            if (l.size() < 5 || l.compare(l.size() - 4, 4, ".cmd") != 0) continue;
            const std::string name = l.substr(0, l.size() - 4);
            if (seen_.count(name)) continue;
            c_.out.add(shown_name(c_, dir + "\\" + file), 0,
                       "is a menu no entry reaches from the main menu",
                       "add a ~" + name + " entry to a menu that is reached, or delete the file");
        }
    }

  private:
    Context& c_;
    std::deque<Named> queue_;
    std::set<std::string> seen_;  // menu names, lower case

    // A problem of the entry that names a menu, or of the menu's own file.
    void naming_problem(const Named& m, const std::string& file, const std::string& problem,
                        const std::string& fix) {
        if (m.file.empty())
            c_.out.add(file, 0, problem, fix);
        else
            c_.out.add(m.file, m.line, problem, fix);
    }

    void check_menu(const Named& m) {
        const std::string& dir = c_.menu_dir;
        // The path starts from the home directory's menu folder, whatever data.cfg names; the
        // .inp, .xy and .asc files are looked for in dir.
        const std::string cmd = "menu\\" + m.name + ".cmd";
        const std::string upper_name = [&] {
            std::string u = m.name;
            for (char& ch : u) ch = char(std::toupper(static_cast<unsigned char>(ch)));
            return u;
        }();
        if (!platform::file_exists(c_.home + "\\" + cmd)) {
            naming_problem(m, "menu/" + upper_name + ".CMD",
                           "names the menu " + m.name + ", which has no " + upper_name + ".CMD",
                           "create menu/" + upper_name + ".CMD, or correct the menu's name");
            return;
        }
        const std::string shown = shown_name(c_, c_.home + "\\" + cmd);
        const bool inp = platform::file_exists(dir + "\\" + m.name + ".inp");
        const bool xy = platform::file_exists(dir + "\\" + m.name + ".xy");
        if (!inp && !xy)
            naming_problem(m, shown,
                           "names the menu " + m.name + ", which has neither a .INP nor a .XY file",
                           "create menu/" + upper_name + ".INP (typed numbers) or .XY (highlight)");
        if (inp && xy)
            naming_problem(
                m, shown, "names the menu " + m.name + ", which has both a .INP and a .XY file",
                "delete one of menu/" + upper_name + ".INP and menu/" + upper_name + ".XY");

        // count drives the loop below and the one in check_layout; when it is under 1 they do not
        // run, so no entry is read after the one problem.
        const int count = checked_value(c_, kMenuEntryCount, shown, cmd);
        if (count < 1)
            c_.out.add(shown, 1, "holds no entries (its count is below 1)",
                       "write the number of entries on line 1 and one entry on each line after it");
        // A .inp file is itself the screen, while a highlight menu has its screen in a separate
        // .asc file and its positions in the .xy file.
        if (inp) check_screen_of(dir + "\\" + m.name + ".inp", shown);
        if (xy) {
            check_screen_of(dir + "\\" + m.name + ".asc", shown);
            check_layout(m.name, count);
        }
        for (int k = 1; k <= count; ++k) check_entry(shown, cmd, k);
    }

    void check_screen_of(const std::string& path, const std::string& menu) {
        if (!platform::file_exists(path))
            c_.out.add(shown_name(c_, path), 0,
                       "is missing, and the menu " + menu + " shows it (error 6)",
                       "create the screen " + shown_name(c_, path));
        else if (!platform::can_read_file(path))
            c_.out.add(shown_name(c_, path), 0, "cannot be read",
                       "chmod u+r " + shown_name(c_, path));
    }

    void check_layout(const std::string& name, int count) {
        const std::string file = "menu\\" + name + ".xy";
        const std::string shown = shown_name(c_, c_.home + "\\" + file);
        checked_text(c_, kMenuLayout, shown, file, 1);
        checked_text(c_, kMenuLayout, shown, file, 2);
        for (int k = 1; k <= count; ++k) {
            const std::string pos = checked_text(c_, kMenuLayout, shown, file, 2 * k + 1);
            checked_text(c_, kMenuLayout, shown, file, 2 * k + 2);
            int column = 0, row = 0;
            // sscanf returns how many numbers it read, so "8" gives 1 and is a problem, "8 7"
            // passes, and "0 7" fails because columns and rows count from 1.
            if (std::sscanf(pos.c_str(), "%d %d", &column, &row) != 2 || column < 1 || row < 1)
                c_.out.add(shown, 2 * k + 1,
                           "does not give entry " + std::to_string(k) + " a column and a row",
                           "write the entry's column and row, for example 8 7");
        }
    }

    // A program or command word run through the interpreter: found as it
    // would be run, in the home directory.
    void check_command_word(const std::string& shown, int line, const std::string& word,
                            const char* what) {
        if (word.empty()) return;
        const std::string w = lower(word);
        // The interpreter handles these words itself, so looking for a program file would report a
        // false problem. The comparison uses the lower-case copy, so COPY matches too.
        for (const char* builtin :
             {"copy", "del", "erase", "ren", "rename", "type", "cd", "chdir", "command"})
            if (w == builtin) return;
        // cd can be written without a blank, as in cd\games or cd.., which the list above does not
        // match. The size test comes before w[2] is read.
        if (w.compare(0, 2, "cd") == 0 && w.size() > 2 && (w[2] == '\\' || w[2] == '.')) return;
        if (w.size() == 2 && w[1] == ':') {
            check_drive(c_, shown, line, word + "\\");
            return;
        }
        check_drive(c_, shown, line, word);
        // A slash, backslash or colon means the word names a place, and then the search path does
        // not count. The same holds for a bare word that exists in the working directory.
        const bool path = word.find_first_of("/\\:") != std::string::npos;
        if (path || platform::file_exists(word)) {
            if (!runs(word))
                c_.out.add(shown, line,
                           std::string("runs ") + what + " that is missing or cannot be run",
                           "install it as " + platform::to_native(word) + " (chmod u+x)");
        } else if (!runs(word) && !platform::on_search_path(word)) {
            c_.out.add(shown, line,
                       std::string("runs ") + what + " " + word +
                           ", found neither in the home directory nor on PATH",
                       "install " + word + ", or name it by its path");
        }
    }

    static bool runs(const std::string& path) {
        for (const char* ext : {"", ".exe", ".com"})
            if (platform::can_run_file(path + ext)) return true;
        return false;
    }

    void check_entry(const std::string& shown, const std::string& cmd, int k) {
        const int line = k + 1;
        const std::string text = checked_text(c_, kMenuEntry, shown, cmd, line);
        const std::vector<std::string> f = fields_of(text);
        const std::string entry = "entry " + std::to_string(k);
        if (f.empty()) {
            c_.out.add(shown, line,
                       "is empty: " + entry + " does nothing but ask for an empty password",
                       "write the entry: level, password or %NO_PW%, type and argument");
            return;
        }
        // A bad level does not end the check, so the same entry can still get problems about its
        // password or command.
        if (!is_number(f[0]))
            c_.out.add(shown, line, "does not start with a security level: the door reads 0",
                       "begin the line with the entry's level, for example 0");
        else if (host::parse_number(f[0]) > kHighestLevel)
            c_.out.add(
                shown, line,
                "has a level above " + std::to_string(kHighestLevel) + ": no caller may use it",
                "write a level of at most " + std::to_string(kHighestLevel));
        // The code below reads f[1] and f[2] without asking again, so a shorter entry must end
        // here.
        if (f.size() < 3) {
            c_.out.add(shown, line, "has no command (its third field is missing)",
                       "write level, password or %NO_PW%, and the command, separated by blanks");
            return;
        }
        // The password itself is never shown.
        const std::string& password = f[1];
        // Just these two spellings mean no password; %No_Pw% would be taken as a password and go
        // through the tests below.
        if (password != "%NO_PW%" && password != "%no_pw%") {
            if (int(password.size()) > menus::kCommandPasswordLongest)
                c_.out.add(
                    shown, line,
                    "has a command password longer than 30 characters, which no caller can type",
                    "give the entry a password of at most 30 characters");
            if (c_.exact_case == 0 && lower(password) != password)
                c_.out.add(
                    shown, line,
                    "has a command password with capitals, which never matches while data.cfg "
                    "line 21 is 0 (typed passwords are folded to lower case)",
                    "write the password in lower case, or 1 on data.cfg line 21");
            check_command_password(c_, shown, line, password);
        }
        // ~files gives the type ~ and the argument files; a lone ~ gives an empty argument, which
        // substr(1) allows at the end of a string.
        const char type = f[2][0];
        const std::string arg = f[2].substr(1);
        switch (type) {
            case '*':
                if (menus::command_number(arg) == 0)
                    c_.out.add(
                        shown, line, "names the command " + arg + ", which the door does not know",
                        "use LOGIN, GET_SYS_PW, CHECK_V_STAT, PAGE_SYSOP, SEND_SYSOP_MESSAGE, "
                        "HELP, HANGUP, EXIT, COMMAND or VALIDATE (upper case)");
                break;
            case '~': {
                // Cut to 99 characters, then lower-cased to match seen_, so ~Files and ~FILES lead
                // to one menu.
                const std::string target = lower(arg.substr(0, 99));
                if (target.empty()) {
                    c_.out.add(shown, line, "names no menu after ~",
                               "write the menu's name after ~");
                } else if (!seen_.count(target)) {
                    seen_.insert(target);
                    queue_.push_back({target, shown, line});
                }
                break;
            }
            case '@': {
                // The home directory is put in front here, so no drive is checked; the & case uses
                // the argument as written and checks its drive.
                const std::string path = c_.home + "\\" + arg;
                if (arg.empty() || !platform::can_read_file(path))
                    c_.out.add(shown, line,
                               "shows the screen " + arg + ", which is missing or cannot be read",
                               "create " + arg + " in the home directory");
                else
                    check_screen_encoding(c_, shown_name(c_, path), path);
                break;
            }
            case '&':
                check_drive(c_, shown, line, arg);
                if (arg.empty() || !platform::can_read_file(arg))
                    c_.out.add(
                        shown, line,
                        "shows the text file " + arg + ", which is missing or cannot be read",
                        "create " + arg + " (relative to the home directory)");
                else
                    check_screen_encoding(c_, shown_name(c_, arg), arg);
                break;
            case '#':
                check_command_word(shown, line, arg, "the command");
                break;
            case '!':
                check_external(shown, line, f);
                break;
            default:
                c_.out.add(shown, line,
                           std::string("has the type ") + type +
                               ", which the door does not know: the entry does nothing",
                           "begin the command with one of ! * ~ @ & #");
        }
    }

    void check_external(const std::string& shown, int line, const std::vector<std::string>& f) {
        check_command_word(shown, line, f[2].substr(1), "the command word");
        // Fields left out become empty strings. With games and lord.exe after the command word,
        // f[3] is games and f[4] is lord.exe.
        const std::string dir = f.size() > 3 ? f[3] : "";
        const std::string program = f.size() > 4 ? f[4] : "";
        if (!dir.empty()) {
            check_drive(c_, shown, line, dir);
            if (!platform::can_read_directory(dir))
                c_.out.add(
                    shown, line, "changes to a directory that is missing or cannot be entered",
                    "create " + platform::to_native(dir) + ", or correct the entry's fourth field");
        }
        if (program.empty()) {
            c_.out.add(shown, line, "names no program (its fifth field)",
                       "write the directory and the program after the command word");
            return;
        }
        check_drive(c_, shown, line, program);
        // The door changes to the directory first and runs the program from there.
        const std::string native = platform::to_native(program);
        // A program whose path starts at the root stands alone, and others are joined to the
        // directory: games and lord.exe give games/lord.exe.
        const std::string at =
            (native[0] == '/' || dir.empty()) ? native : platform::to_native(dir) + "/" + native;
        if (!runs(at))
            c_.out.add(shown, line, "runs a program that is missing or cannot be run",
                       "install it as " + at + " (chmod u+x)");
    }
};

}  // namespace

void check_menus(Context& c) {
    // The menu directory and the rule for capitals in passwords come from data.cfg, so without it
    // the walk would have nothing to go by.
    if (!c.cfg_read) return;
    MenuWalk(c).run();
}

}  // namespace lg::check
