// Messages to the sysop and the system-password request.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "host/host_record.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "sysop/contact.h"
#include "sysop_fixture.h"
#include "visit/door_state.h"

namespace lg::sysop {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::before;
using testing::count;
using testing::has;
using testing::Installation;
using testing::VisitEnd;

// The ten lines of a message as its file holds them.
std::string ten_lines(const std::vector<std::string>& given) {
    // Lines not given come out empty, so no argument lines at all still make ten line ends, 20
    // bytes. Entries past the tenth are dropped.
    std::string s;
    for (size_t i = 0; i < 10; ++i) s += (i < given.size() ? given[i] : "") + "\r\n";
    return s;
}

// Sends messages to the sysop in scripted visits and compares the files they leave. The message
// directory is made before each test because saving into a missing one fails, as
// MissingDirectorySaysSo shows.
class MessageTest : public testing::SysopTest {
  protected:
    void SetUp() override { fs::create_directories(inst.msg_dir); }
    // One call of send_sysop_message in a new visit. The usual script is the text with "/s" on a
    // line of its own, "y" to save, then a key for the pause.
    VisitEnd message(const std::vector<Keys>& keys) {
        return visit([] { send_sysop_message(); }, keys);
    }
    // File names without their order, since a directory is listed in no fixed order. The iterator
    // throws if the message directory is gone.
    std::set<std::string> files() const {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(inst.msg_dir)) out.insert(e.path().filename());
        return out;
    }
};

TEST_F(MessageTest, LimitAbortAndCancel) {
    // A limit of 0 refuses the first message already. Number settings and text settings are
    // counted apart: set_int(16) is this limit, set_str(16) the message directory.
    inst.files.set_int(16, 0);
    VisitEnd end = message({{1000, " "}});
    EXPECT_TRUE(has(end.output, "{NOBUG.ASC}"));
    EXPECT_TRUE(has(log, "> sent to many messages [dont bug the sysop]\r\n"));

    // With a limit of 1, an abort or a cancel that counted would have the third call refused, and
    // no 1.msg would exist.
    inst.files.set_int(16, 1);
    end = visit(
        [] {
            send_sysop_message();  // aborted: does not count
            send_sysop_message();  // cancelled: does not count
            send_sysop_message();  // saved
            send_sysop_message();  // refused
        },
        {{1000, "/a\r"},
         {2000, " "},
         {3000, "/s\r"},
         {4000, "c\r"},
         {5000, "hi\r/s\r"},
         {6000, "y\r"},
         {7000, " "},
         {8000, " "}});
    EXPECT_TRUE(has(end.output, "{ABORTMES.ASC}"));
    EXPECT_EQ(count(end.output, "{SENTMES.ASC}"), 1u);
    EXPECT_TRUE(has(end.output, "{NOBUG.ASC}"));
    EXPECT_EQ(state.message_count, 1);
    EXPECT_EQ(files(), (std::set<std::string>{"1.msg"}));
}

// "first", "/S" and " /s" fill three lines and the seven bare returns the other seven. The tenth
// line ends the text by itself, so the next answer, "n", goes to the save prompt without any "/s".
TEST_F(MessageTest, MarkersAndStartingAgain) {
    // "/S" and " /s" are text; "n" starts again with ten empty lines.
    VisitEnd end = message({{1000, "first\r/S\r /s\r"},
                            {2000, "\r\r\r\r\r\r\r"},
                            {3000, "n\r"},
                            {4000, "again\r/s\r"},
                            {5000, "y\r"},
                            {6000, " "}});
    // Shown once for each start of the text. The saved file then holds "again" and nothing of the
    // first draft.
    EXPECT_EQ(count(end.output, "{GMAIL.ASC}"), 2u);
    EXPECT_EQ(Installation::read(inst.msg_dir / "1.msg"), ten_lines({"again"}));
}

