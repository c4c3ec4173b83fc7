// Lintelgard: the door a host BBS runs for one caller on one node.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "check/check.h"
#include "control/door_main.h"
#include "lg_version.h"
#include "platform/console.h"
#include "platform/exit.h"
#include "platform/sysop_link.h"
#include "settings/lockout.h"

// Answers "lintelgard --help" and "lintelgard --version" given at a shell;
// a visit takes no arguments, and any other argument is left alone.
bool answered_shell_question(int argc, char** argv) {
    if (argc != 2) return false;
    if (std::strcmp(argv[1], "--version") == 0) {
        std::fputs("lintelgard " LG_VERSION "\n", stdout);
        return true;
    }
    if (std::strcmp(argv[1], "--help") == 0) {
        std::fputs(
            "usage: lintelgard   (run by the host for one caller on one node)\n"
            "       lintelgard check [--json] [HOME]   (lists every problem of an installation)\n"
            "       lintelgard unlock NAME [HOME]      (clears a caller's lockout)\n"
            "The host sets SBBSNODE (the node directory, holding XTRN.DAT) and SBBSNNUM\n"
            "(the node number) and starts the door in its home directory (the one with\n"
            "HOMEDIR.DAT and data.cfg), on the caller's connection as standard input\n"
            "and output. lintelgard-run does all of that and turns the visit's verdict\n"
            "into an exit status. LG_CRLF=1 sends CR LF for each bare LF; LG_DRIVES maps\n"
            "DOS drive letters (C=/srv/bbs). See lintelgard(1).\n",
            stdout);
        return true;
    }
    return false;
}

int main(int argc, char** argv) {
    using namespace lg::platform;
    if (answered_shell_question(argc, argv)) return 0;
    if (argc >= 2 && std::strcmp(argv[1], "check") == 0)
        return lg::check::check_command(std::vector<std::string>(argv + 2, argv + argc));
    if (argc >= 2 && std::strcmp(argv[1], "unlock") == 0)
        return lg::settings::unlock_command(argc, argv);
    install_connection_signals();
    int status = 0;
    try {
        lg::control::door_main();
    } catch (const ProgramExit& e) {
        status = e.status;
    } catch (...) {
        // An unexpected failure still ends the visit as every other end does.
        run_exit_hook();
        stop_sysop_link();
        restore_terminal_now();
        throw;
    }
    console().flush();
    stop_sysop_link();
    restore_terminal_now();
    return status;
}
