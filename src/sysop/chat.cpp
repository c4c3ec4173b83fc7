#include "sysop/chat.h"

#include <cstdio>
#include <limits>

#include "host/terminal_output.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/local_screen.h"
#include "platform/output.h"
#include "settings/activity_log.h"
#include "settings/catalogue.h"
#include "settings/prompts.h"
#include "settings/readers.h"
#include "terminal/keys.h"
#include "terminal/line_input.h"
#include "terminal/screens.h"
#include "visit/door_state.h"

namespace lg::sysop {
namespace {

// One key of the chat. The talk has no time-out; a caller who drops the
// line ends the visit instead of leaving the node waiting for good.
int chat_key() {
    auto& con = platform::console();
    while (!con.key_waiting()) {
        host::check_carrier();
        con.wait_key(platform::clock().now_ms() + 60000);
    }
    return con.read_key();
}

// Starts a new chat line, indented four columns.
void new_chat_line(int& column) {
    platform::output("\n    ");
    column = 0;
}

// True while a chat is open, from its first screen to the pause after it.
bool g_chat_open = false;

// Marks the chat open for its lifetime, whichever way it is left (the
// visit may end inside it).
class OpenChat {
  public:
    OpenChat() { g_chat_open = true; }
    ~OpenChat() { g_chat_open = false; }
    OpenChat(const OpenChat&) = delete;
    OpenChat& operator=(const OpenChat&) = delete;
};

}  // namespace

bool chat_open() {
    return g_chat_open;
}

void install_chat_hook() {
    terminal::set_chat_hook({sysop_chat, chat_open});
}

std::string status_line_cells(int chatting) {
    std::string text18, port, irq, address, rate;
    text18 = settings::text(settings::kStatusText);
    port = settings::text(settings::kComPort);
    irq = settings::text(settings::kIrq);
    address = settings::text(settings::kPortAddress);
    rate = settings::text(settings::kRate);
    if (door.caller_name.size() > 17) door.caller_name.resize(17);
    char port_text[32];
    if (port == "0")
        std::snprintf(port_text, sizeof port_text, "Local");
    else
        std::snprintf(port_text, sizeof port_text, "COM%2s", port.c_str());
    char line[160];
    std::snprintf(line, sizeof line,
                  "%s \xb3 %17s \xb3 %12s \xb3 %5s \xb3 IRQ%2s \xb3 %4s \xb3 %8s",
                  chatting ? "CTR-T EXIT" : "CTR-T CHAT", door.caller_name.c_str(), text18.c_str(),
                  port_text, irq.c_str(), address.c_str(), rate.c_str());
    std::string cells(line);
    cells.resize(80, '\0');
    return cells;
}

void draw_status_line(int chatting) {
    platform::local_screen().status_line(status_line_cells(chatting));
}

int sysop_chat() {
    // One chat at a time: a Ctrl-T read by the waits inside a chat (its
    // password prompt, the pause after it) opens no second one.
    if (g_chat_open) return 0;
    const OpenChat open;
    settings::log_detail("sysop to user chat", "start");
    draw_status_line(1);
    const int colour = settings::value(settings::kChatColour);
    host::clear_screen();
    terminal::show_screen(door.home_dir, "ENTCHAT.ASC");
    platform::output("\n    ");
    std::string password, typed;
    password = settings::text(settings::kChatPassword);
    settings::show_prompt("STRINGS.DAT", 18);
    terminal::line_input(typed, 15, 20, 0, 0);
    if (typed != password) {
        draw_status_line(0);
        return 0;
    }
    host::clear_screen();
    terminal::show_screen(door.home_dir, "ENTCHAT.ASC");
    platform::output("\n    ");
    platform::local_screen().set_cursor(platform::CursorShape::normal);
    int column = 0;
    while (true) {
        const int key = chat_key();
        if (key == terminal::kEnter || key == '\n') {
            new_chat_line(column);
        } else if (key == terminal::kBackspace || key == terminal::kDel) {
            if (column > 0) {
                platform::output("\b \b");
                --column;
            }
        } else if (key != 3) {
            if (key == terminal::kTab || key == terminal::kCtrlT) {
                platform::output("     ");
                column += 5;
            } else {
                platform::out_printf("\x1b[1;%dm%c", colour, key);
                ++column;
            }
        }
        if (column >= 70) new_chat_line(column);
        if (key == terminal::kCtrlT) break;
    }
    draw_status_line(0);
    settings::log_detail("sysop to user chat", "end");
    terminal::show_screen(door.home_dir, "ENDCHAT.ASC");
    terminal::key_pause(1);
    return 0;
}

}  // namespace lg::sysop
