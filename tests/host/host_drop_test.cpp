// The door under hosts that write DOOR32.SYS or DOOR.SYS and keep no node
// files: each host's drop file as it writes it, the faults, a whole visit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "control/door_main.h"
#include "control/startup.h"
#include "host/drop_formats.h"
#include "host/host_record.h"
#include "support/installation.h"
#include "support/text.h"
#include "visit/door_state.h"

namespace lg::host {
namespace {

namespace fs = std::filesystem;
using testing::has;
using testing::Installation;
using testing::Visit;
using testing::VisitEnd;

// lines joined, each ended by eol.
std::string joined(const std::vector<std::string>& lines, const char* eol) {
    std::string s;
    for (const auto& l : lines) s += l + eol;
    return s;
}

// A DOOR.SYS of 31 lines (52 with extended) for the fields the door reads.
std::vector<std::string> door_sys(const std::string& port, const std::string& node,
                                  const std::string& name, const std::string& level,
                                  const std::string& seconds, const std::string& graphics,
                                  const std::string& user, bool extended) {
    std::vector<std::string> l = {
        port,       "38400", "8",           node,       "38400",    "Y",          "Y",   "Y",
        "Y",        name,    "Anytown, ST", "555-1212", "555-1313", "Sw0rdf1sh!", level, "12",
        "12/31/26", seconds, "45",          graphics,   "24",       "N",          "1,2", "1",
        "12/31/99", user,    "Z",           "0",        "0",        "0",          "9999"};
    if (extended)
        for (int i = 32; i <= 52; ++i) l.push_back(i == 36 ? "alias" : "0");
    return l;
}

class HostDropTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Such a host names none of its directories: hangup.bin goes in the home's.
        inst.signal_dir = inst.home_dir / "signal";
        inst.files.set_str(2, inst.signal_dir.string());
        inst.write_door();
    }
    void TearDown() override {
        unsetenv("LG_DROP");
        unsetenv("LG_TIME_IN_SECONDS");
    }
    // Writes text as the drop file dir/name and names it in LG_DROP.
    fs::path drop(const std::string& dir, const std::string& name, const std::string& text) {
        const fs::path p = inst.root / dir / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
        setenv("LG_DROP", p.c_str(), 1);
        return p;
    }
    // Runs body as a visit of a host that sets no SBBSNODE or SBBSNNUM
    // (with node_env, the fixture's node 1 instead); step i is typed
    // (i + 1) * 10 seconds in.
    VisitEnd run(const std::function<void()>& body, const std::vector<std::string>& steps = {},
                 bool node_env = false) {
        Visit v(inst);
        if (!node_env) {
            unsetenv("SBBSNODE");
            unsetenv("SBBSNNUM");
        }
        for (size_t i = 0; i < steps.size(); ++i)
            v.console.type_at(int64_t(i + 1) * 10000, steps[i]);
        VisitEnd end = v.run(body);
        record = host_record;
        state = door;
        status_lines = v.screen.status_lines;
        adopted_socket = v.console.adopted_socket;
        return end;
    }
    // A main menu of two entries: 1 LOGIN, 2 a message to the sysop.
    void write_menu() {
        fs::create_directories(inst.home_dir / "menu");
        inst.write_home("menu/main.cmd",
                        "2\r\n0 %NO_PW% *LOGIN\r\n0 %NO_PW% *SEND_SYSOP_MESSAGE\r\n");
        inst.write_home("menu/main.inp", "{MAIN.INP}");
    }
    Installation inst;
    HostRecord record;
    DoorState state;
    std::vector<std::string> status_lines;
    int adopted_socket = -1;
};