// The number tried first is the count of files in the directory plus one, whatever their names:
// three text files lead to 4.msg.
TEST_F(MessageTest, NumberingNeverOverwrites) {
    for (const char* f : {"a.txt", "b.txt", "c.txt"}) write(inst.msg_dir / f, "x");
    VisitEnd end = message({{1000, "/s\r"}, {2000, "y\r"}, {3000, " "}});
    EXPECT_TRUE(fs::exists(inst.msg_dir / "4.msg"));
    // A gap: three files, one of them 4.msg already.
    fs::remove(inst.msg_dir / "a.txt");
    // b.txt, c.txt and 4.msg are three files again, so 4 is tried first once more. It is taken,
    // and the message goes on to 5.msg.
    end = message({{1000, "/s\r"}, {2000, "y\r"}, {3000, " "}});
    EXPECT_EQ(Installation::read(inst.msg_dir / "4.msg"), ten_lines({}));
    EXPECT_TRUE(fs::exists(inst.msg_dir / "5.msg"));
}

TEST_F(MessageTest, MissingDirectorySaysSo) {
    inst.files.set_str(16, (inst.root / "nowhere").string());
    VisitEnd end = message({{1000, "/s\r"}, {2000, "y\r"}, {3000, " "}});
    // A failed save does not end the visit; the caller is told and the routine returns.
    EXPECT_FALSE(end.status);
    EXPECT_TRUE(has(end.output, "your message could not be saved"));
    EXPECT_FALSE(has(end.output, "{SENTMES.ASC}"));
}

TEST_F(MessageTest, DeliveryModes) {
    inst.drop.user_number = "42";
    // Mode 0 puts the user number and the name above the ten lines and leaves a notice in
    // newmsg.txt, where the name is padded to 20 columns.
    inst.files.set_int(42, 0);
    VisitEnd end = message({{1000, "hello\r/s\r"}, {2000, "y\r"}, {3000, " "}});
    EXPECT_EQ(Installation::read(inst.msg_dir / "1.msg"),
              "42\r\nTest Caller\r\n" + ten_lines({"hello"}));
    // The literal is split after \x01 because the "a" behind it is a hex digit and would become
    // part of the escape.
    EXPECT_EQ(Installation::read(inst.home_dir / "newmsg.txt"),
              "\x01"
              "a\x1b[0;36m[\x1b[1mTest Caller         \x1b[0;36m] Sent you a message.\r\n");

    // An emptied directory makes the numbering begin at 1.msg again.
    fs::remove_all(inst.msg_dir);
    fs::create_directories(inst.msg_dir);
    // Mode 2 saves the ten lines alone, with no number or name above them.
    inst.files.set_int(42, 2);
    end = message({{1000, "hello\r/s\r"}, {2000, "y\r"}, {3000, " "}});
    EXPECT_EQ(Installation::read(inst.msg_dir / "1.msg"), ten_lines({"hello"}));

    // E-mail: smbutil gets the message and the header, then both are gone.
    fs::remove_all(inst.msg_dir);
    fs::create_directories(inst.msg_dir);
    inst.files.set_int(42, 1);
    inst.files.set_str(42, (inst.root / "sbbs").string());
    const fs::path got = inst.root / "smbutil.txt";
    write(inst.signal_dir / "smbutil.exe",
          "#!/bin/sh\nprintf '%s\\n' \"$*\" > " + got.string() + "\ncat >> " + got.string() +
              "\ncat \"$(printf '%s' \"$1\" | cut -c2- | tr '\\\\' /)\" >> " + got.string() + "\n");
    // The file is a shell script despite its name, so it needs the execute permission to be
    // started.
    fs::permissions(inst.signal_dir / "smbutil.exe", fs::perms::owner_all);
    const fs::path cdrive = inst.root / "c";
    // Drive C becomes a directory of this test, where the sysop's notice is looked for below. The
    // variable is unset after the visit because the environment is shared by all tests of the
    // process.
    setenv("LG_DRIVES", ("C=" + cdrive.string()).c_str(), 1);
    fs::create_directories(cdrive / "sbbs" / "data" / "msgs");
    end = message({{1000, "hello\r/s\r"}, {2000, "y\r"}, {3000, " "}});
    unsetenv("LG_DRIVES");
    const std::string msg = inst.msg_dir.string() + "\\1.msg";
    // The arguments come first, then the five header lines, then the text. The first four header
    // values carry a blank before their line end and the subject does not; the comparison is
    // exact, so those blanks count.
    EXPECT_EQ(Installation::read(got),
              "e" + msg + " " + (inst.root / "sbbs").string() + "\\data\\mail\n" +
                  "SysOp \r\n1 \r\nTest Caller \r\n42 \r\nFeedback from Lintelgard 2000\r\n" +
                  ten_lines({"hello"}));
    EXPECT_TRUE(files().empty());
    EXPECT_FALSE(fs::exists(inst.home_dir / "mail.hdr"));
    // Here too the literal is broken after \x01, before "c2000", since "c" is a hex digit.
    EXPECT_EQ(Installation::read(cdrive / "sbbs" / "data" / "msgs" / "0001.msg"),
              "\a\x01n\x01y\x01hTest Caller\x01r sent you E-mail From \x01h\x01gLintelgard "
              "\x01"
              "c2000. \r\n");
}

