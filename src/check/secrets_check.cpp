// The checker's look at the files that hold a password: data.cfg, the
// screen THEPASS.ASC, the menus' .CMD files and the encryption key. Only the
// door's user may read or write them (or, when the sysop names one, a group
// of theirs); each other is a problem with the chmod or chown that fixes it.
#include <cctype>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "check/parts.h"
#include "platform/inspect.h"
#include "platform/paths.h"

namespace lg::check {
namespace {

// The permission bits that let the group or others read or write a file.
constexpr unsigned kGroupBits = 060, kOtherBits = 006;

std::string octal(unsigned mode) {
    char s[8];
    std::snprintf(s, sizeof s, "%04o", mode & 07777);
    return s;
}

bool is_cmd_file(const std::string& name) {
    if (name.size() < 5) return false;
    std::string ext = name.substr(name.size() - 4);
    for (char& ch : ext) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return ext == ".cmd";
}

// The user the door runs as: the one running the check, or, for root, the
// owner of the home directory.
unsigned door_user(const Context& c) {
    const unsigned me = platform::current_user();
    if (me != 0) return me;
    return platform::directory_owner(c.home).value_or(0);
}

// One password file: private to the door's user, or shared with the
// sysop's group and nobody else.
void check_private(Context& c, const std::string& path, const char* holds) {
    const std::optional<platform::Ownership> own = platform::ownership_of(path);
    if (!own) return;
    const std::string name = shown_name(c, path);
    const bool group_ok = c.share_group && own->group == *c.share_group;
    const unsigned allowed = group_ok ? kGroupBits : 0;
    const bool loose = (own->mode & (kGroupBits | kOtherBits) & ~allowed) != 0;
    const unsigned user = door_user(c);
    // A file the sysop's group shares may belong to the sysop.
    const bool foreign = own->owner != user && !group_ok;
    if (!loose && !foreign) return;

    const std::string mode = c.share_group ? "660" : "600";
    const std::string owner =
        platform::user_name(user) + (c.share_group ? ":" + c.share_group_name : std::string());
    const std::string belongs = "belongs to " + platform::user_name(own->owner) + ", not to " +
                                platform::user_name(user) + ", the door's user";
    std::string problem;
    if (loose)
        problem = "may be read or written by users other than its owner (mode " + octal(own->mode) +
                  ")" + (foreign ? ", and " + belongs : std::string());
    else
        problem = belongs;
    problem += std::string("; ") + holds;
    std::string fix;
    if (foreign)
        fix = "sudo chown " + owner + " " + name + " && sudo chmod " + mode + " " + name;
    else if (c.share_group)
        fix = "chgrp " + c.share_group_name + " " + name + " && chmod " + mode + " " + name;
    else
        fix = "chmod 600 " + name;
    c.out.add(name, 0, problem, fix);
}

}  // namespace

void check_password_files(Context& c) {
    check_private(c, c.home + "/data.cfg", "it holds the system password");
    check_private(c, c.home + "/THEPASS.ASC", "it shows the system password");
    check_private(c, c.home + "/lgiosys.002", "it is the key of the encrypted data.cfg");
    const std::string menu = c.cfg_read && !c.menu_dir.empty() ? c.menu_dir : c.home + "\\menu";
    const std::string dir = platform::to_native(menu);
    for (const std::string& file : platform::files_in(dir))
        if (is_cmd_file(file)) check_private(c, dir + "/" + file, "it may hold command passwords");
}

}  // namespace lg::check
