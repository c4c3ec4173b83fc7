/*
 * Turns frames from the door into text and escape sequences for a terminal, and typed bytes into
 * frames for the door. Mirror bytes pass through filter(), whose parser state lasts between
 * frames, so a sequence split over two frames is still recognised. Other frame types change state
 * or give a short sequence, and show() appends the status row last when something marked it due.
 * Nothing here does output itself: the caller must send the returned strings in order, start()
 * first because it sets the scroll region.
 */
#include "lgsysop/sysop_terminal.h"

#include <algorithm>
#include <cstdint>

namespace lg::lgsysop {
namespace {

namespace wire = platform::sysop_wire;

// Code page 437, 0x80 to 0xFF.
constexpr const char* kCp437High[128] = {
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å", "É", "æ", "Æ",
    "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ", "á", "í", "ó", "ú", "ñ", "Ñ",
    "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»", "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕",
    "╣", "║", "╗", "╝", "╜", "╛", "┐", "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦",
    "╠", "═", "╬", "╧", "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐",
    "▀", "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩", "≡", "±",
    "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", " ",
};

// The first n cells of the status line as UTF-8.
std::string cells_utf8(std::string_view cells, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        // Cells past the end count as NUL, so the result fills exactly n columns whatever the
        // length of the input.
        const unsigned char c = i < cells.size() ? static_cast<unsigned char>(cells[i]) : 0;
        if (c >= 0x80)
            out += kCp437High[c - 0x80];
        else if (c < 0x20 || c == 0x7f)
            out += ' ';
        else
            out += char(c);
    }
    return out;
}

}  // namespace

std::string status_text(std::string_view cells) {
    return cells_utf8(cells, 80);
}

// At least two rows, so that rows_ - 1, the caller's lowest row, is never below 1; cursor_move()
// needs that for its clamp.
SysopTerminal::SysopTerminal(int rows, int cols)
    : rows_(std::max(rows, 2)), cols_(std::max(cols, 1)), status_(80, '\0') {}

std::string SysopTerminal::draw_status() const {
    std::string s =
        "\x1b"
        "7\x1b[" +
        std::to_string(rows_) + ";1H\x1b[0;1;37;44m";
    // Cut to the terminal's width, as a longer line would wrap out of the bottom row.
    s += cells_utf8(status_, size_t(std::min(cols_, 80)));
    s += "\x1b[0m";
    // Runs after the colour reset, so the columns beyond 80 are erased without the blue
    // background.
    if (cols_ > 80) s += "\x1b[K";
    // ESC 8 restores the cursor saved by ESC 7. The literal is split because "\x1b8" would be read
    // as one longer hex escape.
    s += "\x1b"
         "8";
    return s;
}

std::string SysopTerminal::start() {
    escape_ = 0;
    status_due_ = false;
    return "\x1b[0m\x1b[H\x1b[2J\x1b[1;" + std::to_string(rows_ - 1) + "r" + draw_status();
}

// Lifting the scroll region homes the cursor, so the move to the bottom row has to follow it.
std::string SysopTerminal::finish() const {
    return "\x1b[0m\x1b[?25h\x1b[r\x1b[" + std::to_string(rows_) + ";1H\x1b[2K";
}

std::string SysopTerminal::resize(int rows, int cols) {
    rows_ = std::max(rows, 2);
    cols_ = std::max(cols, 1);
    // Setting the region moves the cursor home: keep it where the caller's
    // screen left it.
    return "\x1b"
           "7\x1b[1;" +
           std::to_string(rows_ - 1) +
           "r\x1b"
           "8" +
           draw_status();
}

std::string SysopTerminal::cursor_move(const std::string& params, char final) const {
    // The row, up to the first ';' (empty or 0: the first row); the rest is
    // the column, which the terminal keeps on the screen by itself.
    const size_t semi = params.find(';');
    const std::string row_text = params.substr(0, semi);
    const int last = rows_ - 1;  // the lowest row of the caller's screen
    int row = 0;
    for (char d : row_text) {
        // Relies on filter() letting only digits and semicolons through to here.
        row = row * 10 + (d - '0');
        // Stopping once the row is low enough also keeps a long run of digits from overflowing
        // int.
        if (row >= last) break;
    }
    // With rows_ 25, "99;5" and final H give row 24, so the result is ESC [24;5H.
    std::string out = "\x1b[" + std::to_string(std::clamp(row, 1, last));
    if (semi != std::string::npos) out += params.substr(semi);
    return out + final;
}