// Every host's drop file as it writes it, quirks and all, gives the door the
// caller's name, level, time left, node and connection.
TEST_F(HostDropTest, EachHostsDropFileGivesTheCaller) {
    struct Case {
        const char* host;
        std::string dir, name, text;
        bool seconds;
        std::string caller;
        int level;
        int time_left;
        int node;
        LineKind line;
        int handle;
        bool ansi;
    } cases[] = {
        {"Synchronet, socket I/O", "sbbs/node3", "DOOR32.SYS",
         joined({"2", "7", "115200", "Synchronet 3.19", "42", "Real Name", "Sysop Sam", "90", "45",
                 "1", "3"},
                "\r\n"),
         false, "Sysop Sam", 90, 2700, 3, LineKind::socket, 7, true},
        {"Synchronet, DOOR.SYS in lower case, 52 lines", "sbbs/node2", "door.sys",
         joined(door_sys("COM1:", "2", "Sysop Sam", "90", "2700", "GR", "42", true), "\r\n"), false,
         "Sysop Sam", 90, 2700, 2, LineKind::stdio, -1, true},
        {"Mystic: LF-only lines, comm type 2 with handle 0", "mystic/temp1", "DOOR32.SYS",
         joined(
             {"2", "0", "38400", "Mystic BBS 1.12", "5", "Jane Doe", "Jane", "20", "60", "1", "1"},
             "\n"),
         false, "Jane", 20, 3600, 1, LineKind::stdio, -1, true},
        {"Mystic: DOOR.SYS with LF-only lines, no ANSI", "mystic/temp4", "DOOR.SYS",
         joined(door_sys("COM1:", "4", "Jane Doe", "20", "600", "NG", "5", false), "\n"), false,
         "Jane Doe", 20, 600, 4, LineKind::stdio, -1, false},
        {"ENiGMA (older): lower case, handle -1", "enigma/node7", "door32.sys",
         joined(
             {"2", "-1", "0", "ENiGMA 1/2 v0.0.12", "3", "new bie", "newbie", "10", "30", "1", "7"},
             "\n"),
         false, "newbie", 10, 1800, 7, LineKind::stdio, -1, true},
        {"ENiGMA (newer): local 0/0, RIP as ANSI", "enigma/node1", "door32.sys",
         joined({"0", "0", "0", "ENiGMA 1/2", "1", "sysop", "", "255", "120", "3", "1"}, "\r\n"),
         false, "sysop", 255, 7200, 1, LineKind::local, -1, true},
        {"WWIV: comm type 0 with the socket, time in seconds", "wwiv/e/2/temp", "DOOR32.SYS",
         joined(
             {"0", "9", "38400", "WWIV 5.7", "12", "John Smith", "jsmith", "30", "3600", "1", "2"},
             "\r\n"),
         true, "jsmith", 30, 3600, 2, LineKind::socket, 9, true},
        {"Magicka: door32.sys in nodeN, Avatar", "magicka/node3", "door32.sys",
         joined({"2", "12", "0", "Magicka", "8", "Ann Other", "annie", "15", "20", "2", "3"},
                "\r\n"),
         false, "annie", 15, 1200, 3, LineKind::socket, 12, true},
        {"Talisman: door.sys in temp/<node>/", "talisman/temp/5", "door.sys",
         joined(door_sys("COM1:", "5", "Tal User", "50", "900", "gr", "9", false), "\r\n"), false,
         "Tal User", 50, 900, 5, LineKind::stdio, -1, true},
        {"Maximus NG: the socket on line 2, Max Graphics", "max/node6", "DOOR32.SYS",
         joined({"2", "4", "57600", "Maximus", "2", "Max Caller", "maxc", "100", "10", "4", "6"},
                "\r\n"),
         false, "maxc", 100, 600, 6, LineKind::socket, 4, true},
        {"a local caller at the board, DOOR.SYS COM0:", "local", "DOOR.SYS",
         joined(door_sys("COM0:", "1", "The Sysop", "99", "3600", "GR", "1", false), "\r\n"), false,
         "The Sysop", 99, 3600, 1, LineKind::local, -1, true},
    };
    for (const Case& c : cases) {
        const fs::path p = drop(c.dir, c.name, c.text);
        if (c.seconds) setenv("LG_TIME_IN_SECONDS", "1", 1);
        VisitEnd end = run([] { control::startup(); });
        unsetenv("LG_TIME_IN_SECONDS");
        ASSERT_FALSE(end.status) << c.host << ": " << end.output;
        EXPECT_EQ(state.caller_name, c.caller) << c.host;
        EXPECT_EQ(state.sec_level, c.level) << c.host;
        EXPECT_EQ(record.time_left, c.time_left) << c.host;
        EXPECT_EQ(record.node_number, c.node) << c.host;
        EXPECT_EQ(state.node_cfg, std::to_string(c.node) + ".CFG") << c.host;
        EXPECT_EQ(record.connection.kind, c.line) << c.host;
        EXPECT_EQ(record.connection.handle, c.handle) << c.host;
        EXPECT_EQ(adopted_socket, c.handle) << c.host;  // the door talks on it
        EXPECT_EQ(record.term_flags, c.ansi ? 3 : 0) << c.host;
        // The verdict goes beside the drop file, the node directory it stands for.
        EXPECT_EQ(Installation::read(p.parent_path() / "LGVERDCT.DAT"), "HANGUP\n") << c.host;
        EXPECT_EQ(record.node_file, -1) << c.host;
    }
}

