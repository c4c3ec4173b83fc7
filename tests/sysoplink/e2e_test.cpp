// The whole way through lg-host: a caller pages the sysop, the sysop answers
// with Ctrl-T from lg-sysop on a pseudo-terminal, both type in the chat, and
// the sysop leaves without disturbing the visit.
#include <gtest/gtest.h>

#include <string>

#include "host_support.h"

namespace lg::hosttest {
namespace {

const std::string kEcho = "\x1b[1;32m";  // the chat colour of the test installation

// Reads until text has been seen n times, for up to ten seconds.
bool seen_times(Stream& s, const std::string& text, size_t n) {
    for (int i = 0; i < 10 && s.count(text) < n; ++i) s.expect("\x01never\x01", 1);
    return s.count(text) >= n;
}

// The chat's echo of text, one coloured character at a time.
std::string echoed(const std::string& text) {
    std::string s;
    for (char c : text) s += kEcho + c;
    return s;
}

TEST(SysopConsoleEndToEnd, CallerPagesAndTheSysopAnswersFromLgSysop) {
    BbsFolder bbs;
    bbs.inst.files.set_int(26, 10);    // rings enough for the sysop to come
    bbs.inst.files.set_int(37, 1000);  // one bell a second
    bbs.write_door();
    bbs.write("lintelgard/menu/MAIN.CMD",
              "3\r\n0 %NO_PW% *LOGIN\r\n0 %NO_PW% *HANGUP\r\n0 %NO_PW% *PAGE_SYSOP\r\n");
    Host host(bbs.dir, {"--new-level", "50"});
    RawCaller caller(host.port());
    ASSERT_TRUE(caller.expect("Your name: ")) << caller.seen();
    caller.send("Alice\r");
    ASSERT_TRUE(caller.expect("<22>")) << caller.seen();
    caller.send("3\r");
    ASSERT_TRUE(caller.expect("{WHYPAGE.ASC}")) << caller.seen();
    caller.send("please come\r");
    ASSERT_TRUE(caller.expect("<20>")) << caller.seen();  // the first ring

    PtyProgram sysop({LG_SYSOP_BIN, "--bbs", bbs.dir.string(), "1"});
    ASSERT_TRUE(sysop.expect("attached to node 1")) << sysop.seen();
    ASSERT_TRUE(sysop.expect("\x1b[25;1H\x1b[0;1;37;44mCTR-T CHAT \xe2\x94\x82")) << sysop.seen();
    ASSERT_TRUE(sysop.expect("<20>")) << sysop.seen();  // a ring, mirrored
    ASSERT_TRUE(sysop.expect("\a")) << sysop.seen();    // and heard
    sysop.type("\x14");
    ASSERT_TRUE(sysop.expect("{ENTCHAT.ASC}")) << sysop.seen();
    ASSERT_TRUE(caller.expect("{ENTCHAT.ASC}")) << caller.seen();
    ASSERT_TRUE(sysop.expect("CTR-T EXIT")) << sysop.seen();
    sysop.type("chat\r");  // the chat password, typed at the node
    ASSERT_TRUE(seen_times(caller, "{ENTCHAT.ASC}", 2)) << caller.seen();  // the talk begins

    sysop.type("hello");
    ASSERT_TRUE(caller.expect(echoed("hello"))) << caller.seen();
    caller.send("hi sysop");
    ASSERT_TRUE(sysop.expect(echoed("hi sysop"))) << sysop.seen();
    sysop.type("\x14");
    ASSERT_TRUE(caller.expect("{ENDCHAT.ASC}")) << caller.seen();
    ASSERT_TRUE(sysop.expect("{ENDCHAT.ASC}")) << sysop.seen();
    EXPECT_FALSE(caller.seen().find("CTR-T") != std::string::npos)
        << "the caller never sees the status line";

    // The sysop leaves; the visit goes on.
    sysop.type("\x1d");
    EXPECT_EQ(sysop.exited(), 0) << sysop.seen();
    EXPECT_TRUE(sysop.expect("\x1b[r")) << sysop.seen();
    ASSERT_TRUE(caller.expect("[pause]")) << caller.seen();
    caller.send(" ");  // the pause after the chat; the page ends, the menu returns
    ASSERT_TRUE(seen_times(caller, "<22>", 2)) << caller.seen();
    caller.send("2\r");
    EXPECT_TRUE(caller.closed()) << caller.seen();
    EXPECT_FALSE(fs::exists(fs::symlink_status(bbs.dir / "node1" / "lintelgard.sock")));
}

}  // namespace
}  // namespace lg::hosttest
