// The command interpreter, judged by what it does to real files: the DOS
// built-ins, redirections, drive changes, the shell and programs found in
// the current directory.
#include "platform/command.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/console.h"
#include "platform/paths.h"
#include "support/scripted_console.h"
#include "support/virtual_clock.h"

namespace lg::platform {
namespace {

namespace fs = std::filesystem;

// Binary content a text-mode copy would spoil: NUL, CR LF, Ctrl-Z and high bytes.
const std::string kBinary("MZ\0\0\r\n\x1a\r\xff\x80 tail\n\0", 18);

// Runs each test in a fresh temporary directory as the working directory,
// with a scripted console catching what the built-ins print.
class CommandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "lgcmd.XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        root = fs::canonical(tmpl).string();
        if (const char* v = getenv("LG_DRIVES")) saved_drives_ = v;
        saved_drive_ = current_drive();
        saved_cwd_ = current_directory();
        ASSERT_TRUE(change_directory(root));
        set_console(&console);
    }
    void TearDown() override {
        set_console(nullptr);
        set_current_drive(saved_drive_);
        change_directory(saved_cwd_);
        if (saved_drives_)
            setenv("LG_DRIVES", saved_drives_->c_str(), 1);
        else
            unsetenv("LG_DRIVES");
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    void write(const std::string& rel, const std::string& content) const {
        fs::create_directories(fs::path(root + "/" + rel).parent_path());
        std::ofstream(root + "/" + rel, std::ios::binary | std::ios::trunc) << content;
    }
    std::optional<std::string> read(const std::string& rel) const {
        std::ifstream in(root + "/" + rel, std::ios::binary);
        if (!in) return std::nullopt;
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool exists(const std::string& rel) const { return fs::exists(root + "/" + rel); }
    // Empties the working directory between the cases of a table.
    void clear() const {
        for (const auto& e : fs::directory_iterator(root)) fs::remove_all(e.path());
    }
    // The names in a directory of the test, as one sorted line.
    std::string listing(const std::string& rel = ".") const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(root + "/" + rel))
            names.insert(e.path().filename().string());
        std::string s;
        for (const auto& n : names) s += (s.empty() ? "" : " ") + n;
        return s;
    }
    // An executable shell script that prints its arguments, each followed by
    // "|", and then copies its standard input.
    void write_program(const std::string& rel) const {
        write(rel, "#!/bin/sh\nfor a in \"$@\"; do printf '%s|' \"$a\"; done\ncat\n");
        fs::permissions(root + "/" + rel, fs::perms::owner_all);
    }

    std::string root;
    testing::VirtualClock clock;
    testing::ScriptedConsole console{clock};

  private:
    std::optional<std::string> saved_drives_;
    char saved_drive_ = 'C';
    std::string saved_cwd_;
};

TEST_F(CommandTest, CopyReplacesALongerTargetByteForByte) {
    for (const char* line : {"copy a.bin b.bin /y > nul", "COPY A.BIN B.BIN /Y >NUL"}) {
        write("a.bin", kBinary);
        write("b.bin", std::string(1000, 'x'));
        run_command(line);
        EXPECT_EQ(read("b.bin"), kBinary) << line;
        EXPECT_EQ(read("a.bin"), kBinary) << line;
        EXPECT_EQ(listing(), "a.bin b.bin") << line;
        EXPECT_EQ(console.output(), "") << line;
    }
}

TEST_F(CommandTest, CopyOfAMissingSourceLeavesTheTargetAlone) {
    write("b.bin", "keep");
    run_command("copy missing.bin b.bin /y > nul");
    run_command("copy missing.bin new.bin /y > nul");
    EXPECT_EQ(read("b.bin"), "keep");
    EXPECT_EQ(listing(), "b.bin");
}

TEST_F(CommandTest, OnlyCopySwitchesAreSwitches) {
    write("b.bin", "keep");
    // A letter after a slash that names nothing at the root of this machine.
    std::string letter = "a";
    while (fs::exists("/" + letter) && letter[0] < 'x') ++letter[0];
    run_command("copy /" + letter + " b.bin");  // a native path, not a switch
    EXPECT_EQ(console.output(), "File not found - /" + letter + "\r\n        0 file(s) copied\r\n");
    EXPECT_EQ(read("b.bin"), "keep");
    write("a.bin", "new");
    run_command("copy a.bin /-Y b.bin /V > nul");
    EXPECT_EQ(read("b.bin"), "new");
}

