// The command interpreter: one DOS command line at a time, run to completion.
// The file commands the door itself builds (copy, del, ren, type, cd, a drive
// letter) are carried out here with their DOS effect; a program named by a
// path, or found in the current directory, is started directly; any other
// line runs through /bin/sh -c on the caller's connection.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lg::platform {

// A path as one word of a command line: in double quotes when it holds a
// blank, so a directory such as "/srv/my bbs" stays one argument.
std::string quoted(std::string_view path);

// A command line taken apart: its words and its redirections.
struct CommandLine {
    std::vector<std::string> words;
    std::optional<std::string> out;  // "> file"
    bool append = false;             // ">> file"
    std::optional<std::string> in;   // "< file"
};

// Takes a command line apart as run_command does, without running anything.
CommandLine parse_command_line(std::string_view line);

// A stand-in for the interpreter, for tests and fuzzing. While one is
// installed, run_command hands it every line, taken apart, and carries the
// line out only when it returns true; spawn_and_wait and the detached runs
// hand it every program they would start (argv as the words, line empty),
// start none and return 0.
using CommandRecorder = std::function<bool(std::string_view line, const CommandLine& parsed)>;
// Installs r (an empty function removes it).
void set_command_recorder(CommandRecorder r);

// Runs one command line and waits for it. As under DOS, a failed command
// leaves its targets unchanged. Returns the exit status of the program or
// shell line it ran (-1 when it could not be started), 0 for the file
// commands; only a caller that must know whether a program did its work
// looks at it.
int run_command(std::string_view line);

// Starts argv[0] (a native path, or a name searched on PATH) with argv,
// standard input and output from the named files when given (else the
// caller's connection), and waits for it. Returns the exit status, or -1
// when it could not be started: the reason goes to start_errno when given,
// else to standard error. append_stdout adds to stdout_path (">>") instead
// of replacing it.
int spawn_and_wait(const std::vector<std::string>& argv,
                   const std::optional<std::string>& stdin_path = std::nullopt,
                   const std::optional<std::string>& stdout_path = std::nullopt,
                   bool stderr_to_stdout = false, int* start_errno = nullptr,
                   bool append_stdout = false);

// Runs the program at path argv[0] (not searched on PATH) away from the
// caller's connection: its input, output and error output are the null
// device, and the caller's terminal keeps its mode while it runs. Returns
// the exit status (128 + the signal when one ended it), or -1 with the
// reason in start_errno when it could not be started. With limit_ms > 0
// the program and every process it started are killed at limit_ms of real
// time, and *timed_out (when given) is set.
int run_detached(const std::vector<std::string>& argv, int& start_errno, int64_t limit_ms = 0,
                 bool* timed_out = nullptr);

// A test seam: a stand-in for the programs run_detached starts. While one is
// installed, run_detached hands it argv and returns what it returns (with
// start_errno), and starts nothing. The door never installs one.
using ProgramStandIn = std::function<int(const std::vector<std::string>& argv, int& start_errno)>;
// Installs f (an empty function removes it).
void set_program_stand_in(ProgramStandIn f);

// An interactive shell on the caller's connection (/bin/sh -i, or the
// command line in LG_SHELL); returns when the caller types exit or the
// input ends.
void interactive_shell();

}  // namespace lg::platform
