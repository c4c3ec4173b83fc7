// The machine events log: one JSON line beside every activity-log line,
// checked by a strict JSON parser (python3's json module).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "menu_fixture.h"
#include "settings/events_log.h"

namespace lg {
namespace {

namespace fs = std::filesystem;
using testing::has;
using testing::VisitEnd;

// Parses every line of file as JSON with exactly the events log's fields
// and types; one line "event [detail]<TAB>name<TAB>node<TAB>user<TAB>address"
// each, or the parser's complaint.
std::string parsed_events(const fs::path& file) {
    const std::string script =
        "import json, re, sys\n"
        "want = {'time', 'node', 'address', 'user', 'name', 'event', 'detail'}\n"
        "data = open(sys.argv[1], 'rb').read().decode('ascii')\n"
        "assert data.endswith('\\n') and '\\r' not in data\n"
        "for line in data.splitlines():\n"
        "    o = json.loads(line)\n"
        "    assert set(o) == want, o\n"
        "    assert "
        "re.fullmatch(r'\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d\\d[+-]\\d\\d:\\d\\d',"
        " o['time']), o\n"
        "    assert all(type(o[k]) is int for k in ('node', 'user')), o\n"
        "    assert all(type(o[k]) is str for k in ('address', 'name', 'event', 'detail')), o\n"
        "    d = ' [' + o['detail'] + ']' if o['detail'] else ''\n"
        "    print(o['event'] + d, o['name'], o['node'], o['user'], o['address'], sep='\\t')\n";
    const fs::path py = file.parent_path() / "check_events.py";
    std::FILE* f = std::fopen(py.c_str(), "w");
    std::fputs(script.c_str(), f);
    // Closed before python3 starts, so that the buffered script is on disk when it is read.
    std::fclose(f);
    // The encoding is fixed so that printing a name like "Ä" gives UTF-8 under any locale. With
    // stderr joined to stdout, a failed assert comes back as the result and shows up in the
    // caller's comparison.
    const std::string cmd =
        "PYTHONIOENCODING=utf-8 python3 '" + py.string() + "' '" + file.string() + "' 2>&1";
    std::string out;
    if (std::FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        // fread adds no terminating null, so each block is appended by its length.
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        pclose(p);
    }
    fs::remove(py);
    return out;
}

class EventsTest : public testing::MenuTest {
  protected:
    EventsTest() {
        // The first line is the number of entries. Steps pick them by position: "1\r" is LOGIN,
        // "2\r" HELP, "3\r" HANGUP.
        write("menu/main.cmd", "3\r\n0 %NO_PW% *LOGIN\r\n0 %NO_PW% *HELP\r\n0 %NO_PW% *HANGUP\r\n");
        write("menu/main.inp", "{MAIN.INP}");
    }
    fs::path events_file() const { return inst.log_dir / settings::kEventsFile; }
};

TEST_F(EventsTest, FullVisitWritesOneParsableLinePerLogLine) {
    inst.files.set_conf("events_log", "1");
    inst.drop.user_name = "Ann \"Q\" \\ \x8e";  // quotes, a backslash, CP437 A-umlaut
    inst.drop.user_number = "7";
    inst.caller_address = "2001:db8::7";
    // HELP, then a LOGIN with a wrong password, then one with the right password.
    VisitEnd end = visit({"2\r", " ", "1\r", "wrong\r", " ", "1\r", "secret\r"});
    EXPECT_TRUE(has(end.output, "{LETTHRU.ASC}"));
    const std::string text = testing::Installation::read(events_file()).value_or("");
    EXPECT_FALSE(has(text, "wrong") || has(text, "secret")) << "typed passwords stay out";

    // The expected text grows from the activity log's events, so a missing, extra or reordered
    // JSON line fails the comparison. Byte 0x8e of the name must come back as U+00C4, which is C3
    // 84 in UTF-8.
    std::string want;
    for (const std::string& e : events())
        want += e + "\tAnn \"Q\" \\ \xc3\x84\t1\t7\t2001:db8::7\n";
    EXPECT_EQ(parsed_events(events_file()), want);
    EXPECT_TRUE(has(want, "bad password attempt")) << want;
}

// A name from another host's drop file may hold any byte: the activity log
// shows its control characters in caret form, events.jsonl as \u escapes,
// and neither file holds one raw.
TEST_F(EventsTest, ControlBytesInANameAreEscapedInBothLogs) {
    inst.files.set_conf("events_log", "1");
    // The length is given because the name holds a null: without it the string would end after 15
    // of its 22 bytes.
    inst.drop.user_name = std::string("Ann\x1b]0;owned\a\x01n\0\x7fSmith", 22);
    visit({"1\r", "secret\r"});
    const std::string log = inst.log_text();
    // Caret form is the byte with bit 0x40 flipped: 0x1b becomes "^[", 0 becomes "^@" and 0x7f
    // becomes "^?".
    EXPECT_TRUE(has(log, "User     : Ann^[]0;owned^G^An^@^?Smith\r\n")) << log;
    const std::string events = testing::Installation::read(events_file()).value_or("");
    EXPECT_TRUE(has(events, "\"name\":\"Ann\\u001B]0;owned\\u0007\\u0001n\\u0000\\u007FSmith\""))
        << events;
    for (const std::string& text : {log, events}) {
        // Where char is signed, bytes from 0x80 up are negative; "c < 0" lets them pass, as they
        // are not control characters here.
        for (char c : text)
            EXPECT_TRUE(c == '\r' || c == '\n' || (c >= 0x20 && c != 0x7f) || c < 0)
                << ::testing::PrintToString(text);
    }
}

TEST_F(EventsTest, OffWithoutTheLine) {
    visit({"1\r", "secret\r"});
    EXPECT_FALSE(fs::exists(events_file()));
    // Shows that the visit did log events, so the absent file is due to the setting.
    EXPECT_FALSE(events().empty());
}

TEST(EventsLog, JsonStrings) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain text", "\"plain text\""},
        {"say \"hi\" \\o/", "\"say \\\"hi\\\" \\\\o/\""},
        {"tab\there\x01\x7f", "\"tab\\u0009here\\u0001\\u007F\""},
        {"\x8e\xdb\xe1\xff", "\"\\u00C4\\u2588\\u00DF\\u00A0\""},
    };
    for (const auto& c : cases) EXPECT_EQ(settings::json_string(c.in), c.out) << c.in;
}

TEST(EventsLog, IsoTimeCarriesTheOffset) {
    platform::LocalTime t{};
    // struct tm counts years from 1900 and months from 0, so 96 and 6 mean July 1996.
    t.tm.tm_year = 96;
    t.tm.tm_mon = 6;
    t.tm.tm_mday = 4;
    t.tm.tm_hour = 9;
    t.tm.tm_min = 5;
    t.tm.tm_sec = 7;
    t.hundredths = 3;
    // -19800 seconds, with minutes in the offset: the sign must appear once, before the hours, and
    // not again on the 30.
    t.tm.tm_gmtoff = -(5 * 3600 + 30 * 60);
    EXPECT_EQ(settings::iso_time(t), "1996-07-04T09:05:07.03-05:30");
    t.tm.tm_gmtoff = 3600;
    EXPECT_EQ(settings::iso_time(t), "1996-07-04T09:05:07.03+01:00");
}

}  // namespace
}  // namespace lg
