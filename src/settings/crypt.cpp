#include "settings/crypt.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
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
// What every file the tool encrypts begins with (a format byte follows).
constexpr const char kHeader[] = "LGRLOCK";

// How long one run of the tool may take (a settings copy takes it a few
// milliseconds): a tool that hangs is killed here, so it holds the lock, and
// with it every node's settings reads, no longer than this.
int64_t g_tool_limit_ms = 20000;
// How long a node waits for the lock: a few runs at their limit, so only a
// holder that is itself stuck (or a queue of hanging tools) makes it run out.
int64_t g_lock_wait_ms = 60000;

// A limit in milliseconds as seconds for a report ("20", "0.3").
std::string seconds(int64_t ms) {
    std::string text = std::to_string(ms / 1000);
    if (ms % 1000 != 0) text += "." + std::to_string(ms % 1000 / 100);
    return text;
}

// The system's reason for err, for a report.
std::string reason(int err) {
    return std::strerror(err);
}

// The five steps of one side, under the home directory's lock. Returns why
// the tool produced nothing, or nothing when the settings copy now holds
// the tool's output. Whatever fails, the settings copy is whole: as it was,
// or the tool's complete output.
std::optional<std::string> run_tool(const char* mode, const std::string& file) {
    platform::FileLock lock(kLockFile, g_lock_wait_ms);
    if (lock.timed_out())
        return "the lock lgcrypt.lck stayed taken by another node for " + seconds(g_lock_wait_ms) +
               " seconds";
    if (!lock.held())
        return "the lock lgcrypt.lck cannot be opened (" + reason(lock.open_errno()) + ")";
    // 1. The tool takes its run name. Should a run that died have left it
    // under that name already, the rename finds nothing and the tool is
    // still found in step 2.
    if (!platform::rename_file(kToolAtRest, kToolRunning)) {
        const int err = errno;
        if (err != ENOENT && !platform::file_exists(kToolRunning))
            return "the encryption tool lgiosys.001 cannot be renamed rlock.exe (" + reason(err) +
                   ")";
    }
    // An output left by a run that died must not pass for this run's.
    platform::remove_file(kToolOutput);
    // 2. The tool, as a program of its own, away from the caller's
    // connection: it needs no input, its console output is discarded, and
    // keys the caller types meanwhile wait for the door unchanged.
    int start_errno = 0;
    bool timed_out = false;
    const int status = platform::run_detached(
        {std::string("./") + kToolRunning, mode, file, kToolOutput, "/Klgiosys.002"}, start_errno,
        g_tool_limit_ms, &timed_out);
    // 3. The tool goes back to its name between runs. Should that fail, the
    // next run finds it under its run name (step 1).
    platform::rename_file(kToolRunning, kToolAtRest);
    std::optional<std::string> fault;
    if (timed_out)
        fault = "the encryption tool lgiosys.001 did not finish within " +
                seconds(g_tool_limit_ms) + " seconds and was stopped";
    else if (status < 0)
        fault = start_errno == ENOENT ? "the encryption tool lgiosys.001 is missing"
                                      : "the encryption tool lgiosys.001 cannot be started";
    else if (status != 0)
        fault = "the encryption tool lgiosys.001 failed (status " + std::to_string(status) + ")";
    else if (!platform::file_exists(kToolOutput))
        fault = "the encryption tool lgiosys.001 left no crypt.tmp";
    if (!fault) {
        // 4. The output gets the settings copy's permissions, so it is no
        // more readable than the copy was (only the door's user may read it).
        platform::copy_permissions(file, kToolOutput);
        // 5. The output takes the copy's place in one rename, which replaces
        // it: the copy is never missing, not even for a moment, and stays as
        // it was when the rename fails.
        if (!platform::rename_file(kToolOutput, file))
            fault = "the encryption tool's output crypt.tmp cannot replace the settings copy (" +
                    reason(errno) + ")";
    }
    if (fault) {
        // The settings copy stays as it was.
        platform::remove_file(kToolOutput);
        return fault;
    }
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

std::optional<bool> encrypted_form(const std::string& file) {
    platform::TextFile f;
    if (f.open_plain(file, platform::TextFile::Keep::never) != platform::TextFile::Opened::ok)
        return std::nullopt;
    for (const char* c = kHeader; *c; ++c)
        if (f.getc() != *c) return false;
    return true;
}

void set_crypt_limits(int64_t tool_ms, int64_t lock_wait_ms) {
    g_tool_limit_ms = tool_ms;
    g_lock_wait_ms = lock_wait_ms;
}

}  // namespace lg::settings
