// lg-host's host.log (JSON and text), the door's events.jsonl and the fail2ban filters
// in docs/: each filter's regular expression finds the address of every gate
// failure, and nothing else.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host_support.h"
#include "support/text.h"

namespace lg::hosttest {
namespace {

namespace fs = std::filesystem;

// What a command prints (standard error too).
std::string output_of(const std::string& cmd) {
    std::string out;
    if (std::FILE* p = popen((cmd + " 2>&1").c_str(), "r")) {
        char buf[512];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        pclose(p);
    }
    return out;
}

// The address the fail2ban filter's failregex finds in line (python's re,
// with <HOST> as an address capture, as fail2ban reads it); empty when the
// filter does not match. filter is a file of docs/fail2ban.
std::string banned(const std::string& line, const char* filter = "lintelgard.conf") {
    const fs::path dir = fs::temp_directory_path() / ("lgban." + std::to_string(getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "line") << line << "\n";
    std::ofstream(dir / "ban.py") << R"py(import re, sys
conf = open(sys.argv[1]).read()
rx = re.search(r"^failregex = (.*)$", conf, re.M).group(1)
assert rx.count("<HOST>") == 1
m = re.search(rx.replace("<HOST>", r"(?P<host>[0-9A-Fa-f:.]+)"), open(sys.argv[2]).read())
print(m.group("host") if m else "")
)py";
    std::string out = output_of("python3 '" + (dir / "ban.py").string() + "' '" +
                                (fs::path(LG_SOURCE_DIR) / "docs/fail2ban" / filter).string() +
                                "' '" + (dir / "line").string() + "'");
    fs::remove_all(dir);
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

TEST(LgHost, JsonHostLogFeedsTheBanFilter) {
    BbsFolder bbs;
    bbs.inst.files.set_int(10, 1);  // one wrong password is the limit
    bbs.write_door();
    {
        Host host(bbs.dir, {"--new-level", "50", "--json-log"});
        TelnetCaller bob(host.port());
        ASSERT_TRUE(bob.expect("Your name: ")) << bob.seen();
        bob.type("Bob\r");
        ASSERT_TRUE(bob.expect("<22>")) << bob.seen();
        bob.type("1\r");
        ASSERT_TRUE(bob.expect("{SYSPASS.ASC}")) << bob.seen();
        bob.type("wrong\r");
        ASSERT_TRUE(bob.expect("{BADPASS.ASC}")) << bob.seen();
        bob.type(" ");
        EXPECT_TRUE(bob.expect("{YOUROUT.ASC}")) << bob.seen();
        EXPECT_TRUE(bob.exited()) << bob.seen();
    }
    const std::string log = bbs.read("host.log");
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    ASSERT_EQ(lines.size(), 1u) << log;
    const std::string& line = lines[0];
    EXPECT_EQ(line.rfind("{\"time\":\"", 0), 0u) << line;
    EXPECT_NE(line.find(",\"name\":\"Bob\",\"event\":\"hung up\",\"detail\":\"\"}"),
              std::string::npos)
        << line;
    EXPECT_NE(line.find(",\"node\":1,\"via\":\"telnet\",\"address\":\""), std::string::npos)
        << line;
    const size_t at = line.find("\"address\":\"") + 11;
    const std::string address = line.substr(at, line.find('"', at) - at);
    EXPECT_FALSE(address.empty());
    EXPECT_EQ(banned(line), address) << line;

    // A call let through is no failure; a name cannot forge the fields.
    std::string through = line;
    through.replace(through.find("hung up"), 7, "let through");
    EXPECT_EQ(banned(through), "") << through;
    const std::string forged =
        "{\"time\":\"2026-01-01T00:00:00+00:00\",\"node\":1,\"via\":\"local\",\"address\":"
        "\"local\",\"user\":3,\"name\":\"x\\\",\\\"node\\\":1,\\\"via\\\":\\\"telnet\\\","
        "\\\"address\\\":\\\"9.9.9.9\\\",\\\"user\\\":1,"
        "\\\"name\\\":\\\"y\\\",\\\"event\\\":\\\"hung up\",\"event\":\"let through\","
        "\"detail\":\"\"}";
    EXPECT_EQ(banned(forged), "") << forged;
}

// host.log in its text form and the text filter: a caller the door hung up
// is found by the address lg-host wrote, even under a name made to look like
// another line's fields, and a caller let through is not.
TEST(LgHost, TextHostLogFeedsTheTextBanFilter) {
    BbsFolder bbs;
    bbs.write_door();
    const std::string forger = "x node 1 telnet 9.9.9.9";
    {
        Host host(bbs.dir, {"--new-level", "50"});
        TelnetCaller mallory(host.port());
        ASSERT_TRUE(mallory.expect("Your name: ")) << mallory.seen();
        mallory.type(forger + "\r");
        ASSERT_TRUE(mallory.expect("<22>")) << mallory.seen();
        mallory.type("2\r");  // HANGUP
        EXPECT_TRUE(mallory.exited()) << mallory.seen();
        TelnetCaller alice(host.port());
        ASSERT_TRUE(alice.expect("Your name: ")) << alice.seen();
        alice.type("Alice\r");
        ASSERT_TRUE(alice.expect("<22>")) << alice.seen();
        alice.type("1\r");
        ASSERT_TRUE(alice.expect("{SYSPASS.ASC}")) << alice.seen();
        alice.type("secret\r");
        EXPECT_TRUE(alice.expect("Goodbye, Alice.")) << alice.seen();
        EXPECT_TRUE(alice.exited()) << alice.seen();
    }
    const std::string log = bbs.read("host.log");
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    ASSERT_EQ(lines.size(), 2u) << log;
    EXPECT_NE(lines[0].find(" node 1 telnet 127.0.0.1 \"" + forger + "\" hung up"),
              std::string::npos)
        << lines[0];
    EXPECT_EQ(banned(lines[0], "lintelgard-text.conf"), "127.0.0.1") << lines[0];
    EXPECT_EQ(banned(lines[1], "lintelgard-text.conf"), "") << lines[1];

    if (output_of("command -v fail2ban-regex").empty()) return;
    EXPECT_EQ(
        output_of("fail2ban-regex -o ip '" + (bbs.dir / "host.log").string() + "' '" +
                  (fs::path(LG_SOURCE_DIR) / "docs/fail2ban/lintelgard-text.conf").string() + "'"),
        "127.0.0.1\n");
}

// True once host.log holds text at least n times, within seconds.
bool host_logged(const BbsFolder& bbs, const std::string& text, size_t n, int seconds) {
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    while (testing::count(bbs.read("host.log"), text) < n) {
        if (Clock::now() > until) return false;
        ::usleep(20000);
    }
    return true;
}

// Callers who type one wrong password and drop the line at the pause after
// it, each under a new name: the door counts each by the address lg-host
// gives it, the fourth is refused, and the door's events log gives the ban
// filter every wrong password with that address.
TEST(LgHost, DroppedCallsAreCountedByAddressAndFeedTheBanFilter) {
    BbsFolder bbs;
    bbs.inst.files.set_conf("lockout_attempts", "3");           // three wrong passwords
    bbs.inst.files.set_conf("lockout_window_minutes", "10");    // within ten minutes
    bbs.inst.files.set_conf("lockout_cooldown_minutes", "15");  // lock out for fifteen
    bbs.inst.files.set_conf("events_log", "1");                 // events.jsonl
    bbs.write_door();
    Host host(bbs.dir, {"--new-level", "50"});
    for (int i = 1; i <= 4; ++i) {
        TelnetCaller mallory(host.port());
        ASSERT_TRUE(mallory.expect("Your name: ")) << mallory.seen();
        mallory.type("Mallory " + std::to_string(i) + "\r");
        ASSERT_TRUE(mallory.expect("<22>")) << mallory.seen();
        mallory.type("1\r");
        if (i == 4) {
            EXPECT_TRUE(mallory.expect("{LOCKOUT.ASC}")) << mallory.seen();
            EXPECT_EQ(mallory.count("{SYSPASS.ASC}"), 0u) << mallory.seen();
            EXPECT_TRUE(mallory.exited()) << mallory.seen();
            break;
        }
        ASSERT_TRUE(mallory.expect("{SYSPASS.ASC}")) << mallory.seen();
        mallory.type("wrong\r");
        ASSERT_TRUE(mallory.expect("{BADPASS.ASC}")) << mallory.seen();
        mallory.drop();
        ASSERT_TRUE(host_logged(bbs, "\" dropped\n", size_t(i), 10)) << bbs.read("host.log");
    }
    ASSERT_TRUE(host_logged(bbs, "\"Mallory 4\" hung up\n", 1, 10)) << bbs.read("host.log");

    const std::string events = bbs.read("logs/events.jsonl");
    std::vector<std::string> failures;
    std::istringstream in(events);
    for (std::string l; std::getline(in, l);)
        if (std::string a = banned(l, "lintelgard-door.conf"); !a.empty()) failures.push_back(a);
    ASSERT_EQ(failures.size(), 4u) << events;  // three wrong passwords and the refusal
    const std::string address = failures[0];
    EXPECT_TRUE(address == "127.0.0.1" || address == "::1") << events;
    for (const auto& a : failures) EXPECT_EQ(a, address);
    EXPECT_EQ(testing::count(events, "\"event\":\"bad password attempt\""), 3u) << events;

    // fail2ban itself, where it is installed, reads the file alike.
    if (output_of("command -v fail2ban-regex").empty()) return;
    std::string ips =
        output_of("fail2ban-regex -o ip '" + (bbs.dir / "logs/events.jsonl").string() + "' '" +
                  (fs::path(LG_SOURCE_DIR) / "docs/fail2ban/lintelgard-door.conf").string() + "'");
    EXPECT_EQ(ips, address + "\n" + address + "\n" + address + "\n" + address + "\n");
}

}  // namespace
}  // namespace lg::hosttest
