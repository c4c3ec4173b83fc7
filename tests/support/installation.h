// A host and a door installation in a temporary directory: a node directory
// with XTRN.DAT, the host's control directory with NODE.DAB, its data
// directory with USER/NAME.DAT and MSGS, and an empty home directory.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "nodewriter/node_writer.h"
#include "support/scripted_console.h"
#include "support/virtual_clock.h"

namespace lg::testing {

namespace fs = std::filesystem;

// The sysop's settings files: data.cfg (43 physical lines) and STRINGS.DAT
// (32 prompts), with values that let a visit run, and lintelgard.conf.
struct DoorFiles {
    std::vector<std::string> cfg;      // data.cfg, physical line i + 1 at index i
    std::vector<std::string> strings;  // STRINGS.DAT, prompt i + 1 at index i
    // lintelgard.conf, a line each: the lockout off; while it is empty there
    // is no file (every setting of its own at its default).
    std::vector<std::string> conf;

    // Integer setting n as the readers address it: physical line n + 1
    // (the first line for n = 1). A line past the end grows the file.
    void set_int(int n, int value);
    // String setting n: physical line n (growing the file as set_int does).
    void set_str(int n, const std::string& text);
    // "name = value" in lintelgard.conf, in place of the name's line.
    void set_conf(const std::string& name, const std::string& value);
};

class Installation {
  public:
    Installation();
    ~Installation();
    Installation(const Installation&) = delete;
    Installation& operator=(const Installation&) = delete;

    fs::path root, node_dir, ctrl_dir, data_dir, home_dir;
    // The drop file write_node() writes; its directories point at ctrl_dir
    // and data_dir.
    nodewriter::DropFile drop;

    // Writes XTRN.DAT from drop, NODE.DAB for four nodes and USER/NAME.DAT.
    void write_node();
    // The caller's address a visit's host gives (LG_CALLER_ADDRESS); empty: none.
    std::string caller_address;

    // The door's files: written by write_door() into home_dir.
    DoorFiles files;
    fs::path signal_dir, log_dir, msg_dir;  // data.cfg lines 2, 13 and 16
    // Writes HOMEDIR.DAT, data.cfg, STRINGS.DAT, USECRYPT.DAT, blank.bin,
    // tnt.bin, lintelgard.conf (deleted while files.conf is empty) and every
    // screen file the door names, each screen holding its own name in braces
    // ("{PASSTHRU.ASC}").
    void write_door();
    // A main menu of one entry, LOGIN, shown as "{MAIN.INP}".
    void write_login_menu() const;
    // The text of the activity log files, in name order.
    std::string log_text() const;
    // hangup.bin as the visit left it; nothing when it does not exist.
    std::optional<std::string> hangup_bin() const { return read(signal_dir / "hangup.bin"); }
    // This node's own verdict file, LGVERDCT.DAT; nothing when it does not exist.
    std::optional<std::string> node_verdict() const { return read(node_dir / "LGVERDCT.DAT"); }
    // Writes a file under the home directory.
    void write_home(const std::string& name, const std::string& content) const;
    // The whole content of a file; nothing when it does not exist.
    static std::optional<std::string> read(const fs::path& p);
    // node_dir as SBBSNODE names it, with a trailing slash.
    std::string node_dir_env() const { return node_dir.string() + "/"; }
};

// How a visit ended.
struct VisitEnd {
    std::optional<int> status;  // the exit status, or nothing when the code returned
    std::string output;         // every byte the caller was sent
};

// Runs the door's code on a scripted console and a virtual clock, in a
// fresh state of the door, with the node's environment set and the home
// directory as the working directory.
class Visit {
  public:
    explicit Visit(const Installation& inst);
    ~Visit();
    Visit(const Visit&) = delete;
    Visit& operator=(const Visit&) = delete;

    VirtualClock clock;
    ScriptedConsole console{clock};
    RecordingLocalScreen screen{clock};

    // Runs body; catches the program's end.
    VisitEnd run(const std::function<void()>& body);

  private:
    std::string saved_cwd_;
};

// Sets every piece of the door's process-wide state back to its load state.
void reset_door_state();

// Runs program in dir with args, its standard output thrown away and its
// standard error written to err when one is named; its exit status, or -1
// when it did not exit.
int run_in(const fs::path& dir, const char* program, const std::vector<std::string>& args,
           const fs::path& err = {});

}  // namespace lg::testing
