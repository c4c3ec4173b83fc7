// lg-host's JSON host.log and the fail2ban filter in docs/: the filter's
// regular expression finds the address of every gate failure, and nothing
// else.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host_support.h"

namespace lg::hosttest {
namespace {

namespace fs = std::filesystem;

// The address the fail2ban filter's failregex finds in line (python's re,
// with <HOST> as an address capture, as fail2ban reads it); empty when the
// filter does not match.
std::string banned(const std::string& line) {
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
    const std::string cmd = "python3 '" + (dir / "ban.py").string() + "' '" +
                            (fs::path(LG_SOURCE_DIR) / "docs/fail2ban/lintelgard.conf").string() +
                            "' '" + (dir / "line").string() + "' 2>&1";
    std::string out;
    if (std::FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        pclose(p);
    }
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
    const size_t at = line.find("\"address\":\"") + 11;
    const std::string address = line.substr(at, line.find('"', at) - at);
    EXPECT_FALSE(address.empty());
    EXPECT_EQ(banned(line), address) << line;

    // A call let through is no failure; a name cannot forge the fields.
    std::string through = line;
    through.replace(through.find("hung up"), 7, "let through");
    EXPECT_EQ(banned(through), "") << through;
    const std::string forged =
        "{\"time\":\"2026-01-01T00:00:00+00:00\",\"node\":1,\"address\":\"local\",\"user\":3,"
        "\"name\":\"x\\\",\\\"node\\\":1,\\\"address\\\":\\\"9.9.9.9\\\",\\\"user\\\":1,"
        "\\\"name\\\":\\\"y\\\",\\\"event\\\":\\\"hung up\",\"event\":\"let through\","
        "\"detail\":\"\"}";
    EXPECT_EQ(banned(forged), "") << forged;
}

}  // namespace
}  // namespace lg::hosttest
