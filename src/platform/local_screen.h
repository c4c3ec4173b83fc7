// The node's local screen and speaker: what the sysop sees and hears at the
// node. The caller never receives any of it.
#pragma once

#include <cstddef>
#include <string>

namespace lg::platform {

enum class CursorShape { normal, hidden };

class LocalScreen {
  public:
    virtual ~LocalScreen() = default;
    // A copy of every byte the caller is sent.
    virtual void mirror(const char* data, size_t n);
    // Blanks the local text window and puts the cursor at its top left corner.
    virtual void clear();
    // Column (from 1) of the local cursor.
    virtual int cursor_column() const { return column_; }
    // Sets the local cursor shape.
    virtual void set_cursor(CursorShape) {}
    // Starts a tone of freq_hz on the local speaker; 0 stops it.
    virtual void tone(unsigned freq_hz) { (void)freq_hz; }
    // Writes the 80 cells of the status line into the bottom row, bright
    // white on blue (attribute 1Fh); a NUL cell shows as a blank.
    virtual void status_line(const std::string& cells) { (void)cells; }

  private:
    int column_ = 1;
    int escape_ = 0;  // 1 after ESC, 2 inside ESC [ ... sequence
};

// Whether the local screens follow the cursor column (on at start). It is
// asked for only when a caller without ANSI gets the clear to the end of a
// line, written as blanks from the cursor; for every other caller the
// column is not followed, so that a large screen costs nothing here.
void follow_cursor_column(bool on);

// The door's local screen; a silent one that only follows the cursor column
// until a sysop console or a test installs another.
LocalScreen& local_screen();
void set_local_screen(LocalScreen* s);
// True while the silent screen is the door's local screen (nothing installed).
bool local_screen_is_default();

}  // namespace lg::platform