// What a caller's terminal can send (a title, a clear, a bell, NUL, Ctrl-A
// codes, DEL) never reaches the message file raw: the file holds the typed
// text and its line ends only.
TEST_F(MessageTest, ControlBytesStayOutOfTheFile) {
    VisitEnd end = message(
        {{1000, "a\x1b]0;owned\ab\x1b[2J\x1b[25;1H"s + '\0' + "c\x7f\x01" + "d\x1b" + "c\r/s\r"},
         {2000, "y\r"},
         {3000, " "}});
    const std::string text = Installation::read(inst.msg_dir / "1.msg").value_or("");
    EXPECT_EQ(text, ten_lines({"a]0;ownedbdc"}));
    EXPECT_EQ(text.find_first_of("\x1b\x07\x01\x7f"s + '\0'), std::string::npos);
}

// 32 nodes saving a message at the same moment: 32 files of their own.
TEST_F(MessageTest, ManyNodesSavingAtOnceKeepEveryMessage) {
    // Each child gets its own copy of the scripted console with the same keys still to come, while
    // the files on disk are shared. That makes the children nodes that compete for the same
    // numbers.
    VisitEnd end = visit(
        [] {
            std::vector<pid_t> children;
            for (int i = 0; i < 32; ++i) {
                pid_t pid = fork();
                if (pid == 0) {
                    // Whatever is thrown must stop here. Otherwise the child would unwind into the
                    // test runner and carry on as a second copy of it.
                    try {
                        send_sysop_message();
                    } catch (...) {
                    }
                    // _exit skips destructors and exit handlers, so a child cannot clean up the
                    // installation its parent still uses.
                    _exit(0);
                }
                children.push_back(pid);
            }
            // The parent waits for all of them, so the files are complete when they are counted.
            for (pid_t p : children) waitpid(p, nullptr, 0);
        },
        {{1000, "hello\r/s\r"}, {2000, "y\r"}, {3000, " "}});
    // Two nodes taking the same number would leave fewer than 32 files. The loop then checks that
    // each one holds a whole message.
    EXPECT_EQ(files().size(), 32u);
    for (const auto& f : files())
        EXPECT_EQ(Installation::read(inst.msg_dir / f), ten_lines({"hello"})) << f;
}

