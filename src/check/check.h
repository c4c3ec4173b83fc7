// `lintelgard check [HOME]`: reads an installation the way visits would,
// without a caller and without changing a file, and lists every problem it
// finds with its file, line and a one-line fix.
#pragma once

#include <string>
#include <vector>

namespace lg::check {

// One problem: the file (as the sysop names it, relative to the home
// directory where it lies there), its line (0: the whole file), what is
// wrong and how to put it right. Never any text of a password.
struct Problem {
    std::string file;
    int line = 0;
    std::string problem;
    std::string fix;
};

// What a check found: the problems, and lines of information that are not
// problems (they do not change the exit status).
struct Findings {
    std::vector<Problem> problems;
    std::vector<std::string> notes;

    // Adds a problem, once: the same file, line and text again is dropped.
    void add(const std::string& file, int line, const std::string& problem, const std::string& fix);
    // Adds a line of information.
    void note(const std::string& text) { notes.push_back(text); }
};

// How the sysop runs the installation a check looks at.
struct CheckOptions {
    // When not empty, the group the sysop shares the password files with (it
    // must exist).
    std::string group;
    // The drop file of a host that writes one (native and absolute: a
    // DOOR32.SYS or DOOR.SYS); empty: the host writes XTRN.DAT.
    std::string drop;
    bool time_in_seconds = false;  // the drop file's time left counts seconds
};

// Checks the installation whose home directory is home (a native or DOS
// path), as the options say. The working directory is the home directory
// while it runs and is given back afterwards.
Findings check_installation(const std::string& home, const CheckOptions& options = {});

// The home directory `lintelgard check` takes without HOME: the working
// directory when it holds a data.cfg or no HOMEDIR.DAT, else the directory
// its HOMEDIR.DAT names.
std::string default_home();

// `lintelgard check [--json] [--group NAME] [--drop PATH [--time-in-seconds]] [HOME]`:
// prints the findings and returns the exit status (0 clean, 1 problems, 2 a usage error).
int check_command(const std::vector<std::string>& args);

}  // namespace lg::check
