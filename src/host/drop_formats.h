// The drop files of hosts that keep no node files: DOOR32.SYS and DOOR.SYS,
// read into what the door takes from a host, and the sysop's choice of
// which file the door reads.
#pragma once

#include <optional>
#include <string>

namespace lg::host {

// The drop file a visit reads its caller from.
enum class DropKind : unsigned char {
    xtrn,      // XTRN.DAT in the node directory, with NODE.DAB, USER\NAME.DAT and MSGS
    door32,    // DOOR32.SYS, 11 lines
    door_sys,  // DOOR.SYS, 31 lines or the 52 of its extended form
};

// How the caller is connected.
enum class LineKind : unsigned char {
    local,   // at the node's own keyboard
    stdio,   // the host's line on standard input and output
    socket,  // a socket the host handed over, by its descriptor
};

struct Connection {
    LineKind kind = LineKind::stdio;
    int handle = -1;  // the descriptor of a socket; -1 otherwise
};

// The sysop's choice: --drop PATH and --time-in-seconds, else LG_DROP and
// LG_TIME_IN_SECONDS=1. An empty path is XTRN.DAT in the node directory.
struct DropChoice {
    std::string path;
    bool time_in_seconds = false;  // DOOR32.SYS line 9 counts seconds, not minutes
};

// Sets the choice from the door's command line; without it, the environment.
void choose_drop(const DropChoice& choice);
// The choice in force for this visit.
DropChoice drop_choice();

// What the door takes from a DOOR32.SYS or DOOR.SYS. The password a
// DOOR.SYS carries on line 14 is never read into it.
struct DropCaller {
    DropKind kind = DropKind::door32;
    std::string name;     // the caller's name, at most 25 characters
    int level = 0;        // security level, 0 to 10000
    long time_left = 0;   // seconds the caller has left
    int node = 0;         // node number, 1 to 5000
    bool ansi = false;    // the caller's terminal takes ANSI
    int rows = 24;        // rows on the caller's screen
    int user_number = 0;  // 1 to 20000
    int com_port = 0;     // 0 for a local caller
    long rate = 0;        // the connection's rate
    Connection connection;
};

// A drop file read, or why it cannot be used.
struct DropRead {
    std::optional<DropCaller> caller;
    std::string fault;    // the message, naming the file and line
    int line = 0;         // the line at fault; 0 for the whole file
    std::string problem;  // what is wrong, without the file and line
};

// The kind of drop file at path with the text shown: by its shape (line 1 a
// COM port: DOOR.SYS; a number: DOOR32.SYS), else by its name, either case.
// Nothing when neither tells.
std::optional<DropKind> drop_kind_of(const std::string& path, const std::string& text);

// Reads the text of the drop file at path (path only names it in faults).
// text is wiped before this returns: it may hold the caller's password.
DropRead parse_drop(const std::string& path, std::string& text, bool time_in_seconds);

}  // namespace lg::host
