// The sample installation in sample/, installed by scripts/install-sample.sh
// into a temporary BBS folder and checked the way the door reads it: the
// settings and prompt files line by line, every screen the door names, the
// menus, and whole visits through the door's own code.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "control/door_main.h"
#include "settings/own_settings.h"
#include "settings/readers.h"
#include "support/installation.h"
#include "support/text.h"
#include "visit/door_state.h"

#ifndef LG_SOURCE_DIR
#error "LG_SOURCE_DIR names the source tree"
#endif

namespace lg {
namespace {

namespace fs = std::filesystem;
using testing::Installation;
using testing::Visit;
using testing::VisitEnd;

// Used twice: to find the install script, and to compare an installed file with its source under
// sample/.
const fs::path kSource = LG_SOURCE_DIR;

// Every screen the door shows from its home directory.
const char* const kDoorScreens[] = {
    "PASSTHRU.ASC", "EXITING.ASC",  "LETTHRU.ASC", "HANGUP.ASC",   "YOUROUT.ASC",  "MAXTIME.ASC",
    "INACTIV.ASC",  "WARNING.ASC",  "SYSPASS.ASC", "BADPASS.ASC",  "UNVALID.ASC",  "VALID.ASC",
    "THEPASS.ASC",  "NOTAVA.ASC",   "CTRLBRK.ASC", "NOACCESS.ASC", "CMDPASS.ASC",  "HELP.TXT",
    "NOPAGE.ASC",   "SYNOTAVA.ASC", "NOBUG.ASC",   "WHYPAGE.ASC",  "PAGING.ASC",   "NOANSWER.ASC",
    "XTRATIME.ASC", "ENTCHAT.ASC",  "ENDCHAT.ASC", "GMAIL.ASC",    "ABORTMES.ASC", "SENTMES.ASC",
    "ALREADY.ASC",  "LOCKOUT.ASC",  "error.ans",
};

// The words a '*' menu entry may carry, without the star. They are compared exactly, so an entry
// in small letters fails.
const char* const kKeywords[] = {
    "LOGIN", "GET_SYS_PW", "CHECK_V_STAT", "PAGE_SYSOP", "SEND_SYSOP_MESSAGE",
    "HELP",  "HANGUP",     "EXIT",         "COMMAND",    "VALIDATE"};

// Integer settings of data.cfg as the readers address them (physical line
// n + 1) with their bounds.
const struct {
    // Counted from 0 this is the index into the lines of data.cfg: setting 6 is cfg->at(6), the
    // seventh line. The bound is inclusive.
    int n, bound;
} kIntSettings[] = {
    {3, 10000},  {4, 10000},  {5, 10000},  {6, 20000},  {7, 10000},  {8, 100},
    {10, 10000}, {11, 10000}, {13, 10},    {14, 10},    {16, 10000}, {18, 100},
    {20, 100},   {21, 10000}, {22, 10000}, {23, 100},   {26, 10},    {28, 10},
    {29, 10},    {30, 10},    {31, 100},   {33, 10},    {35, 10},    {36, 10},
    {37, 10000}, {38, 100},   {39, 100},   {40, 10000}, {42, 10000},
};
// String settings (physical line n) and the longest text each may hold.
const struct {
    // Here the number counts lines from 1, so the index is n - 1. String 10 is the tenth line
    // while integer 10 is the eleventh, and the two don't collide.
    int n;
    size_t longest;
} kStrSettings[] = {
    {1, 24},  {2, 79},  {10, 24},
    {13, 79}, {16, 99}, {20, 15},  // a longer chat password can't be typed
    {26, 24}, {33, 24}, {42, 79},
};
// Physical lines, counted from 1, that hold a "; " remark. With the 10 string lines and the 34
// integer lines they cover the 49 lines of data.cfg exactly once, so a setting moved from one
// table to another must keep that sum.
const int kNotRead[] = {3, 18, 25, 28, 35};

bool has(const std::string& s, const std::string& part) {
    return s.find(part) != std::string::npos;
}

// The lines of a DOS text file; nothing when a line does not end in CR LF.
std::optional<std::vector<std::string>> dos_lines(const std::string& text) {
    // Empty text gives an empty list and not nullopt. A missing file that was read as "" therefore
    // passes the line-end check, and callers that need content must check the number of lines as
    // well.
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t lf = text.find('\n', pos);
        // The test lf == pos comes before text[lf - 1]: it rejects a bare LF at the start of a
        // line and keeps the index from going below 0 at the start of the text. A last line
        // without LF is rejected too.
        if (lf == std::string::npos || lf == pos || text[lf - 1] != '\r') return std::nullopt;
        // The CR is left out as well. For "ab\r\n" at pos 0 the LF is at 3, so the length is 3 - 1
        // - 0 = 2. A blank line, CR LF alone, gives "".
        lines.push_back(text.substr(pos, lf - 1 - pos));
        pos = lf + 1;
    }
    return lines;
}

// A line as the caller sees it: without ESC [ sequences and Ctrl-A codes.
std::string visible(const std::string& line) {
    std::string out;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
            // Steps over ESC and '[', then over the parameters up to the closing letter, which the
            // loop's own ++i drops. "\x1b[10;25HX" leaves "X". The cursor movement itself is not
            // followed, so an index in the result is a screen column only where the line doesn't
            // jump.
            i += 2;
            while (i < line.size() && !std::isalpha(static_cast<unsigned char>(line[i]))) ++i;
        } else if (line[i] == '\x01') {
            // Drops the code letter together with the Ctrl-A.
            ++i;
        } else {
            out += line[i];
        }
    }
    return out;
}

