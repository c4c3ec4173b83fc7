// lg-host's callers: the listener's options, one caller's visit from the
// login to the board, the busy answer and the local visit.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "lghost/bbs.h"
#include "lghost/charset.h"
#include "lghost/relay.h"

namespace lg::lghost {

// How lg-host picks a caller's character set.
enum class CharsetChoice { automatic, cp437, utf8 };
// How lg-host hands a caller's connection to the door: the door's standard
// I/O on a socket pair, a pseudo-terminal, or the caller's own socket.
enum class Handover { stdio, pty, socket };

struct Options {
    int port = 2323;                  // telnet; -1 with --no-telnet
    int ssh_port = -1;                // --ssh PORT, -1 when off
    int web_port = -1;                // --web PORT, -1 when off
    int handshake_time = 30;          // seconds an SSH caller has to connect and log in
    std::vector<std::string> listen;  // addresses; empty: 127.0.0.1
    fs::path cert, key;               // the web listener's TLS certificate and key
    std::string board;                // --board CMD: the sysop's board after the gate
    int nodes = 4;
    fs::path bbs = "bbs";
    fs::path door;  // default: lintelgard beside lg-host
    int new_level = 10;
    int grace = 60;             // seconds a door may run past the caller's time
    int time_left = 3600;       // seconds each caller is given
    int stall = 60;             // seconds a caller's output may wait unread
    int interrupt_grace = 30;   // seconds a door may run on after the sysop's interrupt
    bool raw_newlines = false;  // pass the door's bare LFs on unchanged
    bool json_log = false;      // host.log as JSON lines, with each caller's address
    CharsetChoice charset = CharsetChoice::automatic;
    DropFormat drop = DropFormat::xtrn;  // the drop file written for the door
    bool lf_drop = false;                // drop file lines end in LF alone
    bool lower_case_drop = false;        // door32.sys / door.sys in lower case
    bool time_in_seconds = false;        // DOOR32.SYS line 9 in seconds
    Handover handover = Handover::stdio;
};

// Signals: SIGPIPE ignored; SIGCHLD, SIGTERM, SIGINT and SIGHUP wake the
// process's poll loop through the wake pipe.
void install_signals();
// A fresh wake pipe for a newly forked process.
void renew_wake_pipe();
int wake_fd();
// Empties the wake pipe.
void drain_wake();
// True once SIGTERM, SIGINT or SIGHUP arrived.
bool stop_requested();

// One caller's visit on node, over the connected socket fd, which speaks
// telnet (the caller's own, or a relay's). Runs in a process of its own;
// returns when the caller has been closed.
void run_caller(Bbs& bbs, const Options& o, int node, int fd, const Caller& c);
// Tells a caller that every node is busy and closes the connection.
void refuse_busy(Bbs& bbs, int fd, const Caller& c);
// The address of the caller at the other end of the socket fd ("-" when
// it cannot be told); an IPv4 caller on an IPv6 socket as plain IPv4.
std::string peer_address(int fd);
// The sysop's visit on the current terminal. Returns the exit status for
// lg-host.
int run_local(Bbs& bbs, const Options& o);

}  // namespace lg::lghost
