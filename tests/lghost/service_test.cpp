// The files that put lg-host on a server (sample/systemd, sample/logrotate):
// systemd takes the units and rates them hardened, their command line starts
// lg-host as they say, and the logrotate file rotates host.log under a
// running lg-host.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host_support.h"

namespace lg::hosttest {
namespace {

const fs::path kSample = fs::path(LG_SOURCE_DIR) / "sample";

// What a shell command prints (standard error too) and its exit status.
std::pair<std::string, int> run(const std::string& cmd) {
    std::string out;
    int status = -1;
    if (std::FILE* p = popen((cmd + " 2>&1").c_str(), "r")) {
        char buf[512];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        status = pclose(p);
    }
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

bool have(const std::string& tool) {
    return run("command -v " + tool).second == 0;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// text with every from replaced by to.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

// The arguments of the unit's ExecStart= after the program.
std::vector<std::string> exec_start_args(const std::string& unit) {
    const size_t at = unit.find("\nExecStart=");
    EXPECT_NE(at, std::string::npos) << unit;
    if (at == std::string::npos) return {};
    std::istringstream in(unit.substr(at + 11, unit.find('\n', at + 1) - at - 11));
    std::vector<std::string> args;
    for (std::string a; in >> a;) args.push_back(a);
    args.erase(args.begin());
    return args;
}

TEST(LgHostService, SystemdUnitsVerifyAreHardenedAndStartLgHost) {
    if (!have("systemd-analyze")) GTEST_SKIP() << "no systemd-analyze here";
    testing::Installation scratch;
    const std::string unit = slurp(kSample / "systemd/lg-host.service");
    // systemd looks for the program the unit runs: the one built here.
    for (const char* name : {"lg-host.service", "lg-host.socket"})
        std::ofstream(scratch.root / name)
            << replaced(slurp(kSample / "systemd" / name), "/usr/bin/lg-host", program("LG_HOST"));
    const std::string units = "'" + (scratch.root / "lg-host.service").string() + "' '" +
                              (scratch.root / "lg-host.socket").string() + "'";
    const auto [said, status] = run("systemd-analyze verify --man=no " + units);
    EXPECT_EQ(status, 0) << said;
    EXPECT_EQ(said, "");

    // systemd's own rating of the sandbox: "OK" or better (below 2 of 10).
    const auto [rating, rated] = run("systemd-analyze security --offline=yes '" +
                                     (scratch.root / "lg-host.service").string() + "'");
    // (systemd before 252 cannot rate a unit file that is not installed.)
    if (rating.find("--offline") == std::string::npos) {
        const std::string level = "Overall exposure level for lg-host.service: ";
        const size_t at = rating.find(level);
        ASSERT_NE(at, std::string::npos) << rated << ": " << rating;
        EXPECT_LT(std::stod(rating.substr(at + level.size())), 2.0) << rating;
    }

    // The command line starts lg-host on every address it names (the port
    // and the folder made the test's own).
    BbsFolder bbs;
    bbs.write_door();
    std::vector<std::string> args;
    for (const auto& a : exec_start_args(unit))
        args.push_back(a == "/srv/bbs" ? bbs.dir.string() : a == "2323" ? "0" : a);
    Host host(bbs.dir, args);
    const std::string port = " port " + std::to_string(host.port()) + "\n";
    EXPECT_NE(host.banner().find("telnet listening on 0.0.0.0" + port), std::string::npos)
        << host.banner();
    EXPECT_NE(host.banner().find("telnet listening on ::" + port), std::string::npos)
        << host.banner();
}

void call_and_drop(int port, const std::string& name) {
    RawCaller caller(port);
    ASSERT_TRUE(caller.expect("Your name: ")) << caller.seen();
    caller.send(name + "\r");
    ASSERT_TRUE(caller.expect(name + "\r\n")) << caller.seen();
    caller.hang_up();
}

// host.log rotated while lg-host runs: the next call's line starts the new
// file, with nothing told to lg-host.
TEST(LgHostService, LogrotateRotatesHostLogUnderARunningHost) {
    if (!have("logrotate")) GTEST_SKIP() << "no logrotate here";
    BbsFolder bbs;
    bbs.write_door();
    Host host(bbs.dir);
    call_and_drop(host.port(), "Before");
    ASSERT_TRUE(logged(bbs, "\"Before\" dropped")) << bbs.read("host.log");

    const std::string user = ::getpwuid(::getuid())->pw_name;
    const std::string group = ::getgrgid(::getgid())->gr_name;
    std::string conf = replaced(slurp(kSample / "logrotate/lg-host"), "/srv/bbs", bbs.dir.string());
    conf = replaced(conf, "lintelgard lintelgard", user + " " + group);
    const fs::path conf_file = bbs.inst.root / "logrotate.conf";
    std::ofstream(conf_file) << conf;
    fs::permissions(conf_file, fs::perms::owner_read | fs::perms::owner_write);
    const auto [said, status] = run("logrotate -f -s '" + (bbs.inst.root / "state").string() +
                                    "' '" + conf_file.string() + "'");
    ASSERT_EQ(status, 0) << said;
    EXPECT_NE(bbs.read("host.log.1").find("\"Before\" dropped"), std::string::npos);
    EXPECT_EQ(bbs.read("host.log"), "");

    call_and_drop(host.port(), "After");
    ASSERT_TRUE(logged(bbs, "\"After\" dropped")) << bbs.read("host.log");
    EXPECT_EQ(bbs.read("host.log").find("\"Before\""), std::string::npos) << bbs.read("host.log");
    EXPECT_EQ(bbs.read("host.log.1").find("\"After\""), std::string::npos);
}

}  // namespace
}  // namespace lg::hosttest
