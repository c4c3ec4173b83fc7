// lg-host --board: the sysop's own program after the gate, for a caller the
// door let through and for no one else, on a terminal the caller talks to,
// ended with the caller's line or time.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "host_support.h"

namespace lg::hosttest {
namespace {

// True once path exists, within seconds.
bool appears(const fs::path& path, int seconds = 10) {
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    while (!fs::exists(path)) {
        if (Clock::now() >= until) return false;
        ::usleep(20000);
    }
    return true;
}

// True once process pid has gone, within seconds.
bool ended(pid_t pid, int seconds) {
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    while (::kill(pid, 0) == 0) {
        if (Clock::now() >= until) return false;
        ::usleep(20000);
    }
    return true;
}

// Writes an executable shell script.
fs::path script(const BbsFolder& bbs, const std::string& name, const std::string& body) {
    bbs.write(name, "#!/bin/sh\n" + body);
    fs::permissions(bbs.dir / name, fs::perms::owner_all);
    return bbs.dir / name;
}

// The real door decides: a caller it hangs up never starts the board; the
// one it lets through talks to it, in the caller's window, with the
// caller's name, node, address and kind of connection (and nothing of the
// door's verdict) in its environment, and is hung up when it ends.
TEST(LgHostBoard, RunsForTheCallerTheDoorLetsThroughOnly) {
    BbsFolder bbs;
    bbs.write_door();
    const fs::path marker = bbs.dir / "board-ran";
    const fs::path board = script(
        bbs, "board.sh",
        "printf '%s|%s|%s|%s|%s|%s\\n' \"$LG_CALLER_NAME\" \"$LG_NODE\" \"$LG_CALLER_ADDRESS\" "
        "\"$LG_CONNECTION\" \"$(stty size)\" \"${LG_VISIT_TOKEN:-no token}\" > '" +
            marker.string() +
            "'\n"
            "echo \"Board: hello $LG_CALLER_NAME\"\n"
            "read line\n"
            "echo \"Board: you typed [$line]\"\n");
    Host host(bbs.dir, {"--new-level", "50", "--board", board.string()});

    TelnetCaller bob(host.port());
    ASSERT_TRUE(bob.expect("Your name: ")) << bob.seen();
    bob.type("Bob\r");
    ASSERT_TRUE(bob.expect("<22>")) << bob.seen();
    bob.type("2\r");  // HANGUP
    EXPECT_TRUE(bob.exited()) << bob.seen();
    ASSERT_TRUE(logged(bbs, "\"Bob\" hung up\n")) << bbs.read("host.log");
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(bob.seen().find("Board:"), std::string::npos) << bob.seen();

    TelnetCaller alice(host.port(), 100, 30);
    ASSERT_TRUE(alice.expect("Your name: ")) << alice.seen();
    alice.type("Alice\r");
    ASSERT_TRUE(alice.expect("<22>")) << alice.seen();
    alice.type("1\r");
    ASSERT_TRUE(alice.expect("{SYSPASS.ASC}")) << alice.seen();
    alice.type("secret\r");
    ASSERT_TRUE(alice.expect("Board: hello Alice")) << alice.seen();
    alice.type("hi there\r");
    EXPECT_TRUE(alice.expect("Board: you typed [hi there]")) << alice.seen();
    EXPECT_TRUE(alice.exited()) << alice.seen();
    EXPECT_EQ(alice.seen().find("Welcome to the Lintelgard host board"), std::string::npos);
    EXPECT_EQ(bbs.read("board-ran"), "Alice|1|127.0.0.1|telnet|30 100|no token\n");
    ASSERT_TRUE(logged(bbs, "\"Alice\" board ended\n")) << bbs.read("host.log");
    const std::string log = bbs.read("host.log");
    const size_t through = log.find(" node 1 telnet 127.0.0.1 \"Alice\" let through\n");
    const size_t board_end = log.find(" node 1 telnet 127.0.0.1 \"Alice\" board ended\n");
    EXPECT_NE(through, std::string::npos) << log;
    EXPECT_LT(through, board_end) << log;
}

// An SSH caller's board has the terminal type of the caller's pty request
// and the caller's window, and follows the window as the caller resizes it.
TEST(LgHostBoard, AnSshCallersBoardHasItsTerminalAndFollowsItsWindow) {
    BbsFolder bbs;
    bbs.write_door();
    const fs::path board = script(bbs, "board.sh",
                                  "echo \"Board: $TERM $(stty size)\"\n"
                                  "while read line; do echo \"Board: now $(stty size)\"; done\n");
    Host host(bbs.dir, {"--new-level", "50", "--ssh", "0", "--board", board.string()});
    PtyProgram alice({"env", "TERM=vt220", "ssh", "-F", "/dev/null", "-tt", "-p",
                      std::to_string(host.port_of("ssh")), "-o", "StrictHostKeyChecking=no", "-o",
                      "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR", "Alice@127.0.0.1"},
                     100, 30);
    ASSERT_TRUE(alice.expect("<22>")) << alice.seen();
    alice.type("1\r");
    ASSERT_TRUE(alice.expect("{SYSPASS.ASC}")) << alice.seen();
    alice.type("secret\r");
    ASSERT_TRUE(alice.expect("Board: vt220 30 100")) << alice.seen();
    alice.resize(120, 40);
    // Each Enter asks the board for its size again, until the new one shows.
    const auto until = Clock::now() + std::chrono::seconds(10);
    bool followed = false;
    while (!followed && Clock::now() < until) {
        alice.type("\r");
        followed = alice.expect("Board: now 40 120", 1);
    }
    EXPECT_TRUE(followed) << alice.seen();
}

// A board that will not end by itself is ended with the caller's line (the
// hang-up signal, then SIGKILL for one that ignores it) and with the
// caller's time, and the node is free again. A stand-in door lets every
// caller through at once.
TEST(LgHostBoard, EndsWithTheCallersLineOrTime) {
    struct Case {
        const char* how;  // what host.log says
        bool drop;        // the caller drops the line; else time runs out
    };
    for (const Case c : {Case{"dropped", true}, Case{"time up", false}}) {
        SCOPED_TRACE(c.how);
        BbsFolder bbs;
        const fs::path door = script(bbs, "door.sh",
                                     "printf 'KEEP %s\\n' \"$LG_VISIT_TOKEN\" > "
                                     "\"${SBBSNODE}LGVERDCT.DAT\"\n");
        const fs::path pid_file = bbs.dir / "board.pid", hup_file = bbs.dir / "board.hup";
        const fs::path board = script(bbs, "board.sh",
                                      "echo $$ > '" + pid_file.string() +
                                          "'\n"
                                          "trap 'echo hup > \"" +
                                          hup_file.string() +
                                          "\"' HUP\n"
                                          "echo 'Board: ready'\n"
                                          "i=0\n"
                                          "while [ $i -lt 30 ]; do sleep 1; i=$((i+1)); done\n");
        Host host(bbs.dir, {"--door", door.string(), "--board", board.string(), "--time-left",
                            c.drop ? "3600" : "3"});
        TelnetCaller caller(host.port());
        ASSERT_TRUE(caller.expect("Your name: ")) << caller.seen();
        caller.type("Carol\r");
        ASSERT_TRUE(caller.expect("Board: ready")) << caller.seen();
        ASSERT_TRUE(appears(pid_file));
        const pid_t pid = pid_t(std::stol(bbs.read("board.pid")));
        if (c.drop) {
            caller.drop();
            EXPECT_TRUE(appears(hup_file)) << "no hang-up signal";
        } else {
            EXPECT_TRUE(caller.expect("Your time is up.")) << caller.seen();
            EXPECT_TRUE(caller.exited()) << caller.seen();
        }
        EXPECT_TRUE(ended(pid, 10)) << "the board still runs";
        EXPECT_TRUE(logged(bbs, "\"Carol\" let through\n")) << bbs.read("host.log");
        EXPECT_TRUE(logged(bbs, "\"Carol\" " + std::string(c.how) + "\n")) << bbs.read("host.log");
        EXPECT_TRUE(no_visit_left(bbs.dir, host.pid(), 5));
        EXPECT_EQ(bbs.node_state(1), 0);
        if (::kill(pid, 0) == 0) ::kill(-pid, SIGKILL);
    }
}

}  // namespace
}  // namespace lg::hosttest