// A reader of the target sees the old content or the new, never a part, and
// the target keeps its permissions.
TEST_F(CommandTest, CopyReplacesItsTargetAtOnce) {
    const std::string big_a(1 << 20, 'a'), big_b(1 << 19, 'b');
    write("a.bin", big_a);
    write("b.bin", big_b);
    write("t.bin", big_b);
    fs::permissions(root + "/t.bin", fs::perms(0640));
    std::atomic<bool> done{false};
    std::atomic<int> torn{0}, reads{0};
    std::thread reader([&] {
        while (!done.load()) {
            const auto seen = read("t.bin");
            ++reads;
            if (seen != big_a && seen != big_b) ++torn;
        }
    });
    for (int i = 0; i < 100; ++i) {
        run_command(i % 2 ? "copy b.bin t.bin /y > nul" : "copy a.bin t.bin /y > nul");
    }
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0) << "of " << reads.load() << " reads";
    EXPECT_EQ(read("t.bin"), big_b);
    EXPECT_EQ(fs::status(root + "/t.bin").permissions(), fs::perms(0640));
    EXPECT_EQ(listing(), "a.bin b.bin t.bin");  // no temporary file left
}

TEST_F(CommandTest, CopyIntoADirectoryKeepsTheSourceName) {
    write("a.bin", kBinary);
    write("src/c.txt", "from src");
    fs::create_directory(root + "/dest");
    run_command("copy a.bin dest");
    run_command("copy src\\c.txt DEST > nul");
    EXPECT_EQ(read("dest/a.bin"), kBinary);
    EXPECT_EQ(read("dest/c.txt"), "from src");
    EXPECT_EQ(listing("dest"), "a.bin c.txt");
}

TEST_F(CommandTest, DelRemovesOnlyTheNamedFile) {
    write("f.txt", "1");
    write("g.txt", "2");
    write("sub/h.txt", "3");
    run_command("del f.txt");
    run_command("DEL SUB\\H.TXT > nul");
    EXPECT_EQ(listing(), "g.txt sub");
    EXPECT_EQ(listing("sub"), "");
}

TEST_F(CommandTest, RenRenamesWithinTheOldNamesDirectory) {
    struct {
        const char* line;
        std::string old_name, new_name;
        std::string bystander;  // a file in the working directory, left alone
    } cases[] = {
        {"ren old.txt new.txt", "old.txt", "new.txt", ""},
        {"ren sub\\old.txt new.txt", "sub/old.txt", "sub/new.txt", ""},
        {"REN SUB\\OLD.TXT NEW.TXT", "sub/old.txt", "sub/NEW.TXT", ""},
        // The new name is looked up in sub, not where the door stands.
        {"ren sub\\old.txt new.txt", "sub/old.txt", "sub/new.txt", "New.Txt"},
    };
    for (const auto& c : cases) {
        write(c.old_name, "content");
        if (!c.bystander.empty()) write(c.bystander, "bystander");
        run_command(c.line);
        EXPECT_EQ(read(c.new_name), "content") << c.line;
        fs::path renamed(c.new_name);
        EXPECT_EQ(listing(renamed.parent_path().string()), renamed.filename().string()) << c.line;
        if (!c.bystander.empty()) {
            EXPECT_EQ(read(c.bystander), "bystander") << c.line;
        }
        clear();
    }
}

TEST_F(CommandTest, RenDoesNotReplaceAnExistingFile) {
    struct {
        const char* line;
        std::string old_name, taken;
    } cases[] = {
        {"ren old.txt taken.txt", "old.txt", "taken.txt"},
        {"ren sub\\old.txt taken.txt", "sub/old.txt", "sub/taken.txt"},
        // DOS names are case-blind: TAKEN.TXT is already there as taken.txt.
        {"ren sub\\old.txt TAKEN.TXT", "sub/old.txt", "sub/taken.txt"},
    };
    for (const auto& c : cases) {
        write(c.old_name, "old");
        write(c.taken, "taken");
        run_command(std::string(c.line) + " > nul");
        EXPECT_EQ(read(c.old_name), "old") << c.line;
        EXPECT_EQ(read(c.taken), "taken") << c.line;
        EXPECT_EQ(listing(fs::path(c.taken).parent_path().string()),
                  fs::path(c.old_name).filename().string() + " taken.txt")
            << c.line;
        clear();
    }
}

