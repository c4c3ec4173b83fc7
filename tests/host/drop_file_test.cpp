// Reading the host's drop file into the host record.
#include "host/drop_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>

#include "host/host_record.h"
#include "host/text_utils.h"
#include "support/installation.h"

namespace lg::host {
namespace {

using testing::Installation;
using testing::Visit;
using testing::VisitEnd;

// Tests edit inst.drop, call read() and then check record. That is a copy of the global
// host_record taken inside the visit, because the Visit is gone once read() returns. If
// read_drop_file() ends the visit, the copy is not made and record keeps its earlier value.
class DropFileTest : public ::testing::Test {
  protected:
    // Writes the node and reads it back; node_dir as SBBSNODE would give it.
    VisitEnd read(const std::function<void()>& before = {}) {
        // The node is written first so that before can delete or overwrite single files; the other
        // way round, write_node() would put them back.
        inst.write_node();
        if (before) before();
        Visit v(inst);
        // Must be set before the run, since read_drop_file() looks for XTRN.DAT in this directory.
        // A test that leaves node_dir empty gets the native path.
        host_record.node_dir = node_dir.empty() ? inst.node_dir_env() : node_dir;
        return v.run([&] {
            read_drop_file();
            record = host_record;
        });
    }
    Installation inst;
    std::string node_dir;
    HostRecord record;
};

// The local screen follows the cursor column only for a caller without
// ANSI, the one caller whose clear to the end of a line needs it.
TEST_F(DropFileTest, TheCursorColumnIsFollowedOnlyForACallerWithoutAnsi) {
    // Does not use read(), because the screen belongs to the Visit and has to be asked while that
    // still exists.
    for (const char* terminal : {"Y", "M", "N"}) {
        inst.drop.terminal = terminal;
        int column = 0;
        inst.write_node();
        Visit v(inst);
        host_record.node_dir = inst.node_dir_env();
        v.run([&] {
            read_drop_file();
            // Text is mirrored only after the drop file has been read, as the terminal line
            // decides whether the column is followed.
            v.screen.mirror("abc", 3);
            column = v.screen.cursor_column();
        });
        // Columns count from 1: three characters move a followed cursor to 4, while one that is
        // not followed stays at 1.
        EXPECT_EQ(column, std::string(terminal) == "N" ? 4 : 1) << "terminal " << terminal;
    }
}

// Several values are longer than their fields or carry stray blanks, so the expectations below
// also pin down where each text is cut and how each number is read.
TEST_F(DropFileTest, CompleteFileFillsEveryField) {
    auto& d = inst.drop;
    d.user_name = "A Caller With A Rather Long Name";
    d.sysop_name = "Sysop\tand a comment";
    d.node_count = "9";
    d.node_number = "3";
    d.time_left = "1200";
    d.terminal = "Y";
    d.screen_rows = "25";
    d.security_level = "60";
    d.line15_text = "ABCDEFGHIJK";
    d.line16_char = "Q";
    d.user_number = "42";
    d.status_text = "status text that is long";
    d.port_number = "2";
    d.port_address = "3F8";
    d.line22_rate = "38400";
    d.line23_flag = "y";
    d.line24_flag = "Y";
    d.carrier_word_addr = "1234567";
    d.program_names = {"  FIRST  ", "second"};
    d.line33n_texts = {"one ", "two", "three", "four"};
    d.line37n_hex = "abc";
    d.line38n_text = "thirty-eight";
    d.timeslice_mask = "3";
    d.program_dir = "/srv/bbs/exec";
    d.text_dir = "/srv/bbs/text/";
    d.temp_dir = "/tmp/node";
    d.line49n_text = "ABCDEFGHIJ";
    d.line50n_hex = "12345678";

    VisitEnd end = read();
    ASSERT_FALSE(end.status) << end.output;
    // Cut to 25 characters.
    EXPECT_EQ(record.user_name, "A Caller With A Rather Lo");
    // A tab ends the name, and what follows it is dropped.
    EXPECT_EQ(record.sysop_name, "Sysop");
    EXPECT_EQ(record.host_ctrl_dir, inst.ctrl_dir.string() + "/");
    EXPECT_EQ(record.host_data_dir, inst.data_dir.string() + "/");
    EXPECT_EQ(record.node_count, 9);
    EXPECT_EQ(record.node_number, 3);
    EXPECT_EQ(record.time_left, 1200);
    // "Y" sets both bits, 1 + 2; "M" alone would give 1.
    EXPECT_EQ(record.term_flags, 3);
    EXPECT_EQ(record.screen_rows, 25);
    EXPECT_EQ(record.security_level, 60);
    EXPECT_EQ(record.line15_text, "ABCDEFGH");
    EXPECT_EQ(record.line16_char, 'Q');
    EXPECT_EQ(record.user_number, 42);
    EXPECT_EQ(record.status_text, "status text");
    EXPECT_EQ(record.port_number, 2);
    // The port address line is read as hexadecimal, unlike the port number above it.
    EXPECT_EQ(record.port_address, 0x3F8);
    EXPECT_EQ(record.line22_rate, 38400);
    EXPECT_EQ(record.yes_no_flags, 3);
    EXPECT_EQ(record.carrier_word_addr, 1234567u);
    // Blanks are trimmed at the end of a program name but kept at its start.
    EXPECT_EQ(record.program_names, (std::vector<std::string>{"  FIRST", "second"}));
    EXPECT_EQ(record.line33n_texts[0], "one \n");  // 26 characters, not trimmed
    EXPECT_EQ(record.line37n_hex, 0xABCu);
    EXPECT_EQ(record.line38n_text, "thirty-eight");
    EXPECT_EQ(record.timeslice_mask, 3);
    // A directory without a final separator gains one; text_dir already had its own and is
    // unchanged.
    EXPECT_EQ(record.program_dir, "/srv/bbs/exec/");
    EXPECT_EQ(record.text_dir, "/srv/bbs/text/");
    EXPECT_EQ(record.temp_dir, "/tmp/node/");
    EXPECT_EQ(record.line49n_text, "ABCDEFGH");
    // Only the low 16 bits of 0x12345678 remain.
    EXPECT_EQ(record.line50n_hex, 0x5678u);
    // The output layer is ready: attribute 7 was sent, counters clear.
    EXPECT_EQ(end.output, "\x1b[0m");
    EXPECT_EQ(record.cur_attr, 7);
    EXPECT_EQ(record.line_count, 0);
    EXPECT_GE(record.node_file, 0);
}

// DOS-form directories through a drive mapping, relative to the node.
TEST_F(DropFileTest, DirectoryRulesAndDefaults) {
    setenv("LG_DRIVES", ("C=" + inst.root.string()).c_str(), 1);
    node_dir = "C:\\NODE1\\";
    inst.drop.ctrl_dir = "..\\CTRL\\";
    inst.drop.data_dir = "C:\\DATA";
    inst.drop.program_names = {"one"};
    // The file now stops before the directory lines, so the program, text and temp directories
    // must come from defaults.
    inst.drop.end_after_37n();

    VisitEnd end = read();
    // The environment is shared by the whole process. Unsetting comes before the ASSERT, which
    // returns from the test on failure and would leave the mapping to later tests.
    unsetenv("LG_DRIVES");
    ASSERT_FALSE(end.status) << end.output;
    EXPECT_EQ(record.host_ctrl_dir, "C:\\CTRL\\");
    EXPECT_EQ(record.host_data_dir, "C:\\DATA\\");
    // Without their lines, EXEC and TEXT are taken beside the node directory, and TEMP inside it.
    EXPECT_EQ(record.program_dir, "C:\\EXEC\\");
    EXPECT_EQ(record.text_dir, "C:\\TEXT\\");
    EXPECT_EQ(record.temp_dir, "C:\\NODE1\\TEMP\\");
    EXPECT_EQ(record.line50n_hex, 0xFFFF8000u);
    EXPECT_EQ(record.timeslice_mask, 0);
}

// A native node directory with DOS-style relative lines, while drive C is
// mapped and holds the working directory.
TEST_F(DropFileTest, NativeNodeDirectoryWithDosLines) {
    setenv("LG_DRIVES", ("C=" + inst.root.string()).c_str(), 1);
    inst.drop.ctrl_dir = "..\\CTRL\\";
    inst.drop.data_dir = "..\\data";
    VisitEnd end = read();
    unsetenv("LG_DRIVES");
    ASSERT_FALSE(end.status) << end.output;
    // Joined to a native node directory, the DOS line gets forward slashes and no drive letter,
    // even though C is mapped to the same root. The upper-case spelling is kept.
    EXPECT_EQ(record.host_ctrl_dir, inst.root.string() + "/CTRL/");
    EXPECT_EQ(record.host_data_dir, inst.root.string() + "/data/");
    EXPECT_GE(record.node_file, 0);  // NODE.DAB found in ctrl/
}

TEST_F(DropFileTest, EmptyDirectoryLinesAndOverlongFullForms) {
    setenv("LG_DRIVES", ("C=" + inst.root.string()).c_str(), 1);
    node_dir = "C:\\NODE1\\";
    inst.drop.ctrl_dir = "..\\CTRL\\";
    inst.drop.data_dir = "C:\\DATA";
    const std::string deep = ".\\" + std::string(45, 'x');
    inst.drop.program_dir = "";  // present but empty: the working directory
    inst.drop.text_dir = deep;   // full form over 49 characters: kept as composed
    inst.drop.temp_dir = "\\TMP";

    VisitEnd end = read();
    unsetenv("LG_DRIVES");
    ASSERT_FALSE(end.status) << end.output;
    EXPECT_EQ(record.program_dir, inst.home_dir.string() + "/");
    EXPECT_EQ(record.text_dir, "C:\\NODE1\\" + deep + "\\");
    // A path that starts at the root but names no drive is placed on C.
    EXPECT_EQ(record.temp_dir, "C:\\TMP\\");
}

TEST_F(DropFileTest, SingleLineRules) {
    // Each case changes a line or two of an otherwise default file and checks one number taken
    // from the record.
    struct Case {
        std::function<void(nodewriter::DropFile&)> set;
        // Returns uint32_t so that fields of different widths share one comparison.
        std::function<uint32_t(const HostRecord&)> get;
        // The value after narrowing to the field: node number 300 keeps 300 - 256 = 44, and a time
        // left of -1 becomes 65535.
        uint32_t want;
        const char* what;
    } cases[] = {
        {[](auto& d) { d.terminal = "y"; }, [](auto& r) { return r.term_flags; }, 0, "lower y"},
        {[](auto& d) { d.terminal = "M"; }, [](auto& r) { return r.term_flags; }, 1, "mono"},
        {[](auto& d) { d.terminal = "Yes"; }, [](auto& r) { return r.term_flags; }, 3, "colour"},
        {[](auto& d) { d.line23_flag = "n", d.line24_flag = "y"; },
         [](auto& r) { return r.yes_no_flags; }, 2, "flags either case"},
        {[](auto& d) { d.node_number = "300"; }, [](auto& r) { return r.node_number; }, 44,
         "node number keeps 8 bits"},
        {[](auto& d) { d.timeslice_mask = "1"; }, [](auto& r) { return r.timeslice_mask; }, 1,
         "mask 1"},
        {[](auto& d) { d.timeslice_mask = "2"; }, [](auto& r) { return r.timeslice_mask; }, 2,
         "mask 2"},
        {[](auto& d) { d.timeslice_mask = "0"; }, [](auto& r) { return r.timeslice_mask; }, 0,
         "mask 0"},
        {[](auto& d) { d.line50n_hex = ""; }, [](auto& r) { return r.line50n_hex; }, 0xFFFF8000u,
         "empty last line"},
        {[](auto& d) { d.line37n_hex = "fF 12"; }, [](auto& r) { return r.line37n_hex; }, 0xFF,
         "hex stops at a space"},
        {[](auto& d) { d.time_left = "  -1"; }, [](auto& r) { return r.time_left; }, 0xFFFF,
         "signed number at 16 bits"},
        {[](auto& d) {
             // Three names and an 'x' (120) in the fourth text make 420. A reader that assumed a
             // fixed number of names would take that text from the wrong line.
             d.program_names = {"a", "b", "c"}, d.line33n_texts[3] = "x";
         },
         [](auto& r) { return uint32_t(r.program_names.size() * 100 + r.line33n_texts[3][0]); },
         300 + 'x', "program names shift the later lines"},
    };
    for (const auto& c : cases) {
        // Starting from defaults keeps one case's change out of the next. It also clears the two
        // directories, which have to point back into this installation before the node is written.
        inst.drop = {};
        inst.drop.ctrl_dir = inst.ctrl_dir.string() + "/";
        inst.drop.data_dir = inst.data_dir.string() + "/";
        inst.drop.line50n_hex = "0";
        c.set(inst.drop);
        VisitEnd end = read();
        ASSERT_FALSE(end.status) << c.what << ": " << end.output;
        EXPECT_EQ(c.get(record), c.want) << c.what;
    }
}

TEST_F(DropFileTest, InterruptFileOverridesCarrierAddressAndIsDeleted) {
    inst.drop.carrier_word_addr = "111";
    VisitEnd end = read([&] { nodewriter::write_intrsbbs(inst.node_dir, "987654"); });
    ASSERT_FALSE(end.status) << end.output;
    EXPECT_EQ(record.carrier_word_addr, 987654u);
    // Deleted once read, so a later visit to this node cannot pick up an old address.
    EXPECT_FALSE(std::filesystem::exists(inst.node_dir / "INTRSBBS.DAT"));
}

TEST_F(DropFileTest, FileEndingAtLine31GivesNoProgramNames) {
    std::string text = nodewriter::render_drop_file(inst.drop, "\n");
    size_t pos = 0;
    // Each pass moves pos just past one line feed, so after 31 passes text.substr(0, pos) holds
    // exactly 31 complete lines. The rendered file must have at least that many: a failed find
    // gives npos, and adding 1 wraps pos to 0.
    for (int i = 0; i < 31; ++i) pos = text.find('\n', pos) + 1;
    VisitEnd end = read(
        [&] { std::ofstream(inst.node_dir / "XTRN.DAT", std::ios::trunc) << text.substr(0, pos); });
    ASSERT_FALSE(end.status) << end.output;
    EXPECT_TRUE(record.program_names.empty());
    // The missing last line gives the same default as an empty one, not zero.
    EXPECT_EQ(record.line50n_hex, 0xFFFF8000u);
}

// The messages show how far the reader got: without XTRN.DAT the output has no attribute reset,
// while the other two failures come after the output layer has started.
TEST_F(DropFileTest, FailuresEndWithStatusOne) {
    namespace fs = std::filesystem;
    struct Case {
        std::function<void()> spoil;
        std::string message;
    } cases[] = {
        {[&] { fs::remove(inst.node_dir / "XTRN.DAT"); },
         "Can't open " + inst.node_dir_env() + "XTRN.DAT\r\n"},
        {[&] { fs::remove(inst.ctrl_dir / "NODE.DAB"); },
         "\x1b[0m\r\n\aError opening " + inst.ctrl_dir.string() + "/NODE.DAB\r\n"},
        {[&] { fs::remove(inst.data_dir / "USER" / "NAME.DAT"); },
         "\x1b[0m\r\n\aError opening " + inst.data_dir.string() + "/USER\\NAME.DAT\r\n"},
    };
    for (const auto& c : cases) {
        // read() writes the node afresh before it calls spoil, so a file removed by the previous
        // case does not carry over.
        VisitEnd end = read(c.spoil);
        EXPECT_EQ(end.status, 1);
        EXPECT_EQ(end.output, c.message);
    }
}

TEST(HostText, TrimAddBackslashHex) {
    std::string s = "name\tcomment";
    trim_line(s);
    EXPECT_EQ(s, "name");
    // Trailing blanks and control characters go together, in whatever order they are mixed.
    s = "text \r\n\x01 ";
    trim_line(s);
    EXPECT_EQ(s, "text");

    // The separator follows the style of the path: a slash for one written with slashes, otherwise
    // a backslash, even for a bare "bbs". An empty path stays empty.
    struct {
        std::string in, out;
    } paths[] = {{"", ""},
                 {"C:\\BBS", "C:\\BBS\\"},
                 {"C:\\BBS\\", "C:\\BBS\\"},
                 {"/srv/bbs", "/srv/bbs/"},
                 {"/srv/bbs/", "/srv/bbs/"},
                 {"bbs", "bbs\\"}};
    // Taken by value because add_backslash() changes its argument in place.
    for (auto p : paths) {
        add_backslash(p.in);
        EXPECT_EQ(p.in, p.out);
    }

    EXPECT_EQ(hex_to_ulong("FFFF8000"), 0xFFFF8000u);
    EXPECT_EQ(hex_to_ulong("3f8"), 0x3F8u);
    EXPECT_EQ(hex_to_ulong("12 34"), 0x12u);
    // 'G' lies six after 'A', which counts as 10, so the result is 16.
    EXPECT_EQ(hex_to_ulong("G"), 16u);  // no error: 'G' counts by the same formula
    // Empty text converts to 0 here, so the 0xFFFF8000 expected for an empty last line is supplied
    // by the drop file reader.
    EXPECT_EQ(hex_to_ulong(""), 0u);
}

}  // namespace
}  // namespace lg::host
