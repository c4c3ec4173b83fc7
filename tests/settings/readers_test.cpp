// The line-addressed readers: line numbers, conversions, bounds and missing
// files.
#include "settings/readers.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "settings_fixture.h"
#include "visit/door_state.h"

namespace lg::settings {
namespace {

namespace fs = std::filesystem;
using testing::SettingsTest;
using testing::VisitEnd;

using ReadersTest = SettingsTest;

bool has(const std::string& s, const std::string& part) {
    return s.find(part) != std::string::npos;
}

// Integer n skips n pieces of at most 254 characters and then scans for a number, so among short
// lines it stands on physical line n + 1; integer 1 is the exception and skips nothing. String n
// is physical line n, and its bound counts the newline: 25 characters and a newline fail a bound
// of 25, but 25 on a last line without one pass.
TEST_F(ReadersTest, LinesValuesAndBounds) {
    const std::string l25(25, 'p'), l24(24, 'p'), l256(256, 'L'), l255(255, 'L');
    struct Case {
        const char* what;
        std::string text;
        char kind;  // 'i' integer, 's' string
        // The bound is compared before the value is cut to 16 bits: 70000 would become 4464 and
        // pass a bound of 20000. There is no lower bound; -70000 stops at -32768 instead of
        // wrapping.
        int n, bound;
        std::string value;  // the value read, or the value the report shows ([J] or [D])
        const char* fault;  // the report's [B] code; nullptr when the read succeeds
        // For an integer this is the pieces passed, so integer 1 gives 0; for a string it is the
        // line that was too long, which may lie before n.
        int count;          // the report's line count
    } cases[] = {
        {"integer 2 is physical line 3", "a\r\nb\r\n10\r\n", 'i', 2, 10, "10", nullptr, 0},
        {"bound + 1", "a\nb\n11\n", 'i', 2, 10, "11", "igl2", 2},
        {"negative under its bound", "a\nb\n-5\n", 'i', 2, 10, "-5", nullptr, 0},
        {"text after the number", "a\nb\n25 minutes\n", 'i', 2, 100, "25", nullptr, 0},
        {"no number", "a\nb\nabc\n", 'i', 2, 100, "0", nullptr, 0},
        {"blank line before the number", "a\nb\n\n7\n9\n", 'i', 2, 100, "7", nullptr, 0},
        {"integer 1 is the first number", "42\n99\n", 'i', 1, 100, "42", nullptr, 0},
        {"integer 1 above its bound", "11\n", 'i', 1, 10, "11", "igl2", 0},
        {"beyond 16 bits is still above the bound", "a\nb\n70000\n", 'i', 2, 20000, "70000", "igl2",
         2},
        {"below 16 bits", "a\nb\n-70000\n", 'i', 2, 10, "-32768", nullptr, 0},
        {"long line is two pieces for an integer read", l256 + "\n5\n7\n", 'i', 2, 10, "5", nullptr,
         0},
        {"253 characters are one piece", std::string(253, 'L') + "\n5\n7\n", 'i', 2, 10, "7",
         nullptr, 0},
        {"254 characters and the newline are two", std::string(254, 'L') + "\n5\n7\n", 'i', 2, 10,
         "5", nullptr, 0},
        {"integer past the end of the file", "1\n", 'i', 5, 10, "0", nullptr, 0},
        {"string 2 is physical line 2", "one\r\ntwo\r\nthree\r\n", 's', 2, 25, "two", nullptr, 0},
        {"max characters with newline", "x\n" + l25 + "\n", 's', 2, 25, l25, "gl1", 2},
        {"max - 1 characters with newline", l24 + "\n", 's', 1, 25, l24, nullptr, 0},
        {"max characters on a last line", "x\n" + l25, 's', 2, 25, l25, nullptr, 0},
        {"passed line of 256 characters", l256 + "\nvalue\n", 's', 2, 25, "", "gl2", 1},
        {"passed line of 255 characters", l255 + "\nvalue\n", 's', 2, 25, "value", nullptr, 0},
        {"string past the end of the file", "a\nb\nc\n", 's', 5, 25, "", nullptr, 0},
        {"Ctrl-Z ends the file",
         "a\n\x1a"
         "b\n",
         's', 2, 25, "", nullptr, 0},
    };
    for (const auto& c : cases) {
        inst.write_home("t.dat", c.text);
        std::string got;
        VisitEnd end = run(
            [&] {
                if (c.kind == 'i')
                    got = std::to_string(home_int("t.dat", c.n, c.bound));
                else
                    home_str("t.dat", got, c.n, c.bound);
            },
            "ab");  // a key for each page of a report
        // A read that succeeds leaves the visit running, so status is empty and nothing is sent. A
        // fault ends the visit with status 0 before got is filled, and the value has to be looked
        // for in the report.
        if (!c.fault) {
            EXPECT_FALSE(end.status) << c.what << ": " << end.output;
            EXPECT_EQ(got, c.value) << c.what;
            EXPECT_EQ(end.output, "") << c.what;
            continue;
        }
        EXPECT_EQ(end.status, 0) << c.what;
        const std::string& out = end.output;
        EXPECT_TRUE(has(out, std::string("[B] [err ] ........: ") + c.fault + "\n")) << c.what;
        EXPECT_TRUE(has(out, "[A] [ediz] ........: Line " + std::to_string(c.count) + " to long\n"))
            << c.what;
        EXPECT_TRUE(has(out, "[F] [lnum] ........: " + std::to_string(c.n) + "\n")) << c.what;
        if (c.kind == 'i')
            EXPECT_TRUE(has(out, "[J] [data] ........: " + c.value + "\n\n")) << c.what;
        else
            EXPECT_TRUE(has(out, "[D] [str ] ........: " + c.value + "\n")) << c.what;
    }
}

TEST_F(ReadersTest, SettingsCopyIsReadByReaderLine) {
    inst.files.set_int(3, 77);
    inst.files.set_str(13, "C:\\LOGS");
    inst.write_door();
    int16_t value = 0;
    std::string text, direct;
    VisitEnd end = run([&] {
        // cfg_value and cfg_text find the settings copy by themselves, while cfg_str is given its
        // name; all three must read the same file.
        value = cfg_value(3, 10000);
        text = cfg_text(13, 80);
        cfg_str("1.CFG", direct, 10, 25);
    });
    EXPECT_FALSE(end.status);
    EXPECT_EQ(value, 77);
    EXPECT_EQ(text, "C:\\LOGS");
    EXPECT_EQ(direct, "secret");
}

TEST_F(ReadersTest, MissingFileNamesItsFullPath) {
    const std::string node = inst.node_dir_env();
    // Lookup in the node directory ignores case, so the upper-case drop file has to go before
    // xtrn.dat counts as missing.
    fs::remove(inst.node_dir / "XTRN.DAT");
    // The error number tells which reader failed, and number 4 alone in this table has a blank
    // before its newlines. The name is shown as the caller gave it, so xtrn.dat stays in lower
    // case.
    struct Case {
        std::function<void()> read;
        std::string message;
    } cases[] = {
        {[] {
             std::string s;
             home_str("users.dat", s, 1, 100);
         },
         "\n\n(" + home_path("users.dat") + ") - not found, terminating program. error 3\n\n"},
        {[] { cfg_int("2.CFG", 3, 100); },
         "\n\n(" + home_path("2.CFG") + ") - not found, terminating program. error 4 \n\n"},
        {[] {
             std::string s;
             cfg_str("2.CFG", s, 1, 25);
         },
         "\n\n(" + home_path("2.CFG") + ") - not found, terminating program. error 5\n\n"},
        {[] { home_int("nocount.dat", 1, 20000); },
         "\n\n(" + home_path("nocount.dat") + ") - not found, terminating program. error 7\n\n"},
        {[] { node_int("xtrn.dat", 7, 5000); },
         "\n\n(" + node + "xtrn.dat) - not found, terminating program. error 8\n\n"},
        {[] {
             std::string s;
             node_str("xtrn.dat", s, 1, 25);
         },
         "\n\n(" + node + "xtrn.dat) - not found, terminating program. error 9\n\n"},
    };
    for (const auto& c : cases) {
        VisitEnd end = run(c.read);
        EXPECT_EQ(end.status, 0) << c.message;
        const size_t at = end.output.find(c.message);
        ASSERT_NE(at, std::string::npos) << end.output;
        // The message must come once, and a missing file must not also start the report on long
        // lines, whose first page has the word alowable.
        EXPECT_FALSE(has(end.output.substr(at + c.message.size()), "terminating program"))
            << c.message;
        EXPECT_FALSE(has(end.output, "alowable")) << c.message;
    }
}

TEST_F(ReadersTest, DropFileIsFoundWhateverTheCaseOfItsName) {
    std::string name;
    int16_t node = 0;
    VisitEnd end = run([&] {
        node_str("xtrn.dat", name, 1, 25);
        node = node_int("XTRN.DAT", 7, 5000);
    });
    EXPECT_FALSE(end.status) << end.output;
    EXPECT_EQ(name, "Test Caller");
    EXPECT_EQ(node, 1);
}

// While the report shows, a fault is not reported again: the bound, or the
// text cut to max - 1 characters, is taken instead.
TEST_F(ReadersTest, FaultDuringTheReportTakesTheBound) {
    // Integer 5 passes five pieces, which are a, the v line, 254 L, the remaining 46 and after,
    // and so meets 11, above its bound of 10. A string read takes the L line whole, which makes
    // after string 4.
    inst.write_home("t.dat",
                    "a\n" + std::string(30, 'v') + "\n" + std::string(300, 'L') + "\nafter\n11\n");
    int16_t value = 0;
    std::string cut, after;
    VisitEnd end = run([&] {
        // This has to be set before the reads: each of the three would otherwise end the visit
        // with a report, for 11 over 10, for 30 characters against 25 and for a passed line of
        // 300.
        door.in_report = true;
        value = home_int("t.dat", 5, 10);  // the 300 characters are two pieces here
        home_str("t.dat", cut, 2, 25);
        home_str("t.dat", after, 4, 25);  // the overlong line 3 still counts as one
    });
    EXPECT_FALSE(end.status) << end.output;
    EXPECT_EQ(end.output, "");
    EXPECT_EQ(value, 10);
    EXPECT_EQ(cut, std::string(24, 'v'));
    EXPECT_EQ(after, "after");
}

}  // namespace
}  // namespace lg::settings
