// Faults leave a trace: a visit ended by a fault, and a message that could
// not be saved, write one activity-log line naming the fault, and the same
// line to events.jsonl, with no text of a concealed line. A fault in the
// log's own settings still gets its line and ends; a log whose settings
// copy is gone ends the visit without one.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "menu_fixture.h"
#include "settings/events_log.h"

namespace lg {
namespace {

namespace fs = std::filesystem;
using testing::count;
using testing::has;
using testing::Installation;
using testing::VisitEnd;

class FaultTraceTest : public testing::MenuTest {
  protected:
    FaultTraceTest() {
        write_menu();
        inst.files.set_conf("events_log", "1");
    }
    void write_menu() {
        write("menu/main.cmd",
              "5\r\n0 %NO_PW% *LOGIN\r\n0 %NO_PW% *PAGE_SYSOP\r\n0 %NO_PW% *SEND_SYSOP_MESSAGE\r\n"
              "0 %NO_PW% @ABOUT.ASC\r\n0 %NO_PW% #gone.sh\r\n");
        write("menu/main.inp", "{MAIN.INP}");
    }
};

// Where a case's lines are looked for.
enum class Where {
    logs,         // the log directory, both logs
    logs_only,    // the log directory, the activity log alone
    working_dir,  // the working directory (the home directory), both logs
};

struct Fault {
    const char* what;
    std::function<void(Installation&)> setup;  // the fault, made before the visit
    std::vector<std::string> steps;
    std::string line;  // the event line the fault leaves, without its time
    size_t ends;       // "terminating program" lines the visit leaves
    Where where;
};

TEST_F(FaultTraceTest, EachFaultLeavesOneLineNamingIt) {
    const std::string home = inst.home_dir.string();
    const std::string nowhere = (inst.root / "nowhere").string();
    // Texts of concealed lines, in neither log.
    const std::string password = "averylongsystempassword1234", tries = "12345";
    const Fault faults[] = {
        {"a missing screen",
         {},
         {"4\r"},
         "terminating program [(" + home +
             "\\ABOUT.ASC) - not found, terminating program. error 6]",
         1,
         Where::logs},
        {"a number above its bound",
         [](Installation& i) { i.files.set_int(7, 20000); },
         {"2\r", " ", " "},
         "terminating program [configuration error report, data.cfg line 8: 20000 above its bound "
         "10000]",
         1,
         Where::logs},
        {"a concealed number above its bound",
         [&](Installation& i) { i.files.set_int(10, std::stoi(tries)); },
         {"1\r", "wrong\r", " ", " ", " "},
         "terminating program [configuration error report, data.cfg line 11: a number above its "
         "bound 10000]",
         1,
         Where::logs},
        {"a system password longer than its bound",
         [&](Installation& i) { i.files.set_str(10, password); },
         {"1\r", "x\r", " ", " "},
         "terminating program [configuration error report, data.cfg line 10 longer than its bound "
         "25 (gl1)]",
         1,
         Where::logs},
        // The long line shifts the number reads after it, the events log's
        // switch among them.
        {"a long line before a text setting",
         [](Installation& i) { i.files.set_str(25, "; " + std::string(300, 'x')); },
         {" ", " "},
         "terminating program [configuration error report, data.cfg line 25 longer than 256 "
         "characters, before line 26 (gl2)]",
         1,
         Where::logs_only},
        {"a missing main menu",
         [](Installation& i) { fs::remove(i.home_dir / "menu" / "main.cmd"); },
         {},
         "terminating program [ERROR >> You must have a MAIN.CMD file in your ..\\LG\\MENU "
         "directory.]",
         1,
         Where::logs},
        {"a message that cannot be saved",
         [&](Installation& i) { i.files.set_str(16, nowhere); },
         {"3\r", "/s\r", "y\r", " "},
         "message not saved [" + nowhere + ": No such file or directory]",
         0,
         Where::logs},
        // The log directory itself is the fault: cut to its bound it names
        // no directory, and the lines go to the working directory.
        {"a log directory longer than its bound",
         [](Installation& i) { i.files.set_str(13, "/" + std::string(84, 'd')); },
         {" ", " "},
         "terminating program [configuration error report, data.cfg line 13 longer than its bound "
         "80 (gl1)]",
         1,
         Where::working_dir},
    };
    const testing::DoorFiles files = inst.files;
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.what);
        inst.files = files;
        write_menu();
        for (const auto& e : fs::directory_iterator(inst.home_dir))
            if (e.path().extension() == ".LOG" || e.path().filename() == settings::kEventsFile)
                fs::remove(e.path());
        if (f.setup) f.setup(inst);
        VisitEnd end = visit(f.steps);
        const fs::path dir = f.where == Where::working_dir ? inst.home_dir : inst.log_dir;
        std::string log;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().extension() == ".LOG") log += Installation::read(e.path()).value_or("");
        const std::string events = Installation::read(dir / settings::kEventsFile).value_or("");

        EXPECT_TRUE(end.status.has_value());
        EXPECT_EQ(count(log, "> " + f.line + "\r\n"), 1u) << log;
        EXPECT_EQ(count(log, "> terminating program"), f.ends) << log;
        for (const std::string& secret : {password, tries}) {
            EXPECT_FALSE(has(log, secret)) << log;
            EXPECT_FALSE(has(events, secret)) << events;
        }
        if (f.where != Where::logs_only) {
            const size_t bracket = f.line.find(" [");
            const std::string event = f.line.substr(0, bracket);
            const std::string detail = f.line.substr(bracket + 2, f.line.size() - bracket - 3);
            EXPECT_EQ(count(events, "\"event\":" + settings::json_string(event) +
                                        ",\"detail\":" + settings::json_string(detail) + "}\n"),
                      1u)
                << events;
        }
    }
}

// The settings copy the log reads is gone: the visit ends at the next read of
// it, with its message and without a trace or a loop.
TEST_F(FaultTraceTest, AGoneSettingsCopyEndsTheVisitWithoutALine) {
    write("gone.sh", "#!/bin/sh\nrm 1.CFG\n");
    fs::permissions(inst.home_dir / "gone.sh", fs::perms::owner_all);
    VisitEnd end = visit({"5\r"});
    EXPECT_EQ(end.status, 0);
    EXPECT_TRUE(has(end.output, "1.CFG) - not found, terminating program.")) << end.output;
    EXPECT_FALSE(has(log, "terminating program")) << log;
    EXPECT_EQ(count(log, "> enterd program"), 1u) << log;
}

}  // namespace
}  // namespace lg
