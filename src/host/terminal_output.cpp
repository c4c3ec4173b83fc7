/*
 * Sends text to the caller and keeps the line count, the at-top mark and the current attribute in
 * the host record in step with it. Text enters through term_puts, which sends plain runs whole,
 * leaves line feeds and form feeds to term_putc and hands the byte after a Ctrl-A to expand_code.
 * Colour codes go on to set_attr, whose escape sequences come back through term_printf and
 * term_puts, so these functions call one another. A negative out_handle drops the bytes but the
 * counters still move.
 */
#include "host/terminal_output.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>

#include "host/delay.h"
#include "host/host_record.h"
#include "host/shared_files.h"
#include "platform/console.h"
#include "platform/exit.h"
#include "platform/local_screen.h"
#include "platform/output.h"

namespace lg::host {
namespace {

HostRecord& h = host_record;

bool ansi() {
    return h.term_flags & 1;
}

// ANSI colour number of each PC colour number.
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The PC colour number that each background digit code names.
constexpr uint8_t kDigitColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The PC colour number of a foreground letter code, or -1.
int letter_colour(unsigned char code) {
    switch (code) {
        case 'K':
            return 0;
        case 'R':
            return 4;
        case 'G':
            return 2;
        case 'Y':
            return 6;
        case 'B':
            return 1;
        case 'M':
            return 5;
        case 'C':
            return 3;
        case 'W':
            return 7;
        default:
            return -1;
    }
}

}  // namespace

void term_putc(unsigned char c) {
    if (h.out_handle >= 0) platform::output(reinterpret_cast<const char*>(&c), 1);
    if (c == '\n') {
        ++h.line_count;
        h.at_top = false;
    }
    // The line feed sent here clears at_top and counts a line, so both fields are set again after
    // it.
    if (c == 12) {
        if (h.line_count > 1) {
            h.line_count = 0;
            term_putc('\r');
            term_putc('\n');
        }
        h.line_count = 0;
        h.at_top = true;
    }
    // The count wraps one short of the screen: with 24 rows it returns to 0 on reaching 23.
    if (h.line_count == int8_t(h.screen_rows - 1)) h.line_count = 0;
}

void term_puts(const char* text) {
    for (const char* p = text; *p && !h.aborted;) {
        if (*p == 1) {
            unsigned char code = static_cast<unsigned char>(*++p);
            expand_code(code);
            // A Ctrl-A as the last byte yields code 0; returning here keeps p from stepping past
            // the terminator.
            if (code == 'Z' || code == 0) return;
            ++p;
            continue;
        }
        // A run of bytes that move no line counter goes out whole.
        const char* q = p;
        while (*q && *q != 1 && *q != '\n' && *q != 12) ++q;
        if (q == p) {
            term_putc(static_cast<unsigned char>(*p++));
            continue;
        }
        if (h.out_handle >= 0) platform::output(p, size_t(q - p));
        if (h.line_count == int8_t(h.screen_rows - 1)) h.line_count = 0;
        p = q;
    }
}

int term_printf(const char* fmt, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0) return 0;
    // Ctrl-A codes in the formatted arguments are performed too, and the count returned below
    // includes them.
    term_puts(buf);
    return n < int(sizeof buf) ? n : int(sizeof buf) - 1;
}

void set_attr(uint8_t a) {
    if (!(h.term_flags & 1) || h.aborted) return;
    // Without colour, each part becomes black or white, and black on white when both were set:
    // 0x1E turns into 0x78, keeping its bright bit.
    if (!(h.term_flags & 2)) {
        uint8_t fg = a & 7, bg = (a >> 4) & 7;
        if (fg) fg = 7;
        if (bg) bg = 7;
        if (fg && bg) fg = 0;
        a = uint8_t((a & 0x88) | (bg << 4) | fg);
    }
    if (a == h.cur_attr) return;
    // Bright and blink are only ever dropped by a full reset, after which the colours are rebuilt
    // from 7. Going from 0x0C to 0x04 sends the reset, then 31 for red.
    if ((!(a & 8) && (h.cur_attr & 8)) || (!(a & 0x80) && (h.cur_attr & 0x80)) || a == 7) {
        term_printf("\x1b[0m");
        h.cur_attr = 7;
    }
    if (a == 7) {
        h.cur_attr = 7;
        return;
    }
    if ((a & 0x80) && !(h.cur_attr & 0x80)) term_printf("\x1b[5m");
    if ((a & 8) && !(h.cur_attr & 8)) term_printf("\x1b[1m");
    if ((a & 7) != (h.cur_attr & 7)) term_printf("\x1b[3%dm", kAnsiColour[a & 7]);
    if ((a & 0x70) != (h.cur_attr & 0x70)) term_printf("\x1b[4%dm", kAnsiColour[(a >> 4) & 7]);
    h.cur_attr = a;
}

