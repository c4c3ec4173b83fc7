// lg-host's character set per caller, with a stand-in door that draws CP437
// box lines and reports the bytes it is typed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host_support.h"

namespace lg::hosttest {
namespace {

const std::string kIacDoTtype = "\xff\xfd\x18";
const std::string kIacSbTtypeSend = "\xff\xfa\x18\x01\xff\xf0";
// What the door draws: ╔═╗ and █ in CP437.
const std::string kBoxCp437 = "\xc9\xcd\xbb\xdb";
const std::string kBoxUtf8 = "\u2554\u2550\u2557\u2588";

struct CharsetFolder {
    BbsFolder bbs;
    CharsetFolder() {
        bbs.write_door();
        bbs.write("box-door",
                  "#!/bin/sh\n"
                  "printf 'box:\\311\\315\\273\\333.\\n'\n"
                  "head -c 3 | od -An -tx1 -v\n");
        fs::permissions(bbs.dir / "box-door", fs::perms::owner_all);
    }
    std::vector<std::string> args(const std::string& charset) const {
        return {"--door", (bbs.dir / "box-door").string(), "--charset", charset};
    }
};

// A raw caller's whole visit: its telnet's answer to the terminal-type
// question (a type, a refusal, or none), the key for lg-host's own question
// if one is asked, then "é" and Enter for the door.
TEST(LgHostCharset, EachCallerGetsTheCharacterSetItsTerminalSpeaks) {
    struct Case {
        const char* name;
        const char* charset;  // --charset
        std::string ttype;    // "": the caller refuses; "-": it says nothing
        const char* key;      // the answer to lg-host's question, or nullptr
        bool utf8;
    };
    const Case cases[] = {
        {"xterm-256color", "auto", "xterm-256color", nullptr, true},
        {"ansi", "auto", "ansi", nullptr, false},
        {"refused, answers 2", "auto", "", "2", true},
        {"silent, answers 1", "auto", "-", "1", false},
        {"unknown type, answers 2", "auto", "vt100", "2", true},
        {"forced utf8", "utf8", "-", nullptr, true},
        {"forced cp437", "cp437", "xterm", nullptr, false},
    };
    CharsetFolder f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Host host(f.bbs.dir, f.args(c.charset));
        RawCaller caller(host.port());
        const bool asks = std::string(c.charset) == "auto";
        if (asks) {
            ASSERT_TRUE(caller.expect(kIacDoTtype)) << caller.seen();
            if (c.ttype.empty()) {
                caller.send("\xff\xfc\x18");  // WONT TTYPE
            } else if (c.ttype != "-") {
                caller.send("\xff\xfb\x18");  // WILL TTYPE
                ASSERT_TRUE(caller.expect(kIacSbTtypeSend)) << caller.seen();
                caller.send("\xff\xfa\x18" + std::string(1, '\0') + c.ttype + "\xff\xf0");
            }
        }
        if (c.key) {
            ASSERT_TRUE(caller.expect("Press 1 or 2: ")) << caller.seen();
            // Both forms of the double line are on offer.
            EXPECT_NE(caller.seen().find("\xcd\xcd\xcd"), std::string::npos);
            EXPECT_NE(caller.seen().find("\u2550\u2550\u2550"), std::string::npos);
            caller.send(c.key);
        }
        ASSERT_TRUE(caller.expect("Your name: ")) << caller.seen();
        EXPECT_EQ(caller.seen().find(kIacDoTtype) != std::string::npos, asks);
        EXPECT_EQ(caller.seen().find("Press 1 or 2") != std::string::npos, c.key != nullptr);
        caller.send("Una\r\xc3\xa9\rz");
        ASSERT_TRUE(caller.expect("box:")) << caller.seen();
        if (c.utf8) {
            EXPECT_TRUE(caller.expect("box:" + kBoxUtf8 + ".\r\n")) << caller.seen();
            EXPECT_TRUE(caller.expect(" 82 0d 7a")) << caller.seen();
        } else {
            EXPECT_TRUE(caller.expect("box:" + kBoxCp437 + ".\r\n")) << caller.seen();
            EXPECT_TRUE(caller.expect(" c3 a9 0d")) << caller.seen();
        }
    }
}

// Debian's telnet client reports the TERM it runs under.
TEST(LgHostCharset, TelnetClientInAUtf8TerminalSeesUnicodeBoxLines) {
    CharsetFolder f;
    Host host(f.bbs.dir, f.args("auto"));
    const char* old = std::getenv("TERM");
    const std::string saved = old ? old : "";
    ::setenv("TERM", "xterm-256color", 1);
    TelnetCaller caller(host.port());
    old ? ::setenv("TERM", saved.c_str(), 1) : ::unsetenv("TERM");
    ASSERT_TRUE(caller.expect("Your name: ")) << caller.seen();
    EXPECT_EQ(caller.seen().find("Press 1 or 2"), std::string::npos) << caller.seen();
    caller.type("Ivo\r");
    EXPECT_TRUE(caller.expect("box:" + kBoxUtf8 + ".")) << caller.seen();
}

// lg-host local: a UTF-8 terminal (by --charset or by the locale) gets the
// door on a pseudo-terminal of lg-host's, translated both ways; any other
// has the door's bytes unchanged.
TEST(LgHostCharset, LocalVisitTranslatesForAUtf8Terminal) {
    CharsetFolder f;
    f.bbs.write("local-box-door",
                "#!/bin/sh\n"
                "stty raw -echo\n"
                "printf 'box:\\311\\315\\273\\333.\\n'\n"
                "head -c 3 | od -An -tx1 -v\n");
    fs::permissions(f.bbs.dir / "local-box-door", fs::perms::owner_all);
    struct Case {
        const char* charset;
        const char* locale;
        bool utf8;
    };
    for (const Case& c : {Case{"utf8", "C", true}, Case{"auto", "C.UTF-8", true},
                          Case{"auto", "C", false}, Case{"cp437", "C.UTF-8", false}}) {
        SCOPED_TRACE(std::string(c.charset) + " " + c.locale);
        const char* old = std::getenv("LC_ALL");
        const std::string saved = old ? old : "";
        ::setenv("LC_ALL", c.locale, 1);
        PtyProgram local({program("LG_HOST"), "local", "--bbs", f.bbs.dir.string(), "--door",
                          (f.bbs.dir / "local-box-door").string(), "--charset", c.charset});
        old ? ::setenv("LC_ALL", saved.c_str(), 1) : ::unsetenv("LC_ALL");
        ASSERT_TRUE(local.expect("Your name: ")) << local.seen();
        local.type("Lu\r");
        ASSERT_TRUE(local.expect("box:")) << local.seen();
        EXPECT_TRUE(local.expect("box:" + (c.utf8 ? kBoxUtf8 : kBoxCp437) + ".")) << local.seen();
        local.type("\xc3\xa9\rz");
        EXPECT_TRUE(local.expect(c.utf8 ? " 82 0d 7a" : " c3 a9 0d")) << local.seen();
        EXPECT_TRUE(local.expect("lg-host: the door hung up.")) << local.seen();
        EXPECT_EQ(local.exited(), 0);
    }
}

}  // namespace
}  // namespace lg::hosttest
