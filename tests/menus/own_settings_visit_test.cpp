// Whole visits and the settings files: a visit reads data.cfg up to its
// line 43 and no further, and a broken lintelgard.conf never lets a caller
// through.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "menu_fixture.h"

namespace lg {
namespace {

namespace fs = std::filesystem;
using testing::has;
using testing::Installation;
using testing::VisitEnd;

class OwnSettingsVisitTest : public testing::MenuTest {
  protected:
    OwnSettingsVisitTest() {
        write("menu/main.cmd",
              "3\r\n0 %NO_PW% *LOGIN\r\n0 %NO_PW% *SEND_SYSOP_MESSAGE\r\n0 %NO_PW% *HANGUP\r\n");
        write("menu/main.inp", "{MAIN.INP}");
    }
    // A visit that types a wrong system password, leaves the sysop a message
    // and hangs up, from an installation without the last one's traces:
    // what the caller saw, the log, the message and the sysop's notice.
    std::string wrong_password_and_message() {
        fs::remove_all(inst.msg_dir);
        fs::create_directories(inst.msg_dir);
        fs::remove(inst.home_dir / "newmsg.txt");
        fs::remove(inst.home_dir / "LOCKOUT.DAT");
        const VisitEnd end =
            visit({"1\r", "wrong\r", " ", "2\r", "hello\r/s\r", "y\r", " ", "3\r"});
        return end.output + "\n-- log --\n" + log + "\n-- message --\n" +
               Installation::read(inst.msg_dir / "1.msg").value_or("none") + "\n-- notice --\n" +
               Installation::read(inst.home_dir / "newmsg.txt").value_or("none");
    }
};

TEST_F(OwnSettingsVisitTest, DataCfgLinesAfter43AreNotRead) {
    std::vector<std::string> notes = {"Lintelgard settings, as the sysop keeps them",
                                      "2024 revision",
                                      "",
                                      "-5",
                                      "12 nodes",
                                      "99999",
                                      "notify.sh"};
    while (notes.size() < 17) notes.push_back(std::to_string(notes.size() * 1000));
    const struct {
        const char* what;
        std::string line43;  // data.cfg line 43, message delivery
        std::vector<std::string> after;
    } cases[] = {
        {"the sysop's notes on lines 44 to 60", "2", notes},
        {"an empty line 43 and a number on line 44", "", {"12 nodes", "2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        inst.files.cfg.resize(43);
        inst.files.cfg[42] = c.line43;
        const std::string without = wrong_password_and_message();
        ASSERT_TRUE(has(without, "{BADPASS.ASC}")) << without;
        ASSERT_TRUE(has(without, "{SENTMES.ASC}")) << without;
        inst.files.cfg.insert(inst.files.cfg.end(), c.after.begin(), c.after.end());
        EXPECT_EQ(wrong_password_and_message(), without);
    }
}

TEST_F(OwnSettingsVisitTest, BrokenLintelgardConfEndsEveryVisitAtStartUp) {
    const struct {
        std::vector<std::string> conf;
        std::string message;
    } cases[] = {
        {{"# mine", "lockout_atempts = 3"},
         "lintelgard.conf) - line 2: names no setting of Lintelgard: \"lockout_atempts\""},
        {{"", "", "events_log = 2"},
         "lintelgard.conf) - line 3: events_log must be a whole number"},
    };
    for (const auto& c : cases) {
        inst.files.conf = c.conf;
        const VisitEnd end = visit({"1\r", "secret\r"});
        EXPECT_TRUE(has(end.output, c.message)) << end.output;
        EXPECT_TRUE(has(end.output, ", terminating program.")) << end.output;
        EXPECT_FALSE(has(end.output, "{MAIN.INP}")) << end.output;
        EXPECT_EQ(inst.hangup_bin(), "TNT");
        EXPECT_EQ(inst.node_verdict(), "HANGUP\n");
    }
}

}  // namespace
}  // namespace lg
