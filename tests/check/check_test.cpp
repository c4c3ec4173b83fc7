// `lintelgard check` on the sample installation, installed as a sysop
// installs it, and on broken copies of it: each fault is listed with its file
// and line, and nothing is changed.
#include "check/check.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "check/parts.h"
#include "settings/catalogue.h"

#ifndef LG_SOURCE_DIR
#error "LG_SOURCE_DIR names the source tree"
#endif
#ifndef LG_RLOCK
#error "LG_RLOCK names the rlock binary"
#endif

namespace lg {
namespace {

namespace fs = std::filesystem;
using check::Findings;

// Comes from a compile-time macro, so the installer script and the scanned sources are found
// whatever the working directory.
const fs::path kSource = LG_SOURCE_DIR;

// Binary mode keeps every CR LF as it stands. A file that cannot be opened gives an empty string,
// so here a missing file looks like an empty one.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_all(const fs::path& p, const std::string& text) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a check reads it. An existing file is cut to nothing first.
    std::ofstream(p, std::ios::binary) << text;
}

// The lines of a DOS text file, without their CR LF.
std::vector<std::string> lines_of(const fs::path& p) {
    std::vector<std::string> lines;
    std::istringstream in(read_all(p));
    // Text that ends in a line break yields no extra empty line: "a\r\nb\r\n" gives two lines. One
    // CR is dropped when present, so plain LF files are read as well.
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        lines.push_back(l);
    }
    return lines;
}

void write_lines(const fs::path& p, const std::vector<std::string>& lines) {
    std::string text;
    // The last line gets its CR LF too, so a DOS file that ended in one comes back from lines_of
    // and write_lines unchanged.
    for (const std::string& l : lines) text += l + "\r\n";
    write_all(p, text);
}

