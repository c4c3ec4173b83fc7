// lg-host playing each kind of host: the drop file it writes (XTRN.DAT,
// DOOR32.SYS, DOOR.SYS, with their quirks) and how it hands the caller's
// line to the door (standard I/O, a pseudo-terminal, the caller's own
// socket), each pair through a real telnet caller and the real door.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "host_support.h"

namespace lg::hosttest {
namespace {

struct HostKind {
    const char* name;
    std::vector<std::string> args;  // lg-host's options
    const char* drop;               // the drop file in the node directory
    int name_line;                  // the line of the drop file with the caller's name
    int time_line;                  // the line with the time left (0: none checked)
    const char* time_left;          // its value for --time-left 600
    bool lf_lines;                  // the drop file's lines end in LF alone
};

// A row by its name, in the test's listing.
void PrintTo(const HostKind& k, std::ostream* os) {
    *os << k.name;
}

class HandOver : public ::testing::TestWithParam<HostKind> {};

// Waits until host.log holds text; false after seconds.
bool logged(const BbsFolder& bbs, const std::string& text, int seconds = 15) {
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    while (bbs.read("host.log").find(text) == std::string::npos) {
        if (Clock::now() > until) return false;
        ::usleep(20000);
    }
    return true;
}

// The environment of the door running on node 1 of bbs, NULs as '\n'; ""
// when there is none.
std::string door_environment(const BbsFolder& bbs) {
    const std::string node = "SBBSNODE=" + (bbs.dir / "node1").string() + "/";
    for (const auto& e : fs::directory_iterator("/proc")) {
        std::ifstream in(e.path() / "environ", std::ios::binary);
        std::string env((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (char& c : env)
            if (c == '\0') c = '\n';
        if (("\n" + env).find("\n" + node + "\n") != std::string::npos) return "\n" + env;
    }
    return "";
}

// Alice types the password and is let into the board; Bob, at the same
// time on the next node, types three wrong ones and is hung up.
TEST_P(HandOver, RightPasswordLetsThroughAndThreeWrongHangUp) {
    const HostKind& k = GetParam();
    BbsFolder bbs;
    // hangup.bin goes where a host without node files lets the door write.
    if (k.drop != std::string("XTRN.DAT")) bbs.inst.files.set_str(2, bbs.inst.home_dir.string());
    bbs.write_door();
    bbs.write("users.txt", "90 1 Sysop\n50 7 Alice\n");
    std::vector<std::string> args = k.args;
    args.insert(args.end(), {"--time-left", "600", "--new-level", "50"});
    Host host(bbs.dir, args);
    TelnetCaller alice(host.port());
    ASSERT_TRUE(alice.expect("Your name: ")) << alice.seen();
    TelnetCaller bob(host.port());
    ASSERT_TRUE(bob.expect("Your name: ")) << bob.seen();
    alice.type("Alice\r");
    bob.type("Bob\r");
    ASSERT_TRUE(alice.expect("<22>")) << alice.seen();
    ASSERT_TRUE(bob.expect("<22>")) << bob.seen();

    // The drop file as this kind of host writes it, read while the door runs.
    const std::string drop = bbs.read(fs::path("node1") / k.drop);
    ASSERT_FALSE(drop.empty()) << k.drop;
    EXPECT_EQ(drop.find('\r') == std::string::npos, k.lf_lines) << drop;
    std::vector<std::string> lines;
    for (size_t at = 0; at < drop.size();) {
        const size_t end = drop.find('\n', at);
        std::string l = drop.substr(at, end - at);
        if (!l.empty() && l.back() == '\r') l.pop_back();
        lines.push_back(l);
        at = end == std::string::npos ? drop.size() : end + 1;
    }
    ASSERT_GE(lines.size(), size_t(k.name_line));
    EXPECT_EQ(lines[size_t(k.name_line - 1)], "Alice");
    if (k.time_line) {
        EXPECT_EQ(lines[size_t(k.time_line - 1)], k.time_left);
    }
    if (std::string(k.drop) == "DOOR.SYS" || std::string(k.drop) == "door.sys") {
        EXPECT_EQ(lines.size(), 52u);
        EXPECT_EQ(lines[13], "not-the-password");
    }
    if (std::string(k.drop) == "DOOR32.SYS" || std::string(k.drop) == "door32.sys") {
        EXPECT_EQ(lines.size(), 11u);
        const bool socket = std::string(k.name) == "door32_socket";
        EXPECT_EQ(lines[0], "2");
        EXPECT_EQ(lines[1] != "0", socket) << lines[1];
        // On the caller's own socket the door makes its own line ends.
        if (socket) {
            EXPECT_NE(door_environment(bbs).find("\nLG_CRLF=1\n"), std::string::npos);
        }
    }

    alice.type("1\r");
    ASSERT_TRUE(alice.expect("{SYSPASS.ASC}")) << alice.seen();
    alice.type("secret\r");
    for (int i = 0; i < 3; ++i) {
        // The main menu drops keys typed ahead of it.
        ASSERT_TRUE(bob.expect_times("<22>", size_t(i + 1))) << bob.seen();
        bob.type("1\r");
        ASSERT_TRUE(bob.expect_times("{SYSPASS.ASC}", size_t(i + 1))) << bob.seen();
        bob.type("wrong\r");
        ASSERT_TRUE(bob.expect_times("{BADPASS.ASC}", size_t(i + 1))) << bob.seen();
        bob.type(" ");
    }
    EXPECT_TRUE(alice.expect("Welcome to the Lintelgard host board, Alice.")) << alice.seen();
    EXPECT_TRUE(alice.expect("Goodbye, Alice.")) << alice.seen();
    EXPECT_TRUE(alice.exited()) << alice.seen();
    EXPECT_TRUE(bob.expect("{HANGUP.ASC}")) << bob.seen();
    // The line closes: with the socket handed over, the door itself shut it.
    EXPECT_TRUE(bob.exited()) << bob.seen();
    EXPECT_EQ(bob.seen().find("host board"), std::string::npos) << bob.seen();
    EXPECT_TRUE(logged(bbs, "node 1 telnet 127.0.0.1 \"Alice\" let through\n"))
        << bbs.read("host.log");
    EXPECT_TRUE(logged(bbs, "node 2 telnet 127.0.0.1 \"Bob\" hung up\n")) << bbs.read("host.log");
}

INSTANTIATE_TEST_SUITE_P(
    EachHost, HandOver,
    ::testing::Values(
        HostKind{"xtrn_stdio", {}, "XTRN.DAT", 1, 0, "", false},
        HostKind{"xtrn_pty", {"--handover", "pty"}, "XTRN.DAT", 1, 0, "", false},
        HostKind{"door32_stdio", {"--drop", "door32"}, "DOOR32.SYS", 7, 9, "10", false},
        HostKind{"door32_pty",
                 {"--drop", "door32", "--handover", "pty", "--lf-drop", "--time-in-seconds"},
                 "DOOR32.SYS",
                 7,
                 9,
                 "600",
                 true},
        HostKind{"door32_socket",
                 {"--drop", "door32", "--handover", "socket", "--lower-case-drop"},
                 "door32.sys",
                 7,
                 9,
                 "10",
                 false},
        HostKind{"doorsys_stdio",
                 {"--drop", "doorsys", "--lower-case-drop", "--lf-drop"},
                 "door.sys",
                 10,
                 18,
                 "600",
                 true},
        HostKind{"doorsys_pty",
                 {"--drop", "doorsys", "--handover", "pty"},
                 "DOOR.SYS",
                 10,
                 19,
                 "10",
                 false}),
    [](const ::testing::TestParamInfo<HostKind>& i) { return std::string(i.param.name); });

// The hand-overs no host makes: a socket named only on DOOR32.SYS line 2.
TEST(HandOverOptions, SocketWithoutDoor32IsRefused) {
    for (const char* drop : {"xtrn", "doorsys"}) {
        PtyProgram p({program("LG_HOST"), "--handover", "socket", "--drop", drop, "--port", "0"});
        EXPECT_EQ(p.exited(), 2) << drop;
        EXPECT_TRUE(p.expect("--handover socket needs --drop door32")) << p.seen();
    }
}

}  // namespace
}  // namespace lg::hosttest

namespace lg::hosttest {
namespace {

// The sysop at the console gets the drop file too, marked local: DOOR32.SYS
// comm type 0, DOOR.SYS port COM0:.
TEST(HandOverLocal, LocalVisitReadsTheDropFileItWasGiven) {
    const struct {
        const char* drop;
        const char* file;
        const char* line1;
    } cases[] = {{"door32", "node1/DOOR32.SYS", "0"}, {"doorsys", "node1/DOOR.SYS", "COM0:"}};
    for (const auto& c : cases) {
        BbsFolder bbs;
        bbs.inst.files.set_str(2, bbs.inst.home_dir.string());
        bbs.write_door();
        PtyProgram local({program("LG_HOST"), "local", "--bbs", bbs.dir.string(), "--door",
                          program("LG_DOOR"), "--drop", c.drop});
        ASSERT_TRUE(local.expect("Your name: ")) << local.seen();
        local.type("\r");
        ASSERT_TRUE(local.expect("<22>")) << c.drop << local.seen();
        EXPECT_EQ(bbs.line(c.file, 1), c.line1) << c.drop;
        local.type("1\r");
        ASSERT_TRUE(local.expect("{SYSPASS.ASC}")) << local.seen();
        local.type("secret\r");
        EXPECT_TRUE(local.expect("lg-host: the door let the caller through.")) << local.seen();
        EXPECT_EQ(local.exited(), 0);
    }
}

}  // namespace
}  // namespace lg::hosttest

namespace lg::hosttest {
namespace {

// A caller who drops the line ends the door however it was handed the
// line: on a pseudo-terminal lg-host hangs it up, on its own socket the door
// sees the carrier go itself.
TEST(HandOverDrop, CallerWhoDropsAtTheMenuEndsTheDoor) {
    // lg-host sees the line go, or the door's hang-up on the socket it shut.
    const std::vector<std::pair<std::vector<std::string>, std::string>> hosts = {
        {{"--handover", "pty"}, "dropped"},
        {{"--drop", "door32", "--handover", "socket"}, "hung up"}};
    for (const auto& [args, how] : hosts) {
        BbsFolder bbs;
        bbs.inst.files.set_str(2, bbs.inst.home_dir.string());
        bbs.write_door();
        Host host(bbs.dir, args);
        TelnetCaller caller(host.port());
        ASSERT_TRUE(caller.expect("Your name: ")) << caller.seen();
        caller.type("Dave\r");
        ASSERT_TRUE(caller.expect("<22>")) << caller.seen();
        caller.drop();
        EXPECT_TRUE(no_visit_left(bbs.dir, host.pid(), 5)) << args.back();
        EXPECT_TRUE(logged(bbs, "node 1 telnet 127.0.0.1 \"Dave\" " + how + "\n"))
            << bbs.read("host.log");
        EXPECT_EQ(bbs.node_state(1), 0) << args.back();
    }
}

}  // namespace
}  // namespace lg::hosttest
