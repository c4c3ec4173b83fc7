// The secrets scan through the real lg-host: a whole visit of the sample
// installation over telnet in which the caller types a wrong system
// password, the sysop opens a chat from lg-sysop and types the chat
// password, the caller asks for the system password and leaves by the
// command password of the EXIT entry. No file the door, lg-host or lg-sysop
// wrote (the logs, lg-host's JSON log, the node's files), no byte the
// caller received and nothing lg-sysop showed holds a typed password; the
// system password shows once, on the sysop's own THEPASS.ASC.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "lghost/host_support.h"
#include "stress/sample_host.h"

namespace lg::stress {
namespace {

using hosttest::Host;
using hosttest::PtyProgram;
using hosttest::RawCaller;
using hosttest::Stream;

const bool g_door_named = setenv("LG_DOOR", LG_DOOR_DEFAULT, 0) == 0;

const std::string kSystem = "opensesame";
const std::string kWrong = "opensesamx";
const std::string kChat = "zq7chatword";
const std::string kCommand = "zq7backstage";

// Every plain file under root with its content.
std::map<fs::path, std::string> snapshot(const fs::path& root) {
    std::map<fs::path, std::string> t;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) t[e.path()] = testing::Installation::read(e.path()).value_or("");
    return t;
}

// Reads until text has been seen n times, for up to 15 seconds.
bool seen_times(Stream& s, const std::string& text, size_t n) {
    for (int i = 0; i < 15 && s.count(text) < n; ++i) s.expect("\x01never\x01", 1);
    return s.count(text) >= n;
}

size_t count(const std::string& s, const std::string& part) {
    size_t n = 0;
    for (size_t p = s.find(part); p != std::string::npos; p = s.find(part, p + 1)) ++n;
    return n;
}

TEST(SecretsThroughLgHost, NoTypedPasswordIsWrittenOrShown) {
    SampleBbs bbs;
    bbs.set_line("lintelgard/data.cfg", 20, kChat);
    bbs.set_setting("events_log", "1");  // the machine events log too
    std::string menu = bbs.read("lintelgard/menu/MAIN.CMD");
    menu.replace(menu.find("backstage"), 9, kCommand);
    bbs.write("lintelgard/menu/MAIN.CMD", menu);
    watch_sanitizers(bbs);
    const auto before = snapshot(bbs.dir);

    Host host(bbs.dir, {"--new-level", "20", "--json-log"});
    RawCaller caller(host.port());
    ASSERT_TRUE(caller.expect("Your name: ")) << caller.seen();
    caller.send("Sam Secret\r");
    ASSERT_TRUE(caller.expect("Your choice")) << caller.seen();

    // A wrong system password.
    caller.send("1\r");
    ASSERT_TRUE(caller.expect("System password")) << caller.seen();
    caller.send(kWrong + "\r");
    ASSERT_TRUE(caller.expect("That password is not right")) << caller.seen();
    ASSERT_TRUE(caller.expect("Press any key")) << caller.seen();
    caller.send(" ");
    ASSERT_TRUE(seen_times(caller, "Your choice", 2)) << caller.seen();

    // The sysop opens a chat from lg-sysop and types the chat password.
    PtyProgram sysop({LG_SYSOP_BIN, "--bbs", bbs.dir.string(), "1"});
    ASSERT_TRUE(sysop.expect("attached to node 1")) << sysop.seen();
    sysop.type("\x14");
    ASSERT_TRUE(caller.expect("Chat with the sysop")) << caller.seen();
    ASSERT_TRUE(sysop.expect("Chat password")) << sysop.seen();
    sysop.type(kChat + "\r");
    ASSERT_TRUE(seen_times(caller, "Chat with the sysop", 2)) << caller.seen();  // the talk
    sysop.type("hello");
    caller.send("hi sysop");
    ASSERT_TRUE(sysop.expect("\x1b[1;33mp")) << sysop.seen();  // the caller's words, mirrored
    sysop.type("\x14");
    ASSERT_TRUE(caller.expect("Chat ended")) << caller.seen();
    ASSERT_TRUE(seen_times(caller, "Press any key", 2)) << caller.seen();
    caller.send(" ");
    ASSERT_TRUE(seen_times(caller, "Your choice", 3)) << caller.seen();

    // The system password, asked for: THEPASS.ASC.
    caller.send("6\r");
    ASSERT_TRUE(caller.expect("The system password of this board is")) << caller.seen();
    ASSERT_TRUE(seen_times(caller, "Press any key", 3)) << caller.seen();
    caller.send(" ");
    ASSERT_TRUE(seen_times(caller, "Your choice", 4)) << caller.seen();

    // Out by EXIT and its command password.
    caller.send("9\r");
    ASSERT_TRUE(caller.expect("Command password")) << caller.seen();
    caller.send(kCommand + "\r");
    ASSERT_TRUE(caller.expect("Welcome to the Lintelgard host board")) << caller.seen();
    EXPECT_TRUE(caller.closed()) << caller.seen();
    sysop.expect("\x01never\x01", 1);  // what lg-sysop still shows of the end
    sysop.type("\x1d");
    sysop.exited(10);
    EXPECT_TRUE(hosttest::no_visit_left(bbs.dir, host.pid(), 20));
    EXPECT_TRUE(host.stop());

    // The visit went where it should: a chat, the request, out by EXIT.
    const std::string events = bbs.read("logs/events.jsonl");
    EXPECT_NE(events.find("\"event\":\"sysop to user chat\",\"detail\":\"start\""),
              std::string::npos)
        << events;
    EXPECT_TRUE(hosttest::is_keep_with_token(bbs.read("node1/LGVERDCT.DAT")))
        << bbs.read("node1/LGVERDCT.DAT");
    EXPECT_NE(bbs.read("host.log").find("\"event\":\"let through\""), std::string::npos)
        << bbs.read("host.log");

    EXPECT_EQ(count(caller.seen(), kSystem), 1u) << "only THEPASS.ASC shows it";
    EXPECT_LE(count(sysop.seen(), kSystem), 1u) << "the mirror of THEPASS.ASC at most";
    for (const auto& s : {kWrong, kChat, kCommand}) {
        EXPECT_EQ(count(caller.seen(), s), 0u) << s << " reached the caller";
        EXPECT_EQ(count(sysop.seen(), s), 0u) << s << " shows on lg-sysop";
    }

    int written = 0;
    for (const auto& [p, text] : snapshot(bbs.dir)) {
        const auto old = before.find(p);
        if (old != before.end() && old->second == text) continue;
        ++written;
        for (const auto& s : {kSystem, kWrong, kChat, kCommand})
            EXPECT_EQ(count(text, s), 0u) << p << " holds a password";
    }
    // The activity log, events.jsonl, host.log, the node's files, users.dat
    // and usercnt.dat, hangup.bin at least; the settings copy is gone.
    EXPECT_GE(written, 8);
    EXPECT_FALSE(fs::exists(bbs.dir / "lintelgard" / "1.CFG"));
    for (const auto& [file, text] : bbs.sanitizer_reports()) ADD_FAILURE() << file << ":\n" << text;
}

}  // namespace
}  // namespace lg::stress