TEST_F(CommandTest, TypeWritesTheFileUpToCtrlZToTheConsole) {
    write("t.txt", std::string("line one\r\n\0two\r\n\x1a"
                               "after the end",
                               30));
    run_command("type T.TXT");
    EXPECT_EQ(console.output(), std::string("line one\r\n\0two\r\n", 16));
    console.clear_output();
    run_command("type t.txt > out.txt");
    EXPECT_EQ(console.output(), "");
    EXPECT_EQ(read("out.txt"), std::string("line one\r\n\0two\r\n", 16));
}

TEST_F(CommandTest, RedirectionToNulSilencesABuiltIn) {
    struct {
        const char* line;
        const char* printed;
    } cases[] = {
        {"del missing.txt", "File not found\r\n"},
        {"del missing.txt > nul", ""},
        {"DEL MISSING.TXT >NUL", ""},
        {"del missing.txt >> nul", ""},
    };
    for (const auto& c : cases) {
        console.clear_output();
        run_command(c.line);
        EXPECT_EQ(console.output(), c.printed) << c.line;
        EXPECT_EQ(listing(), "") << c.line;
    }
}

TEST_F(CommandTest, CdBackslashAndDriveLettersMoveBetweenDriveDirectories) {
    fs::create_directories(root + "/c/sub");
    fs::create_directories(root + "/d/work");
    setenv("LG_DRIVES", ("C=" + root + "/c,D=" + root + "/d").c_str(), 1);
    // Each drive's directory is set here before it is relied on, so nothing
    // depends on what earlier tests did with the process-wide current drive.
    run_command("C:");
    ASSERT_TRUE(change_directory(root + "/c/sub"));
    run_command("cd\\");
    EXPECT_EQ(current_directory(), root + "/c");

    run_command("D:");
    run_command("cd\\");
    EXPECT_EQ(current_directory(), root + "/d");
    run_command("cd WORK");
    EXPECT_EQ(current_directory(), root + "/d/work");

    run_command("c:");
    EXPECT_EQ(current_drive(), 'C');
    EXPECT_EQ(current_directory(), root + "/c");
    run_command("D:");
    EXPECT_EQ(current_drive(), 'D');
    EXPECT_EQ(current_directory(), root + "/d/work");
}

TEST_F(CommandTest, OtherCommandsRunThroughTheShell) {
    run_command("printf hi > out.txt");
    EXPECT_EQ(read("out.txt"), "hi");
    run_command("echo x > nul");
    run_command("echo x > NUL");
    run_command("printf '%s' \"$((6 * 7))\" >> out.txt");
    EXPECT_EQ(read("out.txt"), "hi42");
    EXPECT_EQ(listing(), "out.txt");
}

TEST_F(CommandTest, ProgramInTheCurrentDirectoryRunsWithItsRedirections) {
    write_program("PROG.EXE");
    write_program("bin/TOOL.EXE");
    write("in.txt", "input\n");
    struct {
        const char* line;
        const char* output;
    } cases[] = {
        // A shell would not find these names: only a direct start explains
        // the output.
        {"prog one \"two words\" < in.txt > out.txt", "one|two words|input\n"},
        {"PROG.EXE < IN.TXT > out.txt", "input\n"},
        {"bin\\tool x < nul > out.txt", "x|"},
    };
    for (const auto& c : cases) {
        run_command(c.line);
        EXPECT_EQ(read("out.txt"), c.output) << c.line;
    }
    fs::remove(root + "/out.txt");
    run_command("prog quiet < in.txt > nul");
    EXPECT_EQ(listing(), "PROG.EXE bin in.txt");
}

TEST_F(CommandTest, ProgramOutputAppendsWithDoubleRedirection) {
    write_program("PROG.EXE");
    write("log.txt", "start|");
    run_command("prog one < nul >> log.txt");
    run_command("prog two < nul >> LOG.TXT");
    EXPECT_EQ(read("log.txt"), "start|one|two|");
}

}  // namespace
}  // namespace lg::platform
