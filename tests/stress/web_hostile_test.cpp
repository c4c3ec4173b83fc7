// Hostile callers on lg-host's web listener, with the real door on the
// sample installation: a connection that never sends its request, or sends
// it a byte at a time; and, once at the main menu, a frame no browser
// sends (unmasked, reserved bits set, an unknown opcode, a control frame
// too long), a frame declaring a terabyte, or a caller who asks for screen
// after screen and reads none. Each is ended within its bound (the
// handshake's 10 s, a closed WebSocket at once, lg-host's output stall),
// its door ends as on a lost carrier, nothing crashes (no sanitizer
// report) and lg-host serves the next web caller.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "lghost/host_support.h"
#include "lghost/web_caller.h"
#include "stress/sample_host.h"

namespace lg::stress {
namespace {

using hosttest::Host;
using hosttest::RawCaller;
using hosttest::WebCaller;
using Clock = std::chrono::steady_clock;

const bool g_door_named = setenv("LG_DOOR", LG_DOOR_DEFAULT, 0) == 0;

const std::string kMenuPrompt = "Your choice";  // STRINGS.DAT line 22 of the sample
constexpr int kStall = 2;                       // lg-host --stall

// The request a browser makes for the terminal's WebSocket.
std::string upgrade_request(int port) {
    return "GET /terminal HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

bool logged(const SampleBbs& bbs, const std::string& text, int seconds) {
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    while (bbs.read("host.log").find(text) == std::string::npos) {
        if (Clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

struct WebCase {
    const char* name;
    // Before the WebSocket: what the connection does instead of its request.
    enum { silent, slow, at_menu, never_reads } kind;
    std::string frame;                 // at the menu: the frame sent
    std::optional<uint16_t> close;     // lg-host's close code, when it must be this one
    const char* host_end = "dropped";  // how host.log ends the visit
};

const WebCase kCases[] = {
    {"NoHandshake", WebCase::silent, "", std::nullopt, nullptr},
    {"SlowHandshake", WebCase::slow, "", std::nullopt, nullptr},
    {"UnmaskedFrame", WebCase::at_menu, WebCaller::frame(0x1, "8\r", false), 1002},
    {"ReservedBits", WebCase::at_menu, WebCaller::frame(0x1, "8\r", true, 4), 1002},
    {"UnknownOpcode", WebCase::at_menu, WebCaller::frame(0x3, "8\r"), 1002},
    // A ping too long for a control frame: the line is cut with no close frame.
    {"LongControlFrame", WebCase::at_menu, WebCaller::frame(0x9, std::string(200, 'p')),
     std::nullopt},
    // A terabyte declared, 64 KiB sent: lg-host closes at the frame's head
    // (a reset may beat the close frame to the caller).
    {"HugeFrame", WebCase::at_menu,
     WebCaller::frame(0x2, std::string(65536, 'x'), true, 0, uint64_t(1) << 40), std::nullopt},
    {"NeverReads", WebCase::never_reads, "", std::nullopt, "output stalled"},
};

void PrintTo(const WebCase& c, std::ostream* os) {
    *os << c.name;
}

class HostileWebCaller : public ::testing::TestWithParam<WebCase> {};

TEST_P(HostileWebCaller, IsEndedWithinItsBoundAndTheNextCallerServed) {
    const WebCase& c = GetParam();
    SampleBbs bbs;
    // A long help screen, so that a caller who does not read fills every buffer.
    std::string help = bbs.read("lintelgard/HELP.TXT");
    for (int i = 0; i < 7; ++i) help += help;
    bbs.write("lintelgard/HELP.TXT", help);
    watch_sanitizers(bbs);
    Host host(bbs.dir, {"--new-level", "20", "--web", "0", "--stall", std::to_string(kStall)});
    const int port = host.port_of("web");
    ASSERT_GT(port, 0);

    if (c.kind == WebCase::silent || c.kind == WebCase::slow) {
        // The handshake's bound is 10 s: a 408 by then, and the line closed.
        RawCaller caller(port);
        const std::string request = upgrade_request(port);
        size_t sent = 0;
        // A byte a second, while no answer has come.
        while (c.kind == WebCase::slow && sent < request.size() && !caller.expect("HTTP/", 1)) {
            try {
                caller.send(request.substr(sent, 1));
                ++sent;
            } catch (const std::exception&) {
                break;
            }
        }
        EXPECT_TRUE(caller.expect("HTTP/1.1 408 ", 15)) << caller.seen();
        EXPECT_TRUE(caller.closed(5));
        EXPECT_LT(sent, request.size()) << "the request was finished before the bound";
    } else {
        WebCaller caller(port);
        ASSERT_EQ(caller.status(), 101) << caller.seen();
        ASSERT_TRUE(caller.expect("Your name: ")) << caller.seen();
        caller.type("Hostile\r");
        ASSERT_TRUE(caller.expect(kMenuPrompt)) << caller.seen();
        if (c.kind == WebCase::never_reads) {
            // Asks for the help screen again and again, reading nothing,
            // until lg-host hangs up.
            caller.read_little();
            caller.flood(WebCaller::frame(0x1, "7\r "), size_t(256) << 20, 30);
        } else {
            caller.send(c.frame);
            EXPECT_TRUE(caller.closed(5)) << "the WebSocket stayed open";
            if (c.close) {
                EXPECT_EQ(caller.close_code(), c.close);
            }
        }
    }
    if (c.host_end) {
        EXPECT_TRUE(logged(bbs, std::string("\"Hostile\" ") + c.host_end, 30))
            << bbs.read("host.log");
    }

    // lg-host takes the next web caller: the menu, then out by HANGUP.
    WebCaller next(port);
    ASSERT_TRUE(next.expect("Your name: ")) << next.seen();
    next.type("Next\r");
    ASSERT_TRUE(next.expect(kMenuPrompt)) << next.seen();
    next.type("8\r");
    EXPECT_TRUE(next.closed(20)) << next.seen();
    EXPECT_TRUE(logged(bbs, "\"Next\" hung up", 10)) << bbs.read("host.log");
    EXPECT_EQ(::waitpid(host.pid(), nullptr, WNOHANG), 0) << "lg-host ended";
    EXPECT_TRUE(hosttest::no_visit_left(bbs.dir, host.pid(), 20));
    for (const auto& [file, text] : bbs.sanitizer_reports()) ADD_FAILURE() << file << ":\n" << text;
}

INSTANTIATE_TEST_SUITE_P(Stress, HostileWebCaller, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lg::stress
