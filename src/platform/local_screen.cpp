/*
 * Estimates the cursor column from the bytes output() passes to mirror(), and holds the one screen
 * local_screen() hands out. The escape state lives in the object, so a sequence split between two
 * calls is still skipped whole.
 */
#include "platform/local_screen.h"

namespace lg::platform {
namespace {
LocalScreen g_silent_screen;
LocalScreen* g_screen = &g_silent_screen;
bool g_follow_column = true;
}  // namespace

void follow_cursor_column(bool on) {
    g_follow_column = on;
}

void LocalScreen::mirror(const char* data, size_t n) {
    if (!g_follow_column) return;
    // Follows the cursor column as an 80-column text screen would.
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(data[i]);
        if (escape_ == 1) {
            escape_ = (c == '[') ? 2 : 0;
            continue;
        }
        if (escape_ == 2) {
            // A byte from @ to ~ ends the sequence, as the m does in ESC [1;31m.
            if (c >= 0x40 && c <= 0x7e) escape_ = 0;
            continue;
        }
        switch (c) {
            case 27:
                escape_ = 1;
                break;
            case '\r':
                column_ = 1;
                break;
            case '\b':
                if (column_ > 1) --column_;
                break;
            case '\t':
                // Stops are 1, 9, 17 and so on: column 10 gives 17, while 73 gives 81, which the
                // check after the switch wraps to 1.
                column_ = ((column_ - 1) / 8 + 1) * 8 + 1;
                break;
            case '\n':
            case 7:
            case 12:
                break;
            default:
                if (++column_ > 80) column_ = 1;
        }
        if (column_ > 80) column_ = 1;
    }
}

void LocalScreen::clear() {
    column_ = 1;
    escape_ = 0;
}

LocalScreen& local_screen() {
    return *g_screen;
}

void set_local_screen(LocalScreen* s) {
    // The pointer is not owned, so an installed screen must live until another, or null, replaces
    // it.
    g_screen = s ? s : &g_silent_screen;
}

bool local_screen_is_default() {
    return g_screen == &g_silent_screen;
}

}  // namespace lg::platform
