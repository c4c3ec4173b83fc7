// What every fuzz target shares: splitting one input into the files it
// stands for, a scratch installation that is put back before every run,
// the command interpreter's recorder, and the end of a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/command.h"
#include "support/installation.h"

namespace lg::fuzz {

namespace fs = std::filesystem;

// The line that separates the parts of one input ("XTRN.DAT", then
// "INTRSBBS.DAT", ...).
inline constexpr std::string_view kSeparator = "\n----8<----\n";

// The first n parts of data; missing parts are empty, the last part takes
// the rest.
std::vector<std::string> split_parts(const uint8_t* data, size_t size, size_t n);

// Every occurrence of "@ROOT@" replaced by root, so that committed seeds can
// name the scratch installation's directories.
std::string with_root(std::string text, const std::string& root);

// A directory tree whose files are put back as they were taken, before each
// run: changed files rewritten, new files and directories removed. The
// system reports every name written, created, renamed or removed under the
// tree (inotify), so only those are put back; when it cannot (no watch, a
// full queue, a recorded directory removed or moved) the whole tree is
// walked and compared with the record.
class Snapshot {
  public:
    Snapshot() = default;
    ~Snapshot();
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;

    // Records every file under root and starts watching its directories.
    void take(const fs::path& root);
    // Puts the tree back as it was recorded.
    void restore();

  private:
    // Every recorded directory watched afresh; false when one cannot be.
    bool watch_all();
    // The names the system reported since the last call, or nothing when
    // the whole tree must be walked.
    std::optional<std::set<fs::path>> touched();
    // Puts back one name: its recorded text, or nothing when it was new.
    void put_back(const fs::path& p);
    // Walks the whole tree: removes what is new, rewrites what differs.
    void restore_all();
    // True when the tree holds exactly what was recorded.
    bool same_as_recorded() const;

    // A recorded file: its text and permissions.
    struct File {
        std::string text;
        fs::perms perms = fs::perms::none;
    };
    // Writes a recorded file at p.
    static void write_file(const fs::path& p, const File& file);

    fs::path root_;
    std::map<fs::path, File> files_;
    std::set<fs::path> dirs_;
    int inotify_ = -1;
    std::map<int, fs::path> watches_;  // watch descriptor to directory
    bool whole_ = false;               // the next restore walks the whole tree
};

// A scratch installation for the targets that call into the door piece by
// piece: this node's files (XTRN.DAT, NODE.DAB, the caller's record), the
// door's files with the settings copy 1.CFG, every drive letter mapped into
// it, and the extra home subdirectories named; recorded once made.
struct DoorScratch {
    explicit DoorScratch(const std::vector<std::string>& home_dirs = {});
    testing::Installation inst;
    Snapshot snapshot;
};

// One run of a target: puts the scratch tree back (when there is one) as it
// starts, and forgets what the door kept in memory from the files (directory
// listings, small files' bytes) as it ends, so that every input starts from
// the same state and frees what it allocated.
class Run {
  public:
    explicit Run(Snapshot* snapshot = nullptr);
    ~Run();
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;
};

// Every command line the door handed to the interpreter while it lived; the
// interpreter carries out only the built-in file commands when allowed, and
// never starts a program.
class CommandLog {
  public:
    explicit CommandLog(bool allow_builtins);
    ~CommandLog();
    CommandLog(const CommandLog&) = delete;
    CommandLog& operator=(const CommandLog&) = delete;

    std::vector<platform::CommandLine> lines;  // in order; programs with argv as words
    std::vector<std::string> programs;         // argv[0] of every program start
};

// Reports a broken property of the door and stops the run as a crash.
[[noreturn]] void finding(const std::string& what);

// The source tree (for sample/), as the build knew it.
std::string source_dir();

// A scratch directory for this process, removed at exit.
fs::path scratch_dir();

// Maps every drive letter to root (LG_DRIVES), so that a DOS path the
// fuzzer writes ("\\x", "C:\\x") stays inside the scratch installation.
void confine_drives(const fs::path& root);

}  // namespace lg::fuzz
