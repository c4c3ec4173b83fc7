// Every wait for the caller: the carrier, the inactivity warning, the time
// limit and the sysop's hot keys (Ctrl-T chat, Ctrl-B boot, Ctrl-V).
#pragma once

namespace lg::settings {
struct Setting;
}

namespace lg::terminal {

// The key codes the waits and inputs act on.
constexpr int kCtrlB = 0x02;
constexpr int kBackspace = 0x08;
constexpr int kTab = 0x09;
constexpr int kEnter = 0x0D;
constexpr int kCtrlT = 0x14;
constexpr int kCtrlV = 0x16;
constexpr int kDel = 0x7F;  // what today's terminals send for the backspace key

enum class Awaited { key, warned };

// How the waits reach the sysop's chat (Ctrl-T): the sysop's side installs
// it at start-up. Without one, Ctrl-T does nothing.
struct ChatHook {
    int (*open)() = nullptr;      // opens the chat; one at a time
    bool (*is_open)() = nullptr;  // a chat is open, its password prompt included
};
// Installs the chat the waits open on Ctrl-T.
void set_chat_hook(ChatHook hook);
// Ctrl-T: opens the sysop's chat through the installed hook.
void open_chat();
// True while the installed chat is open.
bool chat_is_open();

// Waits until a key is waiting (key) or the inactivity warning was shown
// and answered (warned); reads no key itself.
Awaited await_key(int timeout_s);
// The same with the time-out of a setting, read only when no key is waiting
// yet (once per wait, not once per byte of a key's sequence).
Awaited await_key(const settings::Setting& timeout);
// The pause for any key (timeout from data.cfg line 4); indent non-zero
// writes 30 spaces first. Always 0.
int key_pause(int indent);
// The pause after the help screen (timeout from data.cfg line 5). Always 0.
int help_pause(int indent);
// A key of a highlight menu, translated: 'a' up, 'b' down, 'c' left,
// 'd' right, 'e' Ctrl-T, 'v' Ctrl-V, 'h' Ctrl-B, 'r' Enter, 0 other; 275
// after the inactivity warning. key receives the raw key (0 for Enter).
int read_menu_key(int& key);
// The warning screen; returns only when the caller answers it.
void inactivity_warning();
// Drops the keys typed ahead (at most a few thousand: the rest of a flood
// is left to the waits, which watch the time limit and the carrier).
void discard_waiting_keys();
// The visit's time is up: the caller is disconnected.
[[noreturn]] void time_limit_reached();

}  // namespace lg::terminal