std::string SysopTerminal::filter(std::string_view bytes) {
    std::string out;
    for (char ch : bytes) {
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (escape_) {
            case 0:
                if (c == 27) {
                    escape_ = 1;
                    sequence_ = "\x1b";
                } else if (c == 12) {  // a form feed: the screen was cleared
                    out += "\x1b[2J\x1b[H";
                    // Erasing the screen ignores the scroll region and takes the status row with
                    // it.
                    status_due_ = true;
                } else if (c == '\r' || c == '\n' || c == '\b' || c == '\t' || c == '\a') {
                    out += ch;
                } else if (c >= 0x80) {
                    out += kCp437High[c - 0x80];
                } else if (c >= 0x20 && c != 0x7f) {
                    out += ch;
                }
                break;
            case 1:
                if (c == '[') {
                    escape_ = 2;
                    sequence_ += ch;
                } else if (c == ']' || c == 'P' || c == '_' || c == '^' || c == 'X') {
                    escape_ = 3;  // a string sequence: dropped up to its end
                } else {
                    escape_ = 0;  // ESC c and the other two-byte sequences
                }
                break;
            case 2:
                if (c >= 0x40 && c <= 0x7e) {
                    escape_ = 0;
                    const std::string params = sequence_.substr(2);
                    // Empty parameters count as plain; a private marker such as '?' does not.
                    const bool plain = params.find_first_not_of("0123456789;") == std::string::npos;
                    if (plain && (c == 'H' || c == 'f')) {
                        out += cursor_move(params, char(c));
                        status_due_ = true;
                    } else if ((plain && std::string_view("mABCDJKsu").find(char(c)) !=
                                             std::string_view::npos) ||
                               (params == "?25" && (c == 'h' || c == 'l'))) {
                        // Held back until its final byte is known, then sent whole. A region
                        // change (final r) is not in the list, so the status row stays outside the
                        // scrolling part.
                        out += sequence_ + char(c);
                        if (c == 'J') status_due_ = true;
                    }
                } else if (c >= 0x20 && c <= 0x3f && sequence_.size() < 32) {
                    // The size limit bounds what an unending sequence can store; at 32 bytes, ESC
                    // [ included, it is given up.
                    sequence_ += ch;
                } else {
                    escape_ = 0;  // not a sequence of a screen: dropped
                }
                break;
            case 3:
                if (c == '\a') escape_ = 0;
                if (c == 27) escape_ = 4;
                break;
            case 4:
                // Only ESC backslash ends the string here; after another byte the string goes on.
                escape_ = c == '\\' ? 0 : 3;
                break;
        }
    }
    return out;
}

std::string SysopTerminal::show(const wire::Frame& f) {
    std::string out;
    switch (f.type) {
        case wire::mirror:
            out = filter(f.payload);
            break;
        case wire::status:
            status_ = f.payload;
            // Pads or cuts to the 80 cells that draw_status() draws from.
            status_.resize(80, '\0');
            status_due_ = true;
            break;
        case wire::tone: {
            // Low byte first: 0xB8 0x01 is 440. A payload under two bytes counts as silence.
            const unsigned freq = f.payload.size() >= 2 ? unsigned(uint8_t(f.payload[0])) |
                                                              unsigned(uint8_t(f.payload[1])) << 8
                                                        : 0;
            // Rings only when a tone starts from silence; a change from one pitch to another stays
            // quiet.
            if (freq != 0 && !tone_on_) out = "\a";
            tone_on_ = freq != 0;
            break;
        }
        case wire::cursor:
            out = !f.payload.empty() && f.payload[0] == 1 ? "\x1b[?25l" : "\x1b[?25h";
            break;
        case wire::clear:
            out = "\x1b[2J\x1b[H";
            // Abandons a half-read sequence, so the next mirror bytes are read as text.
            escape_ = 0;
            status_due_ = true;
            break;
        default:
            break;
    }
    if (status_due_) {
        // Cannot land inside a caller's sequence, since filter() never sends an unfinished one.
        out += draw_status();
        status_due_ = false;
    }
    return out;
}

bool SysopTerminal::typed(std::string_view bytes, std::string& to_door) const {
    std::string keys;
    // Sends the keys gathered so far as one frame, and no frame when there are none.
    auto send_keys = [&] {
        if (!keys.empty()) wire::append_frame(to_door, wire::keys, keys);
        keys.clear();
    };
    for (char ch : bytes) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == kLeaveKey) {
            send_keys();
            return true;
        }
        if (c == kBreakKey) {
            // Flushing first keeps the typed order: "ab", the break key, "c" become a keys frame,
            // a local_break frame and another keys frame.
            send_keys();
            wire::append_frame(to_door, wire::local_break, {});
            continue;
        }
        keys += ch;
    }
    send_keys();
    return false;
}

}  // namespace lg::lgsysop
