// Writing to the caller: single characters with line counting, colour and
// attribute changes as ANSI sequences when the caller's terminal has them,
// and the in-band Ctrl-A codes.
#pragma once

#include <cstdint>

namespace lg::host {

// Writes one byte and keeps the line counters.
void term_putc(unsigned char c);
// Writes a NUL-terminated text, performing its Ctrl-A codes.
void term_puts(const char* text);
// Formats into a 1024-byte buffer (a longer text is cut) and writes it with
// term_puts; returns the number of characters written.
int term_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Brings the caller's terminal to attribute a.
void set_attr(uint8_t a);
// Clears the caller's screen: line_count 0 and at_top set afterwards.
void clear_screen();
// Performs the Ctrl-A code that follows a Ctrl-A byte.
void expand_code(unsigned char code);
// Ends the program with status 0 when the remote caller's carrier is gone.
void check_carrier();
// Ends the program with status 0 when the caller has gone (a hang-up, end of
// input, SIGHUP or SIGTERM), local or remote: the check a lock wait makes
// between its tries.
void end_if_caller_gone();

}  // namespace lg::host
