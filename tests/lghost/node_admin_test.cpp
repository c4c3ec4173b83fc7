// The sysop's commands on a running lg-host's nodes, with the real door
// and Debian's telnet client: the interrupt, node and short messages.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "host_support.h"

namespace lg::hosttest {
namespace {

// One finished command: its exit code, or -1 when a signal ended it, and what it wrote to standard
// output and standard error merged into one text, so a failed check can print both.
struct Admin {
    int status = -1;
    std::string out;
};

// Runs "lg-host --bbs DIR args..." (or another program) to completion.
Admin admin(const fs::path& bbs, const std::vector<std::string>& args,
            const std::string& prog = program("LG_HOST")) {
    // The program's own name comes first and --bbs before the words under test, so {"node", "x",
    // "interrupt"} runs as prog --bbs DIR node x interrupt.
    std::vector<std::string> argv = {prog, "--bbs", bbs.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        // execv wants a null-terminated array of char pointers. They point into the strings of
        // argv, which must therefore not change between here and the call.
        std::vector<char*> av;
        for (auto& a : argv) av.push_back(a.data());
        av.push_back(nullptr);
        ::execv(av[0], av.data());
        // Reached only when execv failed. _exit skips the exit handlers and stream buffers copied
        // from the test process, and 127 is a status no test here expects.
        _exit(127);
    }
    ::close(out[1]);
    Admin a;
    char buf[512];
    // The pipe is drained before the wait below, since a child that filled it would block and
    // never exit. Reading ends only because the parent closed its own copy of the write end above.
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) a.out.append(buf, size_t(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    a.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return a;
}

// A BBS folder whose main menu carries Ctrl-A S: entry 1 shows the menu
// again, entry 2 hangs up. Alice is user 7.
struct FlagsFolder : BbsFolder {
    FlagsFolder() {
        // The first line of MAIN.CMD counts the entries that follow, so it must change with them.
        // In users.txt the second column is the number that the user command takes: 7 for Alice, 1
        // for Sysop.
        write_door();
        write("lintelgard/menu/MAIN.CMD", "2\r\n0 %NO_PW% ~main\r\n0 %NO_PW% *HANGUP\r\n");
        write("lintelgard/menu/MAIN.INP", "{MAIN.INP}\r\n\x01s");
        write("users.txt", "90 1 Sysop\n50 7 Alice\n");
    }
    // Reads the node's record from disk at each call, so it sees what the host, the door and the
    // admin commands have written by then.
    uint16_t flags(int node) const {
        return nodewriter::read_node_record(dir / "ctrl", node).flags;
    }
};

// Alice on node 1, at the main menu.
void log_in(TelnetCaller& alice) {
    ASSERT_TRUE(alice.expect("Your name: ")) << alice.seen();
    alice.type("Alice\r");
    ASSERT_TRUE(alice.expect("<22>")) << alice.seen();
}

TEST(NodeAdmin, InterruptEndsTheVisitAtTheNextMenuChoice) {
    FlagsFolder bbs;
    Host host(bbs.dir);
    TelnetCaller alice(host.port());
    log_in(alice);
    Admin a = admin(bbs.dir, {"node", "1", "interrupt"});
    EXPECT_EQ(a.status, 0) << a.out;
    // 0x0004 is the interrupt bit, shown as "flags 0004 (interrupt)" in the list below. The
    // command only sets it; Alice's visit goes on until she chooses something.
    EXPECT_EQ(bbs.flags(1) & 0x0004, 0x0004);
    Admin list = admin(bbs.dir, {"list"}, LG_SYSOP_BIN);
    EXPECT_EQ(list.status, 0);
    EXPECT_NE(list.out.find("node 1  state 3 in use  activity 0  user 7 Alice  rate 0  flags 0004 "
                            "(interrupt)  errors 0"),
              std::string::npos)
        << list.out;
    EXPECT_NE(
        list.out.find("node 2  state 0 free  activity 0  user 0  rate 0  flags 0000  errors 0"),
        std::string::npos)
        << list.out;
    // Counted before the key is typed: entry 1 brings up the menu once more, hence menus + 1, but
    // the visit ends before a second "<22>" prompt.
    const size_t menus = alice.count("{MAIN.INP}");
    alice.type("1\r");
    EXPECT_TRUE(alice.exited()) << alice.seen();
    EXPECT_EQ(alice.count("{MAIN.INP}"), menus + 1);  // the menu it ended at
    EXPECT_EQ(alice.count("<22>"), 1u);
    EXPECT_EQ(bbs.read("node1/LGVERDCT.DAT"), "HANGUP\n");
    // This wait comes before the checks of the log and the node record, which look at what is left
    // once the visit is over.
    EXPECT_TRUE(no_visit_left(bbs.dir, host.pid(), 5));
    EXPECT_NE(bbs.read("host.log").find("\"Alice\" interrupted by the sysop\n"), std::string::npos)
        << bbs.read("host.log");
    EXPECT_EQ(bbs.node_state(1), 0);
    EXPECT_EQ(bbs.flags(1), 0);
}

TEST(NodeAdmin, DoorStillRunningAfterTheGraceIsEnded) {
    FlagsFolder bbs;
    // A grace of one second keeps the test short. It has to run out here, because no key is typed
    // that would bring the door to a menu.
    Host host(bbs.dir, {"--interrupt-grace", "1"});
    TelnetCaller alice(host.port());
    log_in(alice);
    const auto asked = Clock::now();
    ASSERT_EQ(admin(bbs.dir, {"node", "1", "interrupt"}).status, 0);
    // Alice chooses nothing, so the door never reaches a menu again.
    EXPECT_TRUE(alice.exited(20)) << alice.seen();
    // Shows that the door was given its grace and not ended at once. The bound lies 100 ms under
    // the one second, and the time counts from before the command was started.
    EXPECT_GE(Clock::now() - asked, std::chrono::milliseconds(900));
    EXPECT_TRUE(no_visit_left(bbs.dir, host.pid(), 5));
    EXPECT_NE(bbs.read("host.log").find("\"Alice\" interrupted by the sysop\n"), std::string::npos)
        << bbs.read("host.log");
}

TEST(NodeAdmin, MessagesTypedBySysopAppearAtTheNextMenu) {
    FlagsFolder bbs;
    Host host(bbs.dir);
    TelnetCaller alice(host.port());
    log_in(alice);
    // The text comes as three arguments here and as one below. The words are joined with single
    // spaces, which is why "Node one, listen" is expected later.
    Admin n = admin(bbs.dir, {"node", "1", "message", "Node", "one,", "listen"});
    Admin u = admin(bbs.dir, {"user", "7", "message", "Hello Alice"});
    EXPECT_EQ(n.status, 0) << n.out;
    EXPECT_EQ(u.status, 0) << u.out;
    EXPECT_NE(u.out.find("node 1"), std::string::npos) << u.out;
    // One node message and one user message leave two bits set, 0x0800 and 0x0008.
    EXPECT_EQ(bbs.flags(1), 0x0808);
    EXPECT_FALSE(alice.expect("Hello Alice", 1));  // not before the next menu
    alice.type("1\r");
    EXPECT_TRUE(alice.expect("Hello Alice")) << alice.seen();
    EXPECT_TRUE(alice.expect("Node one, listen")) << alice.seen();
    EXPECT_TRUE(alice.expect("<22>")) << alice.seen();
    // Showing the messages uses them up: the files of user 7 and of node 1 read as empty, and both
    // flag bits are cleared.
    EXPECT_EQ(bbs.read("data/MSGS/0007.MSG"), "");
    EXPECT_EQ(bbs.read("data/MSGS/N001.MSG"), "");
    EXPECT_EQ(bbs.flags(1), 0);
    alice.type("2\r");
    EXPECT_TRUE(alice.exited()) << alice.seen();

    // A message for a user not on line waits for the next visit.
    Admin later = admin(bbs.dir, {"user", "1", "message", "for the sysop"});
    EXPECT_EQ(later.status, 0);
    EXPECT_NE(later.out.find("next visit"), std::string::npos) << later.out;
    EXPECT_NE(bbs.read("data/MSGS/0001.MSG").find("for the sysop\r\n"), std::string::npos);
}

TEST(NodeAdmin, LocalVisitIsInterruptedToo) {
    FlagsFolder bbs;
    // Nobody chooses from the menu in this test, so the visit ends by the one-second grace, as for
    // a caller over telnet.
    PtyProgram local({program("LG_HOST"), "local", "--bbs", bbs.dir.string(), "--door",
                      program("LG_DOOR"), "--interrupt-grace", "1"});
    ASSERT_TRUE(local.expect("Your name: ")) << local.seen();
    local.type("\r");
    ASSERT_TRUE(local.expect("<22>")) << local.seen();
    ASSERT_EQ(admin(bbs.dir, {"node", "1", "interrupt"}).status, 0);
    EXPECT_TRUE(local.expect("lg-host: the door was ended (interrupted by the sysop).", 20))
        << local.seen();
    // The host itself ends normally with 0 although it had to end the door.
    EXPECT_EQ(local.exited(), 0);
    EXPECT_NE(bbs.read("host.log").find("interrupted by the sysop (local)\n"), std::string::npos);
}

TEST(NodeAdmin, CommandsThatCannotBeCarriedOut) {
    FlagsFolder bbs;
    // With two nodes, node 3 is the first number outside the range.
    Host host(bbs.dir, {"--nodes", "2"});
    struct Case {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"node", "1", "interrupt"}, 1},  // no caller on the node
        {{"node", "3", "interrupt"}, 1},  // no such node
        {{"node", "1", "message"}, 2},    // no text
        {{"node", "x", "interrupt"}, 2},  // not a number
        {{"user", "7", "interrupt"}, 2},  // users are not interrupted
        {{"node", "0", "message", "hi"}, 2},
    };
    // Status 1 means a well-formed command that could not be carried out, and 2 a command that is
    // itself wrong. Node 0 gives 2, not the 1 of node 3: it is refused as a number.
    for (const auto& c : cases) {
        Admin a = admin(bbs.dir, c.args);
        EXPECT_EQ(a.status, c.status) << c.args[0] << " " << c.args[1] << ": " << a.out;
    }
    EXPECT_EQ(admin(bbs.dir / "missing", {"node", "1", "interrupt"}).status, 1);
    EXPECT_EQ(bbs.flags(1), 0);
}

}  // namespace
}  // namespace lg::hosttest
