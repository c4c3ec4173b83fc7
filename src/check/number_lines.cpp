// Number lines that hold more than a number. The door reads the digits at
// the start of the line and ignores whatever follows them, so "25 minutes"
// is 25 and a note after a blank is harmless; but "2O" (a letter O), "2,0",
// "1O0" and "0x14" read as 2, 2, 1 and 0, and "-20" as a number below 0,
// each most likely a typing mistake.
#include <cctype>
#include <string>

#include "check/parts.h"

namespace lg::check {
namespace {

// The most of the rest of a line a problem shows.
constexpr size_t kShownRest = 20;

bool is_blank(char ch) {
    return ch == ' ' || ch == '\t' || ch == '\r';
}

// Where the text after the digits begins, past any blanks.
size_t after_blanks(const std::string& rest) {
    size_t i = 0;
    while (i < rest.size() && is_blank(rest[i])) ++i;
    return i;
}

// The rest of a line as a problem shows it: without its blanks at either
// end, control characters as '?', cut short when it is long.
std::string shown_rest(const std::string& rest) {
    std::string out;
    for (size_t i = after_blanks(rest); i < rest.size(); ++i)
        out += static_cast<unsigned char>(rest[i]) < 0x20 ? '?' : rest[i];
    while (!out.empty() && is_blank(out.back())) out.pop_back();
    if (out.size() > kShownRest) out = out.substr(0, kShownRest) + "...";
    return "\"" + out + "\"";
}

}  // namespace

void add_number_text(Context& c, const settings::Setting& s, const std::string& shown,
                     const settings::ReadFault& f) {
    const std::string& rest = f.text;
    const size_t note = after_blanks(rest);
    // Nothing but blanks after the number, or a note set off by a blank
    // that does not start like a second number: harmless.
    const bool glued = !rest.empty() && note == 0;
    const bool second_number = note > 0 && note < rest.size() &&
                               (std::isdigit(static_cast<unsigned char>(rest[note])) ||
                                rest[note] == '-' || rest[note] == '+');
    const bool negative = f.value < 0;
    if (!negative && !glued && !second_number) return;

    const std::string line = "line " + std::to_string(f.line);
    const std::string what = std::string(" (") + s.meaning + ")";
    const std::string reads = "the door reads " + std::to_string(f.value);
    if (s.concealed) {
        // Neither the number nor the text of a line near a password shows.
        c.out.add(shown, f.line,
                  negative ? "holds a number below 0" + what
                           : "holds more than a number, and the door reads only the digits at "
                             "its start" +
                                 what,
                  "write the number alone on " + line);
        return;
    }
    if (glued)
        c.out.add(shown, f.line,
                  "has " + shown_rest(rest) + " right after the digits: " + reads +
                      " and ignores the rest" + what,
                  "write the number alone on " + line + " (a note after it needs a blank first)");
    else if (second_number)
        c.out.add(shown, f.line,
                  "holds a second number, " + shown_rest(rest) + ", after the first: " + reads +
                      " and ignores the rest" + what,
                  "write one number on " + line + " (a note after it must not start with a digit)");
    if (negative)
        c.out.add(shown, f.line, "is below 0: " + reads + what,
                  "write a number of 0 or more on " + line);
}

}  // namespace lg::check
