// DOS paths to native ones: drives through LG_DRIVES, case-blind names, and
// the full form of a path.
#include "platform/paths.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/files.h"

namespace lg::platform {
namespace {

namespace fs = std::filesystem;

// A directory of real files, removed with everything in it at the end.
class TempDir {
  public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "lgpaths.XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path = fs::canonical(tmpl).string();
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Creates a file (and its directories) under the directory.
    void touch(const std::string& rel) const {
        fs::create_directories(fs::path(path + "/" + rel).parent_path());
        std::ofstream(path + "/" + rel) << rel;
    }
    void mkdir(const std::string& rel) const { fs::create_directories(path + "/" + rel); }

    std::string path;
};

// Every test runs with its own LG_DRIVES and leaves the process as it found
// it: the variable, the current drive and the working directory.
class PathsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const char* v = getenv("LG_DRIVES")) saved_drives_ = v;
        saved_drive_ = current_drive();
        saved_cwd_ = current_directory();
    }
    void TearDown() override {
        set_current_drive(saved_drive_);
        change_directory(saved_cwd_);
        if (saved_drives_)
            setenv("LG_DRIVES", saved_drives_->c_str(), 1);
        else
            unsetenv("LG_DRIVES");
    }
    static void set_drives(const std::string& value) { setenv("LG_DRIVES", value.c_str(), 1); }

    TempDir tmp;
    const std::string& root = tmp.path;

  private:
    std::optional<std::string> saved_drives_;
    char saved_drive_ = 'C';
    std::string saved_cwd_;
};

// The DOS spelling of a native absolute path, in upper case: "/tmp/x" is
// "\\TMP\\X".
std::string dos_upper(const std::string& native) {
    std::string s;
    for (char c : native) s += c == '/' ? '\\' : char(toupper(static_cast<unsigned char>(c)));
    return s;
}

TEST_F(PathsTest, DriveLetterMapsThroughLgDrives) {
    tmp.mkdir("c/sbbs/exec");
    tmp.mkdir("d/data");
    set_drives("C=" + root + "/c,D=" + root + "/d");
    struct {
        std::string dos, native;
    } cases[] = {
        {"C:\\SBBS\\EXEC", root + "/c/sbbs/exec"},
        {"c:\\sbbs\\exec", root + "/c/sbbs/exec"},
        {"D:\\DATA", root + "/d/data"},
        {"C:\\SBBS\\EXEC\\NODE1.LOG", root + "/c/sbbs/exec/NODE1.LOG"},
        // Drives not in the list are the root directory.
        {"Z:\\", "/"},
        {"Z:" + dos_upper(root + "/c/sbbs"), root + "/c/sbbs"},
    };
    for (const auto& c : cases) EXPECT_EQ(to_native(c.dos), c.native) << c.dos;
}

TEST_F(PathsTest, EveryDriveIsTheRootWithoutLgDrives) {
    tmp.mkdir("sbbs");
    unsetenv("LG_DRIVES");
    EXPECT_EQ(drive_dir('C'), "/");
    EXPECT_EQ(to_native("C:\\"), "/");
    EXPECT_EQ(to_native("C:" + dos_upper(root) + "\\SBBS"), root + "/sbbs");
}

TEST_F(PathsTest, NamesAreFoundCaseBlindComponentByComponent) {
    tmp.touch("main.cmd");
    tmp.touch("menu/main.cmd");
    tmp.touch("Text/Menu/LOGON.Asc");
    set_drives("C=" + root);
    ASSERT_TRUE(change_directory(root));
    struct {
        std::string dos, native;
    } cases[] = {
        {"C:\\MAIN.CMD", root + "/main.cmd"},
        {"C:\\MENU\\Main.Cmd", root + "/menu/main.cmd"},
        {"C:\\text\\MENU\\logon.asc", root + "/Text/Menu/LOGON.Asc"},
        {"MAIN.CMD", "main.cmd"},
        {"MENU\\Main.Cmd", "menu/main.cmd"},
        {"TEXT\\menu\\Logon.ASC", "Text/Menu/LOGON.Asc"},
    };
    for (const auto& c : cases) EXPECT_EQ(to_native(c.dos), c.native) << c.dos;
}

