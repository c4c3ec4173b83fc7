#include "settings/crypt.h"

#include <cerrno>
#include <optional>
#include <string>

#include "platform/command.h"
#include "platform/files.h"
#include "visit/door_state.h"
#include "visit/exit.h"

namespace lg::settings {
namespace {

// The shared names in the working directory (the home directory): the tool
// between runs and while it runs, its key, its output, and the lock that
// lets one node at a time through the five steps.
constexpr const char* kToolAtRest = "lgiosys.001";
constexpr const char* kToolRunning = "rlock.exe";
constexpr const char* kToolOutput = "crypt.tmp";
constexpr const char* kLockFile = "lgcrypt.lck";

// The five steps of one side, under the home directory's lock. Returns why
// the tool produced nothing, or nothing when the settings copy now holds
// the tool's output.
std::optional<std::string> run_tool(const char* mode, const std::string& file) {
    platform::FileLock lock(kLockFile);
    // 1. The tool takes its run name. Should a run that died have left it
    // under that name already, the rename finds nothing and the tool is
    // still found in step 2.
    platform::rename_file(kToolAtRest, kToolRunning);
    // An output left by a run that died must not pass for this run's.
    platform::remove_file(kToolOutput);
    // 2. The tool, as a program of its own, away from the caller's
    // connection: it needs no input, its console output is discarded, and
    // keys the caller types meanwhile wait for the door unchanged.
    int start_errno = 0;
    const int status = platform::run_detached(
        {std::string("./") + kToolRunning, mode, file, kToolOutput, "/Klgiosys.002"}, start_errno);
    // 3. The tool goes back to its name between runs.
    platform::rename_file(kToolRunning, kToolAtRest);
    std::optional<std::string> fault;
    if (status < 0)
        fault = start_errno == ENOENT ? "the encryption tool lgiosys.001 is missing"
                                      : "the encryption tool lgiosys.001 cannot be started";
    else if (status != 0)
        fault = "the encryption tool lgiosys.001 failed (status " + std::to_string(status) + ")";
    else if (!platform::file_exists(kToolOutput))
        fault = "the encryption tool lgiosys.001 left no crypt.tmp";
    if (fault) {
        // The settings copy stays as it was.
        platform::remove_file(kToolOutput);
        return fault;
    }
    // 4. and 5. The tool's output replaces the settings copy, no more
    // readable than the copy was (only the door's user may read it).
    platform::copy_permissions(file, kToolOutput);
    platform::remove_file(file);
    platform::rename_file(kToolOutput, file);
    return std::nullopt;
}

// One side of the wrapper; a tool that produced nothing ends the visit with
// the reason, the settings copy left as it was (the exit deletes it).
void wrap(const char* mode, const char* verb, const std::string& file) {
    if (door.crypt_failed) return;
    const std::optional<std::string> fault = run_tool(mode, file);
    if (!fault) return;
    door.crypt_failed = true;
    const std::string message =
        "\n\n(%s) - cannot be " + std::string(verb) + ": " + *fault + ", terminating program.\n\n";
    visit::fatal_missing_file(message.c_str(), door.home_dir + "\\" + file);
}

}  // namespace

int decrypt_settings(const std::string& file) {
    wrap("/d", "decrypted", file);
    return 0;
}

int encrypt_settings(const std::string& file) {
    wrap("/e", "encrypted again", file);
    return 0;
}

}  // namespace lg::settings