// E-mail delivery (data.cfg line 42 at 1) with a stand-in smbutil: script is
// its body, run by /bin/sh; the sysop's short messages on drive C.
class EmailTest : public MessageTest {
  protected:
    // The base SetUp has to be called here, as the override replaces it and the message directory
    // would not be made.
    void SetUp() override {
        MessageTest::SetUp();
        inst.files.set_int(42, 1);
        inst.files.set_str(42, (inst.root / "sbbs").string());
        setenv("LG_DRIVES", ("C=" + cdrive.string()).c_str(), 1);
        fs::create_directories(notices.parent_path());
    }
    // Keeps the drive mapping from reaching later tests in the same process.
    void TearDown() override { unsetenv("LG_DRIVES"); }
    // Puts a new smbutil.exe in place of any earlier one and makes it executable, so a test can
    // call it again with another script.
    void smbutil(const std::string& script) {
        write(inst.signal_dir / "smbutil.exe", "#!/bin/sh\n" + script);
        fs::permissions(inst.signal_dir / "smbutil.exe", fs::perms::owner_all);
    }
    // Has to stay above notices, which is built from it: members are initialised in the order they
    // are declared.
    const fs::path cdrive = inst.root / "c";
    const fs::path notices = cdrive / "sbbs" / "data" / "msgs" / "0001.msg";
};

// Eight nodes e-mailing at once: each smbutil run reads the header of the
// caller whose message it imports.
TEST_F(EmailTest, ManyNodesAtOnceEachWithItsOwnHeader) {
    const fs::path runs = inst.root / "runs";
    fs::create_directories(runs);
    // Header line 3 (the caller) and the message's first line, side by side.
    smbutil(
        "msg=$(printf '%s' \"$1\" | cut -c2- | tr '\\\\' /)\n"
        "caller=$(sed -n 3p | tr -d '\\r' | sed 's/ $//')\n"
        "sleep 0.05\n"
        "printf '%s|%s\\n' \"$caller\" \"$(head -n 1 \"$msg\" | tr -d '\\r')\" > " +
        runs.string() + "/$$\n");
    VisitEnd end = visit([] {
        auto& con = static_cast<testing::ScriptedConsole&>(platform::console());
        std::vector<pid_t> children;
        for (int i = 0; i < 8; ++i) {
            pid_t pid = fork();
            if (pid == 0) {
                sleep_in_real_time();
                const std::string name = "Caller " + std::to_string(i);
                host::host_record.user_name = name;
                con.type("from " + name + "\r/s\ry\r ");
                try {
                    send_sysop_message();
                } catch (...) {
                }
                _exit(0);
            }
            children.push_back(pid);
        }
        for (pid_t p : children) waitpid(p, nullptr, 0);
    });
    std::set<std::string> seen;
    for (const auto& e : fs::directory_iterator(runs)) {
        const std::string run = Installation::read(e.path()).value_or("");
        const size_t bar = run.find('|');
        ASSERT_NE(bar, std::string::npos) << run;
        EXPECT_EQ("from " + run.substr(0, bar) + "\n", run.substr(bar + 1)) << run;
        seen.insert(run);
    }
    EXPECT_EQ(seen.size(), 8u);
    EXPECT_TRUE(files().empty()) << "every message went out";
    EXPECT_EQ(count(Installation::read(notices).value_or(""), "sent you E-mail"), 8u);
    EXPECT_FALSE(fs::exists(inst.home_dir / "mail.hdr"));
}

// smbutil missing or failing: the message stays in the message directory,
// the caller is told it could not be sent, and the sysop gets no notice.
TEST_F(EmailTest, FailedImportKeepsTheMessage) {
    // The empty script stands for a missing smbutil.exe, the other for one that ends with status
    // 3.
    for (const char* script : {"", "exit 3\n"}) {
        // The first round leaves its message behind, so without this the second would be saved
        // under the next number.
        fs::remove_all(inst.msg_dir);
        fs::create_directories(inst.msg_dir);
        fs::remove(inst.signal_dir / "smbutil.exe");
        if (*script) smbutil(script);
        VisitEnd end = message({{1000, "hello\r/s\r"}, {2000, "y\r"}, {3000, " "}});
        EXPECT_FALSE(end.status) << end.output;
        EXPECT_EQ(Installation::read(inst.msg_dir / "1.msg"), ten_lines({"hello"})) << script;
        EXPECT_TRUE(has(end.output, "could not be sent")) << script;
        EXPECT_FALSE(has(end.output, "{SENTMES.ASC}")) << script;
        EXPECT_FALSE(fs::exists(notices)) << script;
        EXPECT_FALSE(fs::exists(inst.home_dir / "mail.hdr")) << script;
        EXPECT_TRUE(has(log, "> e-mail to sysop failed [message kept]\r\n")) << script;
    }
}