TEST_F(PathsTest, ExactNameWinsOverCaseBlindOne) {
    // "ABC.DAT" sorts before "abc.dat", so only the exact match explains it.
    tmp.touch("ABC.DAT");
    tmp.touch("abc.dat");
    tmp.touch("Menu/x");
    tmp.touch("menu/x");
    set_drives("C=" + root);
    EXPECT_EQ(to_native("C:\\abc.dat"), root + "/abc.dat");
    EXPECT_EQ(to_native("C:\\ABC.DAT"), root + "/ABC.DAT");
    EXPECT_EQ(to_native("C:\\menu\\X"), root + "/menu/x");
    EXPECT_EQ(to_native("C:\\Menu\\X"), root + "/Menu/x");
}

TEST_F(PathsTest, FirstCaseBlindMatchInSortedOrderWins) {
    // Created in both orders, so directory order cannot give the answer in
    // both directories by chance.
    const char* names[] = {"data.txt", "Data.txt", "DaTa.TxT", "DATA.TXT"};
    for (const char* n : names) tmp.touch(std::string("up/") + n);
    for (int i = 3; i >= 0; --i) tmp.touch(std::string("down/") + names[i]);
    for (const char* n : {"SUB", "sub", "Sub"}) tmp.touch(std::string("dirs/") + n + "/f");
    // No name in capitals: the listing decides.
    for (const char* n : {"Data.txt", "DaTa.TxT", "data.TXT"}) tmp.touch(std::string("mixed/") + n);
    // The name in capitals is there only in the directory found case-blind.
    tmp.touch("Other/DATA.TXT");
    tmp.touch("other/Data.txt");
    tmp.touch("Lone/DATA.TXT");
    set_drives("C=" + root);
    EXPECT_EQ(to_native("C:\\up\\dATA.txt"), root + "/up/DATA.TXT");
    EXPECT_EQ(to_native("C:\\down\\dATA.txt"), root + "/down/DATA.TXT");
    EXPECT_EQ(to_native("C:\\dirs\\sUB\\F"), root + "/dirs/SUB/f");
    EXPECT_EQ(to_native("C:\\mixed\\data.txt"), root + "/mixed/DaTa.TxT");
    EXPECT_EQ(to_native("C:\\other\\data.txt"), root + "/other/Data.txt");
    EXPECT_EQ(to_native("C:\\lone\\data.txt"), root + "/Lone/DATA.TXT");
}

TEST_F(PathsTest, NameNotFoundKeepsTheCaseGiven) {
    tmp.mkdir("menu");
    set_drives("C=" + root);
    EXPECT_EQ(to_native("C:\\MENU\\NewFile.Dat"), root + "/menu/NewFile.Dat");
    EXPECT_EQ(to_native("C:\\NoDir\\Sub\\X.Y"), root + "/NoDir/Sub/X.Y");
}

TEST_F(PathsTest, ForwardSlashPathIsNotTranslated) {
    tmp.touch("menu/main.cmd");
    tmp.touch("node1/XTRN.DAT");
    set_drives("C=" + root);
    ASSERT_TRUE(change_directory(root));
    // A native path that exists as written passes unchanged.
    for (const std::string& p :
         {root + "/menu/main.cmd", std::string("menu/main.cmd"), std::string("./menu/../menu")})
        EXPECT_EQ(to_native(p), p);
    // Only missing components are looked up: a DOS name joined onto a native
    // directory finds the file in any case.
    EXPECT_EQ(to_native(root + "/node1/xtrn.dat"), root + "/node1/XTRN.DAT");
    EXPECT_EQ(to_native("MENU/MAIN.CMD"), "menu/main.cmd");
    EXPECT_EQ(to_native(root + "/menu/new.dat"), root + "/menu/new.dat");
}

