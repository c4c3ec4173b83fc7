#include "settings/crypt.h"

#include "platform/command.h"

namespace lg::settings {
namespace {

// The five command lines of one side; the tool, its key and its output
// file lie in the working directory (the home directory).
void run_tool(const char* mode, const std::string& file) {
    platform::run_command("ren lgiosys.001 rlock.exe > NUL");
    platform::run_command(std::string("rlock ") + mode + " " + file +
                          " crypt.tmp /Klgiosys.002 > NUL");
    platform::run_command("ren rlock.exe lgiosys.001 > NUL");
    platform::run_command("del " + file + " > NUL");
    platform::run_command("ren crypt.tmp " + file + " > NUL");
}

}  // namespace

int decrypt_settings(const std::string& file) {
    run_tool("/d", file);
    return 0;
}
int encrypt_settings(const std::string& file) {
    run_tool("/e", file);
    return 0;
}

}  // namespace lg::settings