// A drop file the door cannot use ends the visit with a message that names
// the file and line, and the verdict beside it says hang up.
TEST_F(HostDropTest, AFaultyDropFileIsAMessageAndAHangUp) {
    const std::vector<std::string> good = {"2",      "0",  "38400", "Host", "5", "Real",
                                           "Handle", "20", "60",    "1",    "1"};
    // good with line n (from 1) holding value, and line m holding other.
    auto with = [&](size_t n, const std::string& value, size_t m = 0,
                    const std::string& other = "") {
        std::vector<std::string> l = good;
        l[n - 1] = value;
        if (m) l[m - 1] = other;
        return joined(l, "\r\n");
    };
    const std::string dir = (inst.root / "node").string();
    struct Case {
        std::string name, text, message;
    } cases[] = {
        {"DOOR32.SYS", joined({"2", "0", "38400"}, "\r\n"),
         dir + "/DOOR32.SYS: ends after line 3; a DOOR32.SYS has 11 lines"},
        {"DOOR32.SYS", with(8, "high"),
         dir + "/DOOR32.SYS line 8: the security level \"high\" is not a number from 0 to 10000"},
        {"DOOR32.SYS", with(11, "0"),
         dir + "/DOOR32.SYS line 11: the node number \"0\" is not a number from 1 to 5000"},
        {"DOOR32.SYS", with(1, "3"),
         dir + "/DOOR32.SYS line 1: the comm type \"3\" is not a number from 0 to 2"},
        {"DOOR32.SYS", with(2, "-2"),
         dir + "/DOOR32.SYS line 2: the comm handle \"-2\" is not a number from -1 to 2147483647"},
        {"DOOR32.SYS", with(10, "5"),
         dir + "/DOOR32.SYS line 10: the emulation \"5\" is not a number from 0 to 4"},
        {"DOOR32.SYS", with(9, "-5"),
         dir + "/DOOR32.SYS line 9: the time left \"-5\" is not a number from 0 to 9999999"},
        {"DOOR32.SYS", with(6, "   ", 7, ""),
         dir + "/DOOR32.SYS line 6: the caller's name is empty"},
        {"DOOR.SYS",
         joined(door_sys("COM1:", "1", "A Caller", "20", "600", "XX", "5", false), "\r\n"),
         dir + "/DOOR.SYS line 20: the graphics mode \"XX\" is not GR, NG or 7E"},
        {"DOOR.SYS",
         joined(door_sys("LPT1:", "1", "A Caller", "20", "600", "GR", "5", false), "\r\n"),
         dir + "/DOOR.SYS line 1: the port \"LPT1:\" is not COM0: to COM255:"},
        {"door.sys", "COM1:\r\n38400\r\n",
         dir + "/door.sys: ends after line 2; a DOOR.SYS has 31 lines"},
        {"caller.txt", "hello\r\n",
         dir + "/caller.txt: neither a DOOR32.SYS nor a DOOR.SYS (line 1 is neither a comm type "
               "nor a COM port)"},
    };
    for (const Case& c : cases) {
        fs::remove_all(inst.root / "node");
        drop("node", c.name, c.text);
        VisitEnd end = run([] { control::startup(); });
        EXPECT_EQ(end.status, 1) << c.message;
        EXPECT_EQ(end.output, c.message + "\r\n");
        EXPECT_EQ(Installation::read(inst.root / "node" / "LGVERDCT.DAT"), "HANGUP\n") << c.message;
    }
    // A drop file that is not there.
    fs::remove_all(inst.root / "node");
    fs::create_directories(inst.root / "node");
    setenv("LG_DROP", (dir + "/DOOR32.SYS").c_str(), 1);
    VisitEnd end = run([] { control::startup(); });
    EXPECT_EQ(end.status, 1);
    EXPECT_EQ(end.output, "Can't open " + dir + "/DOOR32.SYS\r\n");
    EXPECT_EQ(Installation::read(inst.root / "node" / "LGVERDCT.DAT"), "HANGUP\n");
}