TEST_F(PathsTest, LeadingBackslashStartsAtTheCurrentDrivesDirectory) {
    tmp.touch("c/menu/main.cmd");
    tmp.touch("d/MENU/MAIN.CMD");
    tmp.mkdir("elsewhere");
    set_drives("C=" + root + "/c,D=" + root + "/d");
    set_current_drive('D');
    ASSERT_TRUE(change_directory(root + "/elsewhere"));
    EXPECT_EQ(to_native("\\menu\\main.cmd"), root + "/d/MENU/MAIN.CMD");
    set_current_drive('C');
    ASSERT_TRUE(change_directory(root + "/elsewhere"));
    EXPECT_EQ(to_native("\\MENU\\MAIN.CMD"), root + "/c/menu/main.cmd");
}

TEST(FullPath, ResolvesDotsInDosPaths) {
    struct {
        const char *path, *full;
    } cases[] = {
        {"C:\\BBS\\NODE1\\..\\CTRL", "C:\\BBS\\CTRL"},
        {"C:\\BBS\\.\\CTRL\\", "C:\\BBS\\CTRL"},
        {"c:\\bbs\\node1", "C:\\bbs\\node1"},
        // ".." above the root stays at the root.
        {"C:\\..\\..\\BBS", "C:\\BBS"},
        {"C:\\BBS\\..\\..", "C:\\"},
        {"D:\\", "D:\\"},
    };
    for (const auto& c : cases) EXPECT_EQ(full_path(c.path), c.full) << c.path;
}

TEST_F(PathsTest, FullPathPutsTheWorkingDirectoryBeforeARelativePath) {
    tmp.mkdir("home");
    ASSERT_TRUE(change_directory(root + "/home"));
    const std::string parent = fs::path(root).parent_path().string();
    struct {
        std::string path, full;
    } cases[] = {
        {"a/./b/../c", root + "/home/a/c"},
        {"main.cmd", root + "/home/main.cmd"},
        {"../x", root + "/x"},
        {"../../y", parent + "/y"},
        {".", root + "/home"},
        {"/a/../../b", "/b"},
    };
    for (const auto& c : cases) EXPECT_EQ(full_path(c.path), c.full) << c.path;
}

TEST_F(PathsTest, FullPathOfARelativeDosPathIsOnTheCurrentDrive) {
    tmp.mkdir("bbs/node1");
    set_drives("C=" + root);
    set_current_drive('C');
    ASSERT_TRUE(change_directory(root + "/bbs/node1"));
    EXPECT_EQ(full_path("..\\CTRL"), "C:\\bbs\\CTRL");
    EXPECT_EQ(full_path("C:..\\..\\..\\x"), "C:\\x");
}

