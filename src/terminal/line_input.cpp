/*
 * Edits one line of typed text key by key, keeping the screen in step with the buffer. line_input
 * and menu_input put the caller's string and options into a Field and hand it to edit, which loops
 * until a key or the inactivity warning ends the input. menu_input turns the way it ended into a
 * code; line_input drops it, so its callers have only the text to go by.
 */
#include "terminal/line_input.h"

#include <string>

#include "platform/console.h"
#include "platform/local_screen.h"
#include "platform/output.h"
#include "settings/catalogue.h"
#include "settings/prompts.h"
#include "settings/readers.h"
#include "terminal/disconnect.h"
#include "terminal/keys.h"
#include "visit/exit.h"

namespace lg::terminal {
namespace {

// How an input ended, for menu_input's codes.
enum class Ended { enter, chat, ctrl_v, ctrl_b, warned };

struct Field {
    std::string& buf;
    int max;
    int attr;
    int echo;
    int erase;
    bool menu;               // menu_input: its own backspace blank
    bool other_key = false;  // a key other than Enter was pressed
};

void backspace(Field& f) {
    // With nothing to delete, nothing is written either, so the cursor cannot move left of the
    // field's start.
    if (f.buf.empty()) return;
    f.buf.pop_back();
    platform::output("\b");
    if (!f.erase)
        platform::output(" ");
    else if (f.menu)
        platform::output("\x1b[1;36m.");
    else
        settings::show_prompt("STRINGS.DAT", 29);
    platform::output("\b");
}

void append(Field& f, int c) {
    // A character past max is neither stored nor echoed.
    if (int(f.buf.size()) >= f.max) return;
    f.buf += char(c);
    if (f.echo) {
        // attr goes into the colour sequence as a decimal number: 36 gives "1;36m", bold cyan.
        std::string s = "\x1b[1;" + std::to_string(f.attr) + "m";
        s += char(c);
        platform::output(s);
    } else {
        settings::show_prompt("STRINGS.DAT", 21);
    }
}

// The editor both inputs share; the text is left in f.buf.
Ended edit(Field& f) {
    const int timeout = settings::value(settings::kInputTimeout);
    auto& screen = platform::local_screen();
    if (!f.echo) screen.set_cursor(platform::CursorShape::hidden);
    f.buf.clear();
    for (;;) {
        if (await_key(timeout) == Awaited::warned) return Ended::warned;  // restarts per key
        const int c = platform::console().read_key();
        if (c < 0) continue;
        switch (c) {
            case kEnter:
                screen.set_cursor(platform::CursorShape::normal);
                return Ended::enter;
            case kCtrlT:
                if (chat_is_open()) continue;  // the chat is open already
                // Stored without the max test of append, so the hot key is the last character of
                // the text.
                f.buf += char(c);
                open_chat();
                return Ended::chat;
            case kCtrlV:
                f.buf += char(c);
                return Ended::ctrl_v;
            case kCtrlB:
                f.buf += char(c);
                // Returns only when booting is off; otherwise the program ends in there.
                ctrl_b_boot();
                return Ended::ctrl_b;
            case kBackspace:
            case kDel:
                backspace(f);
                break;
            case kTab:
                break;
            default:
                append(f, c);
                break;
        }
        // Backspace and Tab count too: Tab and then Enter makes menu_input return 0 with an empty
        // text, not 250.
        f.other_key = true;
    }
}

}  // namespace

int line_input(std::string& buf, int max, int attr, int echo, int erase) {
    Field f{buf, max, attr, echo, erase, false};
    edit(f);
    return 0;
}

int menu_input(std::string& buf, int max, int attr, int echo, int erase) {
    Field f{buf, max, attr, echo, erase, true};
    switch (edit(f)) {
        case Ended::enter:
            return f.other_key ? 0 : 250;
        case Ended::chat:
            return 250;
        default:
            return 275;
    }
}

}  // namespace lg::terminal
