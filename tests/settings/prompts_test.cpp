// Prompt strings with their Ctrl-A codes, and the two-page report on a
// setting beyond its bound.
#include "settings/prompts.h"

#include <string>
#include <vector>

#include "host/terminal_output.h"
#include "platform/files.h"
#include "platform/output.h"
#include "settings/readers.h"
#include "settings_fixture.h"
#include "support/text.h"
#include "terminal/keys.h"
#include "terminal/screens.h"
#include "visit/exit.h"

namespace lg::settings {
namespace {

using testing::has;
using testing::SettingsTest;
using testing::VisitEnd;

// Adds the ANSI terminal to the fixture's run and keeps only the output. The visit's status is
// dropped, so tests that care how the visit ended call run themselves.
class PromptTest : public SettingsTest {
  protected:
    // What the caller receives from body on an ANSI terminal, with keys typed.
    std::string sent(const std::function<void()>& body, const std::string& keys = "") {
        return run(body, keys, true).output;
    }
};

TEST_F(PromptTest, CodesAndLines) {
    // The codes h and n work in either case, and 0 to 7 pick a background. An unknown code, here x
    // and 8, loses only its Ctrl-A. From 0x80 to 0xcf a code gives spaces, the byte less 0x7f of
    // them: 0x89 gives 10 and 0xcf gives 80, while 0xd0 is shown as it is. Literals are split
    // where a hex escape would swallow the next character.
    struct Case {
        std::string line, shown;
    } cases[] = {
        {"\x01hHello\x01n", "\x1b[1mHello\x1b[0m\x1b[37m"},
        {"\x01H\x01I\x01N", "\x1b[1m\x1b[5m\x1b[0m\x1b[37m"},
        {"\x01k\x01r\x01g\x01y\x01"
         "b\x01m\x01"
         "c\x01w",
         "\x1b[30m\x1b[31m\x1b[32m\x1b[33m\x1b[34m\x1b[35m\x1b[36m\x1b[37m"},
        {"\x01"
         "0\x01"
         "6\x01"
         "7",
         "\x1b[40m\x1b[46m\x1b[47m"},
        {"\x01l", "<clear>"},  // the clear and the pause: as their functions send them
        {"a\x01pb", "a<pause>b"},
        {"a\x01xb\x01"
         "8",
         "axb8"},
        {"[\x01\x80][\x01\x89][\x01\xcf][\x01\xd0]",
         "[ ][" + std::string(10, ' ') + "][" + std::string(80, ' ') + "][\xd0]"},
        {std::string("a\0b\x01\0c", 7), "abc"},
        {"tab\there\r", "tab\there\r"},
        {"ends at the Ctrl-A\x01", "ends at the Ctrl-A"},
    };
    std::string file;
    // Case i becomes line i + 1 of the file. Only the last CR LF is the line ending, so the case
    // that ends in a CR of its own keeps it.
    for (const auto& c : cases) file += c.line + "\r\n";
    file += std::string(500, 'x') + "\r\nafter the long line\r\nlast line without newline";
    inst.write_home("STRINGS.DAT", file);
    // These bytes are taken from the functions themselves, so the test does not depend on what a
    // clear or a pause sends. They replace the placeholders in the table below.
    const std::string clear = sent([] { host::clear_screen(); });
    const std::string pause = sent([] { terminal::key_pause(0); }, "k");
    for (auto& c : cases) {
        if (c.shown == "<clear>") c.shown = clear;
        if (c.shown == "a<pause>b") c.shown = "a" + pause + "b";
    }
    const int n = int(std::size(cases));
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(sent([&] { show_prompt("STRINGS.DAT", i + 1); }, "k"), cases[i].shown)
            << "prompt " << i + 1;
    // The 500-character line counts as two: its 500th character is a line.
    EXPECT_EQ(sent([&] { show_prompt("STRINGS.DAT", n + 2); }), "x");
    // With n = 11 the long line takes numbers 12 and 13, which moves the two lines after it to 14
    // and 15; 16 is past the end and shows nothing.
    EXPECT_EQ(sent([&] { show_prompt("STRINGS.DAT", n + 3); }), "after the long line");
    EXPECT_EQ(sent([&] { show_prompt("STRINGS.DAT", n + 4); }), "last line without newline");
    EXPECT_EQ(sent([&] { show_prompt("STRINGS.DAT", n + 5); }), "");
}

// The pause prompt (line 19) holding the pause code: the pause it starts
// shows the prompt once more without pausing again, so two keys end it.
TEST_F(PromptTest, PausePromptThatPausesDoesNotRecurse) {
    std::vector<std::string> strings = inst.files.strings;
    strings[18] = "[press\x01p]";
    std::string file;
    for (const auto& l : strings) file += l + "\r\n";
    inst.write_home("STRINGS.DAT", file);
    VisitEnd end = run([] { terminal::key_pause(0); }, "ab");
    EXPECT_FALSE(end.status) << end.output;
    EXPECT_EQ(end.output, "[press[press]]");
}

TEST_F(PromptTest, MissingStringsFileEndsTheVisit) {
    std::filesystem::remove(inst.home_dir / "STRINGS.DAT");
    VisitEnd end = run([] { show_prompt("STRINGS.DAT", 19); });
    EXPECT_EQ(end.status, 0);
    EXPECT_NE(end.output.find("\n\n(" + home_path("STRINGS.DAT") +
                              ") - not found, terminating program. error 1\n\n"),
              std::string::npos)
        << end.output;
}

// Page 1 of the report up to its pause, with the sysop's contact lines.
std::string page1(int max, int count, const std::string& file,
                  const std::string& contacts =
                      "Sysop.......................: not set\n"
                      "Voice telephone.............: not set\n"
                      "Support BBS.................: not set\n"
                      "E-mail......................: not set\n") {
    const std::string m = std::to_string(max), c = std::to_string(count);
    return "\x1b[1;31m\n\n"
           "Max alowable size..: " +
           m +
           "\n"
           "Line...............: " +
           c +
           "\n"
           "File...............: " +
           file +
           "\n"
           "Error..............: line " +
           c +
           " to long\x1b[1;36m\n\n"
           "Sorry, ther are more then the alowable amount of charitors defined\n"
           "On the line of the file stated above. please check to make sher that\n"
           "Ther is not a few trailing (witespace) or (tab-space) charitcors on\n"
           "That perticular line. the maxumum size of the string on the line above\n"
           "Is also listed. please use your text editor to ajust that line to its\n"
           "Correct size.\n\n"
           "Sysop: lintelgard check, run in the door's home directory, names the\n"
           "file and the physical line of this fault and of every other one, each\n"
           "with a fix. Callers: please tell the sysop what this screen shows. The\n"
           "sysop of this board can be reached here:\n\n" +
           contacts + "                                             \n\n";
}

// It ends by switching to bold blue, the colour of the tagged rows that each case appends.
const std::string kPage2Heading =
    "\x1b[1;33m\n\n"
    "The folowing information was genorated so that we can better assist\n"
    "You in your problem. pleae have this information ready for us when\n"
    "You call for tech support.\n\n"
    "\x1b[1;34m";

TEST_F(PromptTest, ContactLinesHaveTheirColonAt29) {
    const std::string p = page1(0, 0, "");
    int contacts = 0;
    // The search text matches only the last three dots of a row's leader, so a row is met once and
    // at + 3 is its colon.
    for (size_t at = p.find("...: "); at != std::string::npos; at = p.find("...: ", at + 1)) {
        const size_t start = p.rfind('\n', at) + 1;
        if (p.compare(start, 4, "Max ") == 0 || p.compare(start, 4, "Line") == 0 ||
            p.compare(start, 4, "File") == 0 || p.compare(start, 4, "Erro") == 0)
            continue;
        EXPECT_EQ(at + 3 - start, 28u) << p.substr(start, 30);
        ++contacts;
    }
    // This fails if the search stops matching, which would otherwise leave the loop with nothing
    // to check.
    EXPECT_EQ(contacts, 4);
}

TEST_F(PromptTest, ReportPagesByteForByte) {
    const std::string cfg = home_path("1.CFG");
    // Each read meets only its own fault.
    inst.files.set_int(3, 10001);
    // Together with their newline, 80 characters are one too many for a bound of 80; 79 would fit.
    inst.files.set_str(13, std::string(80, 'd'));
    struct Case {
        const char* what;
        std::function<void()> read;
        int max, count;
        std::string tagged;
    } cases[] = {
        {"integer", [] { cfg_value(3, 10000); }, 10000, 3,
         "[A] [ediz] ........: Line 3 to long\n"
         "[B] [err ] ........: igl2\n"
         "[C] [file] ........: 1.CFG\n"
         "[D] [str ] ........: ; line 3 is not read\n"
         "[E] [strl] ........: 20\n"
         "[F] [lnum] ........: 3\n"
         "[G] [siz ] ........: 10000\n"
         "[H] [dzfl] ........: " +
             cfg +
             "\n"
             "[I] [cnt ] ........: 3\n"
             "[J] [data] ........: 10001\n\n"},
        {"string", [] { cfg_text(13, 80); }, 80, 13,
         "[A] [ediz] ........: Line 13 to long\n"
         "[B] [err ] ........: gl1\n"
         "[C] [file] ........: 1.CFG\n"
         "[D] [str ] ........: " +
             std::string(80, 'd') +
             "\n"
             "[E] [strl] ........: 80\n"
             "[F] [lnum] ........: 13\n"
             "[G] [stch] ........: 1\n"
             "[H] [ovr ] ........: 0\n"
             "[I] [siz ] ........: 80\n"
             "[J] [ch  ] ........: \n"
             "[K] [dzfl] ........: " +
             cfg +
             "\n"
             "[L] [goln] ........: \n"
             "[M] [gtln] ........: 20\n"
             "[N] [cnt ] ........: 13\n\n"},
    };
    inst.write_door();
    for (const auto& c : cases) {
        // The tone, the clears, the pauses and the exit are the terminal's and
        // control's: the expected bytes come from the same calls.
        const std::string p1 = page1(c.max, c.count, "1.CFG"), p2 = kPage2Heading + c.tagged;
        // The expected visit takes the steps of the report in the same order: tone, page 1, pause,
        // page 2, pause, exit. Keys a and b answer the two pauses, here and in the real read.
        const std::string expected = sent(
            [&] {
                terminal::beep_error();
                host::clear_screen();
                platform::output(p1);
                terminal::key_pause(1);
                host::clear_screen();
                platform::output(p2);
                terminal::key_pause(1);
                // The report ends inside the reader, whose file is still open.
                platform::TextFile reader((inst.home_dir / "data.cfg").string());
                visit::lgexit();
            },
            "ab");
        VisitEnd end = run(c.read, "ab", true);
        EXPECT_EQ(end.status, 0) << c.what;
        EXPECT_EQ(end.output, expected) << c.what;
        EXPECT_TRUE(in_report_after) << c.what;
    }
}

// The contact lines show the sysop's own values from lintelgard.conf, "not
// set" for the others; a fault elsewhere in the file does not stop the
// report, which ends the visit anyway.
TEST_F(PromptTest, ReportShowsTheSysopsContact) {
    inst.files.set_int(3, 10001);
    const std::string contacts =
        "Sysop.......................: Ann Sysop\n"
        "Voice telephone.............: not set\n"
        "Support BBS.................: not set\n"
        "E-mail......................: ann@board.example\n";
    for (const char* broken : {"", "lockout_atempts = 3"}) {
        inst.files.conf = {"# the sysop's", "sysop_name = Ann Sysop", broken,
                           "contact_email =   ann@board.example  "};
        inst.write_door();
        const VisitEnd end = run([] { cfg_value(3, 10000); }, "ab", true);
        EXPECT_EQ(end.status, 0) << broken;
        EXPECT_TRUE(has(end.output, page1(10000, 3, "1.CFG", contacts))) << end.output;
        EXPECT_TRUE(has(end.output, "[J] [data] ........: 10001\n\n")) << broken;
    }
}

TEST_F(PromptTest, ConcealedReportShowsNoTextOfTheFile) {
    // The third argument conceals. In the second case the value read is no secret and [J] shows
    // it, but [D] would hold the last line passed, the password, so it stays blank with length 0.
    struct Case {
        const char* what;
        std::function<void()> read;
        std::vector<std::string> lines;
    } cases[] = {
        {"password",
         [] { cfg_text(10, 25, true); },
         {"[B] [err ] ........: gl1\n", "[D] [str ] ........: \n", "[E] [strl] ........: 0\n",
          "[M] [gtln] ........: \n"}},
        {"line after the password",
         [] { cfg_value(10, 10000, true); },
         {"[B] [err ] ........: igl2\n", "[D] [str ] ........: \n", "[E] [strl] ........: 0\n",
          "[J] [data] ........: 10001\n\n"}},
    };
    inst.files.set_str(10, std::string(30, '#'));
    inst.files.set_int(10, 10001);
    inst.files.set_int(8, -31337);  // physical line 9, before the password
    inst.write_door();
    for (const auto& c : cases) {
        VisitEnd end = run(c.read, "ab");
        EXPECT_EQ(end.status, 0) << c.what;
        size_t at = 0;
        for (const auto& l : c.lines) {
            // Searching on from the last match also checks the order of the rows; once one is
            // missing, at stays npos and the rest fail too.
            at = end.output.find(l, at);
            EXPECT_NE(at, std::string::npos) << c.what << ": " << l;
        }
        EXPECT_EQ(end.output.find("###"), std::string::npos) << c.what;
        EXPECT_EQ(end.output.find("-31337"), std::string::npos) << c.what;
    }
}

// A long system or chat password line passed over by a later read, concealed
// or not: the report that read raises shows none of it, in the caller's
// output (which the sysop console mirrors) or in the log.
TEST_F(PromptTest, SecretLinesNeverShowInAReport) {
    // 254 '#', then digits: an integer read whose pieces end inside the line
    // parses the digits.
    const std::string secret = std::string(254, '#') + "99999" + std::string(40, '#');
    struct Case {
        const char* what;
        int line;  // the secret's physical line: 10 or 20
        std::function<void()> read;
        std::string expected;  // a line the report shows
    } cases[] = {
        {"string read past the password", 10, [] { cfg_text(16, 100); }, "[M] [gtln] ........: \n"},
        {"string read past the chat password", 20, [] { cfg_text(26, 25); },
         "[M] [gtln] ........: \n"},
        {"value line after the password", 10, [] { cfg_text(11, 2); }, "[M] [gtln] ........: \n"},
        {"integer read whose pieces end in the password", 10, [] { cfg_value(11, 10); },
         "[D] [str ] ........: \n"},
        {"integer read that parses the password's digits", 10, [] { cfg_value(10, 10000, true); },
         "[J] [data] ........: 0\n\n"},
        {"integer read past the chat password", 20, [] { cfg_value(20, 0); },
         "[D] [str ] ........: \n"},
    };
    const testing::DoorFiles original = inst.files;
    for (const auto& c : cases) {
        inst.files = original;
        inst.files.set_str(c.line, secret);
        inst.files.set_int(10, 10001);
        inst.write_door();
        VisitEnd end = run(c.read, "ab");
        EXPECT_EQ(end.status, 0) << c.what;
        // Without a report, the checks for absent text below would pass on an empty output.
        EXPECT_NE(end.output.find("[A] [ediz]"), std::string::npos) << c.what << ": a report";
        EXPECT_NE(end.output.find(c.expected), std::string::npos) << c.what << "\n" << end.output;
        for (const std::string& text : {end.output, inst.log_text()}) {
            EXPECT_EQ(text.find("####"), std::string::npos) << c.what;
            EXPECT_EQ(text.find("99999"), std::string::npos) << c.what;
        }
    }
}

// The report's own pause reads data.cfg line 4: when that is the line being
// reported, the pause takes the bound and the report still ends.
TEST_F(PromptTest, ReportAboutThePauseTimeOutEnds) {
    inst.files.set_int(4, 10001);
    inst.write_door();
    // This read raises the report, and the pause after page 1 then meets the same 10001 while the
    // report is showing. Reaching page 2 proves that it went on, and page 1 may appear only once.
    VisitEnd end = run([] { cfg_value(4, 10000); }, "ab");
    EXPECT_EQ(end.status, 0);
    const size_t page2 = end.output.find("[J] [data] ........: 10001\n\n");
    EXPECT_NE(page2, std::string::npos) << end.output;
    EXPECT_EQ(end.output.find("Max alowable size", end.output.find("Max alowable size") + 1),
              std::string::npos);
}

}  // namespace
}  // namespace lg::settings
