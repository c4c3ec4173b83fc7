// The checker's look at the line-addressed files: HOMEDIR.DAT, USECRYPT.DAT,
// the encryption wrapper's files, data.cfg line by line (through the door's
// own readers and catalogue), STRINGS.DAT, usercnt.dat and users.dat.
#include <string>

#include "check/parts.h"
#include "platform/command.h"
#include "platform/files.h"
#include "platform/inspect.h"
#include "platform/paths.h"
#include "settings/readers.h"
#include "visit/door_state.h"

namespace lg::check {
namespace {

using namespace settings;

// A line before a number setting of this many characters or more counts as
// two lines.
constexpr size_t kIntPieceLine = 254;
// A STRINGS.DAT line of this many characters or more counts as two.
constexpr size_t kPromptPieceLine = 499;
// The last prompt the door shows, and the prompt of the key pause.
constexpr int kLastPrompt = 32;
constexpr int kPausePrompt = 19;

// The physical lines of a plain text file, without their line ends.
std::vector<std::string> lines_of(const std::string& path) {
    std::vector<std::string> lines;
    platform::TextFile f(path);
    std::string piece, line;
    while (f.gets(piece, 1 << 16)) {
        line += piece;
        if (line.back() == '\n') {
            line.pop_back();
            lines.push_back(line);
            line.clear();
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// The tool, its key, and that the tool decrypts data.cfg with the key, into
// a directory of its own. True when cfg_dir holds the plain data.cfg.
bool check_encryption(Context& c, const platform::TempDirectory& plain) {
    bool ok = true;
    if (!platform::can_run_file("lgiosys.001")) {
        c.out.add("lgiosys.001", 0,
                  "is missing or cannot be run, but USECRYPT.DAT says data.cfg is encrypted",
                  "install rlock as lgiosys.001 in the home directory (chmod u+x), or write 0 "
                  "in USECRYPT.DAT");
        ok = false;
    }
    if (!platform::can_read_file("lgiosys.002")) {
        c.out.add("lgiosys.002", 0, "(the key) is missing or cannot be read",
                  "put the key data.cfg was encrypted with in the home directory as lgiosys.002");
        ok = false;
    } else if (platform::readable_by_others("lgiosys.002")) {
        c.out.add("lgiosys.002", 0, "(the key) may be read by users other than its owner",
                  "chmod 600 lgiosys.002");
    }
    if (!ok || plain.path().empty() || !platform::file_exists("data.cfg")) return false;
    int start_errno = 0;
    const int status = platform::run_detached(
        {platform::to_native(c.home + "/lgiosys.001"), "/d",
         platform::to_native(c.home + "/data.cfg"), plain.path() + "/data.cfg",
         "/K" + platform::to_native(c.home + "/lgiosys.002")},
        start_errno);
    if (status != 0 || !platform::file_exists(plain.path() + "/data.cfg")) {
        c.out.add("data.cfg", 0, "is not decrypted by lgiosys.001 with the key lgiosys.002",
                  "encrypt the plain settings again with this key: rlock /e PLAIN data.cfg "
                  "/Klgiosys.002");
        return false;
    }
    c.cfg_dir = plain.path();
    return true;
}

// Every line of data.cfg the door reads, through the door's readers.
void check_data_cfg(Context& c) {
    const std::string cfg = c.cfg_dir + "/data.cfg";
    // The readers take the plain copy from where it lies.
    door.home_dir = c.cfg_dir;
    c.delivery = checked_value(c, kDelivery, "data.cfg");
    for (const Setting* s : kDataCfg) {
        // The e-mail path's bound applies only where messages go by e-mail.
        if (s == &kMailProgramDir && c.delivery != 1) continue;
        if (s->kind == Kind::number)
            checked_value(c, *s, "data.cfg");
        else
            checked_text(c, *s, "data.cfg");
    }
    // The values the other checks go by (their faults are listed already).
    settings::set_fault_recorder([](const ReadFault&) {});
    c.signal_dir = text(kSignalDir);
    c.log_dir = text(kLogDir);
    c.message_dir = text(kMessageDir);
    c.menu_dir = text(kMenuDir);
    c.root_dir = text(kRootDir);
    c.notify_program = text(kNotifyProgram);
    c.exact_case = value(kExactCase);
    c.page_style = value(kPageStyle);
    c.messages_open = value(kMessagesOpen);
    c.lockout = value(kLockoutCount);
    c.password_list = value(kPasswordList);
    settings::set_fault_recorder({});
    door.home_dir = c.home;

    const std::vector<std::string> lines = lines_of(cfg);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].size() + 1 < kIntPieceLine) continue;
        c.out.add("data.cfg", int(i + 1),
                  "has 254 characters or more: before a number it counts as two lines, so the "
                  "numbers after it move",
                  "shorten line " + std::to_string(i + 1) + " to at most 252 characters");
    }
    const struct {
        const Setting& s;
        const std::string& path;
    } paths[] = {{kSignalDir, c.signal_dir},
                 {kLogDir, c.log_dir},
                 {kMessageDir, c.message_dir},
                 {kMenuDir, c.menu_dir}};
    for (const auto& p : paths) check_drive(c, "data.cfg", p.s.physical_line(), p.path);
    if (c.delivery == 1) check_drive(c, "data.cfg", kRootDir.physical_line(), c.root_dir);
}

void check_settings_file(Context& c) {
    if (!platform::file_exists("data.cfg")) {
        c.out.add("data.cfg", 0, "is missing; every visit copies it",
                  "write data.cfg (docs/settings.md lists its lines; sample/data.cfg is one)");
        return;
    }
    if (platform::readable_by_others("data.cfg"))
        c.out.add("data.cfg", 0,
                  "may be read by users other than its owner, and it holds the system password",
                  "chmod 600 data.cfg");
    if (!platform::can_read_file("data.cfg")) {
        c.out.add("data.cfg", 0, "cannot be read", "let the door's user read it (chmod u+r)");
        return;
    }
    c.cfg_dir = c.home;
    platform::TempDirectory plain;
    if (c.use_crypt != 0 && !check_encryption(c, plain)) return;
    c.cfg_read = true;
    check_byte_order_mark(c, "data.cfg", c.cfg_dir + "/data.cfg");
    platform::TempDirectory straight;
    look_for_shifted_lines(c, straight);
    check_data_cfg(c);
    check_passwords(c);
}

void check_strings(Context& c) {
    if (!platform::file_exists("STRINGS.DAT")) {
        c.out.add("STRINGS.DAT", 0, "is missing; the first prompt ends the visit with error 1",
                  "copy STRINGS.DAT from the sample and edit it");
        return;
    }
    if (!platform::can_read_file("STRINGS.DAT")) {
        c.out.add("STRINGS.DAT", 0, "cannot be read", "let the door's user read it (chmod u+r)");
        return;
    }
    const std::vector<std::string> lines = lines_of("STRINGS.DAT");
    for (size_t i = 0; i < lines.size() && i < size_t(kLastPrompt); ++i) {
        if (lines[i].size() + 1 > kPromptPieceLine)
            c.out.add("STRINGS.DAT", int(i + 1),
                      "has 499 characters or more: it counts as two lines, so the prompts after "
                      "it move",
                      "shorten line " + std::to_string(i + 1) + " to at most 497 characters");
    }
    if (lines.size() < size_t(kLastPrompt))
        c.out.add("STRINGS.DAT", int(lines.size() + 1),
                  "ends after line " + std::to_string(lines.size()) + ": prompts " +
                      std::to_string(lines.size() + 1) +
                      " to 32 are missing, and the door "
                      "prints nothing for them",
                  "add the missing prompts (docs/settings.md lists them)");
    if (lines.size() >= size_t(kPausePrompt)) {
        const std::string& pause = lines[kPausePrompt - 1];
        for (size_t i = 0; i + 1 < pause.size(); ++i)
            if (pause[i] == '\x01' && (pause[i + 1] == 'p' || pause[i + 1] == 'P')) {
                c.out.add("STRINGS.DAT", kPausePrompt,
                          "holds the pause code Ctrl-A P, but it is the pause prompt itself",
                          "take the Ctrl-A P out of line 19");
                break;
            }
    }
}

// The list of callers given the system password, read as the request reads it.
void check_user_list(Context& c) {
    if (c.password_list != 1) return;
    const int count = checked_value(c, kUserCount, "usercnt.dat");
    for (int i = 1; i <= count; ++i) {
        checked_text(c, kUsersName, "users.dat", {}, i);
        if (!platform::file_exists("users.dat")) break;
    }
}

}  // namespace

void check_settings(Context& c) {
    check_homedir(c);
    c.use_crypt = checked_value(c, kUseCrypt, "USECRYPT.DAT");
    check_settings_file(c);
    check_strings(c);
    check_user_list(c);
}

}  // namespace lg::check