// Splits at any run of blanks, so no word is ever empty and the first character of a word can be
// read without a check.
std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string s; in >> s;) w.push_back(s);
    return w;
}

// False for empty text, signs and blanks, which lets the settings test call std::stoi afterwards
// without an exception for text that is no number.
bool all_digits(const std::string& s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A file of dir named case-blind, as the door finds DOS names.
std::optional<fs::path> find_blind(const fs::path& dir, const std::string& name) {
    auto lower = [](std::string s) {
        for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    // directory_iterator throws on a folder that doesn't exist; this turns that case into "not
    // found". A subfolder with the wanted name doesn't count as a match either.
    if (!fs::is_directory(dir)) return std::nullopt;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file() && lower(e.path().filename().string()) == lower(name))
            return e.path();
    return std::nullopt;
}

// Whether a file's extension is ext, in any case.
bool has_extension(const fs::path& p, const std::string& ext) {
    // The extension includes its dot and is put into capitals before the comparison, so ext must
    // be given as ".CMD", not "cmd" or ".cmd".
    std::string e = p.extension().string();
    for (auto& c : e) c = char(std::toupper(static_cast<unsigned char>(c)));
    return e == ext;
}

bool executable(const fs::path& p) {
    // Folders usually carry the execute bit too, hence the test for a regular file first.
    return fs::is_regular_file(p) && access(p.c_str(), X_OK) == 0;
}

// GoogleTest builds a new fixture object for each test, so the sample is installed afresh and a
// test may change or delete installed files without touching the next one.
class SampleTest : public ::testing::Test {
  protected:
    // The sample installed into the installation's root: its home directory
    // is root/lintelgard, beside exec, logs and msgs.
    SampleTest() {
        // ASSERT_EQ needs a function that returns void and can't stand in a constructor, which is
        // why the work is in install(). When it fails here, GoogleTest skips the test body.
        install();
        inst.home_dir = inst.root / "lintelgard";
        menu_dir = inst.home_dir / "menu";
    }
    void install() {
        // The single quotes keep a path with blanks together as one argument. Only standard output
        // is dropped, so the script's error messages still reach the test log.
        const std::string cmd = "bash '" + (kSource / "scripts/install-sample.sh").string() +
                                "' '" + inst.root.string() + "' > /dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    std::string home(const std::string& name) const {
        // A missing file reads as "", so comparing the result with "" could not tell a missing
        // file from an empty one.
        return Installation::read(inst.home_dir / name).value_or("");
    }
    // A whole visit of a caller at a security level; step i is typed
    // (i + 1) * 10 seconds in.
    VisitEnd visit(const std::string& level, const std::vector<std::string>& steps) {
        // The level has to be in the drop data before write_node() puts the node's files in place,
        // and the keys have to be scheduled before run() starts the door.
        inst.drop.security_level = level;
        inst.write_node();
        Visit v(inst);
        for (size_t i = 0; i < steps.size(); ++i)
            v.console.type_at(int64_t(i + 1) * 10000, steps[i]);
        return v.run([] { control::door_main(); });
    }

    Installation inst;
    fs::path menu_dir;
};

TEST_F(SampleTest, SettingsFiles) {
    const auto cfg = dos_lines(home("data.cfg"));
    ASSERT_TRUE(cfg) << "data.cfg: every line ends in CR LF";
    ASSERT_EQ(cfg->size(), 43u);
    for (int line : kNotRead) EXPECT_EQ(cfg->at(line - 1).rfind("; ", 0), 0u) << line;
    for (const auto& s : kStrSettings) EXPECT_LE(cfg->at(s.n - 1).size(), s.longest) << s.n;
    for (const auto& s : kIntSettings) {
        const std::string& text = cfg->at(s.n);
        ASSERT_TRUE(all_digits(text)) << "integer setting " << s.n << ": " << text;
        EXPECT_LE(std::stoi(text), s.bound) << "integer setting " << s.n;
    }
    const int style = std::stoi(cfg->at(31));
    EXPECT_TRUE(style >= 1 && style <= 4) << "page style " << style;

    // The door's own readers find the same values on the same lines.
    Visit v(inst);
    std::vector<int> read;
    VisitEnd end = v.run([&] {
        door.home_dir = inst.home_dir.string();
        for (const auto& s : kIntSettings)
            read.push_back(settings::cfg_int("data.cfg", s.n, s.bound));
        std::string password;
        settings::cfg_str("data.cfg", password, 10, 25, true);
        EXPECT_EQ(password, cfg->at(9));
        EXPECT_EQ(settings::home_int("USECRYPT.DAT", 1, 100), 0);
        EXPECT_EQ(settings::home_int("usercnt.dat", 1, 20000), 0);
    });
    EXPECT_FALSE(end.status) << end.output;
    for (size_t i = 0; i < read.size(); ++i)
        EXPECT_EQ(read[i], std::stoi(cfg->at(kIntSettings[i].n))) << kIntSettings[i].n;

    const auto strings = dos_lines(home("STRINGS.DAT"));
    ASSERT_TRUE(strings) << "STRINGS.DAT: every line ends in CR LF";
    ASSERT_EQ(strings->size(), 32u);
    for (int line : {1, 2, 3, 4, 5, 24, 25}) EXPECT_EQ(strings->at(line - 1)[0], ';') << line;
    EXPECT_EQ(strings->at(20), "*");
    EXPECT_EQ(strings->at(28), " ");
    EXPECT_FALSE(has(strings->at(18), "\x01p") || has(strings->at(18), "\x01P"))
        << "a pause inside the pause prompt";

    // lintelgard.conf sets every name the door knows to its default: the
    // door without the file behaves as the sample.
    std::vector<settings::OwnFault> faults;
    const settings::OwnSettings own = settings::parse_own_settings(home("lintelgard.conf"), faults);
    EXPECT_TRUE(faults.empty()) << faults.front().line << ": " << faults.front().problem;
    EXPECT_EQ(own.lines.size(), 11u);
    const settings::OwnSettings defaults;
    EXPECT_EQ(own.lockout_attempts, defaults.lockout_attempts);
    EXPECT_EQ(own.lockout_window_minutes, defaults.lockout_window_minutes);
    EXPECT_EQ(own.lockout_cooldown_minutes, defaults.lockout_cooldown_minutes);
    EXPECT_EQ(own.sysop_level, defaults.sysop_level);
    EXPECT_EQ(own.events_log, defaults.events_log);
    EXPECT_EQ(own.notify_program, defaults.notify_program);
    EXPECT_EQ(own.notify_time_limit, defaults.notify_time_limit);

    EXPECT_EQ(home("usercnt.dat"), "0");
    EXPECT_NE(home("blank.bin"), home("tnt.bin"));
    EXPECT_EQ(home("HOMEDIR.DAT"), inst.home_dir.string() + "\r\n");
}

TEST_F(SampleTest, EveryScreenIsThereAndFitsTheTerminal) {
    std::vector<fs::path> screens;
    for (const char* name : kDoorScreens) {
        auto p = find_blind(inst.home_dir, name);
        EXPECT_TRUE(p) << name;
        if (p) screens.push_back(*p);
    }
    // Picks up screens that the table doesn't name. Those it does name are listed twice and simply
    // checked twice; HELP.TXT and error.ans come in through the table alone.
    for (const auto& e : fs::directory_iterator(inst.home_dir))
        if (has_extension(e.path(), ".ASC")) screens.push_back(e.path());
    for (const auto& e : fs::directory_iterator(menu_dir))
        if (has_extension(e.path(), ".INP") || has_extension(e.path(), ".ASC"))
            screens.push_back(e.path());
    for (const auto& p : screens) {
        const std::string text = Installation::read(p).value_or("");
        EXPECT_FALSE(has(text, "\x1a")) << p << ": a Ctrl-Z ends the screen early";
        const auto lines = dos_lines(text);
        ASSERT_TRUE(lines) << p << ": every line ends in CR LF";
        EXPECT_LE(lines->size(), 22u) << p;
        // Measured without colour and Ctrl-A codes, which take no room on the screen. A line that
        // filled all 80 columns could wrap and push the rest down.
        for (const auto& l : *lines) EXPECT_LE(visible(l).size(), 79u) << p << ": " << visible(l);
    }
    // The password prompts go to row 10, column 25: the screens start at
    // the top and leave room there for 30 characters.
    for (const char* name : {"SYSPASS.ASC", "CMDPASS.ASC"}) {
        const auto lines = dos_lines(home(name)).value_or(std::vector<std::string>{});
        ASSERT_GE(lines.size(), 10u) << name;
        // ESC [ H puts the cursor at the top left, so line i of the file lands on row i + 1 and
        // lines[9] is row 10.
        EXPECT_EQ(lines[0].rfind("\x1b[H", 0), 0u) << name;
        const std::string row = visible(lines[9]);
        // Column 25 is index 24, and 24 + 30 = 54 characters must be there before the blank
        // stretch can be compared.
        ASSERT_GE(row.size(), 54u) << name;
        EXPECT_EQ(row.substr(24, 30), std::string(30, ' ')) << name;
    }
}

TEST_F(SampleTest, MenusMatchTheirFiles) {
    Visit v(inst);
    int menus = 0;
    // A failed ASSERT inside this lambda returns from the lambda only: the remaining menus go
    // unchecked, and the checks after the visit still run.
    VisitEnd end = v.run([&] {
        door.home_dir = inst.home_dir.string();
        for (const auto& e : fs::directory_iterator(menu_dir)) {
            if (!has_extension(e.path(), ".CMD")) continue;
            ++menus;
            const std::string name = e.path().stem().string();
            const std::string where = "menu/" + name + ".CMD";
            // The reader gets a DOS path with a backslash and a small extension, while the line
            // check below reads the path found on disk. Both must reach the same file for the
            // count to fit.
            const int count = settings::home_int("menu\\" + name + ".cmd", 1, 100);
            const auto lines = dos_lines(Installation::read(e.path()).value_or(""));
            ASSERT_TRUE(lines) << where;
            ASSERT_EQ(lines->size(), size_t(count) + 1) << where << ": count and entries";

            const auto inp = find_blind(menu_dir, name + ".inp");
            const auto xy = find_blind(menu_dir, name + ".xy");
            // Comparing the two as bools makes this an exclusive or: having both files fails just
            // as having neither does.
            EXPECT_NE(bool(inp), bool(xy)) << name << ": one .INP or one .XY";
            if (xy) {
                EXPECT_TRUE(find_blind(menu_dir, name + ".asc")) << name << ".ASC";
                const auto layout = dos_lines(Installation::read(*xy).value_or(""));
                ASSERT_TRUE(layout) << name << ".XY";
                // Two leading lines, then a pair for each entry: entry k has its position at index
                // 2k and its text at 2k + 1. With 3 entries that is 8 lines, the last pair at 6
                // and 7.
                ASSERT_EQ(layout->size(), size_t(2 + 2 * count)) << name << ".XY";
                for (int k = 1; k <= count; ++k) {
                    int column = 0, row = 0;
                    // Text that is no number leaves 0 in column or row, which the range check
                    // below rejects.
                    std::istringstream(layout->at(2 * k)) >> column >> row;
                    EXPECT_TRUE(column >= 1 && column <= 80 && row >= 1 && row <= 24)
                        << name << ".XY entry " << k;
                    EXPECT_GE(layout->at(2 * k + 1).size(), 2u) << name << ".XY entry " << k;
                }
            }

            for (int n = 1; n <= count; ++n) {
                std::string line;
                settings::home_str("menu\\" + name + ".cmd", line, n + 1, 200, true);
                const auto f = words(line);
                const std::string at = where + " entry " + std::to_string(n);
                // Fatal because the third word, f[2], is taken apart next: its first character is
                // the entry type, the rest the argument.
                ASSERT_GE(f.size(), 3u) << at;
                EXPECT_TRUE(all_digits(f[0])) << at;
                const char type = f[2][0];
                const std::string arg = f[2].substr(1);
                switch (type) {
                    case '*':
                        EXPECT_NE(std::find(std::begin(kKeywords), std::end(kKeywords), arg),
                                  std::end(kKeywords))
                            << at;
                        break;
                    case '~':
                        // A submenu needs its command file as well as something to show, either
                        // .INP or .XY.
                        EXPECT_TRUE(find_blind(menu_dir, arg + ".cmd")) << at;
                        EXPECT_TRUE(find_blind(menu_dir, arg + ".inp") ||
                                    find_blind(menu_dir, arg + ".xy"))
                            << at;
                        break;
                    case '@':
                        EXPECT_TRUE(find_blind(inst.home_dir, arg)) << at;
                        break;
                    case '&':
                        // Unlike the '@' case, the name must match the case on disk, and it may
                        // lead into a subfolder.
                        EXPECT_TRUE(fs::is_regular_file(inst.home_dir / arg)) << at;
                        break;
                    case '#':
                        // An argument without a slash isn't looked up here. One that begins with a
                        // slash replaces home_dir in the path join and is checked as an absolute
                        // path.
                        if (has(arg, "/")) {
                            EXPECT_TRUE(executable(inst.home_dir / arg)) << at;
                        }
                        break;
                    case '!':
                        ASSERT_GE(f.size(), 6u) << at;
                        EXPECT_TRUE(executable(inst.home_dir / f[3] / f[4])) << at;
                        // The sixth word is either the marker %NO_DROP_FILE% or is followed by
                        // exactly one more word.
                        EXPECT_TRUE(f[5] == "%NO_DROP_FILE%" || f.size() == 7) << at;
                        break;
                    default:
                        ADD_FAILURE() << at << ": no entry type " << type;
                }
            }
        }
    });
    EXPECT_FALSE(end.status) << end.output;
    // Without this the test would pass on a folder with no .CMD files, as the loop would have
    // nothing to check.
    EXPECT_GE(menus, 2);
    EXPECT_TRUE(find_blind(menu_dir, "main.inp") || find_blind(menu_dir, "main.xy"));
}

TEST_F(SampleTest, TheSamplePasswordLetsAValidatedCallerThrough) {
    VisitEnd end = visit("20", {"1\r", "opensesame\r"});
    EXPECT_EQ(end.status, 0);
    EXPECT_TRUE(has(end.output, "Main menu"));
    // The ten letters of "opensesame" come back as ten asterisks at the prompt position, row 10,
    // column 25.
    EXPECT_TRUE(has(end.output, "\x1b[10;25H**********"));
    EXPECT_TRUE(has(end.output, "Password accepted"));
    EXPECT_EQ(inst.hangup_bin(), home("blank.bin"));
    EXPECT_TRUE(has(inst.log_text(), "> password correct\r\n"));
    EXPECT_FALSE(fs::exists(inst.home_dir / "1.CFG"));
}

// A page of the sample rings long enough for the sysop to come to the
// keyboard, or to lg-sysop, and answer: about twenty seconds from the first
// ring to the no-answer screen.
TEST_F(SampleTest, APageRingsLongEnoughToAnswer) {
    inst.drop.security_level = "20";
    inst.write_node();
    Visit v(inst);
    v.console.type_at(10000, "4\r");    // page the sysop
    v.console.type_at(20000, "why\r");  // the reason
    v.console.type_at(90000, "n\r");    // no message instead
    v.console.type_at(100000, "8\r");   // hang up
    VisitEnd end = v.run([] { control::door_main(); });
    EXPECT_EQ(end.status, 0);
    int64_t first_ring = -1, no_answer = -1;
    for (const auto& e : v.clock.events) {
        if (e.kind != testing::Event::output) continue;
        if (first_ring < 0 && testing::has(e.data, "Ring!")) first_ring = e.at;
        if (no_answer < 0 && testing::has(e.data, "No answer")) no_answer = e.at;
    }
    ASSERT_GE(first_ring, 0) << end.output;
    ASSERT_GT(no_answer, first_ring) << end.output;
    EXPECT_GE(no_answer - first_ring, 18000);
    EXPECT_LE(no_answer - first_ring, 30000);
}

TEST_F(SampleTest, TourOfTheInformationMenuThenHangUp) {
    // The keys follow the screens one by one, the ninth step coming at 90 seconds. A bulletin with
    // one page more or less would shift the later keys onto the wrong prompts, so this list has to
    // change with the sample.
    VisitEnd end = visit("20", {
                                   "3\r",          // the information menu
                                   "\r",           // its first entry: the news bulletin
                                   "\r", "\r",     // two more pages
                                   "\r",           // the end prompt
                                   "BBBB\r", " ",  // the staff notes: level 50 only
                                   "BBBBB\r",      // back to the main menu
                                   "8\r",          // hang up
                               });
    EXPECT_EQ(end.status, 0);
    EXPECT_TRUE(has(end.output, "Information menu"));
    EXPECT_TRUE(has(end.output, "LINTELGARD NEWS BULLETIN"));
    EXPECT_TRUE(has(end.output, "That is all for now."));
    EXPECT_TRUE(has(end.output, "No access"));
    // Together with "No access" this shows that the refused text was really held back, not just
    // followed by a refusal.
    EXPECT_FALSE(has(end.output, "STAFF NOTES"));
    EXPECT_TRUE(has(end.output, "Goodbye"));
    EXPECT_EQ(inst.hangup_bin(), home("tnt.bin"));
}

// The host reaches the caller at every menu and password prompt: its
// interrupt ends the visit, its messages show there.
TEST_F(SampleTest, MenusAndPasswordPromptsLookAtTheNodeFlags) {
    for (const fs::path& p : {menu_dir / "MAIN.INP", menu_dir / "INFO.ASC",
                              inst.home_dir / "SYSPASS.ASC", inst.home_dir / "CMDPASS.ASC"})
        EXPECT_TRUE(has(Installation::read(p).value_or(""), "\x01s")) << p;

    inst.write_node();
    nodewriter::NodeRecord r;
    r.state = 3;
    r.user_number = 1;
    r.flags = 0x0800;
    nodewriter::write_node_record(inst.ctrl_dir, 1, r);
    std::ofstream(inst.data_dir / "MSGS" / "N001.MSG") << "A word from the sysop\r\n";
    VisitEnd end = visit("20", {"8\r"});
    EXPECT_TRUE(testing::before(end.output, "Main menu", "A word from the sysop"));
    // The message file still exists but is empty once shown; a deleted file would give nullopt and
    // fail.
    EXPECT_EQ(Installation::read(inst.data_dir / "MSGS" / "N001.MSG"), "");

    r.flags = 0x0004;
    nodewriter::write_node_record(inst.ctrl_dir, 1, r);
    end = visit("20", {"3\r"});
    EXPECT_EQ(end.status, 0);
    EXPECT_TRUE(has(end.output, "Main menu"));
    // The "3" would open the information menu at 10 seconds. That this line of it never appears
    // shows the visit ended at the main menu.
    EXPECT_FALSE(has(end.output, "Back to the main menu with the last entry."));
}

// The files that hold a password are installed readable and writable by
// their owner only; the sample in the source tree may be open to all.
TEST_F(SampleTest, InstallerMakesThePasswordFilesPrivate) {
    std::vector<fs::path> secret = {inst.home_dir / "data.cfg", inst.home_dir / "THEPASS.ASC"};
    for (const auto& e : fs::directory_iterator(menu_dir))
        if (has_extension(e.path(), ".CMD")) secret.push_back(e.path());
    ASSERT_GE(secret.size(), 4u);
    for (const fs::path& p : secret)
        EXPECT_EQ(fs::status(p).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write)
            << p;
    EXPECT_EQ(fs::status(inst.home_dir / "STRINGS.DAT").permissions(),
              fs::status(kSource / "sample/STRINGS.DAT").permissions());
}

TEST_F(SampleTest, InstallingAgainKeepsTheSysopsEdits) {
    const std::string edited = "edited by the sysop\r\n";
    for (const char* name : {"data.cfg", "HOMEDIR.DAT", "menu/MAIN.INP"}) {
        // The temporary stream closes at the end of the statement, so the edit is on disk before
        // the script runs again.
        std::ofstream(inst.home_dir / name, std::ios::binary | std::ios::trunc) << edited;
    }
    // Two kinds of damage that a second installation must repair while it leaves the edited files
    // alone: a file that is gone and a door script without its execute bit.
    fs::remove(inst.home_dir / "HELP.TXT");
    fs::permissions(inst.home_dir / "doors/hello.sh",
                    fs::perms::owner_read | fs::perms::owner_write);
    install();
    for (const char* name : {"data.cfg", "HOMEDIR.DAT", "menu/MAIN.INP"})
        EXPECT_EQ(home(name), edited);
    // A missing source file reads as nullopt, which never equals a string, so the comparison can't
    // pass with both files absent.
    EXPECT_EQ(home("HELP.TXT"), Installation::read(kSource / "sample/HELP.TXT"));
    EXPECT_TRUE(executable(inst.home_dir / "doors/hello.sh"));
}

// An installation whose HOMEDIR.DAT cannot serve it: a copy made with
// cp -a (HOMEDIR.DAT names the original) and a home directory too long for
// HOMEDIR.DAT. The installer keeps HOMEDIR.DAT as it is and says what is
// wrong and how to put it right.
TEST_F(SampleTest, InstallerReportsAHomedirDatThatCannotServe) {
    const fs::path copy = inst.root / "copy";
    fs::create_directories(copy);
    fs::copy(inst.home_dir, copy / "lintelgard", fs::copy_options::recursive);
    const fs::path err = inst.root / "err.txt";
    const std::string script = (kSource / "scripts/install-sample.sh").string();
    ASSERT_EQ(testing::run_in(inst.root, "/bin/bash", {script, copy.string()}, err), 0);
    const std::string original = inst.home_dir.string();
    EXPECT_EQ(Installation::read(copy / "lintelgard/HOMEDIR.DAT"), original + "\r\n");
    std::string said = Installation::read(err).value_or("");
    EXPECT_TRUE(has(said, "names '" + original + "', not this folder")) << said;
    EXPECT_TRUE(has(said, "printf '%s\\r\\n' '" + (copy / "lintelgard").string() + "' > '" +
                              (copy / "lintelgard/HOMEDIR.DAT").string() + "'"))
        << said;

    const fs::path long_dir = inst.root / std::string(80, 'x');
    ASSERT_EQ(testing::run_in(inst.root, "/bin/bash", {script, long_dir.string()}, err), 0);
    said = Installation::read(err).value_or("");
    EXPECT_TRUE(has(said, "but the door reads only 79")) << said;
    EXPECT_TRUE(has(said, "ln -s '" + (long_dir / "lintelgard").string() + "'")) << said;
}

}  // namespace
}  // namespace lg
