// lg-sysop's view of a node on the sysop's own terminal: the caller's screen
// in rows 1 to rows-1 (a scroll region), the status line in the bottom row,
// tones as the terminal bell, and the sysop's keys turned into frames for
// the door.
#pragma once

#include <string>
#include <string_view>

#include "platform/sysop_link.h"

namespace lg::lgsysop {

// The keys lg-sysop keeps for itself; every other key goes to the node.
inline constexpr unsigned char kLeaveKey = 0x1d;  // Ctrl-]
inline constexpr unsigned char kBreakKey = 0x1c;  // Ctrl-backslash

// The 80 status cells as UTF-8 text for the sysop's terminal: CP437
// characters translated (the box line 0xB3 as U+2502), a NUL cell as a
// blank, and every control character (host or caller text) as a blank, so
// nothing in the line can steer the terminal.
std::string status_text(std::string_view cells);

class SysopTerminal {
  public:
    SysopTerminal(int rows, int cols);

    // Sets the scroll region above the status row and draws the status line.
    std::string start();
    // Gives the terminal back: the whole screen scrolls again, colours and
    // cursor as normal, the cursor below the caller's screen.
    std::string finish() const;
    // The terminal changed size.
    std::string resize(int rows, int cols);
    // What one frame from the door shows on the terminal.
    std::string show(const platform::sysop_wire::Frame& f);

    // The sysop typed bytes: frames for the door in to_door; true when the
    // leave key was among them (keys after it are not sent).
    bool typed(std::string_view bytes, std::string& to_door) const;

    const std::string& status() const { return status_; }
    int rows() const { return rows_; }

  private:
    std::string draw_status() const;
    // The mirror made safe for the sysop's terminal: text (CP437 as UTF-8),
    // CR, LF, BS, TAB, BEL and the colour, cursor-move and erase sequences of
    // an ANSI screen pass; every other control character and sequence (a
    // title, the clipboard, a terminal reset or query, a scroll region, the
    // alternate screen) is dropped, and a cursor position below the caller's
    // rows is taken to the lowest of them, so a caller's keys echoed on the
    // screen cannot steer the sysop's terminal nor write on the status row.
    // Notes when the status line needs drawing again.
    std::string filter(std::string_view bytes);
    // A cursor position (CSI H or f) kept in the caller's rows: a row below
    // them is the lowest of them, never the status row.
    std::string cursor_move(const std::string& params, char final) const;

    int rows_;
    int cols_;
    std::string status_;  // the latest status cells
    bool status_due_ = false;
    bool tone_on_ = false;
    int escape_ = 0;        // 0 text, 1 after ESC, 2 in ESC [, 3 in a string, 4 ESC in a string
    std::string sequence_;  // the escape sequence being read
};

}  // namespace lg::lgsysop
