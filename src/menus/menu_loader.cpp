#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "host/delay.h"
#include "host/terminal_output.h"
#include "host/text_utils.h"
#include "menus/menus.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/output.h"
#include "settings/activity_log.h"
#include "settings/catalogue.h"
#include "settings/prompts.h"
#include "settings/readers.h"
#include "sysop/chat.h"
#include "terminal/disconnect.h"
#include "terminal/keys.h"
#include "terminal/line_input.h"
#include "terminal/screens.h"
#include "visit/door_state.h"
#include "visit/exit.h"

namespace lg::menus {
namespace {

// A main-menu configuration fault: the log line, the message, the tone and
// the end.
[[noreturn]] void menu_fault(const char* message) {
    settings::log_fault("terminating program", message + std::strspn(message, "\n"));
    host::clear_screen();
    platform::output(message);
    terminal::beep_error();
    visit::lgexit();
}

// The first word of a line (up to the first blank), at most 99 characters.
std::string first_word(const std::string& line) {
    std::string w = line.substr(0, line.find(' '));
    return w.substr(0, 99);
}

// One entry of a highlight menu as its layout file gives it.
struct XyEntry {
    int column = 0, row = 0;
    std::string text;
};

XyEntry read_entry(const std::string& xy, int k) {
    XyEntry e;
    std::string pos, text;
    pos = settings::text(settings::kMenuLayout, xy, 2 * k + 1);
    text = settings::text(settings::kMenuLayout, xy, 2 * k + 2);
    std::sscanf(pos.c_str(), "%d %d", &e.column, &e.row);
    if (!text.empty()) text.pop_back();
    e.text = text;
    return e;
}

// Draws entry k with an attribute; returns its position.
XyEntry draw_entry(const std::string& xy, int k, const std::string& attr) {
    XyEntry e = read_entry(xy, k);
    platform::out_printf("\x1b[%d;%dH", e.row, e.column);
    platform::out_printf("%s%s\x1b[0m", attr.c_str(), e.text.c_str());
    return e;
}

// The left search: the row's first entry left of cx, else the entry with the
// greatest column below cx anywhere. 0 when there is none.
int search_left(const std::string& xy, int count, int cx, int cy) {
    for (int k = 1; k <= count; ++k) {
        XyEntry e = read_entry(xy, k);
        if (e.row == cy && e.column < cx) return k;
    }
    int best = 0, best_column = 0;
    for (int k = 1; k <= count; ++k) {
        XyEntry e = read_entry(xy, k);
        if (e.column >= 1 && e.column < cx && e.column > best_column) {
            best = k;
            best_column = e.column;
        }
    }
    return best;
}

// The right search: the row's first entry right of cx, else the first entry
// right of cx anywhere. 0 when there is none.
int search_right(const std::string& xy, int count, int cx, int cy) {
    for (int k = 1; k <= count; ++k) {
        XyEntry e = read_entry(xy, k);
        if (e.row == cy && e.column > cx) return k;
    }
    for (int k = 1; k <= count; ++k)
        if (read_entry(xy, k).column > cx) return k;
    return 0;
}

}  // namespace

int load_menu(const std::string& name) {
    const std::string dir = door.menu_dir;
    if (!platform::file_exists(dir + "\\main.cmd"))
        menu_fault("\nERROR >> You must have a MAIN.CMD file in your ..\\LG\\MENU directory.");
    const bool main_inp = platform::file_exists(dir + "\\main.inp");
    const bool main_xy = platform::file_exists(dir + "\\main.xy");
    if (main_inp && main_xy)
        menu_fault("\nERROR >> You may not have a .INP and .XY file for the same menu.");
    if (!main_inp && !main_xy)
        menu_fault("\nERROR >> You must have eather a MAIN.XY or a MAIN.INP inside ..\\LG\\MENUS");

    // The main menu's own files were just looked for.
    const bool is_main = name == "main";
    const bool inp = is_main ? main_inp : platform::file_exists(dir + "\\" + name + ".inp");
    const bool xy = is_main ? main_xy : platform::file_exists(dir + "\\" + name + ".xy");
    if (!inp && !xy) {
        // A menu named by an entry that has no selection file: say so and go
        // back to the main menu rather than show nothing again and again.
        host::clear_screen();
        platform::out_printf(
            "\nERROR >> The menu %s has neither a %s.INP nor a %s.XY file in %s.\n", name.c_str(),
            name.c_str(), name.c_str(), dir.c_str());
        terminal::beep_error();
        terminal::key_pause(1);
        door.current_menu = "main";
        return 0;
    }
    int n = 0;
    if (inp) {
        door.current_menu = name;
        n = run_inp_menu();
    }
    if (xy) {
        door.current_menu = name;
        n = run_xy_menu();
    }
    return run_menu_command(name, n);
}

int run_inp_menu() {
    terminal::discard_waiting_keys();
    const int count =
        settings::value(settings::kMenuEntryCount, "menu\\" + door.current_menu + ".cmd");
    std::string typed;
    while (true) {
        terminal::show_screen(door.menu_dir, door.current_menu + ".inp");
        platform::output("\n");
        settings::show_prompt("STRINGS.DAT", 22);
        if (terminal::menu_input(typed, 4, 10, 1, 0) == 275) continue;
        const int n = host::parse_number(typed);
        if (n < 1 || n > count) {
            platform::output("\n\n");
            settings::show_prompt("STRINGS.DAT", 23);
            host::wait_ms(500);
            continue;
        }
        return n;
    }
}

int run_xy_menu() {
    const int count =
        settings::value(settings::kMenuEntryCount, "menu\\" + door.current_menu + ".cmd");
    const std::string xy = "menu\\" + door.current_menu + ".xy";
    host::clear_screen();
    terminal::show_screen(door.menu_dir, door.current_menu + ".asc");
    // Each draw reads the layout file once: its reads are one step.
    std::optional<platform::ReadStep> step(std::in_place);
    std::string line;
    line = settings::text(settings::kMenuLayout, xy, 1);
    const std::string normal = first_word(line);
    line = settings::text(settings::kMenuLayout, xy, 2);
    const std::string highlight = first_word(line);

    for (int k = 1; k <= count; ++k) draw_entry(xy, k, normal);
    int cur = 1;
    XyEntry at = draw_entry(xy, cur, highlight);
    step.reset();
    auto select = [&](int j) {
        platform::ReadStep move;
        draw_entry(xy, cur, normal);
        at = draw_entry(xy, j, highlight);
        cur = j;
    };
    while (true) {
        int key = 0;
        // Each move (the search for its entry and the draw) is one step.
        switch (terminal::read_menu_key(key)) {
            case 275:
                return 0;
            case 'a':
                if (cur > 1) select(cur - 1);
                break;
            case 'b':
                if (cur < count) select(cur + 1);
                break;
            case 'c': {
                platform::ReadStep move;
                if (int j = search_left(xy, count, at.column, at.row)) select(j);
                break;
            }
            case 'd': {
                platform::ReadStep move;
                if (int j = search_right(xy, count, at.column, at.row)) select(j);
                break;
            }
            case 'e':
                sysop::sysop_chat();
                return 0;
            case 'v':
                return 0;
            case 'h':
                terminal::ctrl_b_boot();
                return 0;
            case 'r':
                return cur;
            default:
                break;
        }
    }
}

}  // namespace lg::menus
