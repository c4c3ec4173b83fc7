// DOS paths to native ones: drives through LG_DRIVES, case-blind names, and
// the full form of a path.
#include "platform/paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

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
    set_drives("C=" + root);
    EXPECT_EQ(to_native("C:\\up\\dATA.txt"), root + "/up/DATA.TXT");
    EXPECT_EQ(to_native("C:\\down\\dATA.txt"), root + "/down/DATA.TXT");
    EXPECT_EQ(to_native("C:\\dirs\\sUB\\F"), root + "/dirs/SUB/f");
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

}  // namespace
}  // namespace lg::platform
