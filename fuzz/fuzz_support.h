// What every fuzz target shares: splitting one input into the files it
// stands for, a scratch installation that is put back before every run,
// the command interpreter's recorder, and the end of a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/command.h"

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
// run: changed files rewritten, new files and directories removed.
class Snapshot {
  public:
    // Records every file under root.
    void take(const fs::path& root);
    // Puts the tree back as it was recorded.
    void restore();

  private:
    // A file's recorded text and the change time it had when last written.
    struct File {
        std::string text;
        int64_t mtime_ns = 0;
    };
    fs::path root_;
    std::map<fs::path, File> files_;
    std::vector<fs::path> dirs_;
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
