// Prompt strings from STRINGS.DAT, and the two-page configuration-error
// report that ends the program on a value beyond its bound.
#pragma once

#include <string>

namespace lg::settings {

// Prints prompt n (physical line n) of file in home_dir with its Ctrl-A
// codes; always 0.
int show_prompt(const std::string& file, int n);

// An integer value above its bound.
struct IntReport {
    int bound = 0;
    int count = 0;  // lines passed over
    std::string file;
    std::string last_piece;  // the last piece passed over, without its newline
    int n = 0;
    std::string path;
    int value = 0;
    bool concealed = false;
    int line = 0;  // the physical line the number stood on
};

// A string line too long: code "gl1" (the value line) or "gl2" (a line before it).
struct StrReport {
    std::string code;
    int max = 0;
    int count = 0;  // the number of the line that was too long
    std::string file;
    std::string value_text;  // as read, without its newline (empty for gl2)
    int n = 0;
    std::string path;
    std::string last_line;  // the last line passed over, without its newline
    bool concealed = false;
};

// Logs the fault, shows the report's two pages, each waiting for a key, and
// ends the program.
[[noreturn]] void config_error_report(const IntReport& r);
[[noreturn]] void config_error_report(const StrReport& r);

}  // namespace lg::settings
