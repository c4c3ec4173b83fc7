// lg-host playing each kind of host: the drop file it writes (XTRN.DAT,
// DOOR32.SYS, DOOR.SYS, with their quirks) and how it hands the caller's
// line to the door (standard I/O, a pseudo-terminal, the caller's own
// socket), each pair through a real telnet caller and the real door.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <ostream>
#include <set>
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
    EXPECT_TRUE(logged(bbs, "node 1 telnet 127.0.0.1 \"Alice\" let through\n", 15))
        << bbs.read("host.log");
    EXPECT_TRUE(logged(bbs, "node 2 telnet 127.0.0.1 \"Bob\" hung up\n", 15))
        << bbs.read("host.log");
}

// True when the row hands the caller's own socket to the door.
bool hands_socket(const HostKind& k) {
    for (const std::string& a : k.args)
        if (a == "socket") return true;
    return false;
}

// Telnet commands a caller's client may send at any moment: none is a key.
const std::string kNop = "\xff\xf1";           // IAC NOP
const std::string kAyt = "\xff\xf6";           // IAC AYT
const std::string kWillNaws = "\xff\xfb\x1f";  // IAC WILL NAWS
const std::string kDoTtype = "\xff\xfd\x18";   // IAC DO TERMINAL-TYPE
const std::string kNaws255x24 =                // width 255: a doubled IAC inside
    std::string("\xff\xfa\x1f\x00\xff\xff\x00\x18\xff\xf0", 10);

// A 0xFF in a screen reaches the caller as IAC IAC (one 0xFF once undoubled)
// whoever speaks telnet on the line; telnet commands the caller's client
// sends in the middle of a menu key or of the password are no keys.
TEST_P(HandOver, ScreenIacArrivesOnceDoubledAndTelnetCommandsAreNoKeys) {
    const HostKind& k = GetParam();
    BbsFolder bbs;
    if (k.drop != std::string("XTRN.DAT")) bbs.inst.files.set_str(2, bbs.inst.home_dir.string());
    bbs.write_door();
    // CP437 0xFF (a non-breaking space) between two words of the menu.
    bbs.write("lintelgard/menu/MAIN.INP", "{MAIN\xffINP}");
    bbs.write("users.txt", "90 1 Sysop\n50 7 Alice\n");
    std::vector<std::string> args = k.args;
    args.insert(args.end(), {"--new-level", "50"});
    Host host(bbs.dir, args);
    RawCaller alice(host.port());
    ASSERT_TRUE(alice.expect("Your name: ")) << alice.seen();
    alice.send("Alice\r\n");
    ASSERT_TRUE(alice.expect("<22>")) << alice.seen();
    EXPECT_NE(alice.seen().find("{MAIN\xff\xffINP}"), std::string::npos) << alice.seen();

    alice.send(kWillNaws + kNaws255x24 + "1" + kNop + "\r\n");
    ASSERT_TRUE(alice.expect("{SYSPASS.ASC}")) << alice.seen();
    alice.send("sec" + kAyt + "re" + kDoTtype + kNaws255x24 + "t" + kNop + "\r\n");
    EXPECT_TRUE(alice.expect("Welcome to the Lintelgard host board, Alice.")) << alice.seen();
    EXPECT_EQ(alice.seen().find("{BADPASS.ASC}"), std::string::npos) << alice.seen();
    EXPECT_TRUE(alice.closed()) << alice.seen();
    EXPECT_TRUE(logged(bbs, "node 1 telnet 127.0.0.1 \"Alice\" let through\n", 15))
        << bbs.read("host.log");
}

// A caller who drops the line at a menu ends the door within 2 s however it
// was handed the line: lg-host shuts the door's side (standard I/O) or hangs
// up its terminal (pseudo-terminal); on its own socket the door sees the
// carrier go itself.
TEST_P(HandOver, CallerWhoDropsAtTheMenuEndsTheDoor) {
    const HostKind& k = GetParam();
    BbsFolder bbs;
    if (k.drop != std::string("XTRN.DAT")) bbs.inst.files.set_str(2, bbs.inst.home_dir.string());
    bbs.write_door();
    Host host(bbs.dir, k.args);
    TelnetCaller caller(host.port());
    ASSERT_TRUE(caller.expect("Your name: ")) << caller.seen();
    caller.type("Dave\r");
    ASSERT_TRUE(caller.expect("<22>")) << caller.seen();
    caller.drop();
    // The door is the process on the node; lg-host's own may linger after it.
    EXPECT_TRUE(no_visit_left(bbs.dir, -1, 2)) << "the door still runs 2 s after the drop";
    EXPECT_TRUE(no_visit_left(bbs.dir, host.pid(), 5));
    // lg-host saw the line go, or the door's hang-up on the socket it shut.
    const std::string how = hands_socket(k) ? "hung up" : "dropped";
    EXPECT_TRUE(logged(bbs, "node 1 telnet 127.0.0.1 \"Dave\" " + how + "\n", 15))
        << bbs.read("host.log");
    EXPECT_EQ(bbs.node_state(1), 0);
}