// Makes no message directory: the one message begun below is aborted with "/a" before it is saved.
class PasswordRequestTest : public testing::SysopTest {};

TEST_F(PasswordRequestTest, ListedOnceAcrossVisits) {
    VisitEnd end = visit(
        [] {
            get_sys_pw();
            get_sys_pw();  // again in the same visit: shown, nothing added
        },
        {{1000, " "}, {2000, " "}});
    // The second request in a visit shows the password again instead of {ALREADY.ASC}, and the
    // list and its count stay as they were.
    EXPECT_EQ(count(end.output, "{THEPASS.ASC}"), 2u);
    EXPECT_EQ(Installation::read(inst.home_dir / "users.dat"), "Test Caller\r\n");
    EXPECT_EQ(Installation::read(inst.home_dir / "usercnt.dat"), "1");

    // A later visit: ALREADY.ASC and the offer; "n" goes back.
    auto later = [&](const std::string& answer) {
        // The list is read before the visit and written back inside its body, after start-up, so
        // that get_sys_pw finds the name recorded by the earlier visit.
        const std::string users = *Installation::read(inst.home_dir / "users.dat");
        return visit(
            [&] {
                inst.write_home("users.dat", users);
                inst.write_home("usercnt.dat", "1");
                get_sys_pw();
            },
            {{1000, answer}, {2000, "/a\r"}, {3000, " "}});
    };
    end = later("n\r");
    EXPECT_TRUE(has(end.output, "{ALREADY.ASC}" + std::string(2, '\0') + "\x1b[0m\x1b[0m<6>"));
    EXPECT_FALSE(has(end.output, "{THEPASS.ASC}"));
    EXPECT_TRUE(has(log, "> get system password [user already has system password]\r\n"));
    end = later("Y\r");
    EXPECT_TRUE(has(end.output, "{GMAIL.ASC}"));
    EXPECT_TRUE(has(log, "> send message to sysop\r\n"));
}

// "TEST CALLER" is another name than "Test Caller", so the caller is added on a second line and
// the count goes from 1 to 2.
TEST_F(PasswordRequestTest, NamesCompareByCase) {
    VisitEnd end = visit(
        [&] {
            inst.write_home("users.dat", "TEST CALLER\r\n");
            inst.write_home("usercnt.dat", "1");
            get_sys_pw();
        },
        {{1000, " "}});
    EXPECT_TRUE(has(end.output, "{THEPASS.ASC}"));
    EXPECT_EQ(Installation::read(inst.home_dir / "users.dat"), "TEST CALLER\r\nTest Caller\r\n");
    EXPECT_EQ(Installation::read(inst.home_dir / "usercnt.dat"), "2");
}

