// lg-host's web listener with the real door: a WebSocket caller (no
// browser: tests/lghost/web_caller.h) logs in and hears the door's CP437 as
// UTF-8, a caller who goes is a lost carrier, what is no caller is turned
// away, and the certificate options are checked before lg-host serves.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host_support.h"
#include "web_caller.h"

namespace lg::hosttest {
namespace {

// The door's files, the main menu starting with a CP437 frame corner and line.
void write_door(BbsFolder& bbs) {
    bbs.write_door();
    bbs.write("lintelgard/menu/MAIN.INP", "\xC9\xCD\xBB {MAIN.INP}");
}

TEST(WebListener, CallerLogsInHearsUtf8AndIsHungUpByTheDoor) {
    BbsFolder bbs;
    write_door(bbs);
    Host host(bbs.dir, {"--web", "0"});
    WebCaller caller(host.port_of("web"),
                     "http://127.0.0.1:" + std::to_string(host.port_of("web")));
    ASSERT_EQ(caller.status(), 101) << caller.seen();
    ASSERT_TRUE(caller.expect("Your name: ")) << caller.seen();
    // No question about the character set: a browser's terminal is UTF-8.
    EXPECT_EQ(caller.seen().find("Press 1 or 2"), std::string::npos) << caller.seen();
    // A name typed in pieces, with a key the door never sees in the middle.
    caller.type("Al");
    caller.type("ice\r");
    ASSERT_TRUE(caller.expect("\u2554\u2550\u2557 {MAIN.INP}")) << caller.seen();
    EXPECT_EQ(caller.seen().find('\xff'), std::string::npos) << "telnet reached the caller";
    caller.type("2\r");  // HANGUP
    EXPECT_TRUE(caller.expect("{HANGUP.ASC}")) << caller.seen();
    EXPECT_TRUE(caller.closed(10));
    EXPECT_EQ(caller.close_code(), 1000);
    EXPECT_TRUE(logged(bbs, "\"Alice\" hung up", 5)) << bbs.read("host.log");
}

// A screen far larger than the relay holds at once arrives whole and
// without a pause: the relay keeps its frames moving while the browser
// reads.
TEST(WebListener, ALargeScreenArrivesWhole) {
    BbsFolder bbs;
    bbs.write_door();
    bbs.write("lintelgard/menu/MAIN.INP", std::string(400000, '\xDB') + "{END}");
    Host host(bbs.dir, {"--web", "0"});
    WebCaller caller(host.port_of("web"));
    ASSERT_TRUE(caller.expect("Your name: ")) << caller.seen();
    caller.type("Erin\r");
    ASSERT_TRUE(caller.expect("{END}", 10)) << caller.seen().size() << " bytes came";
    std::string blocks;
    for (int i = 0; i < 400000; ++i) blocks += "\u2588";
    EXPECT_NE(caller.seen().find(blocks + "{END}"), std::string::npos);
}

// How a web caller goes: the browser's close frame (a tab closed), or the
// line cut without one.
struct Going {
    const char* name;
    bool close_frame;
};
class WebCallerGoes : public ::testing::TestWithParam<Going> {};

TEST_P(WebCallerGoes, AndTheDoorEndsAsOnALostCarrier) {
    BbsFolder bbs;
    write_door(bbs);
    Host host(bbs.dir, {"--web", "0"});
    WebCaller caller(host.port_of("web"));
    ASSERT_TRUE(caller.expect("Your name: ")) << caller.seen();
    caller.type("Dora\r");
    ASSERT_TRUE(caller.expect("{MAIN.INP}")) << caller.seen();
    ASSERT_EQ(bbs.node_state(1), 3);
    if (GetParam().close_frame)
        caller.send(WebCaller::frame(0x8, "\x03\xe9"));  // 1001, going away
    else
        caller.hang_up();
    EXPECT_TRUE(logged(bbs, "\"Dora\" dropped", 5)) << bbs.read("host.log");
    const auto until = Clock::now() + std::chrono::seconds(2);
    while (bbs.node_state(1) != 0 && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(bbs.node_state(1), 0);
    EXPECT_TRUE(no_visit_left(bbs.dir, host.pid(), 5));
}

INSTANTIATE_TEST_SUITE_P(Web, WebCallerGoes,
                         ::testing::Values(Going{"CloseFrame", true}, Going{"LineCut", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WebListener, TurnsAwayWhatIsNoCallerAndServesThePage) {
    BbsFolder bbs;
    write_door(bbs);
    Host host(bbs.dir, {"--web", "0"});
    const int port = host.port_of("web");
    // Another site's page may not bring a caller's browser in.
    WebCaller stranger(port, "https://evil.example");
    EXPECT_EQ(stranger.status(), 403) << stranger.seen();
    // A head past 8 KiB.
    RawCaller big(port);
    big.send("GET / HTTP/1.1\r\nHost: h\r\nX-Fill: " + std::string(9000, 'a'));
    EXPECT_TRUE(big.expect("HTTP/1.1 431 ")) << big.seen();
    EXPECT_TRUE(big.closed(5));
    // The page itself.
    RawCaller browser(port);
    browser.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_TRUE(browser.expect("</html>")) << browser.seen();
    EXPECT_TRUE(browser.seen().starts_with("HTTP/1.1 200 OK\r\n")) << browser.seen();
    EXPECT_TRUE(browser.closed(5));
    // None of them was a visit; a caller still is.
    WebCaller caller(port);
    EXPECT_TRUE(caller.expect("Your name: ")) << caller.seen();
    EXPECT_EQ(bbs.read("host.log"), "");
}

TEST(WebListener, WithEveryNodeBusyThePageLoadsAndTheCallerIsTold) {
    BbsFolder bbs;
    write_door(bbs);
    Host host(bbs.dir, {"--web", "0", "--nodes", "1"});
    const int port = host.port_of("web");
    WebCaller first(port);
    ASSERT_TRUE(first.expect("Your name: ")) << first.seen();
    RawCaller browser(port);
    browser.send("GET /page.js HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_TRUE(browser.expect("window.lintelgard")) << browser.seen();
    WebCaller second(port);
    ASSERT_EQ(second.status(), 101);
    EXPECT_TRUE(second.expect("All 1 nodes are busy. Please call again later.")) << second.seen();
    EXPECT_TRUE(second.closed(5));
    EXPECT_EQ(second.close_code(), 1000);
    first.type("Fay\r");
    EXPECT_TRUE(first.expect("{MAIN.INP}")) << first.seen();
}

// Connections that are no caller yet (a browser's idle preconnects, a page
// request still coming in) hold no node: the WebSocket behind them is the
// caller, and it gets the one node.
TEST(WebListener, ConnectionsBeforeTheHandshakeHoldNoNode) {
    BbsFolder bbs;
    write_door(bbs);
    Host host(bbs.dir, {"--web", "0", "--nodes", "1"});
    const int port = host.port_of("web");
    RawCaller idle1(port), idle2(port), idle3(port);
    RawCaller page(port);
    page.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");  // the head not yet ended
    WebCaller caller(port);
    ASSERT_EQ(caller.status(), 101) << caller.seen();
    EXPECT_TRUE(caller.expect("Lintelgard host, node 1")) << caller.seen();
    EXPECT_TRUE(caller.expect("Your name: ")) << caller.seen();
    page.send("\r\n");
    EXPECT_TRUE(page.expect("</html>")) << page.seen();
}

// A WebSocket caller until one of lg-host's nodes answers it, for up to
// seconds; false when every try was told the nodes are busy.
bool served_within(int port, int seconds) {
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < until) {
        WebCaller next(port);
        if (next.expect("Your name: ", 1)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// How the caller on the one node leaves: hanging up, or its process on
// lg-host's side dying without a word.
struct Leaving {
    const char* name;
    bool process_killed;
};
void PrintTo(const Leaving& l, std::ostream* os) {
    *os << l.name;
}
class OnlyNodeLeft : public ::testing::TestWithParam<Leaving> {};

TEST_P(OnlyNodeLeft, BusyWhileHeldThenFreeForTheNext) {
    BbsFolder bbs;
    write_door(bbs);
    Host host(bbs.dir, {"--web", "0", "--nodes", "1"});
    const int port = host.port_of("web");
    WebCaller first(port);
    ASSERT_TRUE(first.expect("Your name: ")) << first.seen();
    WebCaller second(port);
    EXPECT_TRUE(second.expect("All 1 nodes are busy.")) << second.seen();
    EXPECT_TRUE(second.closed(5));
    if (GetParam().process_killed) {
        // Once the busy answer's process is gone, lg-host's one child is the
        // first caller's.
        const auto until = Clock::now() + std::chrono::seconds(5);
        while (children_of(host.pid()).size() != 1 && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const auto left = children_of(host.pid());
        ASSERT_EQ(left.size(), 1u);
        ::kill(left[0], SIGKILL);
    } else {
        first.hang_up();
    }
    EXPECT_TRUE(served_within(port, 2));
}

INSTANTIATE_TEST_SUITE_P(Web, OnlyNodeLeft,
                         ::testing::Values(Leaving{"HangsUp", false},
                                           Leaving{"ProcessKilled", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Beyond 4 x --nodes + 16 SSH and web connections in their handshake a new
// one is closed at once, unanswered; once they go, callers are served again.
TEST(WebListener, ConnectionsInTheirHandshakeAreBounded) {
    BbsFolder bbs;
    write_door(bbs);
    Host host(bbs.dir, {"--web", "0", "--ssh", "0", "--nodes", "1"});
    const int web = host.port_of("web");
    std::vector<std::unique_ptr<RawCaller>> idle;
    for (int k = 0; k < 20; ++k) idle.push_back(std::make_unique<RawCaller>(web));
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (children_of(host.pid()).size() < 20 && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(children_of(host.pid()).size(), 20u);
    for (int over : {web, host.port_of("ssh")}) {
        RawCaller turned_away(over);
        EXPECT_TRUE(turned_away.closed(5)) << over;
        EXPECT_EQ(turned_away.seen(), "") << over;
    }
    // A telnet caller is no handshake: still served.
    RawCaller telnet(host.port());
    EXPECT_TRUE(telnet.expect("Your name: ")) << telnet.seen();
    telnet.hang_up();
    for (auto& c : idle) c->hang_up();
    EXPECT_TRUE(served_within(web, 5));
}

TEST(WebListener, CertificateOptionsAreCheckedBeforeServing) {
    BbsFolder bbs;
    bbs.write_door();
    const fs::path junk = bbs.inst.root / "junk.pem";
    bbs.write("../junk.pem", "not a certificate\n");
    struct Case {
        std::string args;
        int status;
        std::string says;
    };
    const Case cases[] = {
        {"--web 0 --cert " + junk.string(), 2, "--cert and --key go together"},
        {"--web 0 --key " + junk.string(), 2, "--cert and --key go together"},
        {"--cert " + junk.string() + " --key " + junk.string(), 2, "are for the web listener"},
        {"--web 0 --cert " + junk.string() + " --key " + junk.string(), 1,
         "cannot load the certificate " + junk.string()},
        {"--web 0 --cert /nonexistent.pem --key /nonexistent.key", 1,
         "cannot load the certificate /nonexistent.pem"},
    };
    const fs::path err = bbs.inst.root / "stderr.txt";
    for (const Case& c : cases) {
        const std::string cmd = program("LG_HOST") + " --bbs " + bbs.dir.string() +
                                " --port 0 --door " + program("LG_DOOR") + " " + c.args + " 2>" +
                                err.string() + " >/dev/null";
        const int rc = std::system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(rc)) << cmd;
        EXPECT_EQ(WEXITSTATUS(rc), c.status) << cmd;
        const std::string said = bbs.read("../stderr.txt");
        EXPECT_NE(said.find(c.says), std::string::npos) << cmd << "\n" << said;
    }
}

}  // namespace
}  // namespace lg::hosttest
