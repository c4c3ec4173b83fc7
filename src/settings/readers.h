// The line-addressed setting readers: one value by its line number, read
// afresh from the file each time. A missing file or a value beyond its
// bound ends the program.
//
// An integer setting n >= 2 stands on physical line n + 1 (n = 1 is the
// first number of the file); a string setting n is physical line n. The
// concealed form is for lines that hold a secret, or follow one: a report
// about them shows none of the file's text. Whatever the form, no report
// shows the text of the settings copy's secret lines (10, the system
// password; 20, the chat password), whichever read passes over them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace lg::settings {

// From this node's settings copy in home_dir (through the encryption wrapper
// when use_crypt is set).
int16_t cfg_int(const std::string& file, int n, int bound, bool concealed = false);
void cfg_str(const std::string& file, std::string& dest, int n, int max, bool concealed = false);
// From a file in home_dir.
int16_t home_int(const std::string& file, int n, int bound, bool concealed = false);
void home_str(const std::string& file, std::string& dest, int n, int max, bool concealed = false);
// From a file in the node directory (xtrn.dat).
int16_t node_int(const std::string& file, int n, int bound, bool concealed = false);
void node_str(const std::string& file, std::string& dest, int n, int max, bool concealed = false);

// Convenience forms that return the text.
std::string cfg_text(int n, int max, bool concealed = false);
// cfg_int on this node's settings copy.
int16_t cfg_value(int n, int bound, bool concealed = false);

// A fault a reader found while a recorder is installed.
struct ReadFault {
    enum class Kind {
        missing,          // the file is not there
        unreadable,       // the file is there but cannot be opened
        above_bound,      // a number above its bound
        too_long,         // a text line longer than its bound (gl1)
        passed_too_long,  // a line before a text setting over 256 characters (gl2)
        no_number,        // a number's line holds no number: the value is 0
        number_later,     // the number's own line is empty: the number of a later line is taken
        number_and_text,  // a number below 0, or text after its digits (the door ignores both)
    };
    Kind kind;
    std::string file;  // the name the reader was given
    int line = 0;      // the physical line of the fault (0: the whole file)
    int bound = 0;
    int value = 0;       // above_bound: the value read
    int taken_from = 0;  // number_later: the physical line the number was taken from
    std::string text;    // number_and_text: what follows the digits on their line
};
using FaultRecorder = std::function<void(const ReadFault&)>;

// While a recorder is installed the readers hand it every fault instead of
// reporting it and ending the program, and go on as a report's own reads do
// (a number above its bound is taken as the bound, a text is cut); a missing
// file reads as 0 or the empty text. The encryption wrapper is never run.
// `lintelgard check` reads an installation this way. An empty function
// removes it.
void set_fault_recorder(FaultRecorder r);

}  // namespace lg::settings
