// The checker's look at HOMEDIR.DAT: present, short enough for the door to
// read whole, and naming this folder (a copy of an installation made with
// cp -a keeps the original's HOMEDIR.DAT, so visits to the copy go to the
// original).
#include <string>

#include "check/parts.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/inspect.h"
#include "platform/paths.h"

namespace lg::check {
namespace {

// The longest home directory HOMEDIR.DAT may name: the door reads 79
// characters of its line 1.
constexpr size_t kHomeDirLongest = 79;

// Line 1 of HOMEDIR.DAT as the door reads it, without its line end (a
// byte-order mark stays, as the door keeps it too).
std::string named_home() {
    platform::TextFile f("HOMEDIR.DAT");
    std::string line, piece;
    while (f.gets(piece, 1 << 12)) {
        line += piece;
        if (line.back() == '\n') break;
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

// A shorter path that can stand for the home directory: a link in the
// user's own home directory when that is short enough, else one in /srv.
std::string short_link() {
    const std::string user_home = platform::get_env("HOME").value_or("");
    if (!user_home.empty() && user_home[0] == '/' && user_home.size() + 3 <= kHomeDirLongest)
        return user_home + "/lg";
    return "/srv/lg";
}

// The fix for a home directory whose path is too long for HOMEDIR.DAT.
std::string shorter_place(const Context& c) {
    const std::string link = short_link();
    return "move the installation to a folder whose path has at most 79 characters "
           "(lintelgard-install-sample ~/bbs makes ~/bbs/lintelgard), or link a short path to "
           "it (ln -s " +
           c.home + " " + link + ") and write " + link + " on line 1";
}

}  // namespace

void check_homedir(Context& c) {
    const bool long_home = c.home.size() > kHomeDirLongest;
    const std::string limit = "this folder's path has " + std::to_string(c.home.size()) +
                              " characters, more than the 79 the door reads from HOMEDIR.DAT";
    if (!platform::file_exists("HOMEDIR.DAT")) {
        if (long_home)
            c.out.add("HOMEDIR.DAT", 0,
                      "is missing; the door ends every visit with error 10, and " + limit,
                      shorter_place(c));
        else
            c.out.add("HOMEDIR.DAT", 0, "is missing; the door ends every visit with error 10",
                      "write the home directory's path on its line 1: " + c.home);
        return;
    }
    const std::string named = named_home();
    if (named.size() > kHomeDirLongest) {
        c.out.add("HOMEDIR.DAT", 1,
                  "names a path of " + std::to_string(named.size()) +
                      " characters; the door reads only the first 79 and finds no home directory",
                  long_home ? shorter_place(c) : "write this folder's path on line 1: " + c.home);
        return;
    }
    check_drive(c, "HOMEDIR.DAT", 1, named);
    if (named.empty()) {
        c.out.add("HOMEDIR.DAT", 1, "is empty; the door finds no home directory",
                  long_home ? shorter_place(c) : "write this folder's path on line 1: " + c.home);
        return;
    }
    if (platform::same_file(named, c.home)) return;
    const std::string named_native = platform::to_native(named);
    const bool other_home = platform::file_exists(named_native + "/data.cfg");
    std::string problem = "names " + named +
                          ", not this folder: a visit started here looks for its settings copy, "
                          "screens and menus there";
    if (other_home)
        problem +=
            " (another installation: a copy made with cp -a keeps the original's HOMEDIR.DAT)";
    c.out.add("HOMEDIR.DAT", 1, problem,
              long_home ? limit + ": " + shorter_place(c)
                        : "write this folder's path on line 1: printf '%s\\r\\n' '" + c.home +
                              "' > HOMEDIR.DAT");
}

}  // namespace lg::check
