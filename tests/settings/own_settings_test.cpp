// lintelgard.conf, the door's own settings by name: good lines set their
// value, every bad line is a fault of its physical line that sets nothing,
// and a missing file gives the defaults.
#include "settings/own_settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/installation.h"

namespace lg::settings {
namespace {

// The values of two settings are the same, whatever lines set them.
void expect_same_values(const OwnSettings& a, const OwnSettings& b, const std::string& what) {
    // Fields are compared one at a time so that a failure names the setting. A setting missing
    // from this list could be changed by a bad line without the callers noticing, so each new one
    // needs its own line here.
    EXPECT_EQ(a.notify_program, b.notify_program) << what;
    EXPECT_EQ(a.notify_time_limit, b.notify_time_limit) << what;
    EXPECT_EQ(a.lockout_attempts, b.lockout_attempts) << what;
    EXPECT_EQ(a.lockout_window_minutes, b.lockout_window_minutes) << what;
    EXPECT_EQ(a.lockout_cooldown_minutes, b.lockout_cooldown_minutes) << what;
    EXPECT_EQ(a.events_log, b.events_log) << what;
    EXPECT_EQ(a.sysop_level, b.sysop_level) << what;
    EXPECT_EQ(a.sysop_name, b.sysop_name) << what;
    EXPECT_EQ(a.contact_phone, b.contact_phone) << what;
    EXPECT_EQ(a.contact_bbs, b.contact_bbs) << what;
    EXPECT_EQ(a.contact_email, b.contact_email) << what;
}

using Get = std::function<std::string(const OwnSettings&)>;
// Getters return text, so integer and string settings can share one table and one comparison.
const Get kAttempts = [](const OwnSettings& s) { return std::to_string(s.lockout_attempts); };

// Several cases sit exactly on a limit, and the next test holds the value just past it:
// sysop_level 10000 passes here and 10001 is a fault there, as with 49 and 50 characters of
// contact_email.
TEST(OwnSettingsParse, GoodLinesSetTheirValue) {
    const struct {
        // Given without its newline, which the loop adds. The events_log case ends in \r and so
        // becomes a CRLF line.
        std::string line;
        Get got;
        // Blanks around the value are gone, but those inside it stay, as in "/srv/bbs/page me".
        std::string want;
    } cases[] = {
        {"lockout_attempts = 0", kAttempts, "0"},
        {"\t lockout_window_minutes=60  ",
         [](const OwnSettings& s) { return std::to_string(s.lockout_window_minutes); }, "60"},
        {"lockout_cooldown_minutes = 10000",
         [](const OwnSettings& s) { return std::to_string(s.lockout_cooldown_minutes); }, "10000"},
        {"events_log = 1\r", [](const OwnSettings& s) { return std::to_string(s.events_log); },
         "1"},
        {"sysop_level = 10000", [](const OwnSettings& s) { return std::to_string(s.sysop_level); },
         "10000"},
        {"notify_time_limit = 600",
         [](const OwnSettings& s) { return std::to_string(s.notify_time_limit); }, "600"},
        {"notify_program = /srv/bbs/page me", [](const OwnSettings& s) { return s.notify_program; },
         "/srv/bbs/page me"},
        {"notify_program =", [](const OwnSettings& s) { return s.notify_program; }, ""},
        // A # inside a value is part of it: only a whole line is a comment.
        {"sysop_name = Ann #1 = \x8e", [](const OwnSettings& s) { return s.sysop_name; },
         "Ann #1 = \x8e"},
        {"contact_email = " + std::string(49, 'e'),
         [](const OwnSettings& s) { return s.contact_email; }, std::string(49, 'e')},
    };
    for (const auto& c : cases) {
        std::vector<OwnFault> faults;
        const OwnSettings s = parse_own_settings("# mine\n\n" + c.line + "\n", faults);
        EXPECT_TRUE(faults.empty()) << c.line << ": " << (faults.empty() ? "" : faults[0].problem);
        EXPECT_EQ(c.got(s), c.want) << c.line;
        // Must stop the test on failure, since begin() of an empty container may not be
        // dereferenced. The case with an empty notify_program shows that an empty value still
        // records its line.
        ASSERT_EQ(s.lines.size(), 1u) << c.line;
        EXPECT_EQ(s.lines.begin()->second, 3) << c.line;
    }
}

// An integer is first read as plain digits, then held to its range: 1001 gets the range message,
// while -1, 10s, an empty value and 99999999999 get the "whole number" one.
TEST(OwnSettingsParse, EachBadLineIsAFaultOfItsLineAndSetsNothing) {
    const struct {
        std::string line;
        const char* problem;  // a part of the fault's problem
    } cases[] = {
        {"lockout_attempts = 1001", "from 0 to 1000"},
        {"lockout_attempts = -1", "whole number"},
        {"lockout_attempts = three", "\"three\""},
        {"lockout_attempts =", "whole number"},
        {"lockout_attempts = 99999999999", "whole number"},
        {"events_log = 2", "from 0 to 1"},
        {"sysop_level = 10001", "from 0 to 10000"},
        {"notify_time_limit = 10s", "whole number"},
        {"lockout_atempts = 3", "names no setting"},
        {"LOCKOUT_ATTEMPTS = 3", "names no setting"},
        {"lockout_attempts 3", "neither a setting"},
        {"; a comment as data.cfg writes it", "neither a setting"},
        {"= 3", "no name"},
        {"\x1b[2J", "\"?[2J\""},  // the line is shown, but not its control characters
        {"contact_email = " + std::string(50, 'e'), "longer than 49"},
        {"notify_program = " + std::string(80, 'p'), "longer than 79"},
        {"sysop_name = Ann\x1b[2J", "control character"},
        {"contact_phone = 0100\t8am to 6pm", "control character"},
    };
    for (const auto& c : cases) {
        std::vector<OwnFault> faults;
        // With a CRLF end, the \r has to be dropped as part of the line end and must not add a
        // fault of its own.
        const OwnSettings s = parse_own_settings("# mine\n\n" + c.line + "\r\n", faults);
        // Exactly one fault per line, and a hard stop, because faults[0] is read below.
        ASSERT_EQ(faults.size(), 1u) << c.line;
        EXPECT_EQ(faults[0].line, 3) << c.line;
        EXPECT_NE(faults[0].problem.find(c.problem), std::string::npos)
            << c.line << ": " << faults[0].problem;
        EXPECT_FALSE(faults[0].fix.empty()) << c.line;
        // The cast matters where char is signed: a byte such as 0x8e would otherwise be negative
        // and count as below 0x20.
        for (const char ch : faults[0].problem + faults[0].fix)
            EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20) << c.line;
        // A rejected value is not clamped: after lockout_attempts = 1001 the setting is still its
        // default, not 1000.
        expect_same_values(s, OwnSettings{}, c.line);
    }
}

TEST(OwnSettingsParse, NameSetTwiceIsAFaultThatNamesTheFirstLine) {
    std::vector<OwnFault> faults;
    const OwnSettings s = parse_own_settings(
        "\xEF\xBB\xBF# mine\nlockout_attempts = 5\n\nlockout_attempts = 6\nevents_log = 1", faults);
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_EQ(faults[0].line, 4);
    EXPECT_NE(faults[0].problem.find("line 2"), std::string::npos) << faults[0].problem;
    // The first value stays; the repeat does not overwrite it.
    EXPECT_EQ(s.lockout_attempts, 5);
    EXPECT_EQ(s.events_log, 1);  // the last line needs no line end
    EXPECT_EQ(s.line_of("events_log"), 5);
}

TEST(OwnSettingsFile, MissingGivesTheDefaults) {
    testing::Installation inst;
    const std::string path = inst.home_dir.string() + "\\" + kOwnSettingsFile;
    OwnSettingsFile f = read_own_settings(path);
    // A missing file has its own state and is not reported as a fault.
    EXPECT_EQ(f.state, OwnSettingsFile::State::missing);
    EXPECT_TRUE(f.faults.empty());
    expect_same_values(f.settings, OwnSettings{}, "missing");
    // Literal values are needed here, because the comparison above sets defaults against defaults
    // and would pass whatever they were.
    EXPECT_EQ(f.settings.lockout_attempts, 3);  // the lockout the sample ships
    EXPECT_EQ(f.settings.events_log, 0);
    EXPECT_EQ(f.settings.notify_program, "");

    // Found case-blind, as the door finds its other files.
    inst.write_home("LINTELGARD.CONF", "events_log = 1\r\n");
    // Same path string as before, so only the new file can account for the changed state.
    f = read_own_settings(path);
    EXPECT_EQ(f.state, OwnSettingsFile::State::read);
    EXPECT_EQ(f.settings.events_log, 1);
}

}  // namespace
}  // namespace lg::settings