// Sets the modification time of a directory or file under root.
void set_mtime(const std::string& path, time_t sec, long nsec = 0) {
    timespec times[2] = {{sec, nsec}, {sec, nsec}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// The listings kept for the case-blind lookup never hide a change: a file
// made by another process, by the door itself (even when the directory's
// time is put back), or within the clock tick the listing was read in.
TEST_F(PathsTest, KeptListingsSeeEveryChange) {
    tmp.touch("node/XTRN.DAT");
    const std::string node = root + "/node";
    set_mtime(node, 1000000000);
    EXPECT_EQ(to_native(node + "/xtrn.dat"), node + "/XTRN.DAT");
    EXPECT_EQ(to_native(node + "/intrsbbs.dat"), node + "/intrsbbs.dat");

    // Another process: the directory's time moves.
    std::ofstream(node + "/INTRSBBS.DAT") << "1";
    EXPECT_EQ(to_native(node + "/intrsbbs.dat"), node + "/INTRSBBS.DAT");

    // The door itself: seen even when the directory's time is put back.
    set_mtime(node, 1000000000);
    EXPECT_EQ(to_native(node + "/lgverdct.dat"), node + "/lgverdct.dat");
    ASSERT_TRUE(write_file(node + "/LGVERDCT.DAT", "KEEP"));
    set_mtime(node, 1000000000);
    EXPECT_EQ(to_native(node + "/lgverdct.dat"), node + "/LGVERDCT.DAT");
    ASSERT_TRUE(remove_file(node + "/LGVERDCT.DAT"));
    set_mtime(node, 1000000000);
    EXPECT_EQ(to_native(node + "/lgverdct.dat"), node + "/lgverdct.dat");

    // A directory whose time is not yet past (a change in the same tick
    // leaves it where it is): its listing is not kept.
    const time_t later = time(nullptr) + 3600;
    set_mtime(node, later, 5);
    EXPECT_EQ(to_native(node + "/door.sys"), node + "/door.sys");
    std::ofstream(node + "/DOOR.SYS") << "x";
    set_mtime(node, later, 5);
    EXPECT_EQ(to_native(node + "/door.sys"), node + "/DOOR.SYS");
}

// The exact name wins over a kept listing, and among case-blind matches the
// first in sorted order, however often the directory is looked in.
TEST_F(PathsTest, RepeatedLookupsKeepTheRules) {
    tmp.touch("d/Main.Cmd");
    tmp.touch("d/MAIN.CMD");
    set_mtime(root + "/d", 1000000000);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(to_native(root + "/d/main.cmd"), root + "/d/MAIN.CMD");
        EXPECT_EQ(to_native(root + "/d/Main.Cmd"), root + "/d/Main.Cmd");
        EXPECT_EQ(to_native(root + "/D/main.cmd/x"), root + "/d/MAIN.CMD/x");
    }
    std::ofstream(root + "/d/main.cmd") << "x";
    EXPECT_EQ(to_native(root + "/d/MAIN.cmd"), root + "/d/MAIN.CMD");
    EXPECT_EQ(to_native(root + "/d/main.cmd"), root + "/d/main.cmd");
}

// A text file read again is the file as it is now: a change of the same
// size within the same second (nanoseconds apart), a file replaced by
// another, and a change within the tick the file was read in.
TEST_F(PathsTest, TextFilesReadAgainSeeTheFileAsItIsNow) {
    const std::string p = root + "/1.CFG";
    auto first_line = [&] {
        TextFile f(p);
        std::string line;
        f.gets(line, 100);
        return line;
    };
    std::ofstream(p) << "aaaa\r\n";
    set_mtime(p, 1000000000, 100);
    EXPECT_EQ(first_line(), "aaaa\n");
    EXPECT_EQ(first_line(), "aaaa\n");
    std::ofstream(p) << "bbbb\r\n";
    set_mtime(p, 1000000000, 200);
    EXPECT_EQ(first_line(), "bbbb\n");

    std::ofstream(root + "/new") << "cccc\r\n";
    set_mtime(root + "/new", 1000000000, 200);
    ASSERT_EQ(std::rename((root + "/new").c_str(), p.c_str()), 0);
    EXPECT_EQ(first_line(), "cccc\n");

    const time_t later = time(nullptr) + 3600;
    set_mtime(p, later);
    EXPECT_EQ(first_line(), "cccc\n");
    std::ofstream(p) << "dddd\r\n";
    set_mtime(p, later);
    EXPECT_EQ(first_line(), "dddd\n");

    // Text mode holds for a file taken from memory: CR LF as LF, Ctrl-Z ends.
    std::ofstream(p) << "x\r\ny\rz\x1Aw";
    set_mtime(p, 1000000000);
    for (int i = 0; i < 2; ++i) {
        TextFile f(p);
        std::string all;
        for (int c; (c = f.getc()) != EOF;) all += char(c);
        EXPECT_EQ(all, "x\ny\rz");
    }
    EXPECT_FALSE(TextFile(root).is_open());
}

// A line read from a file kept in memory is the line read from the disk,
// byte for byte: CR LF pairs, a lone CR, Ctrl-Z, and a line cut at the
// buffer's size (a pair split by the cut included).
TEST_F(PathsTest, LinesFromMemoryMatchLinesFromTheDisk) {
    const std::string p = root + "/T.DAT";
    const char* const texts[] = {
        "one\r\ntwo\r\n", "a\rb\r\nc\n\nd",     "abc\r", "\r\r\n\r", "line\x1Arest\r\n", "\x1A", "",
        "abcdefgh\r\nij", "abcdefg\r\nxyz\r\n",
    };
    auto lines = [&](TextFile::Keep keep, size_t size) {
        TextFile f(p, keep);
        std::string all, line;
        while (f.gets(line, size)) all += "[" + line + "]";
        return all;
    };
    for (const char* text : texts) {
        std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
        for (size_t size : {0, 1, 2, 3, 4, 8, 9, 100}) {
            SCOPED_TRACE(::testing::Message()
                         << "text " << ::testing::PrintToString(text) << ", size " << size);
            EXPECT_EQ(lines(TextFile::Keep::allowed, size), lines(TextFile::Keep::never, size));
        }
    }
}

// Within a read step each file is looked at once: a change on the disk is
// seen only after the step, or at once when the door itself writes a file.
// Nested steps forget at the outermost end.
TEST_F(PathsTest, AReadStepLooksAtEachFileOnce) {
    const std::string p = root + "/INFO.XY";
    const std::string dos = root + "/info.xy";  // found case-blind
    auto first_line = [&] {
        TextFile f(dos);
        std::string line;
        f.gets(line, 100);
        return line;
    };
    auto rewrite = [&](const char* text) {
        std::ofstream(p) << text;
        set_mtime(p, 1000000000, 0);
    };
    rewrite("a\r\n");
    {
        ReadStep step;
        EXPECT_EQ(first_line(), "a\n");
        rewrite("bb\r\n");  // another process: the step keeps what it read
        EXPECT_EQ(first_line(), "a\n");
        {
            ReadStep inner;
            EXPECT_EQ(first_line(), "a\n");
        }
        EXPECT_EQ(first_line(), "a\n");
        ASSERT_TRUE(write_file(root + "/OTHER", "x"));  // the door's own change
        EXPECT_EQ(first_line(), "bb\n");
        rewrite("ccc\r\n");
        EXPECT_EQ(first_line(), "bb\n");
        const SharedOpen o = open_shared(root + "/OTHER", O_RDWR, Share::deny_none);
        ASSERT_GE(o.fd, 0);
        close_file(o.fd);
        EXPECT_EQ(first_line(), "ccc\n");
    }
    rewrite("dddd\r\n");
    EXPECT_EQ(first_line(), "dddd\n");
}

// open_plain tells a missing file (nothing there, a directory, a pipe) from
// one that cannot be read, and only an open of a file that is there counts
// for the fault plan.
TEST_F(PathsTest, OpenPlainTellsMissingFromUnreadable) {
    tmp.touch("d/FILE.TXT");
    tmp.mkdir("d/SUB");
    ASSERT_EQ(mkfifo((root + "/d/PIPE").c_str(), 0600), 0);
    TextFile f;
    EXPECT_EQ(f.open_plain(root + "/d/file.txt"), TextFile::Opened::ok);
    EXPECT_TRUE(f.is_open());
    f.close();
    set_file_fault_plan(FileFaultPlan{file_open, 1, EIO, true, {}});
    for (const char* name : {"nothing", "sub", "pipe"}) {
        EXPECT_EQ(f.open_plain(root + "/d/" + name), TextFile::Opened::missing) << name;
        EXPECT_FALSE(f.is_open());
    }
    EXPECT_EQ(file_calls_counted(), 0);
    EXPECT_EQ(f.open_plain(root + "/d/file.txt"), TextFile::Opened::unreadable);
    EXPECT_FALSE(f.is_open());
    EXPECT_EQ(file_calls_counted(), 1);
    set_file_fault_plan(FileFaultPlan{});
}

}  // namespace
}  // namespace lg::platform
