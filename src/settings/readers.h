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

}  // namespace lg::settings