// Without a node directory from the host, the drop file's directory is the
// node: a door there holds it against a second visit, which touches
// nothing; the KEEP carries the host's token; and a signal directory in the
// drop file's directory is one the door was given, also when the host names
// another node directory.
TEST_F(HostDropTest, TheDropFilesDirectoryIsTheNode) {
    inst.files.set_int(21, 0);  // pass-through above level 49: the caller has 50
    inst.files.set_int(22, 49);
    inst.write_door();
    const fs::path p = drop(
        "mystic/temp2", "DOOR32.SYS",
        joined({"2", "0", "38400", "Mystic", "5", "Jane Doe", "Jane", "50", "60", "1", "2"}, "\n"));
    const fs::path dir = p.parent_path(), verdict = dir / "LGVERDCT.DAT";

    const fs::path lock = dir / "LGNODE.LCK";
    const int held = open(lock.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    std::ofstream(verdict) << "KEEP\n";
    VisitEnd end = run([] { control::door_main(); });
    close(held);
    EXPECT_EQ(end.status, 1);
    EXPECT_TRUE(has(end.output, "is busy with another visit.")) << end.output;
    EXPECT_EQ(Installation::read(verdict), "KEEP\n");
    EXPECT_FALSE(fs::exists(inst.home_dir / "2.CFG"));

    setenv("LG_VISIT_TOKEN", "5f0c2e9a41d7b3c8", 1);
    end = run([] { control::door_main(); });
    EXPECT_EQ(end.status, 0) << end.output;
    EXPECT_TRUE(has(end.output, "{PASSTHRU.ASC}")) << end.output;
    EXPECT_EQ(Installation::read(verdict), "KEEP 5f0c2e9a41d7b3c8\n");
    EXPECT_EQ(Installation::read(inst.signal_dir / "hangup.bin"), "BLANK");

    inst.signal_dir = dir / "signal";
    fs::create_directories(inst.signal_dir);
    inst.files.set_str(2, inst.signal_dir.string());
    inst.write_door();
    end = run([] { control::door_main(); }, {}, true);
    EXPECT_EQ(end.status, 0) << end.output;
    EXPECT_FALSE(has(end.output, "outside the BBS folders")) << end.output;
    EXPECT_EQ(Installation::read(inst.signal_dir / "hangup.bin"), "BLANK");
    EXPECT_EQ(inst.node_verdict(), "KEEP\n");
}

// A host with no NODE.DAB, USER/NAME.DAT or smbutil, and e-mail to the
// sysop asked for: the caller meets no error, the message is kept as a file,
// and one log line says what is off.
TEST_F(HostDropTest, AVisitWithoutHostFilesShowsNoErrorAndLogsOneLine) {
    inst.files.set_int(42, 1);  // messages to the sysop as e-mail
    inst.write_door();
    write_menu();
    const fs::path p = drop(
        "mystic/temp1", "DOOR32.SYS",
        joined({"2", "0", "38400", "Mystic", "5", "Jane Doe", "Jane", "20", "60", "1", "1"}, "\n"));
    VisitEnd end = run([] { control::door_main(); },
                       {"2\r", "hello sysop\r/s\r", "y\r", " ", "1\r", "secret\r"});
    EXPECT_EQ(end.status, 0) << end.output;
    EXPECT_EQ(Installation::read(p.parent_path() / "LGVERDCT.DAT"), "KEEP\n");
    EXPECT_TRUE(has(end.output, "{SENTMES.ASC}"));
    EXPECT_TRUE(has(end.output, "{LETTHRU.ASC}"));
    for (const char* fault : {"Error", "rror opening", "Sorry", "NODE.DAB", "NAME.DAT", "MSGS"})
        EXPECT_FALSE(has(end.output, fault)) << fault;
    EXPECT_TRUE(Installation::read(inst.msg_dir / "1.msg").value_or("").find("hello sysop") == 0);
    const std::string log = inst.log_text();
    EXPECT_EQ(testing::count(log, "host files off"), 1u) << log;
    EXPECT_TRUE(has(log,
                    "> host files off [no NODE.DAB: node flags, node and user messages off; no "
                    "USER\\NAME.DAT: user-name lookup off; no smbutil: messages to the sysop kept "
                    "as files only]\r\n"))
        << log;
    EXPECT_FALSE(has(log, "e-mail to sysop failed"));
}

// The password a DOOR.SYS carries on line 14 reaches no file, log, screen or
// status line of the door, on a let-through and on a fault alike.
TEST_F(HostDropTest, ThePasswordOnDoorSysLine14IsNeverKept) {
    const std::string password = "Sw0rdf1sh!";
    write_menu();
    inst.files.set_conf("events_log", "1");  // the machine events log as well
    inst.write_door();
    auto nowhere = [&](const VisitEnd& end, const fs::path& drop_file, const char* what) {
        EXPECT_FALSE(has(end.output, password)) << what;
        for (const std::string& s : status_lines) EXPECT_FALSE(has(s, password)) << what;
        for (const auto& e : fs::recursive_directory_iterator(inst.root)) {
            if (!e.is_regular_file() || e.path() == drop_file) continue;
            EXPECT_FALSE(has(Installation::read(e.path()).value_or(""), password))
                << what << ": " << e.path();
        }
    };
    fs::path p =
        drop("talisman/temp/1", "door.sys",
             joined(door_sys("COM1:", "1", "Tal User", "20", "900", "GR", "9", true), "\r\n"));
    VisitEnd end = run([] { control::door_main(); }, {"1\r", password + "\r", "secret\r"});
    EXPECT_EQ(end.status, 0) << end.output;
    nowhere(end, p, "let through");

    // A fault on the line after it: the message never quotes line 14.
    fs::remove(p);
    std::vector<std::string> bad =
        door_sys("COM1:", "1", "Tal User", "oops", "900", "GR", "9", false);
    p = drop("talisman/temp/2", "door.sys", joined(bad, "\r\n"));
    end = run([] { control::door_main(); });
    EXPECT_EQ(end.status, 1);
    EXPECT_TRUE(has(end.output, "line 15")) << end.output;
    nowhere(end, p, "fault");
}

}  // namespace
}  // namespace lg::host
