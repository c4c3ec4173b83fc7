// lg-host with the real door and real callers: Debian's telnet client on a
// pseudo-terminal, and raw TCP callers that send exact bytes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "host_support.h"

namespace lg::hosttest {
namespace {

// Waits until the node's record is free; false after seconds.
bool node_freed(const BbsFolder& bbs, int node, int seconds) {
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    while (bbs.node_state(node) != 0) {
        if (Clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

const char kWelcome[] = "Welcome to the Lintelgard host board";

TEST(LgHost, TelnetCallerLogsInAndIsCarriedOnIntoTheBoard) {
    BbsFolder bbs;
    bbs.write_door();
    bbs.write("users.txt", "90 1 Sysop\n50 7 Alice\n");
    bbs.write("data/MSGS/0007.MSG", "A short message for Alice.\r\n");
    Host host(bbs.dir);
    TelnetCaller caller(host.port());
    ASSERT_TRUE(caller.expect("Your name: ")) << caller.seen();
    caller.type("alx\x7f");
    ASSERT_TRUE(caller.expect("alx\b \b")) << caller.seen();
    caller.type("ice\r");
    ASSERT_TRUE(caller.expect("{MAIN.INP}")) << caller.seen();
    ASSERT_TRUE(caller.expect("<22>")) << caller.seen();

    // The visit as the host wrote it down for the door: the stored name,
    // level and number, node 1, a remote port.
    EXPECT_EQ(bbs.node_state(1), 3);
    EXPECT_EQ(bbs.node_user(1), 7);
    // A short message waits for Alice, none for the node.
    EXPECT_EQ(nodewriter::read_node_record(bbs.dir / "ctrl", 1).flags & 0x0808, 0x0008);
    EXPECT_EQ(bbs.line("node1/XTRN.DAT", 1), "Alice");
    EXPECT_EQ(bbs.line("node1/XTRN.DAT", 5), bbs.dir.string() + "/ctrl/");
    EXPECT_EQ(bbs.line("node1/XTRN.DAT", 6), bbs.dir.string() + "/data/");
    EXPECT_EQ(bbs.line("node1/XTRN.DAT", 8), "1");
    EXPECT_EQ(bbs.line("node1/XTRN.DAT", 13), "50");
    EXPECT_EQ(bbs.line("node1/XTRN.DAT", 17), "7");
    EXPECT_EQ(bbs.line("node1/XTRN.DAT", 19), "1");
    EXPECT_EQ(bbs.line("data/USER/NAME.DAT", 1), "Sysop");
    EXPECT_EQ(bbs.line("data/USER/NAME.DAT", 7), "Alice");

    caller.type("1\r");
    ASSERT_TRUE(caller.expect("{SYSPASS.ASC}")) << caller.seen();
    caller.type("secret\r");
    ASSERT_TRUE(caller.expect("{LETTHRU.ASC}")) << caller.seen();
    ASSERT_TRUE(caller.expect(std::string(kWelcome) + ", Alice.")) << caller.seen();
    EXPECT_TRUE(caller.expect("node 1: Alice")) << caller.seen();
    EXPECT_TRUE(caller.expect("Goodbye, Alice.")) << caller.seen();
    EXPECT_TRUE(caller.exited()) << caller.seen();
    EXPECT_TRUE(node_freed(bbs, 1, 2));
    EXPECT_NE(bbs.read("host.log").find(" node 1 telnet 127.0.0.1 \"Alice\" let through\n"),
              std::string::npos)
        << bbs.read("host.log");
    EXPECT_EQ(bbs.read("users.txt"), "90 1 Sysop\n50 7 Alice\n");
    // The lock every login takes is no other local user's to hold.
    EXPECT_EQ(fs::status(bbs.dir / "ctrl/users.lock").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST(LgHost, DoorThatHangsUpClosesTheConnection) {
    BbsFolder bbs;
    bbs.inst.files.set_int(10, 1);  // one wrong password is the limit
    bbs.write_door();
    Host host(bbs.dir, {"--new-level", "50"});
    // Two callers at once: one types a wrong password, one chooses HANGUP.
    TelnetCaller bob(host.port()), carol(host.port());
    ASSERT_TRUE(bob.expect("Your name: ")) << bob.seen();
    bob.type("Bob\r");
    ASSERT_TRUE(bob.expect("<22>")) << bob.seen();
    ASSERT_TRUE(carol.expect("Your name: ")) << carol.seen();
    carol.type("Carol\r");
    ASSERT_TRUE(carol.expect("<22>")) << carol.seen();

    bob.type("1\r");
    ASSERT_TRUE(bob.expect("{SYSPASS.ASC}")) << bob.seen();
    bob.type("wrong\r");
    ASSERT_TRUE(bob.expect("{BADPASS.ASC}")) << bob.seen();
    bob.type(" ");  // past the pause
    carol.type("2\r");
    EXPECT_TRUE(carol.expect("{HANGUP.ASC}")) << carol.seen();
    EXPECT_TRUE(bob.expect("{YOUROUT.ASC}")) << bob.seen();
    EXPECT_TRUE(bob.expect("{HANGUP.ASC}")) << bob.seen();
    for (TelnetCaller* c : {&bob, &carol}) {
        EXPECT_TRUE(c->exited()) << c->seen();
        EXPECT_EQ(c->seen().find(kWelcome), std::string::npos) << c->seen();
    }
    // New callers get the new-user level and the next numbers.
    EXPECT_NE(bbs.read("users.txt").find("\n50 2 Bob\n50 3 Carol\n"), std::string::npos)
        << bbs.read("users.txt");
    EXPECT_EQ(bbs.line("data/USER/NAME.DAT", 3), "Carol");
    const std::string log = bbs.read("host.log");
    EXPECT_NE(log.find("\"Bob\" hung up"), std::string::npos) << log;
    EXPECT_NE(log.find("\"Carol\" hung up"), std::string::npos) << log;
}

// User numbers stay within the door's 20000: once they are all taken a new
// caller gets a number no user has, else that of the new user longest away
// (a day or more) whom the door never let through, else is told there is no
// room, and a user whose number lies beyond 20000 is told so; none of them
// is handed to the door with a number it would reject. The door letting a
// new user through makes the number theirs for good.
TEST(LgHost, UserNumbersStayWithinWhatTheDoorReads) {
    BbsFolder bbs;
    bbs.write_door();
    Host host(bbs.dir, {"--new-level", "50"});
    const long now = long(std::time(nullptr));
    struct Case {
        const char* what;
        int gap;              // a number no line holds (0: none)
        std::string pending;  // newusers.txt
        const char* caller;
        std::string expected;  // XTRN.DAT's user number, or what the caller is told
    } cases[] = {
        {"a number no user has", 1234, "", "Newcomer", "1234"},
        {"the new user away longest", 0,
         "600 " + std::to_string(now - 3 * 86400) + "\n500 " + std::to_string(now - 5 * 86400) +
             "\n700 " + std::to_string(now - 600) + "\n",
         "Newcomer", "500"},
        {"no new user away a day", 0, "700 " + std::to_string(now - 600) + "\n", "Newcomer",
         "all 20000 user numbers are taken"},
        {"a number beyond 20000", 0, "", "Faraway", "Your user number, 30000, is beyond the 20000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string users = "90 1 Sysop\n";
        for (int n = 2; n <= 20000; ++n)
            if (n != c.gap)
                users += "10 " + std::to_string(n) + " User " + std::to_string(n) + "\n";
        users += "10 30000 Faraway\n";
        bbs.write("users.txt", users);
        bbs.write("newusers.txt", c.pending);
        bbs.write("data/MSGS/0500.MSG", "For User 500 only.\r\n");
        RawCaller caller(host.port());
        ASSERT_TRUE(caller.expect("Your name: ")) << caller.seen();
        caller.send(std::string(c.caller) + "\r");
        const bool admitted = std::isdigit(static_cast<unsigned char>(c.expected[0]));
        if (admitted) {
            ASSERT_TRUE(caller.expect("{MAIN.INP}")) << caller.seen();
            EXPECT_EQ(bbs.line("node1/XTRN.DAT", 17), c.expected);
            EXPECT_EQ(bbs.line("data/USER/NAME.DAT", std::stoi(c.expected)), c.caller);
            const std::string now_users = bbs.read("users.txt");
            EXPECT_NE(now_users.find("\n50 " + c.expected + " Newcomer\n"), std::string::npos);
            EXPECT_EQ(now_users.find("User " + c.expected + "\n"), std::string::npos);
            EXPECT_NE(bbs.read("newusers.txt").find("\n" + c.expected + " "), std::string::npos);
            EXPECT_EQ(fs::exists(bbs.dir / "data/MSGS/0500.MSG"), c.expected != "500");
        } else {
            EXPECT_TRUE(caller.expect(c.expected)) << caller.seen();
            EXPECT_EQ(caller.seen().find("{MAIN.INP}"), std::string::npos) << caller.seen();
            EXPECT_EQ(bbs.read("users.txt"), users) << "nobody is added or removed";
            EXPECT_NE(
                bbs.read("host.log").find(" \"" + std::string(c.caller) + "\" no user number\n"),
                std::string::npos)
                << bbs.read("host.log");
            EXPECT_TRUE(caller.closed()) << caller.seen();
        }
        caller.hang_up();
        EXPECT_TRUE(node_freed(bbs, 1, 5));
    }

    // A new user the door lets through is no new user any more.
    bbs.write("users.txt", "90 1 Sysop\n");
    bbs.write("newusers.txt", "");
    RawCaller caller(host.port());
    ASSERT_TRUE(caller.expect("Your name: ")) << caller.seen();
    caller.send("Freshman\r");
    ASSERT_TRUE(caller.expect("{MAIN.INP}")) << caller.seen();
    EXPECT_NE(bbs.read("newusers.txt").find("\n2 "), std::string::npos) << bbs.read("newusers.txt");
    caller.send("1\r");
    ASSERT_TRUE(caller.expect("{SYSPASS.ASC}")) << caller.seen();
    caller.send("secret\r");
    ASSERT_TRUE(caller.expect(kWelcome)) << caller.seen();
    EXPECT_TRUE(caller.closed()) << caller.seen();
    EXPECT_TRUE(node_freed(bbs, 1, 5));
    EXPECT_EQ(bbs.read("newusers.txt").find("\n2 "), std::string::npos) << bbs.read("newusers.txt");
    EXPECT_EQ(bbs.read("users.txt"), "90 1 Sysop\n50 2 Freshman\n");
}

TEST(LgHost, FourCallersGetFourNodesAndAFifthIsTurnedAway) {
    BbsFolder bbs;
    bbs.write_door();
    Host host(bbs.dir);
    std::vector<std::unique_ptr<TelnetCaller>> callers;
    for (int k = 1; k <= 4; ++k) {
        callers.push_back(std::make_unique<TelnetCaller>(host.port()));
        TelnetCaller& c = *callers.back();
        ASSERT_TRUE(c.expect("node " + std::to_string(k) + "\r\n")) << c.seen();
        ASSERT_TRUE(c.expect("Your name: ")) << c.seen();
        c.type("Caller " + std::to_string(k) + "\r");
    }
    for (int k = 1; k <= 4; ++k) {
        ASSERT_TRUE(callers[size_t(k - 1)]->expect("<22>")) << callers[size_t(k - 1)]->seen();
        EXPECT_EQ(bbs.node_state(k), 3);
        EXPECT_EQ(bbs.line("data/USER/NAME.DAT", bbs.node_user(k)), "Caller " + std::to_string(k));
        EXPECT_EQ(bbs.line("node" + std::to_string(k) + "/XTRN.DAT", 8), std::to_string(k));
    }
    TelnetCaller fifth(host.port());
    EXPECT_TRUE(fifth.expect("All 4 nodes are busy")) << fifth.seen();
    EXPECT_TRUE(fifth.exited()) << fifth.seen();

    // Stopping lg-host ends every door and frees every node.
    EXPECT_TRUE(host.stop());
    EXPECT_TRUE(no_visit_left(bbs.dir, -1, 2));
    for (int k = 1; k <= 4; ++k) EXPECT_EQ(bbs.node_state(k), 0);
    const std::string log = bbs.read("host.log");
    EXPECT_NE(log.find("node - telnet 127.0.0.1 \"\" busy"), std::string::npos) << log;
    EXPECT_NE(log.find("node 4 telnet 127.0.0.1 \"Caller 4\" ended by lg-host"), std::string::npos)
        << log;
}

// Sixteen new callers log in at once while a reader opens NAME.DAT again
// and again: each read finds a whole file (every line ended, never fewer
// names than before), and in the end each caller's name is on its own line.
TEST(LgHost, NamesFileIsNeverSeenHalfWritten) {
    constexpr int kCallers = 16;
    BbsFolder bbs;
    bbs.write_door();
    bbs.write("quick-door", "#!/bin/sh\necho \"door on node $SBBSNNUM\"\n");
    fs::permissions(bbs.dir / "quick-door", fs::perms::owner_all);
    Host host(bbs.dir,
              {"--nodes", std::to_string(kCallers), "--door", (bbs.dir / "quick-door").string()});

    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::string bad;  // the first short file the reader saw
    std::thread reader([&] {
        size_t most = 0;
        while (!done && bad.empty()) {
            std::ifstream in(bbs.dir / "data/USER/NAME.DAT", std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            const std::string s = text.str();
            size_t lines = 0;
            for (size_t at = 0; (at = s.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
            if (s.empty() || s.size() < 2 || s.compare(s.size() - 2, 2, "\r\n") != 0 ||
                lines < most)
                bad = s.empty() ? "<empty>" : s;
            most = std::max(most, lines);
            ++reads;
        }
    });

    std::vector<std::unique_ptr<RawCaller>> callers;
    for (int k = 0; k < kCallers; ++k) callers.push_back(std::make_unique<RawCaller>(host.port()));
    for (auto& c : callers) ASSERT_TRUE(c->expect("Your name: ")) << c->seen();
    for (int k = 0; k < kCallers; ++k)
        callers[size_t(k)]->send("Newcomer " + std::to_string(k) + "\r");
    for (auto& c : callers) {
        EXPECT_TRUE(c->expect("door on node ")) << c->seen();
        EXPECT_TRUE(c->closed()) << c->seen();
    }
    done = true;
    reader.join();
    EXPECT_EQ(bad, "");
    EXPECT_GT(reads.load(), 0);

    const std::string names = bbs.read("data/USER/NAME.DAT");
    EXPECT_EQ(names.substr(0, 7), "Sysop\r\n");
    for (int k = 0; k < kCallers; ++k)
        EXPECT_NE(names.find("\r\nNewcomer " + std::to_string(k) + "\r\n"), std::string::npos)
            << names;
}

TEST(LgHost, CallerWhoDropsAtTheMainMenuFreesTheNode) {
    BbsFolder bbs;
    bbs.write_door();  // the door watches the carrier (data.cfg setting 18)
    Host host(bbs.dir);
    TelnetCaller caller(host.port());
    ASSERT_TRUE(caller.expect("Your name: ")) << caller.seen();
    caller.type("Dave\r");
    ASSERT_TRUE(caller.expect("<22>")) << caller.seen();
    ASSERT_EQ(bbs.node_state(1), 3);

    caller.drop();
    EXPECT_TRUE(node_freed(bbs, 1, 2));
    EXPECT_TRUE(no_visit_left(bbs.dir, host.pid(), 2));
    EXPECT_NE(bbs.read("host.log").find("node 1 telnet 127.0.0.1 \"Dave\" dropped\n"),
              std::string::npos)
        << bbs.read("host.log");
}

// Clients end a line with CR, CR LF or CR NUL; the door sees one CR each
// time. The BBS folder's path is too long for the drop file's directory
// lines, so lg-host names them relative to the node directory.
TEST(LgHost, EveryKindOfEnterTypesTheSame) {
    BbsFolder bbs("a-bbs-folder-with-a-rather-long-name");
    bbs.write_door();
    Host host(bbs.dir, {"--new-level", "50"});
    const std::string eols[] = {"\r", "\r\n", std::string("\r\0", 2)};
    std::vector<std::unique_ptr<RawCaller>> callers;
    for (int k = 0; k < 3; ++k) {
        callers.push_back(std::make_unique<RawCaller>(host.port()));
        ASSERT_TRUE(callers.back()->expect("Your name: ")) << callers.back()->seen();
        callers.back()->send("Raw" + std::to_string(k) + eols[k]);
    }
    // lg-host offers to echo and to suppress go-ahead, and binary both ways.
    for (const char* option : {"\xff\xfb\x01", "\xff\xfb\x03", "\xff\xfb\x00", "\xff\xfd\x00"})
        EXPECT_NE(callers[0]->seen().find(std::string(option, 3)), std::string::npos);

    for (int k = 0; k < 3; ++k) {
        ASSERT_TRUE(callers[size_t(k)]->expect("<22>")) << callers[size_t(k)]->seen();
        callers[size_t(k)]->send("1" + eols[k]);
    }
    EXPECT_EQ(bbs.line("node1/XTRN.DAT", 6), "../data/");
    for (int k = 0; k < 3; ++k) {
        RawCaller& c = *callers[size_t(k)];
        ASSERT_TRUE(c.expect("{SYSPASS.ASC}")) << c.seen();
        c.send("secret" + eols[k]);
    }
    for (int k = 0; k < 3; ++k) {
        RawCaller& c = *callers[size_t(k)];
        EXPECT_TRUE(c.expect(std::string(kWelcome) + ", Raw" + std::to_string(k) + "."))
            << "enter " << k << ": " << c.seen();
        EXPECT_EQ(c.count("{BADPASS.ASC}"), 0u) << c.seen();
        EXPECT_TRUE(c.closed());
    }
}

// A stand-in door that reports its environment and the exact bytes it was
// given, then writes an IAC byte.
TEST(LgHost, BytesPassBetweenCallerAndDoorExactly) {
    BbsFolder bbs;
    bbs.write_door();
    bbs.write("echo-door",
              "#!/bin/sh\n"
              "echo \"$LG_DRIVES\" > drives.txt\n"
              "echo \"node=$SBBSNNUM dir=$SBBSNODE cwd=$(pwd).\"\n"
              "head -c 10 | od -An -tx1 -v\n"
              "printf 'x\\377y\\n'\n"
              "printf 'crlf\\r\\nend'\n"
              "printf 'KEEP %s\\n' \"$LG_VISIT_TOKEN\" > \"${SBBSNODE}LGVERDCT.DAT\"\n");
    fs::permissions(bbs.dir / "echo-door", fs::perms::owner_all);
    Host host(bbs.dir, {"--door", (bbs.dir / "echo-door").string()});
    RawCaller caller(host.port());
    ASSERT_TRUE(caller.expect("Your name: ")) << caller.seen();
    caller.send("Pat\r\n");
    ASSERT_TRUE(caller.expect("node=1 dir=" + bbs.dir.string() + "/node1/ cwd=" + bbs.dir.string() +
                              "/lintelgard."))
        << caller.seen();
    // Drive C holds the sysop's message file c:\sbbs\data\msgs\0001.msg.
    const std::string drives = bbs.line("lintelgard/drives.txt", 1);
    ASSERT_EQ(drives.substr(0, 2), "C=");
    EXPECT_TRUE(fs::equivalent(fs::path(drives.substr(2)) / "sbbs" / "data", bbs.dir / "data"));
    caller.send(std::string("a\r\nb\r\0c\r\xff\xff\x7f\bq", 13));
    // A bare LF of the door reaches the caller as CR LF; a CR LF stays as it is.
    EXPECT_TRUE(caller.expect(" 61 0d 62 0d 63 0d ff 7f 08 71\r\n")) << caller.seen();
    EXPECT_TRUE(caller.expect("x\xff\xffy\r\ncrlf\r\nend")) << caller.seen();
    EXPECT_TRUE(caller.expect(kWelcome)) << caller.seen();  // the door said keep
}

// A screen far larger than a socket takes at once, with IAC bytes and bare
// LFs across every block boundary, reaches the caller byte for byte (each
// IAC doubled, each bare LF as CR LF), whether lg-host sends a block at once
// or queues what the caller's socket did not take.
TEST(LgHost, LargeScreensPassExactly) {
    BbsFolder bbs;
    bbs.write_door();
    std::string screen;
    unsigned x = 12345;
    for (size_t i = 0; i < 3 * 1024 * 1024; ++i) {
        x = x * 1103515245u + 12345u;
        const unsigned r = (x >> 16) % 64;
        screen += r == 0 ? '\xff' : r == 1 ? '\n' : r == 2 ? '\r' : char('A' + r % 26);
    }
    bbs.write("big.scr", screen);
    bbs.write("big-door",
              "#!/bin/sh\n"
              "cat ../big.scr\n"
              "printf '\\nEND\\n'\n"
              "printf 'KEEP\\n' > \"${SBBSNODE}LGVERDCT.DAT\"\n");
    fs::permissions(bbs.dir / "big-door", fs::perms::owner_all);
    std::string expected;
    char before = 0;
    for (char c : screen + "\nEND\n") {
        if (c == '\n' && before != '\r') expected += '\r';
        expected += c;
        if (c == '\xff') expected += c;
        before = c;
    }
    Host host(bbs.dir, {"--door", (bbs.dir / "big-door").string()});
    RawCaller caller(host.port());
    ASSERT_TRUE(caller.expect("Your name: ")) << caller.seen();
    caller.send("Pat\r\n");
    ASSERT_TRUE(caller.expect("\r\nEND\r\n", 60));
    const size_t at = caller.seen().find(expected.substr(0, 64));
    ASSERT_NE(at, std::string::npos);
    EXPECT_TRUE(caller.seen().compare(at, expected.size(), expected) == 0);
}

// The node's verdict file alone decides: only "KEEP" with the visit's token
// (trailing blanks and line ends allowed) carries the caller on; any other
// text, a KEEP without the token or with another visit's, none at all, one
// left from an earlier visit or a door that crashed after keeping hangs up.
TEST(LgHost, NodeVerdictDecidesBetweenBoardAndHangUp) {
    BbsFolder bbs;
    bbs.write_door();
    // The stand-in door writes verdict.txt's text as its verdict, if any,
    // with each @ made the token lg-host gave it.
    bbs.write("verdict-door",
              "#!/bin/sh\n"
              "echo in the door\n"
              "[ -f ../verdict.txt ] && sed \"s/@/$LG_VISIT_TOKEN/\" ../verdict.txt > "
              "\"${SBBSNODE}LGVERDCT.DAT\"\n"
              "[ -f ../crash ] && kill -SEGV $$\n"
              "exit 0\n");
    fs::permissions(bbs.dir / "verdict-door", fs::perms::owner_all);
    Host host(bbs.dir, {"--door", (bbs.dir / "verdict-door").string()});
    struct Case {
        std::optional<std::string> verdict;  // nothing: the door writes none
        bool stale_keep;                     // an old KEEP lies in the node directory
        bool crash;
        bool keeps;
    };
    const Case cases[] = {
        {"KEEP @\n", false, false, true},
        {std::string("KEEP @ \t\r\n"), false, false, true},
        {"KEEP @", false, false, true},
        {"KEEP\n", false, false, false},  // a door of a host that gives no token
        {"KEEP 0123456789abcdef0123456789abcdef\n", false, false, false},  // another visit's
        {"KEEP @@\n", false, false, false},
        {"HANGUP\n", false, false, false},
        {"", false, false, false},
        {"KEEPER @\n", false, false, false},
        {" KEEP @\n", false, false, false},
        {"keep @\n", false, false, false},
        {std::nullopt, false, false, false},
        {std::nullopt, true, false, false},
        {"KEEP @\n", false, true, false},
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("case " + std::to_string(k++));
        fs::remove(bbs.dir / "verdict.txt");
        fs::remove(bbs.dir / "crash");
        if (c.verdict) bbs.write("verdict.txt", *c.verdict);
        if (c.crash) bbs.write("crash", "");
        if (c.stale_keep) bbs.write("node1/LGVERDCT.DAT", "KEEP\n");
        RawCaller caller(host.port());
        ASSERT_TRUE(caller.expect("Your name: ")) << caller.seen();
        caller.send("Vera\r");
        ASSERT_TRUE(caller.expect("in the door")) << caller.seen();
        EXPECT_TRUE(caller.closed()) << caller.seen();
        caller.hang_up();
        EXPECT_EQ(caller.seen().find(kWelcome) != std::string::npos, c.keeps) << caller.seen();
        EXPECT_TRUE(node_freed(bbs, 1, 5));
    }
    const std::string log = bbs.read("host.log");
    size_t kept = 0;
    for (size_t at = 0; (at = log.find("\"Vera\" let through\n", at)) != std::string::npos; ++at)
        ++kept;
    EXPECT_EQ(kept, 3u) << log;
}

TEST(LgHost, DoorThatOutlivesItsVisitIsEnded) {
    BbsFolder bbs;
    bbs.write_door();
    bbs.write("slow-door", "#!/bin/sh\nsleep 30\n");
    fs::permissions(bbs.dir / "slow-door", fs::perms::owner_all);
    Host host(bbs.dir,
              {"--door", (bbs.dir / "slow-door").string(), "--time-left", "1", "--grace", "1"});
    RawCaller caller(host.port());
    ASSERT_TRUE(caller.expect("Your name: ")) << caller.seen();
    caller.send("Eve\r");
    EXPECT_TRUE(caller.expect("Your time is up.", 6)) << caller.seen();
    EXPECT_TRUE(caller.closed());
    caller.hang_up();
    EXPECT_EQ(caller.seen().find(kWelcome), std::string::npos);
    EXPECT_TRUE(no_visit_left(bbs.dir, host.pid(), 2));
    EXPECT_TRUE(node_freed(bbs, 1, 2));
    EXPECT_NE(bbs.read("host.log").find("\"Eve\" time up"), std::string::npos);
}

TEST(LgHost, LocalVisitRunsTheDoorOnTheTerminal) {
    BbsFolder bbs;
    bbs.write_door();
    PtyProgram local({program("LG_HOST"), "local", "--bbs", bbs.dir.string(), "--door",
                      program("LG_DOOR"), "--new-level", "50"});
    ASSERT_TRUE(local.expect("Your name: ")) << local.seen();
    local.type("\r");  // nothing typed: the sysop, user 1
    ASSERT_TRUE(local.expect("<22>")) << local.seen();
    EXPECT_EQ(bbs.line("node1/XTRN.DAT", 1), "Sysop");
    EXPECT_EQ(bbs.line("node1/XTRN.DAT", 19), "0");
    EXPECT_EQ(bbs.node_state(1), 3);
    local.type("2\r");
    EXPECT_TRUE(local.expect("{HANGUP.ASC}")) << local.seen();
    EXPECT_TRUE(local.expect("lg-host: the door hung up.")) << local.seen();
    EXPECT_EQ(local.exited(), 0);
    EXPECT_EQ(bbs.node_state(1), 0);
}

// A caller who sends without reading is not read without end: at the
// login (each Enter queues a new prompt) and in the door (each DO of an
// option lg-host does not know queues a WONT), lg-host stops reading while
// its output waits, so the caller's sending stalls.
TEST(LgHost, CallerWhoNeverReadsStallsInsteadOfGrowingTheQueue) {
    BbsFolder bbs;
    bbs.write_door();
    bbs.write("slow-door", "#!/bin/sh\nsleep 30\n");
    fs::permissions(bbs.dir / "slow-door", fs::perms::owner_all);
    Host host(bbs.dir, {"--door", (bbs.dir / "slow-door").string()});
    constexpr size_t kMost = 32u << 20, kStalled = 16u << 20;

    RawCaller at_login(host.port());
    ASSERT_TRUE(at_login.expect("Your name: ")) << at_login.seen();
    EXPECT_LT(at_login.flood(std::string(65536, '\r'), kMost, 2), kStalled);

    RawCaller in_door(host.port());
    ASSERT_TRUE(in_door.expect("Your name: ")) << in_door.seen();
    in_door.send("Flo\r");
    for (auto until = Clock::now() + std::chrono::seconds(5);
         bbs.node_user(2) == 0 && Clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_NE(bbs.node_user(2), 0);  // in the door
    std::string dos;
    for (int k = 0; k < 20000; ++k) dos += "\xff\xfd\x63";
    EXPECT_LT(in_door.flood(dos, kMost, 2), kStalled);
}

// A caller who stops reading while the door writes on is hung up once the
// output has not moved for the stall time, and that ends the door.
TEST(LgHost, CallerWhoseOutputStallsIsHungUpAndTheDoorEnds) {
    BbsFolder bbs;
    bbs.write_door();
    bbs.write("chatty-door", "#!/bin/sh\nexec yes 'a line of a very long screen'\n");
    fs::permissions(bbs.dir / "chatty-door", fs::perms::owner_all);
    Host host(bbs.dir, {"--door", (bbs.dir / "chatty-door").string(), "--stall", "2"});
    RawCaller caller(host.port());
    ASSERT_TRUE(caller.expect("Your name: ")) << caller.seen();
    caller.send("Stan\r");  // and never reads again
    EXPECT_TRUE(node_freed(bbs, 1, 30));
    EXPECT_TRUE(no_visit_left(bbs.dir, host.pid(), 5));
    EXPECT_NE(bbs.read("host.log").find("\"Stan\" output stalled\n"), std::string::npos)
        << bbs.read("host.log");
}

// MCCP was never offered; a caller who switches it on is hung up rather
// than having compressed input read.
TEST(LgHost, CallerWhoSwitchesOnCompressionIsHungUp) {
    BbsFolder bbs;
    bbs.write_door();
    Host host(bbs.dir);
    RawCaller caller(host.port());
    ASSERT_TRUE(caller.expect("Your name: ")) << caller.seen();
    // IAC SB COMPRESS2 IAC SE, then a zlib stream whose one stored block
    // holds "Mallory\r".
    const std::string name = "Mallory\r";
    std::string bytes = "\xff\xfa\x56\xff\xf0\x78\x01";
    bytes += std::string("\x00", 1) + char(name.size()) + std::string("\x00", 1) +
             char(~name.size()) + "\xff" + name;
    caller.send(bytes);
    EXPECT_TRUE(caller.closed(5)) << caller.seen();
    EXPECT_EQ(caller.seen().find("<22>"), std::string::npos) << caller.seen();
    EXPECT_EQ(bbs.read("users.txt").find("Mallory"), std::string::npos) << bbs.read("users.txt");
    EXPECT_TRUE(node_freed(bbs, 1, 2));
}

// A second lg-host on a folder in use, as a listener or for a local visit,
// leaves the running one's node records alone and says why it stops.
TEST(LgHost, SecondHostOnAFolderInUseIsRefused) {
    BbsFolder bbs;
    bbs.write_door();
    Host host(bbs.dir);
    TelnetCaller caller(host.port());
    ASSERT_TRUE(caller.expect("Your name: ")) << caller.seen();
    caller.type("Zed\r");
    ASSERT_TRUE(caller.expect("<22>")) << caller.seen();
    const uint16_t zed = bbs.node_user(1);
    ASSERT_NE(zed, 0);
    for (const std::vector<std::string>& mode :
         {std::vector<std::string>{"--port", "0"}, std::vector<std::string>{"local"}}) {
        std::vector<std::string> argv = {program("LG_HOST")};
        argv.insert(argv.end(), mode.begin(), mode.end());
        argv.insert(argv.end(), {"--bbs", bbs.dir.string(), "--door", program("LG_DOOR")});
        PtyProgram second(argv);
        EXPECT_TRUE(second.expect("is in use by another lg-host", 5)) << second.seen();
        auto status = second.exited(5);
        ASSERT_TRUE(status.has_value()) << second.seen();
        EXPECT_NE(*status, 0);
        EXPECT_EQ(bbs.node_state(1), 3);
        EXPECT_EQ(bbs.node_user(1), zed);
    }
}

// What the caller types after the name's Enter, in the same packet, reaches
// the door; a '"' is no part of a name.
TEST(LgHost, TypingAheadOfTheDoorIsKept) {
    BbsFolder bbs;
    bbs.write_door();
    bbs.write("head-door", "#!/bin/sh\nhead -c 6 | od -An -tx1 -v\n");
    fs::permissions(bbs.dir / "head-door", fs::perms::owner_all);
    Host host(bbs.dir, {"--door", (bbs.dir / "head-door").string()});
    RawCaller caller(host.port());
    ASSERT_TRUE(caller.expect("Your name: ")) << caller.seen();
    caller.send("Pa\"t\rhello\r");
    EXPECT_TRUE(caller.expect(" 68 65 6c 6c 6f 0d", 5)) << caller.seen();
    EXPECT_EQ(bbs.line("node1/XTRN.DAT", 1), "Pat");
}

// A door that cannot be started or that crashes is no let-through.
TEST(LgHost, DoorThatFailsHangsTheCallerUp) {
    BbsFolder bbs;
    bbs.write_door();
    const fs::path door = bbs.dir / "bad-door";
    bbs.write("bad-door", "");
    fs::permissions(door, fs::perms::owner_all);
    Host host(bbs.dir, {"--door", door.string()});
    // No such interpreter: the exec fails. Then a door killed by a signal.
    for (const char* script : {"#!/no/such/interpreter\n", "#!/bin/sh\nkill -SEGV $$\n"}) {
        bbs.write("bad-door", script);
        RawCaller caller(host.port());
        ASSERT_TRUE(caller.expect("Your name: ")) << caller.seen();
        caller.send("Gus\r");
        EXPECT_TRUE(caller.expect("The door could not be run; goodbye.", 5)) << caller.seen();
        EXPECT_TRUE(caller.closed(5));
        EXPECT_EQ(caller.seen().find(kWelcome), std::string::npos) << script << caller.seen();
        EXPECT_TRUE(node_freed(bbs, 1, 2));
    }
    const std::string log = bbs.read("host.log");
    EXPECT_EQ(log.find("let through"), std::string::npos) << log;
    const size_t first = log.find("\"Gus\" door failed\n");
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_NE(log.find("\"Gus\" door failed\n", first + 1), std::string::npos) << log;
}

// A door that ends on a fault of its installation hangs the caller up, and
// the host log says the door failed: lg-host warns at start-up of a folder
// with no door installed, and tells a visit that ended on a missing file
// from one that hung the caller up.
TEST(LgHost, DoorInstallationFaultIsADoorFailure) {
    BbsFolder bbs;  // no door installed
    PtyProgram local(
        {program("LG_HOST"), "local", "--bbs", bbs.dir.string(), "--door", program("LG_DOOR")});
    EXPECT_TRUE(local.expect("no door is installed in " + (bbs.dir / "lintelgard").string()))
        << local.seen();
    ASSERT_TRUE(local.expect("Your name: ")) << local.seen();
    local.type("\r");
    EXPECT_TRUE(local.expect("lg-host: the door ended on a configuration fault: ("))
        << local.seen();
    EXPECT_EQ(local.exited(), 1);
    EXPECT_NE(bbs.read("host.log").find("\"Sysop\" door failed (local)\n"), std::string::npos)
        << bbs.read("host.log");

    // A caller over the network meets a screen that is missing.
    bbs.write_door();
    fs::remove(bbs.inst.home_dir / "SYSPASS.ASC");
    Host host(bbs.dir, {"--new-level", "50"});
    TelnetCaller caller(host.port());
    ASSERT_TRUE(caller.expect("Your name: ")) << caller.seen();
    caller.type("Gus\r");
    ASSERT_TRUE(caller.expect("<22>")) << caller.seen();
    caller.type("1\r");
    EXPECT_TRUE(caller.expect("error 6")) << caller.seen();
    EXPECT_TRUE(caller.exited()) << caller.seen();
    EXPECT_TRUE(node_freed(bbs, 1, 2));
    EXPECT_NE(bbs.read("host.log").find("\"Gus\" door failed\n"), std::string::npos)
        << bbs.read("host.log");
}

// lg-host local ends on SIGTERM, at the name prompt and in the door, and
// frees the node. Its name goes through the login's filter.
TEST(LgHost, LocalVisitEndsOnSigterm) {
    BbsFolder bbs;
    bbs.write_door();
    const std::vector<std::string> argv = {program("LG_HOST"), "local",  "--bbs",
                                           bbs.dir.string(),   "--door", program("LG_DOOR")};
    {
        PtyProgram local(argv);
        ASSERT_TRUE(local.expect("Your name: ")) << local.seen();
        ::kill(local.pid(), SIGTERM);
        EXPECT_TRUE(local.exited(3).has_value()) << local.seen();
        EXPECT_EQ(bbs.node_state(1), 0);
    }
    {
        PtyProgram local(argv);
        ASSERT_TRUE(local.expect("Your name: ")) << local.seen();
        local.type("  Dr \"Q\"\r");
        ASSERT_TRUE(local.expect("<22>")) << local.seen();
        EXPECT_EQ(bbs.line("node1/XTRN.DAT", 1), "Dr Q");
        ::kill(local.pid(), SIGTERM);
        EXPECT_TRUE(local.exited(6).has_value()) << local.seen();
        EXPECT_TRUE(no_visit_left(bbs.dir, -1, 2));
        EXPECT_EQ(bbs.node_state(1), 0);
    }
    const std::string log = bbs.read("host.log");
    EXPECT_NE(log.find("node 1 local local \"\" ended by lg-host (local)\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("node 1 local local \"Dr Q\" ended by lg-host (local)\n"), std::string::npos)
        << log;
}

}  // namespace
}  // namespace lg::hosttest