// Keys typed in the same breath as the name, before the door has the line,
// reach the door: with the socket handed over, lg-host leaves everything
// after the name's Enter in the socket. (A menu drawn by its layout keeps
// keys typed ahead of it.)
TEST_P(HandOver, KeysTypedRightAfterTheNameReachTheDoor) {
    const HostKind& k = GetParam();
    BbsFolder bbs;
    if (k.drop != std::string("XTRN.DAT")) bbs.inst.files.set_str(2, bbs.inst.home_dir.string());
    bbs.write_door();
    fs::remove(bbs.dir / "lintelgard/menu/MAIN.INP");
    bbs.write("lintelgard/menu/MAIN.ASC", "{MAIN.ASC}");
    bbs.write("lintelgard/menu/MAIN.XY", "<N>\r\n<H>\r\n10 5\r\nLogin.\r\n10 6\r\nBye.\r\n");
    bbs.write("users.txt", "90 1 Sysop\n50 7 Alice\n");
    std::vector<std::string> args = k.args;
    args.insert(args.end(), {"--new-level", "50"});
    Host host(bbs.dir, args);
    RawCaller alice(host.port());
    ASSERT_TRUE(alice.expect("Your name: ")) << alice.seen();
    // The name, Enter on the menu's first entry, and the password at once.
    alice.send("Alice\r\n\r\nsecret\r\n");
    EXPECT_TRUE(alice.expect("Welcome to the Lintelgard host board, Alice.")) << alice.seen();
    EXPECT_TRUE(logged(bbs, "node 1 telnet 127.0.0.1 \"Alice\" let through\n", 15))
        << bbs.read("host.log");
}

// Each kind of host lg-host plays: one row per drop file and hand-over.
const HostKind kHostKinds[] = {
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
    HostKind{
        "doorsys_pty", {"--drop", "doorsys", "--handover", "pty"}, "DOOR.SYS", 10, 19, "10", false},
};

INSTANTIATE_TEST_SUITE_P(EachHost, HandOver, ::testing::ValuesIn(kHostKinds),
                         [](const ::testing::TestParamInfo<HostKind>& i) {
                             return std::string(i.param.name);
                         });

// The drop file and hand-over an lg-host command line plays: "xtrn" and
// "stdio" unless it says otherwise.
std::pair<std::string, std::string> profile_of(const std::vector<std::string>& args) {
    std::pair<std::string, std::string> p{"xtrn", "stdio"};
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "--drop") p.first = args[i + 1];
        if (args[i] == "--handover") p.second = args[i + 1];
    }
    return p;
}

// The words of text split at blanks and line ends.
std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> words;
    std::string w;
    for (char c : text + " ") {
        if (c != ' ' && c != '\n') {
            w += c;
        } else if (!w.empty()) {
            words.push_back(w);
            w.clear();
        }
    }
    return words;
}

// docs/hosts.md's door entries name the lg-host command line that plays
// each host: lg-host takes each one, and each plays a profile the table
// above takes through its visits. The table of what each profile gives the
// door has one row for each of them.
TEST(HostsDoc, EachEntryNamesAProfileLgHostPlays) {
    std::ifstream in(std::string(LG_SOURCE_DIR) + "/docs/hosts.md");
    const std::string doc((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t from = doc.find("\n## The door entry for each host\n");
    ASSERT_NE(from, std::string::npos);
    const std::string entries = doc.substr(from, doc.find("\n## ", from + 1) - from);

    std::set<std::pair<std::string, std::string>> tested;
    for (const HostKind& k : kHostKinds) tested.insert(profile_of(k.args));
    // Every code span that is an lg-host command line, and the rows of the table.
    std::set<std::vector<std::string>> lines;
    std::set<std::pair<std::string, std::string>> rows;
    for (size_t at = entries.find('`'); at != std::string::npos;) {
        const size_t end = entries.find('`', at + 1);
        ASSERT_NE(end, std::string::npos) << "a code span without its end";
        std::vector<std::string> words = words_of(entries.substr(at + 1, end - at - 1));
        // (Not lg-host's commands for the sysop, such as node N interrupt.)
        if (!words.empty() && words[0] == "lg-host" &&
            (words.size() == 1 || words[1].starts_with("--"))) {
            words.erase(words.begin());
            lines.insert(words);
            if (entries.compare(at - 2, 2, "| ") == 0) rows.insert(profile_of(words));
        }
        at = entries.find('`', end + 1);
    }
    EXPECT_GE(lines.size(), 7u);
    EXPECT_EQ(rows, tested) << "the rows of the profile table";

    BbsFolder bbs;
    bbs.write_door();
    for (const auto& args : lines) {
        std::string shown = "lg-host";
        for (const auto& a : args) shown += " " + a;
        EXPECT_EQ(tested.count(profile_of(args)), 1u) << shown << ": no visits go through it";
        try {
            Host host(bbs.dir, args);
        } catch (const std::exception& e) {
            ADD_FAILURE() << shown << ": " << e.what();
        }
    }
}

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