// The sample installed by scripts/install-sample.sh into a BBS folder of
// its own.
class CheckTest : public ::testing::Test {
  public:
    // The framework builds a new fixture for each test, so each test starts from its own
    // installation in its own folder.
    CheckTest() {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/lgcheck.XXXXXX";
        root = mkdtemp(tmpl);
        home = root / "lintelgard";
        const std::string cmd = "bash '" + (kSource / "scripts/install-sample.sh").string() +
                                "' '" + root.string() + "' > /dev/null";
        // A fatal ASSERT returns from the enclosing function, which a constructor does not allow,
        // so a failed install is recorded here and the test body still runs.
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        // A drive mapping inherited from the tester's environment could make D:\LOGS a usable
        // path, and the unmapped-drive fault would then not appear.
        unsetenv("LG_DRIVES");
    }
    ~CheckTest() override {
        std::error_code ec;
        // Removing a folder's entries needs write and search rights on it, so the owner's rights
        // on doors are restored first. The error_code forms keep a failure from throwing out of
        // the destructor.
        fs::permissions(home / "doors", fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(root, ec);
    }

    // Physical line `line` of a home file becomes text (the file grows to it).
    void set_line(const std::string& file, int line, const std::string& text) {
        std::vector<std::string> lines = lines_of(home / file);
        if (int(lines.size()) < line) lines.resize(size_t(line));
        lines[size_t(line - 1)] = text;
        // The mode is read before the rewrite and put back after it, so editing a line of data.cfg
        // does not also bring in the fault of being readable by others.
        const auto perms = fs::status(home / file).permissions();
        write_lines(home / file, lines);
        fs::permissions(home / file, perms);
    }

    // Each call examines the files as they are at that moment, so a test may edit, check, edit
    // again and check again.
    Findings check() { return check::check_installation(home.string()); }

    // home lies inside root, beside the exec, logs and msgs folders that the sample's settings
    // refer to. Deleting root therefore removes all of them.
    fs::path root, home;
};

// One line per problem, as file:line: problem / fix. It explains failed expectations and is also
// the text searched for passwords, so it must keep both the problem and the fix.
std::string listing(const Findings& f) {
    std::string s;
    for (const auto& p : f.problems)
        s += p.file + ":" + std::to_string(p.line) + ": " + p.problem + " / " + p.fix + "\n";
    return s;
}

// True when a problem of file and line is listed (whose text holds about,
// when given).
bool has_problem(const Findings& f, const std::string& file, int line,
                 const std::string& about = "") {
    // An empty about is found at position 0 of any text, so leaving it out matches on file and
    // line alone. File names compare exactly, case included: menu/INFO.CMD and menu/info.cmd would
    // be different files.
    for (const auto& p : f.problems)
        if (p.file == file && p.line == line && p.problem.find(about) != std::string::npos)
            return true;
    return false;
}

TEST_F(CheckTest, SampleIsCleanAndNothingChanges) {
    // Takes its snapshot when called, not when defined: the first call runs before the check and
    // the second, in the last expectation, after it.
    const auto before = [&] {
        std::map<std::string, std::string> files;
        for (const auto& e : fs::recursive_directory_iterator(root))
            if (e.is_regular_file()) files[e.path().string()] = read_all(e.path());
        return files;
    };
    const auto files = before();
    const Findings f = check();
    EXPECT_TRUE(f.problems.empty()) << listing(f);
    // Comparing whole maps catches a file added, removed or altered anywhere under root. Only
    // contents are compared, not modes or times.
    EXPECT_EQ(before(), files);
}

// A problem a fault must list: its file, its line and, when given, a piece
// of its text.
struct Listed {
    std::string file;
    int line = 0;
    std::string about = {};
};

// One fault at a time: where it must be listed.
struct Fault {
    const char* what;
    std::function<void(CheckTest&)> make;
    std::vector<Listed> listed;
    // When given, the check runs as `lintelgard check` without HOME does,
    // from this folder under root.
    std::string from = {};
    // The listed problems are all there is: those that follow from them
    // are left out.
    bool only = false;
};

// The sample's secrets, and the passwords the faults write: the system
// password, a command password, the chat password.
const char* const kSecrets[] = {"opensesame", "backstage", "Backstage",
                                "OpenSesame", "newsecret", "chatchatchat"};

// Deletes physical line `line` of a home file.
void delete_line(CheckTest& t, const std::string& file, int line) {
    auto lines = lines_of(t.home / file);
    lines.erase(lines.begin() + (line - 1));
    write_lines(t.home / file, lines);
}

// Puts text in as physical line `line` of a home file, moving the lines from
// there on down.
void insert_line(CheckTest& t, const std::string& file, int line, const std::string& text) {
    auto lines = lines_of(t.home / file);
    lines.insert(lines.begin() + (line - 1), text);
    write_lines(t.home / file, lines);
}

// Puts bytes before the first byte of a home file.
void prepend(CheckTest& t, const std::string& file, const std::string& bytes) {
    write_all(t.home / file, bytes + read_all(t.home / file));
}

const std::string kMark = "\xef\xbb\xbf";

// A folder name long enough that the home directory inside it is too long
// for HOMEDIR.DAT.
const std::string kLongFolder(80, 'x');

const std::vector<Fault>& faults() {
    static const std::vector<Fault> table = {
        {"a number above its bound",
         [](CheckTest& t) { t.set_line("data.cfg", 8, "10001"); },
         {{"data.cfg", 8}}},
        {"a password longer than its bound",
         [](CheckTest& t) { t.set_line("data.cfg", 10, "opensesame" + std::string(20, 'x')); },
         {{"data.cfg", 10}}},
        {"text where a number belongs",
         [](CheckTest& t) { t.set_line("data.cfg", 12, "twenty"); },
         {{"data.cfg", 12}}},
        {"an empty number line",
         [](CheckTest& t) { t.set_line("data.cfg", 7, ""); },
         {{"data.cfg", 7}}},
        {"a setting of our own above its bound",
         [](CheckTest& t) {
             write_all(t.home / "lintelgard.conf", "# mine\n\nlockout_attempts = 1001\n");
         },
         {{"lintelgard.conf", 3}}},
        {"a name lintelgard.conf does not know",
         [](CheckTest& t) { write_all(t.home / "lintelgard.conf", "lockout_atempts = 3\n"); },
         {{"lintelgard.conf", 1}}},
        {"the old settings of our own on data.cfg lines 44 to 49",
         [](CheckTest& t) {
             for (int line = 44; line <= 49; ++line)
                 t.set_line("data.cfg", line, line == 44 ? "" : "3");
         },
         {{"data.cfg", 44}}},
        {"a line before a text setting over 256 characters",
         [](CheckTest& t) { t.set_line("data.cfg", 3, std::string(300, ';')); },
         {{"data.cfg", 3}}},
        {"a log directory that does not exist",
         [](CheckTest& t) { fs::remove_all(t.root / "logs"); },
         {{"data.cfg", 13}}},
        {"a signal directory that does not exist",
         [](CheckTest& t) { fs::remove_all(t.root / "exec"); },
         {{"data.cfg", 2}}},
        {"the root directory as the signal directory",
         [](CheckTest& t) { t.set_line("data.cfg", 2, "/"); },
         {{"data.cfg", 2}}},
        {"a message directory that does not exist",
         [](CheckTest& t) { fs::remove_all(t.root / "msgs"); },
         {{"data.cfg", 16}}},
        {"a menu directory other than menu",
         [](CheckTest& t) { t.set_line("data.cfg", 26, "bulletins"); },
         {{"data.cfg", 26}}},
        {"a DOS path on a drive LG_DRIVES does not map",
         [](CheckTest& t) { t.set_line("data.cfg", 13, "D:\\LOGS"); },
         {{"data.cfg", 13}}},
        {"data.cfg readable by others",
         [](CheckTest& t) {
             fs::permissions(t.home / "data.cfg", fs::perms::others_read, fs::perm_options::add);
         },
         {{"data.cfg", 0}}},
        {"encryption asked for without the tool",
         [](CheckTest& t) { write_all(t.home / "USECRYPT.DAT", "1\r\n"); },
         {{"lgiosys.001", 0}, {"lgiosys.002", 0}}},
        {"USECRYPT.DAT above its bound",
         [](CheckTest& t) { write_all(t.home / "USECRYPT.DAT", "101\r\n"); },
         {{"USECRYPT.DAT", 1}}},
        {"a notify program that is missing",
         [](CheckTest& t) {
             write_all(t.home / "lintelgard.conf", "notify_program = doors/notify-nowhere.sh\n");
         },
         {{"lintelgard.conf", 1}}},
        {"a missing fixed screen",
         [](CheckTest& t) { fs::remove(t.home / "NOACCESS.ASC"); },
         {{"NOACCESS.ASC", 0}}},
        {"a missing @ screen",
         [](CheckTest& t) { fs::remove(t.home / "ABOUT.ASC"); },
         {{"menu/INFO.CMD", 3}}},
        {"a missing menu screen",
         [](CheckTest& t) { fs::remove(t.home / "menu/INFO.ASC"); },
         {{"menu/info.asc", 0}}},
        {"a missing & text file",
         [](CheckTest& t) { fs::remove(t.home / "bulletins/staff.txt"); },
         {{"menu/INFO.CMD", 6}}},
        {"an entry count above 100",
         [](CheckTest& t) { t.set_line("menu/MAIN.CMD", 1, "101"); },
         {{"menu/MAIN.CMD", 1}}},
        {"an unknown built-in command",
         [](CheckTest& t) { t.set_line("menu/MAIN.CMD", 2, "0 %NO_PW% *LOGON"); },
         {{"menu/MAIN.CMD", 2}}},
        {"an unknown entry type",
         [](CheckTest& t) { t.set_line("menu/MAIN.CMD", 3, "0 %NO_PW% ?x"); },
         {{"menu/MAIN.CMD", 3}}},
        {"a level no caller has",
         [](CheckTest& t) { t.set_line("menu/MAIN.CMD", 5, "10001 %NO_PW% *PAGE_SYSOP"); },
         {{"menu/MAIN.CMD", 5}}},
        {"a command password that never matches",
         [](CheckTest& t) { t.set_line("menu/MAIN.CMD", 10, "0 Backstage *EXIT"); },
         {{"menu/MAIN.CMD", 10}}},
        {"a ~ entry to a menu that does not exist",
         [](CheckTest& t) { t.set_line("menu/MAIN.CMD", 4, "0 %NO_PW% ~nowhere"); },
         {{"menu/MAIN.CMD", 4}, {"menu/INFO.CMD", 0}}},
        {"a menu with both a .INP and a .XY",
         [](CheckTest& t) { write_all(t.home / "menu/INFO.INP", "x"); },
         {{"menu/MAIN.CMD", 4}}},
        {"a menu no entry reaches",
         [](CheckTest& t) { write_all(t.home / "menu/OLD.CMD", "1\r\n0 %NO_PW% ~main\r\n"); },
         {{"menu/OLD.CMD", 0}}},
        {"an entry line missing",
         [](CheckTest& t) {
             auto lines = lines_of(t.home / "menu/MAIN.CMD");
             lines.pop_back();
             write_lines(t.home / "menu/MAIN.CMD", lines);
         },
         {{"menu/MAIN.CMD", 10}}},
        {"a highlight entry without its position",
         [](CheckTest& t) { t.set_line("menu/INFO.XY", 5, "here"); },
         {{"menu/INFO.XY", 5}}},
        {"a ! program that cannot be run",
         [](CheckTest& t) {
             fs::permissions(t.home / "doors/hello.sh",
                             fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                             fs::perm_options::remove);
         },
         {{"menu/INFO.CMD", 5}}},
        {"a # program that is missing",
         [](CheckTest& t) { fs::remove(t.home / "doors/sysinfo.sh"); },
         {{"menu/INFO.CMD", 4}}},
        {"blank.bin the same as tnt.bin",
         [](CheckTest& t) {
             fs::copy_file(t.home / "blank.bin", t.home / "tnt.bin",
                           fs::copy_options::overwrite_existing);
         },
         {{"tnt.bin", 0}}},
        {"a missing blank.bin",
         [](CheckTest& t) { fs::remove(t.home / "blank.bin"); },
         {{"blank.bin", 0}}},
        {"HOMEDIR.DAT naming another folder",
         [](CheckTest& t) { write_all(t.home / "HOMEDIR.DAT", t.root.string() + "\r\n"); },
         {{"HOMEDIR.DAT", 1}}},
        {"STRINGS.DAT short of the last prompts",
         [](CheckTest& t) {
             auto lines = lines_of(t.home / "STRINGS.DAT");
             lines.resize(20);
             write_lines(t.home / "STRINGS.DAT", lines);
         },
         {{"STRINGS.DAT", 21}}},
        {"the pause prompt holding the pause code",
         [](CheckTest& t) { t.set_line("STRINGS.DAT", 19, "\x01p"); },
         {{"STRINGS.DAT", 19}}},
        {"a missing usercnt.dat while the list is kept",
         [](CheckTest& t) { fs::remove(t.home / "usercnt.dat"); },
         {{"usercnt.dat", 0}}},

        // Number lines whose digits are followed by a typing mistake.
        {"a letter O in a number",
         [](CheckTest& t) { t.set_line("data.cfg", 12, "2O"); },
         {{"data.cfg", 12, "the door reads 2 "}}},
        {"a comma in a number",
         [](CheckTest& t) { t.set_line("data.cfg", 12, "2,0"); },
         {{"data.cfg", 12, "the door reads 2 "}}},
        {"a letter O among the digits",
         [](CheckTest& t) { t.set_line("data.cfg", 7, "1O0"); },
         {{"data.cfg", 7, "the door reads 1 "}}},
        {"a number below 0",
         [](CheckTest& t) { t.set_line("data.cfg", 12, "-20"); },
         {{"data.cfg", 12, "the door reads -20"}}},
        {"a number written in hex",
         [](CheckTest& t) { t.set_line("data.cfg", 9, "0x21"); },
         {{"data.cfg", 9, "the door reads 0 "}}},
        {"a second number after a blank",
         [](CheckTest& t) { t.set_line("data.cfg", 12, "2 0"); },
         {{"data.cfg", 12, "the door reads 2 "}}},
        {"a typing mistake after a menu's entry count",
         [](CheckTest& t) { t.set_line("menu/MAIN.CMD", 1, "9O"); },
         {{"menu/MAIN.CMD", 1, "the door reads 9 "}}},
        {"a typing mistake in the line after the system password",
         [](CheckTest& t) { t.set_line("data.cfg", 11, "3O"); },
         {{"data.cfg", 11, "the digits at its start"}}},

        // A data.cfg line deleted or added: one problem where the lines look
        // moved, none for the lines after it, and the menus found through
        // line 26 as it was meant.
        {"a number line deleted from data.cfg",
         [](CheckTest& t) { delete_line(t, "data.cfg", 5); },
         {{"data.cfg", 9, "a line is missing between line 3 and this one"}},
         {},
         true},
        {"a comment line deleted from data.cfg",
         [](CheckTest& t) { delete_line(t, "data.cfg", 18); },
         {{"data.cfg", 18, "a line is missing between line 17 and this one"}},
         {},
         true},
        {"the menu directory's line deleted from data.cfg",
         [](CheckTest& t) { delete_line(t, "data.cfg", 26); },
         {{"data.cfg", 26, "a line is missing between line 25 and this one"}},
         {},
         true},
        {"a line deleted before a run of number lines",  // 1000 moves onto line 32
         [](CheckTest& t) { delete_line(t, "data.cfg", 29); },
         {{"data.cfg", 32, "a line is missing between line 28 and this one"}},
         {},
         true},
        {"two lines deleted from data.cfg",
         [](CheckTest& t) {
             delete_line(t, "data.cfg", 12);
             delete_line(t, "data.cfg", 12);
         },
         {{"data.cfg", 13, "2 lines are missing between line 11 and this one"}},
         {},
         true},
        {"an empty line added to data.cfg",
         [](CheckTest& t) { insert_line(t, "data.cfg", 8, ""); },
         {{"data.cfg", 9, "line 8 is one too many"}},
         {},
         true},
        {"a note added at the top of data.cfg",
         [](CheckTest& t) { insert_line(t, "data.cfg", 1, "; my board's settings"); },
         {{"data.cfg", 2, "line 1 is one too many"}},
         {},
         true},
        {"a line deleted from a data.cfg with the sysop's own lines after line 43",
         [](CheckTest& t) {
             for (const char* note : {"2O notes", "12,5", "-3", "my board"})
                 insert_line(t, "data.cfg", 44, note);
             delete_line(t, "data.cfg", 29);
         },
         {{"data.cfg", 32, "a line is missing between line 28 and this one"}},
         {},
         true},

        // Passwords no caller can match, or anyone matches.
        {"capitals in the system password",
         [](CheckTest& t) { t.set_line("data.cfg", 10, "OpenSesame"); },
         {{"data.cfg", 10, "capitals"}}},
        {"a blank after the system password",
         [](CheckTest& t) { t.set_line("data.cfg", 10, "opensesame "); },
         {{"data.cfg", 10, "ends with a blank"}}},
        {"a blank after the chat password",
         [](CheckTest& t) { t.set_line("data.cfg", 20, "chat "); },
         {{"data.cfg", 20, "ends with a blank"}}},
        {"a chat password longer than the chat takes",
         [](CheckTest& t) { t.set_line("data.cfg", 20, "chatchatchatchat"); },
         {{"data.cfg", 20, "more than 15"}}},
        {"a no-break space after a command password",
         [](CheckTest& t) { t.set_line("menu/MAIN.CMD", 10, "0 backstage\xc2\xa0 *EXIT"); },
         {{"menu/MAIN.CMD", 10, "no-break space"}}},
        {"an empty system password",
         [](CheckTest& t) { t.set_line("data.cfg", 10, ""); },
         {{"data.cfg", 10, "presses Enter"}}},
        {"THEPASS.ASC still showing the old system password",
         [](CheckTest& t) { t.set_line("data.cfg", 10, "newsecret"); },
         {{"THEPASS.ASC", 0, "does not show"}}},

        // Files saved by an editor that writes UTF-8.
        {"a byte-order mark in data.cfg",
         [](CheckTest& t) { prepend(t, "data.cfg", kMark); },
         {{"data.cfg", 1, "byte-order mark"}},
         {},
         true},
        {"a byte-order mark in a menu's .CMD",
         [](CheckTest& t) { prepend(t, "menu/MAIN.CMD", kMark); },
         // Its entries are no more, so the information menu is reached by none.
         {{"menu/MAIN.CMD", 1, "byte-order mark"}, {"menu/INFO.CMD", 0}},
         {},
         true},
        {"a byte-order mark on a screen",
         [](CheckTest& t) { prepend(t, "ABOUT.ASC", kMark); },
         {{"ABOUT.ASC", 1, "byte-order mark"}}},
        {"a screen saved as UTF-8",
         [](CheckTest& t) {
             const std::string cmd = "cd '" + t.home.string() +
                                     "' && iconv -f CP437 -t UTF-8 HANGUP.ASC > u && mv u "
                                     "HANGUP.ASC";
             ASSERT_EQ(std::system(cmd.c_str()), 0);
         },
         {{"HANGUP.ASC", 2, "UTF-8"}}},

        // HOMEDIR.DAT wrong for the folder it is in.
        {"a copy made with cp -a, checked in the copy",
         [](CheckTest& t) {
             fs::copy(t.home, t.root / "copy", fs::copy_options::recursive);
             fs::permissions(t.root / "copy" / "data.cfg",
                             fs::perms::owner_read | fs::perms::owner_write);
         },
         {{"HOMEDIR.DAT", 1, "not this folder"}},
         "copy"},
        {"a home directory too long for HOMEDIR.DAT",
         [](CheckTest& t) {
             const std::string cmd = "bash '" + (kSource / "scripts/install-sample.sh").string() +
                                     "' '" + (t.root / kLongFolder).string() + "' > /dev/null 2>&1";
             ASSERT_EQ(std::system(cmd.c_str()), 0);
         },
         {{"HOMEDIR.DAT", 1, "the door reads only the first 79"}},
         kLongFolder + "/lintelgard"},
    };
    return table;
}

// The check `lintelgard check` makes without HOME in folder.
Findings check_from(const fs::path& folder) {
    const fs::path saved = fs::current_path();
    fs::current_path(folder);
    const Findings f = check::check_installation(check::default_home());
    fs::current_path(saved);
    return f;
}

TEST_F(CheckTest, EachFaultIsListedWithItsFileAndLine) {
    // The sample as installed, kept beside the folder and copied back for
    // every fault (the same paths, so HOMEDIR.DAT still names this home).
    const fs::path pristine = root.string() + ".sample";
    fs::copy(root, pristine, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    for (const Fault& fault : faults()) {
        SCOPED_TRACE(fault.what);
        // A fresh sample for every fault.
        std::error_code ec;
        fs::permissions(home / "doors", fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(root, ec);
        fs::copy(pristine, root, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        fault.make(*this);
        const Findings f = fault.from.empty() ? check() : check_from(root / fault.from);
        for (const Listed& l : fault.listed)
            EXPECT_TRUE(has_problem(f, l.file, l.line, l.about))
                << l.file << ":" << l.line << " " << l.about << "\n"
                << listing(f);
        if (fault.only) {
            EXPECT_EQ(f.problems.size(), fault.listed.size()) << listing(f);
        }
        // No password ever shows.
        for (const char* secret : kSecrets)
            EXPECT_EQ(listing(f).find(secret), std::string::npos) << listing(f);
    }
    std::error_code ec;
    fs::remove_all(pristine, ec);
}

// A host that writes DOOR32.SYS and keeps no smbutil: with --drop the check
// asks for what that host needs (a drop file the door can read, a directory
// beside it the door may write) and not for smbutil, which it does without.
TEST_F(CheckTest, ADropFileHostIsCheckedForWhatItNeeds) {
    set_line("data.cfg", 43, "1");  // messages to the sysop as e-mail
    const fs::path temp = root / "mystic" / "temp1", drop = temp / "door32.sys";
    fs::create_directories(temp);
    const std::string good = "2\n0\n38400\nMystic\n5\nJane Doe\nJane\n20\n60\n1\n1\n";
    write_all(drop, good);
    EXPECT_TRUE(has_problem(check(), "data.cfg", 2, "smbutil"));  // XTRN.DAT's host needs it

    check::CheckOptions with_drop;
    with_drop.drop = drop.string();
    Findings f = check::check_installation(home.string(), with_drop);
    EXPECT_TRUE(f.problems.empty()) << listing(f);
    std::string notes;
    for (const std::string& n : f.notes) notes += n + "\n";
    EXPECT_NE(notes.find("kept as files"), std::string::npos) << notes;
    EXPECT_NE(notes.find("DOOR32.SYS for a caller on standard I/O on node 1"), std::string::npos)
        << notes;

    write_all(drop, "2\n0\n38400\nMystic\n5\nJane Doe\nJane\nhigh\n60\n1\n1\n");
    f = check::check_installation(home.string(), with_drop);
    EXPECT_TRUE(has_problem(f, drop.string(), 8, "security level")) << listing(f);

    fs::remove(drop);
    f = check::check_installation(home.string(), with_drop);
    EXPECT_TRUE(has_problem(f, drop.string(), 0, "is missing")) << listing(f);

    // A directory the door may not write (root writes every directory).
    if (::geteuid() != 0) {
        write_all(drop, good);
        fs::permissions(temp, fs::perms::owner_read | fs::perms::owner_exec);
        f = check::check_installation(home.string(), with_drop);
        fs::permissions(temp, fs::perms::owner_all);
        EXPECT_TRUE(has_problem(f, temp.string(), 0, "may not write")) << listing(f);
        EXPECT_EQ(f.problems.size(), 1u) << listing(f);
    }
}

// The door reads the digits at the start of a number line and ignores the
// rest: blanks, or a note set off by a blank, are no problem.
TEST_F(CheckTest, NotesAfterNumbersAreNoProblem) {
    set_line("data.cfg", 7, "1800 seconds, half an hour");
    set_line("data.cfg", 8, "3\t; pages per visit");
    set_line("data.cfg", 9, "33  (bright yellow)");
    set_line("data.cfg", 12, "20 ");
    set_line("menu/MAIN.CMD", 1, "9 entries");
    const Findings f = check();
    EXPECT_TRUE(f.problems.empty()) << listing(f);
}

TEST_F(CheckTest, FolderThatIsNoHomeIsOneProblem) {
    // The bulletins folder exists but is not a home directory, so this tests the wrong folder
    // rather than a missing path.
    const Findings f = check::check_installation((home / "bulletins").string());
    // Exactly one problem means the checker does not go on to list every file the folder lacks.
    // The fatal form also guards the access to element 0 below.
    ASSERT_EQ(f.problems.size(), 1u) << listing(f);
    EXPECT_NE(f.problems[0].problem.find("not a Lintelgard home directory"), std::string::npos);
}

TEST_F(CheckTest, TenFaultsAtOnceAreAllListed) {
    const std::string picks[] = {"a number above its bound",
                                 "text where a number belongs",
                                 "a log directory that does not exist",
                                 "data.cfg readable by others",
                                 "a missing fixed screen",
                                 "an unknown built-in command",
                                 "a menu no entry reaches",
                                 "a ! program that cannot be run",
                                 "blank.bin the same as tnt.bin",
                                 "STRINGS.DAT short of the last prompts"};
    std::vector<Listed> expected;
    for (const std::string& what : picks) {
        for (const Fault& fault : faults()) {
            if (what != fault.what) continue;
            fault.make(*this);
            expected.insert(expected.end(), fault.listed.begin(), fault.listed.end());
        }
    }
    const Findings f = check();
    EXPECT_EQ(expected.size(), 10u);
    for (const Listed& l : expected)
        EXPECT_TRUE(has_problem(f, l.file, l.line, l.about)) << l.file << ":" << l.line << "\n"
                                                             << listing(f);
}

// The door's readers and the checker share one catalogue: at each bound the
// checker lists the line exactly when a visit would end on it.
TEST_F(CheckTest, CheckerListsEveryDataCfgLineJustAboveItsBound) {
    const auto original = lines_of(home / "data.cfg");
    for (const settings::Setting* s : settings::kDataCfg) {
        const int line = s->physical_line();
        SCOPED_TRACE(std::string(s->meaning) + ", line " + std::to_string(line));
        const bool number = s->kind == settings::Kind::number;
        const std::string at =
            number ? std::to_string(s->bound) : std::string(size_t(s->bound - 1), 'a');
        const std::string above =
            number ? std::to_string(s->bound + 1) : std::string(size_t(s->bound), 'a');
        const std::string about = number ? "is above" : "is longer than";
        write_lines(home / "data.cfg", original);
        // The e-mail path's bound counts where messages go by e-mail.
        if (s == &settings::kMailProgramDir) set_line("data.cfg", 43, "1");
        set_line("data.cfg", line, at);
        Findings f = check();
        EXPECT_FALSE(has_problem(f, "data.cfg", line, about)) << listing(f);
        set_line("data.cfg", line, above);
        f = check();
        EXPECT_TRUE(has_problem(f, "data.cfg", line, about)) << listing(f);
    }
}

// data.cfg lines 44 to 49 holding the old settings of our own, with line 50
// when it holds the old sysop's level, are one problem that says where each
// goes now; a sysop's notes after line 43, of any length, are none.
TEST_F(CheckTest, OldSettingsAfterLine43AreOneProblemNotesNone) {
    const auto sample = lines_of(home / "data.cfg");
    const auto perms = fs::status(home / "data.cfg").permissions();
    const std::string moved =
        "lintelgard.conf as notify_program = notify.sh, lockout_attempts = 5, "
        "lockout_window_minutes = 10, lockout_cooldown_minutes = 15, events_log = 1, "
        "notify_time_limit = 20";
    const struct {
        std::vector<std::string> old;
        std::string fix;
        bool level;  // line 50 moves as the sysop's level
    } cases[] = {
        {{"notify.sh", "5", "10", "15", "1", "20"},
         moved + ", then delete data.cfg lines 44 to 49",
         false},
        {{"notify.sh", "5", "10", "15", "1", "20", "90"},
         moved + ", sysop_level = 90, then delete data.cfg lines 44 to 50",
         true},
        {{"notify.sh", "5", "10", "15", "1", "20", "my notes"},
         moved + ", then delete data.cfg lines 44 to 49",
         false},
    };
    for (const auto& c : cases) {
        auto lines = sample;
        lines.insert(lines.end(), c.old.begin(), c.old.end());
        write_lines(home / "data.cfg", lines);
        fs::permissions(home / "data.cfg", perms);
        Findings f = check();
        ASSERT_EQ(f.problems.size(), 1u) << listing(f);
        const check::Problem& p = f.problems[0];
        EXPECT_EQ(p.file, "data.cfg");
        EXPECT_EQ(p.line, 44);
        EXPECT_NE(p.problem.find("lintelgard.conf"), std::string::npos) << p.problem;
        EXPECT_NE(p.fix.find(c.fix), std::string::npos) << p.fix;
        EXPECT_EQ(p.problem.find("sysop's level") != std::string::npos, c.level) << p.problem;
    }

    auto lines = sample;
    for (const std::string& note :
         {std::string(), std::string("2024 revision"), std::string("12 nodes"),
          std::string(300, '='), std::string("2O"), std::string("-3"), std::string("0x14")})
        lines.push_back(note);
    while (lines.size() < 60) lines.push_back("7");
    write_lines(home / "data.cfg", lines);
    fs::permissions(home / "data.cfg", perms);
    const Findings f = check();
    EXPECT_TRUE(f.problems.empty()) << listing(f);
}

// Installs rlock as a sysop does: the tool as lgiosys.001, a new key as
// lgiosys.002 (only the owner may read it), data.cfg encrypted with it.
void encrypt_sample(const fs::path& home, const std::string& key = "lgiosys.002") {
    // The cd takes effect only in the shell that each system call starts, so the test's own
    // working directory stays put and the tool's file names are relative to home.
    const std::string in_home = "cd '" + home.string() + "' && '" + LG_RLOCK + "' ";
    fs::copy_file(LG_RLOCK, home / "lgiosys.001", fs::copy_options::overwrite_existing);
    // The key has to exist before the next step can encrypt with it. A failed ASSERT here leaves
    // only this helper, not the test that called it.
    ASSERT_EQ(std::system((in_home + "/g " + key + " > /dev/null 2>&1").c_str()), 0);
    ASSERT_EQ(std::system((in_home + "/e data.cfg data.enc /K" + key + " > /dev/null").c_str()), 0);
    // Renaming over data.cfg replaces the plain text, so the home directory holds only the
    // encrypted settings.
    fs::rename(home / "data.enc", home / "data.cfg");
    // The encrypted file is a new one whose mode depends on the umask. Narrowing it to the owner
    // avoids the readable-by-others fault.
    fs::permissions(home / "data.cfg", fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(home / key, fs::perms::owner_read | fs::perms::owner_write);
    // Turns on reading through the tool. From here on set_line must not be used on data.cfg,
    // because its lines are no longer plain text.
    write_all(home / "USECRYPT.DAT", "1\r\n");
}

// The files of a folder and their contents.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    // Keyed by full path, so two snapshots of the same folder can be compared directly. Empty
    // folders leave no trace in it.
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) files[e.path().string()] = read_all(e.path());
    return files;
}

// An encrypted data.cfg is read through the tool, in a directory of its own:
// clean when the key fits, its faults found through the decryption, and a
// key that does not fit listed; the home directory is never changed.
TEST_F(CheckTest, EncryptedSettingsAreReadThroughTheToolElsewhere) {
    set_line("data.cfg", 8, "10001");
    encrypt_sample(home);
    auto before = snapshot(home);
    Findings f = check();
    EXPECT_EQ(snapshot(home), before);
    EXPECT_TRUE(has_problem(f, "data.cfg", 8, "is above")) << listing(f);
    // A count of one shows that the tool, the key and their permissions brought no complaint of
    // their own.
    EXPECT_EQ(f.problems.size(), 1u) << listing(f);

    // A key the file was not encrypted with.
    fs::remove(home / "lgiosys.002");
    const std::string in_home = "cd '" + home.string() + "' && '" + LG_RLOCK + "' ";
    // The new key takes the old one's name while data.cfg stays encrypted with the old key, so the
    // tool and key files are both present and only the fit is wrong.
    ASSERT_EQ(std::system((in_home + "/g lgiosys.002 > /dev/null 2>&1").c_str()), 0);
    fs::permissions(home / "lgiosys.002", fs::perms::owner_read | fs::perms::owner_write);
    // Taken again because the key file has changed since the first snapshot.
    before = snapshot(home);
    f = check();
    EXPECT_EQ(snapshot(home), before);
    EXPECT_TRUE(has_problem(f, "data.cfg", 0, "not decrypted")) << listing(f);
}

// data.cfg in another form than USECRYPT.DAT says: every visit would end at
// start-up, and an encrypted file is not read as settings.
TEST_F(CheckTest, SettingsInAnotherFormThanUsecryptSaysAreListed) {
    encrypt_sample(home);
    write_all(home / "USECRYPT.DAT", "0\r\n");
    Findings f = check();
    EXPECT_TRUE(has_problem(f, "data.cfg", 0, "is encrypted")) << listing(f);
    for (const auto& p : f.problems) EXPECT_FALSE(p.file == "data.cfg" && p.line) << listing(f);

    // The tool and its key in place, USECRYPT.DAT at 1, data.cfg plain.
    write_all(home / "USECRYPT.DAT", "1\r\n");
    fs::rename(home / "data.cfg", home / "data.enc");
    ASSERT_EQ(std::system(("cd '" + home.string() + "' && '" + LG_RLOCK +
                           "' /d data.enc data.cfg /Klgiosys.002")
                              .c_str()),
              0);
    fs::remove(home / "data.enc");
    set_line("data.cfg", 8, "10001");
    f = check();
    EXPECT_TRUE(has_problem(f, "data.cfg", 0, "is not encrypted, but USECRYPT.DAT is 1"))
        << listing(f);
    EXPECT_TRUE(has_problem(f, "data.cfg", 8, "is above")) << listing(f);  // read as it stands
}

// Every file that holds a password is private to the door's user: one that
// its group or others may read or write is listed with the chmod that fixes
// it; one that belongs to another user (edited with sudo) with a chown.
TEST_F(CheckTest, PasswordFilesOthersMayUseAreListedWithTheirFix) {
    write_all(home / "lgiosys.002", "key");
    const char* const files[] = {"data.cfg", "THEPASS.ASC", "menu/MAIN.CMD", "menu/INFO.CMD",
                                 "lgiosys.002"};
    const struct {
        unsigned mode;
        bool listed;
    } modes[] = {{0644, true}, {0640, true},  {0620, true}, {0604, true},
                 {0602, true}, {0600, false}, {0400, false}};
    for (const char* file : files) {
        for (const auto& m : modes) {
            SCOPED_TRACE(std::string(file) + " " + std::to_string(m.mode));
            fs::permissions(home / file, fs::perms(m.mode));
            const Findings f = check();
            EXPECT_EQ(has_problem(f, file, 0,
                                  "may be read or written by users other than its "
                                  "owner"),
                      m.listed)
                << listing(f);
            for (const auto& p : f.problems) {
                if (p.file == file) {
                    EXPECT_EQ(p.fix, std::string("chmod 600 ") + file);
                }
            }
        }
        fs::permissions(home / file, fs::perms(0600));
    }
    EXPECT_TRUE(check().problems.empty()) << listing(check());

    // Owned by another user: the fix gives the file back first.
    if (chown((home / "data.cfg").c_str(), 65534, getegid()) != 0)
        GTEST_SKIP() << "cannot give a file to another user here";
    const std::string me = getpwuid(geteuid())->pw_name;
    const std::string other = getpwuid(65534) ? getpwuid(65534)->pw_name : "65534";
    for (unsigned mode : {0644u, 0600u}) {
        SCOPED_TRACE(mode);
        fs::permissions(home / "data.cfg", fs::perms(mode));
        const Findings f = check();
        ASSERT_TRUE(has_problem(f, "data.cfg", 0, "belongs to " + other + ", not to " + me))
            << listing(f);
        for (const auto& p : f.problems) {
            if (p.file == "data.cfg" && p.line == 0) {
                EXPECT_EQ(p.fix, "sudo chown " + me + " data.cfg && sudo chmod 600 data.cfg");
            }
        }
    }
}

// --group shares the password files with one group of the sysop's: its
// members may read and write them, others still may not.
TEST_F(CheckTest, PasswordFilesMayBeSharedWithTheSysopsGroup) {
    const group* g = getgrgid(getegid());
    ASSERT_NE(g, nullptr);
    const std::string name = g->gr_name;
    check::CheckOptions shared, no_group;
    shared.group = name;
    no_group.group = "lg-no-such-group";
    fs::permissions(home / "THEPASS.ASC", fs::perms(0660));
    EXPECT_TRUE(check::check_installation(home.string(), shared).problems.empty());
    EXPECT_TRUE(has_problem(check(), "THEPASS.ASC", 0));
    fs::permissions(home / "THEPASS.ASC", fs::perms(0664));
    const Findings f = check::check_installation(home.string(), shared);
    ASSERT_TRUE(has_problem(f, "THEPASS.ASC", 0)) << listing(f);
    EXPECT_EQ(f.problems[0].fix, "chgrp " + name + " THEPASS.ASC && chmod 660 THEPASS.ASC");
    EXPECT_TRUE(
        has_problem(check::check_installation(home.string(), no_group), "lg-no-such-group", 0));
}

TEST_F(CheckTest, EncryptedSampleIsClean) {
    // No fault is planted here, so any problem listed would come from the encryption setup itself.
    encrypt_sample(home);
    const Findings f = check();
    EXPECT_TRUE(f.problems.empty()) << listing(f);
}

// The real binary: `lintelgard check` from the home directory, its exit
// status and its JSON.
TEST_F(CheckTest, BinaryGivesExitStatusAndJson) {
    const char* door = std::getenv("LG_DOOR");
    ASSERT_NE(door, nullptr);
    const auto run = [&](const std::string& args, std::string& out) {
        const std::string cmd = "cd '" + home.string() + "' && '" + door + "' check " + args;
        FILE* p = popen(cmd.c_str(), "r");
        out.clear();
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        const int status = pclose(p);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    std::string out;
    EXPECT_EQ(run("", out), 0) << out;
    EXPECT_NE(out.find("no problems found"), std::string::npos) << out;
    EXPECT_EQ(run("--json", out), 0);
    EXPECT_EQ(out, "[]\n");

    set_line("data.cfg", 8, "10001");
    fs::remove(home / "NOACCESS.ASC");
    EXPECT_EQ(run("--json '" + home.string() + "'", out), 1);
    EXPECT_EQ(out.front(), '[');
    EXPECT_NE(out.find("{\"file\": \"data.cfg\", \"line\": 8, \"problem\": "), std::string::npos)
        << out;
    EXPECT_NE(out.find("{\"file\": \"NOACCESS.ASC\", \"line\": 0, \"problem\": "),
              std::string::npos)
        << out;
    EXPECT_EQ(run("--bogus", out), 2);
    EXPECT_EQ(run("--group lg-no-such-group", out), 2);
}

// True when text calls one of the readers directly, by its own name.
bool calls_reader_directly(const std::string& text) {
    // Each name includes its opening parenthesis, so a bare mention without one does not count.
    // This is a plain text search, so a call written inside a comment would count as well.
    for (const char* name : {"cfg_value(", "cfg_text(", "cfg_int(", "cfg_str(", "home_int(",
                             "home_str(", "node_int(", "node_str("}) {
        for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
            // A letter, digit or underscore before the match means a longer name: my_cfg_int( is
            // passed over, while (cfg_int( counts. A match at the very start of the text is
            // treated as if a blank came before it.
            const char before = at ? text[at - 1] : ' ';
            // The cast is needed because isalnum is undefined for negative values, which a plain
            // char can hold for bytes above 127. A rejected match does not end the search for
            // later ones.
            if (!std::isalnum(static_cast<unsigned char>(before)) && before != '_') return true;
        }
    }
    return false;
}

// Every read of the door goes through the catalogue, and every screen it
// shows by a fixed name is one the checker looks for.
TEST_F(CheckTest, LockoutCallersAreListedAndItsScreenIsNeededOnlyWhenOn) {
    const long now = long(time(nullptr));
    write_all(home / "LOCKOUT.DAT", "5 " + std::to_string(now + 600) + " - Ann Smith\n" + "6 " +
                                        std::to_string(now - 60) + " - Old Caller\n" + "7 0 " +
                                        std::to_string(now) + " Bob\n");
    Findings f = check();
    EXPECT_TRUE(f.problems.empty()) << listing(f);
    ASSERT_EQ(f.notes.size(), 1u);
    EXPECT_EQ(f.notes[0].rfind("locked out: Ann Smith (user 5), 10 minutes left", 0), 0u)
        << f.notes[0];

    // An address's own count is listed by its address; a file the door
    // cannot use (it then takes no password) is a problem.
    write_all(home / "LOCKOUT.DAT", "@192.0.2.9 * " + std::to_string(now + 600) + " -\n");
    f = check();
    ASSERT_EQ(f.notes.size(), 1u);
    EXPECT_EQ(f.notes[0].rfind("locked out: address 192.0.2.9, 10 minutes left", 0), 0u)
        << f.notes[0];
    write_all(home / "LOCKOUT.DAT", "5 0 - Ann Smith\n6 0 12");
    EXPECT_TRUE(has_problem(check(), "LOCKOUT.DAT", 0, "line 2: cut short")) << listing(check());
    fs::remove(home / "LOCKOUT.DAT");

    fs::remove(home / "LOCKOUT.ASC");
    EXPECT_TRUE(has_problem(check(), "LOCKOUT.ASC", 0, "missing"));
    write_all(home / "lintelgard.conf", "lockout_attempts = 0\n");  // no screen needed
    f = check();
    EXPECT_TRUE(f.problems.empty()) << listing(f);
}

// With the lockout on, a LOCKOUT.LCK the door's user cannot open makes the
// gate refuse every caller: it is a problem then, and only then.
TEST_F(CheckTest, ALockoutLockTheDoorCannotOpenIsAProblemWhileTheLockoutIsOn) {
    fs::create_directory(home / "LOCKOUT.LCK");
    EXPECT_TRUE(has_problem(check(), "LOCKOUT.LCK", 0, "refuses every caller")) << listing(check());
    fs::remove(home / "LOCKOUT.LCK");
    write_all(home / "LOCKOUT.LCK", "");
    EXPECT_TRUE(check().problems.empty()) << listing(check());
    // One left by a visit run as another user (root opens every file).
    if (::geteuid() != 0) {
        fs::permissions(home / "LOCKOUT.LCK", fs::perms::owner_read);
        EXPECT_TRUE(has_problem(check(), "LOCKOUT.LCK", 0, "refuses every caller"))
            << listing(check());
    }
    fs::remove(home / "LOCKOUT.LCK");
    fs::create_directory(home / "LOCKOUT.LCK");
    write_all(home / "lintelgard.conf", "lockout_attempts = 0\n");
    EXPECT_FALSE(has_problem(check(), "LOCKOUT.LCK", 0)) << listing(check());
}

// Uses no fixture, since it reads the source tree and needs no installation.
TEST(CheckSources, DoorReadsAndScreensAreTheCheckersOwn) {
    // Includes the opening quote, so only calls with a literal screen name match. A call spaced
    // differently or broken across lines would not be counted.
    const std::string call = "show_screen(door.home_dir, \"";
    const auto& fixed = check::fixed_screens();
    size_t screens = 0;
    for (const auto& e : fs::recursive_directory_iterator(kSource / "src")) {
        if (e.path().extension() != ".cpp") continue;
        const std::string text = read_all(e.path());
        // readers.cpp is exempt from the ban on direct reader calls, but its screens are still
        // examined below.
        if (e.path().filename() != "readers.cpp") {
            EXPECT_FALSE(calls_reader_directly(text))
                << e.path() << " reads a setting without the catalogue";
        }
        for (size_t at = text.find(call); at != std::string::npos; at = text.find(call, at + 1)) {
            // The name runs from just after the opening quote to the next quote: a call with
            // "NOACCESS.ASC" yields NOACCESS.ASC, which must be in the checker's list of fixed
            // screens.
            const size_t from = at + call.size();
            const std::string name = text.substr(from, text.find('"', from) - from);
            ++screens;
            EXPECT_NE(std::find(fixed.begin(), fixed.end(), name), fixed.end())
                << name << " in " << e.path();
        }
    }
    // Guards against an empty success: if the form of the calls changed and the search text
    // matched nothing, the loop would pass without having compared a single name.
    EXPECT_GT(screens, 20u);
}

}  // namespace
}  // namespace lg
