/*
 * Carries out the menu entry a caller has chosen. run_menu_command reads the entry's line, splits
 * it at blanks, puts the caller through the password prompt if the entry has one, and lets the
 * first character of the command word pick the action. The return value is 0 on every path, so
 * outcomes travel through the shared door state instead: menu_command for a built-in command,
 * current_menu for a change of menu. Running an external program moves the process to other
 * directories, and the home directory is set again before control returns.
 */
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "host/delay.h"
#include "host/host_record.h"
#include "host/terminal_output.h"
#include "host/text_utils.h"
#include "menus/menus.h"
#include "platform/command.h"
#include "platform/files.h"
#include "platform/local_screen.h"
#include "platform/output.h"
#include "platform/paths.h"
#include "settings/activity_log.h"
#include "settings/catalogue.h"
#include "settings/prompts.h"
#include "settings/readers.h"
#include "terminal/keys.h"
#include "terminal/line_input.h"
#include "terminal/screens.h"
#include "visit/door_state.h"

namespace lg::menus {
namespace {

// The built-in commands an entry of type "*" can name, by number.
const char* const kKeywords[] = {
    "LOGIN", "GET_SYS_PW", "CHECK_V_STAT", "PAGE_SYSOP", "SEND_SYSOP_MESSAGE",
    "HELP",  "HANGUP",     "EXIT",         "COMMAND",    "VALIDATE"};

// Runs of blanks count as one separator, so a field can be neither empty nor contain a blank;
// placeholders such as %NO_PW% keep the later fields in position.
std::vector<std::string> fields_of(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> f;
    std::string w;
    while (in >> w) f.push_back(w);
    return f;
}

// A field missing from a short entry reads as empty, so callers need not check the count first.
std::string field(const std::vector<std::string>& f, size_t i) {
    return i < f.size() ? f[i] : std::string();
}

// The refusal of an entry above the caller's level.
void refuse() {
    terminal::show_screen(door.home_dir, "NOACCESS.ASC");
    terminal::key_pause(1);
}

// A program that could not be started: the log names it and why, back in
// the home directory (where a relative log directory is found), and the
// caller is told before the menu comes back.
void program_not_started(const std::string& program, int err) {
    settings::log_detail("external program not run", program + ": " + std::strerror(err));
    platform::output("\n\nSorry, this program could not be started. Please tell the sysop.\n");
    terminal::key_pause(1);
}

// Copies the drop file, runs the entry's command word, and runs the program
// in its directory; then back to the home directory.
void run_external(const std::vector<std::string>& f) {
    // substr(1) needs a non-empty word, or it throws; the '!' case guarantees one.
    const std::string arg = field(f, 2).substr(1);
    const std::string dir = field(f, 3), program = field(f, 4);
    const std::string drop = field(f, 5), dest = field(f, 6);
    std::string copy;
    if (!drop.empty() && drop != "%NO_DROP_FILE%" && drop != "%no_drop_file%" && !dest.empty()) {
        platform::output("copy-ing it!");
        copy = "copy " + platform::quoted(host::host_record.node_dir + drop) + " " +
               platform::quoted(dest) + " > nul";
    }
    host::clear_screen();
    // Both commands run before the change of directory, so a relative destination is resolved from
    // where the door stands now, not from the program's directory.
    if (!copy.empty()) platform::run_command(copy);
    platform::run_command(arg);
    if (!dir.empty()) platform::change_directory(platform::to_native(dir));
    std::string native = platform::to_native(program);
    // spawn_and_wait searches PATH for a name without a slash; the "./" makes it take the program
    // from the directory just entered.
    if (native.find('/') == std::string::npos) native = "./" + native;
    int start_errno = 0;
    if (program.empty()) start_errno = ENOENT;
    // Only a negative result means the program did not start; its own exit status, even a non-zero
    // one, is no error here. A failure that left no errno is reported as ENOEXEC, so the test for
    // 0 below still catches it.
    if (!program.empty() &&
        platform::spawn_and_wait({native}, std::nullopt, std::nullopt, false, &start_errno) < 0 &&
        start_errno == 0)
        start_errno = ENOEXEC;
    // The program as the log names it: a full path.
    std::string shown;
    if (start_errno != 0) {
        terminal::beep_error();
        std::fprintf(stderr, "ERROR: Executin external program from spawnl: %s\n",
                     std::strerror(start_errno));
        // Must be built before the directory changes below: "./game" started in /doors/x is logged
        // as /doors/x/game.
        shown = native[0] == '/' ? native
                                 : platform::current_directory() + "/" +
                                       (native.rfind("./", 0) == 0 ? native.substr(2) : native);
    }
    platform::run_command("cd\\");
    host::clear_screen();
    platform::run_command(door.return_cmd);
    // Comes after the return command, which may itself change directory.
    platform::change_directory(platform::to_native(door.home_dir));
    if (start_errno != 0) program_not_started(program.empty() ? "(none)" : shown, start_errno);
}

}  // namespace

// The match is exact, case included. Numbers follow the order of kKeywords, so inserting a word
// renumbers those after it, and the bound must equal the table's length.
int command_number(const std::string& keyword) {
    for (int k = 0; k < 10; ++k)
        if (keyword == kKeywords[k]) return k + 1;
    return 0;
}

// The gate calls must enclose the prompt: the first may hang up a locked-out caller before
// anything is typed, the second counts a wrong answer and does not return at the visit's limit.
int ask_command_password(const std::string& expected) {
    gate_before_prompt();
    settings::log_event("enter command password");
    host::clear_screen();
    terminal::show_screen(door.home_dir, "CMDPASS.ASC");
    platform::out_printf("\x1b[%d;%dH", 10, 25);
    std::string typed;
    terminal::line_input(typed, kCommandPasswordLongest, 10, 0, 1);
    if (door.exact_case == 0) host::fold_lower(typed);
    if (!gate_after_prompt(typed == expected, false)) return 0;
    settings::log_event("password correct");
    return 1;
}

int run_menu_command(const std::string& name, int n) {
    if (n == 0) return 0;
    std::string line;
    // Entry 1 is read at index 2, entry 2 at index 3.
    line = settings::text(settings::kMenuEntry, "menu\\" + name + ".cmd", n + 1);
    const std::vector<std::string> f = fields_of(line);
    const int level = host::parse_number(field(f, 0));
    const std::string password = field(f, 1);
    const std::string word = field(f, 2);
    // The password comes before the level check, so a caller below the level is still asked for
    // it.
    if (password != "%NO_PW%" && password != "%no_pw%" && !ask_command_password(password)) return 0;
    const bool allowed = door.sec_level >= level;
    // An entry without a command word gets '\0', which falls to the default case and does nothing.
    const char type = word.empty() ? '\0' : word[0];
    const std::string arg = word.empty() ? std::string() : word.substr(1);
    switch (type) {
        case '!':
            platform::local_screen().set_cursor(platform::CursorShape::normal);
            if (!allowed) return refuse(), 0;
            run_external(f);
            break;
        case '*': {
            if (!allowed) return refuse(), 0;
            if (const int k = command_number(arg)) {
                // "*HANGUP" stores 7, for example.
                door.menu_command = int16_t(k);
                return 0;
            }
            // Clears the number so that an earlier command does not linger after a bad keyword.
            door.menu_command = 0;
            host::clear_screen();
            terminal::beep_error();
            platform::out_printf("\n\nERROR: INVALID COMMAND SPECIFIED IN %s.CMD FILE!",
                                 name.c_str());
            host::wait_ms(4000);
            break;
        }
        case '~':
            if (!allowed) return refuse(), 0;
            // Only the name is stored; load_menu looks for the menu's files when it is called with
            // it.
            door.current_menu = arg.substr(0, 99);
            break;
        case '@':
            terminal::show_screen(door.home_dir, allowed ? arg : "NOACCESS.ASC");
            terminal::key_pause(1);
            break;
        case '&':
            if (!allowed) return refuse(), 0;
            view_text_file(arg);
            break;
        case '#':
            if (!allowed) return refuse(), 0;
            platform::run_command(arg);
            break;
        default:
            break;
    }
    return 0;
}

int view_text_file(const std::string& path) {
    settings::log_detail("view text file", path);
    host::clear_screen();
    if (!platform::file_exists(path)) {
        host::clear_screen();
        platform::out_printf("\n\n(%s) - not found.\n\n", path.c_str());
        terminal::beep_error();
        terminal::key_pause(0);
        settings::log_event("(" + path + ") - not found");
        return 0;
    }
    platform::TextFile file(path);
    int shown = 0;
    std::string answer;
    while (true) {
        // Tested before the next read, so a file of exactly 23 display lines shows this prompt and
        // then the end prompt.
        if (shown == 23) {
            shown = 0;
            platform::output("\r");
            settings::show_prompt("STRINGS.DAT", 30);
            terminal::line_input(answer, 1, 1, 1, 0);
            platform::output("\x1b[0m");
            host::fold_lower(answer);
            if (answer == "x") return 0;
            if (!answer.empty()) platform::output("\b\b \b\b");
            const std::string back(81, '\b');
            platform::output(back + "   \t\t\t" + std::string(57, ' ') + back);
        }
        // A line break ends the display line without adding to the width. A 100-character line
        // takes two display lines, 80 and 20; one of exactly 80 also takes two, as its line break
        // is read on the next pass.
        for (int width = 0; width < 80;) {
            // Kept as int so that EOF stays distinct from every byte value.
            int c = file.getc();
            if (c == EOF) {
                platform::output("\r");
                settings::show_prompt("STRINGS.DAT", 31);
                terminal::line_input(answer, 0, 1, 1, 0);
                return 0;
            }
            const char ch = char(c);
            platform::output(&ch, 1);
            if (c == '\n') break;
            ++width;
        }
        ++shown;
    }
}

}  // namespace lg::menus
