// A host and a door installation in a temporary directory: a node directory
// with XTRN.DAT, the host's control directory with NODE.DAB, its data
// directory with USER/NAME.DAT and MSGS, and an empty home directory.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "nodewriter/node_writer.h"
#include "support/scripted_console.h"
#include "support/virtual_clock.h"

namespace lg::testing {

namespace fs = std::filesystem;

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

}  // namespace lg::testing