// The list takes 5000 names: past them a new name is refused with a
// message and a log line, and is not shown the password; a listed name is
// still found, and a list the sysop made longer is still read.
TEST_F(PasswordRequestTest, AFullListRefusesNewNames) {
    const struct {
        int names;
        const char* caller;
        const char* shown;  // the screen or message the caller gets
        int count_after;
    } cases[] = {
        {4999, "Test Caller", "{THEPASS.ASC}", 5000},
        {5000, "Test Caller", "the list of callers given the system password is full", 5000},
        {6000, "Test Caller", "the list of callers given the system password is full", 6000},
        {6000, "Caller 6000", "{ALREADY.ASC}", 6000},
    };
    for (const auto& c : cases) {
        std::string users;
        for (int i = 1; i <= c.names; ++i) users += "Caller " + std::to_string(i) + "\r\n";
        inst.drop.user_name = c.caller;
        long opens = 0;
        VisitEnd end = visit(
            [&] {
                inst.write_home("users.dat", users);
                inst.write_home("usercnt.dat", std::to_string(c.names));
                platform::set_file_fault_plan(
                    {platform::file_open, 1L << 40, EIO, false, {"users.dat"}});
                get_sys_pw();
                opens = platform::file_calls_counted();
                platform::set_file_fault_plan({});
            },
            {{1000, " "}, {2000, "n\r"}});
        const std::string what = std::to_string(c.names) + " " + c.caller;
        EXPECT_TRUE(has(end.output, c.shown)) << what;
        EXPECT_EQ(Installation::read(inst.home_dir / "usercnt.dat"), std::to_string(c.count_after))
            << what;
        const bool refused = has(c.shown, "full");
        EXPECT_EQ(has(end.output, "{THEPASS.ASC}"), c.names == 4999) << what;
        EXPECT_EQ(has(log, "> get system password [list full]\r\n"), refused) << what;
        // A lookup reads the list once, whatever its length; a new name is
        // looked up again under the lock and appended.
        EXPECT_EQ(opens, c.count_after > c.names ? 3 : 1) << what;
    }
}

// 32 nodes recording requests at the same moment, 8 names of them asking
// on two nodes each: every name listed once, and usercnt.dat counts them.
TEST_F(PasswordRequestTest, ManyNodesRecordingAtOnce) {
    VisitEnd end = visit(
        [] {
            std::vector<pid_t> children;
            for (int i = 0; i < 32; ++i) {
                pid_t pid = fork();
                if (pid == 0) {
                    sleep_in_real_time();
                    host::host_record.user_name = "Caller " + std::to_string(i % 24);
                    // Each node its own settings copy, as each door has: a
                    // node whose name is listed already ends its visit (and
                    // deletes its copy) while the others still read theirs.
                    const std::string copy = std::to_string(i + 2) + ".CFG";
                    platform::copy_file(door.node_cfg, copy);
                    door.node_cfg = copy;
                    door.node_cfg_path = platform::full_path(copy);
                    try {
                        get_sys_pw();
                    } catch (...) {
                    }
                    _exit(0);
                }
                children.push_back(pid);
            }
            for (pid_t p : children) waitpid(p, nullptr, 0);
        },
        {{1000, " "}});
    EXPECT_EQ(Installation::read(inst.home_dir / "usercnt.dat"), "24");
    const std::string users = Installation::read(inst.home_dir / "users.dat").value_or("");
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(count(users, "Caller " + std::to_string(i) + "\r\n"), 1u) << i;
    EXPECT_EQ(count(users, "\r\n"), 24u);
}

// Eight callers of one name asking at once: each is shown the password,
// and the name is listed once.
TEST_F(PasswordRequestTest, OneNameAskingOnManyNodesAtOnce) {
    VisitEnd end = visit(
        [] {
            std::vector<pid_t> children;
            for (int i = 0; i < 8; ++i) {
                pid_t pid = fork();
                if (pid == 0) {
                    sleep_in_real_time();
                    try {
                        get_sys_pw();
                    } catch (...) {
                    }
                    _exit(0);
                }
                children.push_back(pid);
            }
            for (pid_t p : children) waitpid(p, nullptr, 0);
        },
        {{1000, " "}});
    EXPECT_EQ(Installation::read(inst.home_dir / "users.dat"), "Test Caller\r\n");
    EXPECT_EQ(Installation::read(inst.home_dir / "usercnt.dat"), "1");
}

}  // namespace
}  // namespace lg::sysop
