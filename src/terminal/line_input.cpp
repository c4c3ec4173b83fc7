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

// Where text_input is in an escape sequence the caller's terminal sent.
enum class Escape { none, started, csi, ss3 };

struct Field {
    std::string& buf;
    int max;
    int attr;
    int echo;
    int erase;
    bool menu;               // menu_input: its own backspace blank
    bool text = false;       // text_input: no control byte is kept
    bool other_key = false;  // a key other than Enter was pressed
    Escape escape = Escape::none;
};

// text_input: true when c belongs to an escape sequence (a cursor or
// function key, a terminal's answer), which the text does not keep. ESC [
// runs to its final byte, ESC O takes one more; after ESC any other byte is
// typed text again.
bool in_sequence(Field& f, int c) {
    switch (f.escape) {
        case Escape::none:
            if (c != 0x1b) return false;
            f.escape = Escape::started;
            return true;
        case Escape::started:
            if (c == 0x1b) return true;
            f.escape = c == '[' ? Escape::csi : c == 'O' ? Escape::ss3 : Escape::none;
            return f.escape != Escape::none;
        case Escape::csi:
            if (c >= 0x20 && c <= 0x3f) return true;  // parameters and intermediates
            f.escape = Escape::none;
            return c >= 0x40 && c <= 0x7e;
        case Escape::ss3:
            f.escape = Escape::none;
            return c >= 0x40 && c <= 0x7e;
    }
    return false;
}

// A hot key's byte stays in the text, except in text_input.
void keep_hot_key(Field& f, int c) {
    if (!f.text) f.buf += char(c);
}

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
        if (f.text && in_sequence(f, c)) continue;
        switch (c) {
            case kEnter:
                screen.set_cursor(platform::CursorShape::normal);
                return Ended::enter;
            case kCtrlT:
                if (chat_is_open()) continue;  // the chat is open already
                keep_hot_key(f, c);
                open_chat();
                return Ended::chat;
            case kCtrlV:
                keep_hot_key(f, c);
                return Ended::ctrl_v;
            case kCtrlB:
                keep_hot_key(f, c);
                ctrl_b_boot();
                return Ended::ctrl_b;
            case kBackspace:
            case kDel:
                backspace(f);
                break;
            case kTab:
                break;
            default:
                if (f.text && c < 0x20) break;  // a control byte: not text
                append(f, c);
                break;
        }
        f.other_key = true;
    }
}

}  // namespace

int line_input(std::string& buf, int max, int attr, int echo, int erase) {
    Field f{buf, max, attr, echo, erase, false};
    edit(f);
    return 0;
}

int text_input(std::string& buf, int max, int attr, int echo, int erase) {
    Field f{buf, max, attr, echo, erase, false, true};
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
