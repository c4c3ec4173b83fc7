// Passwords the door can never match, or matches for anybody: the system
// password of data.cfg line 10, the chat password of line 20, the command
// passwords of menu entries, and THEPASS.ASC, which must show callers the
// system password line 10 holds. No problem shows a password.
#include <cctype>
#include <string>

#include "check/parts.h"
#include "platform/files.h"
#include "visit/door_state.h"

namespace lg::check {
namespace {

using namespace settings;

// The most characters the chat's password input takes.
constexpr size_t kChatPasswordLongest = 15;

bool is_blank(char ch) {
    return ch == ' ' || ch == '\t';
}

bool has_capitals(const std::string& s) {
    for (unsigned char ch : s)
        if (std::isupper(ch)) return true;
    return false;
}

// A blank at either end or a tab anywhere: what the password's own line
// says of it, or "" when there is none. The door's input never takes a
// tab, and a blank at an end is part of the password no caller types.
std::string blank_problem(const std::string& password) {
    if (password.find('\t') != std::string::npos)
        return "holds a tab, which the door's input never takes: no one can type it";
    if (!password.empty() && is_blank(password.back()))
        return "ends with a blank, which is part of the password: whoever types the password "
               "without it is refused";
    if (!password.empty() && is_blank(password.front()))
        return "starts with a blank, which is part of the password: whoever types the password "
               "without it is refused";
    return "";
}

// The text a screen shows, without its ANSI sequences and Ctrl-A codes.
std::string visible_text(const std::string& screen) {
    std::string out;
    for (size_t i = 0; i < screen.size(); ++i) {
        const unsigned char ch = static_cast<unsigned char>(screen[i]);
        if (ch == 0x1b) {
            // ESC [ parameters, then one final character; ESC and one other.
            if (i + 1 < screen.size() && screen[i + 1] == '[') {
                i += 2;
                while (i < screen.size() &&
                       !(screen[i] >= 0x40 && static_cast<unsigned char>(screen[i]) <= 0x7e))
                    ++i;
            } else {
                ++i;
            }
        } else if (ch == 0x01) {
            ++i;  // the code character
        } else if (ch != 0) {
            out += char(ch);
        }
    }
    return out;
}

std::string lower(std::string s) {
    for (char& ch : s) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

// THEPASS.ASC is what callers are given as the system password: it must
// show line 10's (in any case while typed passwords are folded).
void check_password_screen(Context& c, const std::string& password) {
    std::string screen;
    if (password.empty() || !platform::read_file(c.home + "\\THEPASS.ASC", screen)) return;
    std::string shown = visible_text(screen);
    std::string wanted = password;
    if (c.exact_case == 0) {
        shown = lower(shown);
        wanted = lower(wanted);
    }
    if (shown.find(wanted) != std::string::npos) return;
    c.out.add("THEPASS.ASC", 0,
              "does not show the system password of data.cfg line 10, and callers who ask for "
              "the system password are given what it shows",
              "write line 10's password into THEPASS.ASC, in place of the old one");
}

}  // namespace

void check_passwords(Context& c) {
    // The settings as the door reads them, their faults listed already.
    door.home_dir = c.cfg_dir;
    settings::set_fault_recorder([](const ReadFault&) {});
    const std::string system = text(kSystemPassword);
    const std::string chat = text(kChatPassword);
    const int16_t login_asks = value(kLoginWithoutPassword);
    settings::set_fault_recorder({});
    door.home_dir = c.home;

    const int line = kSystemPassword.physical_line();
    const std::string at = "line " + std::to_string(line);
    if (system.empty() && login_asks != 0)
        c.out.add("data.cfg", line,
                  "is empty: the system-password gate lets in every validated caller who just "
                  "presses Enter",
                  "write the system password on " + at);
    if (const std::string p = blank_problem(system); !p.empty())
        c.out.add("data.cfg", line, "(the system password) " + p,
                  "take the blank or tab out of " + at);
    if (c.exact_case == 0 && has_capitals(system))
        c.out.add("data.cfg", line,
                  "(the system password) holds capitals, which never match while data.cfg line "
                  "21 is 0 (typed passwords are folded to lower case)",
                  "write the system password in lower case, or 1 on data.cfg line 21");
    check_password_screen(c, system);

    const int chat_line = kChatPassword.physical_line();
    const std::string chat_at = "line " + std::to_string(chat_line);
    if (const std::string p = blank_problem(chat); !p.empty())
        c.out.add("data.cfg", chat_line, "(the chat password) " + p,
                  "take the blank or tab out of " + chat_at);
    if (chat.size() > kChatPasswordLongest)
        c.out.add("data.cfg", chat_line,
                  "(the chat password) has more than 15 characters, the most the chat's "
                  "password input takes: it never matches",
                  "write a chat password of at most 15 characters on " + chat_at);
}

void check_command_password(Context& c, const std::string& shown, int line,
                            const std::string& password) {
    // A blank ends the password field, but a no-break space (0xA0, or C2 A0
    // as a UTF-8 editor writes it) does not, and sticks to the password.
    const auto ends_in_nbsp = [](const std::string& p) {
        return (!p.empty() && static_cast<unsigned char>(p.back()) == 0xa0) ||
               (!p.empty() && static_cast<unsigned char>(p.front()) == 0xa0) ||
               (p.size() >= 2 && p.compare(0, 2, "\xc2\xa0") == 0);
    };
    if (!ends_in_nbsp(password)) return;
    c.out.add(shown, line,
              "has a command password with a no-break space at an end, which is part of the "
              "password: no caller types it",
              "write an ordinary blank between the fields of the entry");
}

}  // namespace lg::check