void clear_screen() {
    if (h.line_count > 1 && !h.at_top) {
        // Starting from 0 leaves the count at 1 at most after the line feed, so the form feed
        // below adds no second one.
        h.line_count = 0;
        term_putc('\r');
        term_putc('\n');
    }
    if (ansi()) {
        // Clears and homes the cursor, as the DOS ANSI driver's clear did.
        term_printf("\x1b[2J\x1b[H");
    } else {
        term_putc(12);
        platform::local_screen().clear();
    }
    h.at_top = true;
    h.line_count = 0;
}

void expand_code(unsigned char code) {
    // Codes from 127 up move right by code minus 127 columns: 137 moves ten.
    if (code >= 127) {
        unsigned n = code - 127u;
        if (ansi()) {
            term_printf("\x1b[%uC", n);
        } else {
            for (unsigned i = 0; i < n; ++i) term_putc(' ');
        }
        return;
    }
    code = static_cast<unsigned char>(std::toupper(code));
    if (code >= '0' && code <= '7') {
        // Only the background bits change: '4' takes attribute 0x07 to 0x17, blue behind the same
        // foreground.
        set_attr(uint8_t((h.cur_attr & ~0x70) | (kDigitColour[code - '0'] << 4)));
        return;
    }
    if (int colour = letter_colour(code); colour >= 0) {
        set_attr(uint8_t((h.cur_attr & ~7) | colour));
        return;
    }
    switch (code) {
        case ',':
            wait_ms(100);
            break;
        case ';':
            wait_ms(500);
            break;
        case '.':
            wait_ms(2000);
            break;
        case '-':
            // Bright, blink or a background brings this back to 7; the '_' code below ignores
            // bright alone.
            if (h.cur_attr & 0xF8) set_attr(7);
            break;
        case '_':
            if (h.cur_attr & 0xF0) set_attr(7);
            break;
        case 'H':
            set_attr(h.cur_attr | 0x08);
            break;
        case 'I':
            set_attr(h.cur_attr | 0x80);
            break;
        case 'N':
            set_attr(7);
            break;
        case 'L':
            clear_screen();
            break;
        case 'Q':
            h.line_count = 0;
            break;
        case 'S':
            // May write waiting messages through term_puts in the middle of the current text, or
            // end the program.
            check_node_flags();
            break;
        case '<':
            term_putc(8);
            break;
        case '[':
            term_putc(13);
            break;
        case ']':
            term_putc(10);
            break;
        case 'A':
            // Goes straight to term_putc, so the Ctrl-A is sent as a byte and not taken as a code.
            term_putc(1);
            break;
        case '>':
            if (ansi()) {
                term_puts("\x1b[K");
            } else {
                // Blanks up to column 80, then steps back as far: from 70, ten spaces and ten
                // backspaces.
                int n = platform::local_screen().cursor_column();
                for (int i = n; i < 80; ++i) term_putc(' ');
                for (int i = n; i < 80; ++i) term_putc(8);
            }
            break;
        default:
            break;
    }
}

void check_carrier() {
    // Port 0 is a local caller, who is exempt here but not in end_if_caller_gone.
    if (h.port_number != 0 && platform::console().hung_up()) platform::end_program(0);
}

void end_if_caller_gone() {
    if (platform::console().hung_up()) platform::end_program(0);
}

}  // namespace lg::host
