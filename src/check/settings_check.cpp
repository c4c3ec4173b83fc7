// The checker's look at the settings files: HOMEDIR.DAT, USECRYPT.DAT, the
// encryption wrapper's files, data.cfg line by line (through the door's own
// readers and catalogue), lintelgard.conf (through the door's own parser),
// STRINGS.DAT, usercnt.dat and users.dat.
#include <optional>
#include <string>

#include "check/parts.h"
#include "platform/command.h"
#include "platform/files.h"
#include "platform/inspect.h"
#include "platform/paths.h"
#include "settings/crypt.h"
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

// The tool and its key in the home directory; true when both are there.
bool check_encryption_files(Context& c) {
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
    }
    return ok;
}

// The tool, its key, and that the tool decrypts data.cfg with the key, into
// a directory of its own. True when cfg_dir holds the plain data.cfg.
bool check_encryption(Context& c, const platform::TempDirectory& plain) {
    const bool ok = check_encryption_files(c);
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

// The names lintelgard.conf gives the settings that stood on data.cfg lines
// 44 to 50 before they moved there.
constexpr const char* kOldOwnLines[] = {"notify_program",
                                        "lockout_attempts",
                                        "lockout_window_minutes",
                                        "lockout_cooldown_minutes",
                                        "events_log",
                                        "notify_time_limit",
                                        "sysop_level"};

bool bare_number(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
    size_t i = s.find_first_not_of(" \t");
    if (i == std::string::npos) return false;
    if (s[i] == '+' || s[i] == '-') ++i;
    return i < s.size() && s.find_first_not_of("0123456789", i) == std::string::npos;
}

bool blank(const std::string& s) {
    return s.find_first_not_of(" \t\r") == std::string::npos;
}

// Lines 44 to 49 that look like the settings of Lintelgard's own features
// that once stood there (a path or nothing, then numbers), with line 50, the
// sysop's level, when it holds a number, are one problem that says where
// each now goes; a sysop's notes there are no problem.
void check_old_own_lines(Context& c, const std::vector<std::string>& lines) {
    const size_t first = size_t(kLastCfgLine);  // index of line 44
    if (lines.size() <= first + 1) return;
    const std::string& program = lines[first];
    if (program.find_first_of(" \t;#") != std::string::npos) return;
    bool number_seen = false;
    for (size_t i = first + 1; i < lines.size() && i < first + 6; ++i) {
        if (bare_number(lines[i]))
            number_seen = true;
        else if (!blank(lines[i]))
            return;
    }
    if (!number_seen) return;
    // Line 50 moves too when it holds the sysop's level.
    const size_t count = lines.size() > first + 6 && bare_number(lines[first + 6]) ? 7 : 6;
    std::string moved;
    for (size_t k = 0; k < count && first + k < lines.size(); ++k) {
        std::string v = lines[first + k];
        v.erase(0, v.find_first_not_of(" \t"));
        while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r'))
            v.pop_back();
        if (k > 0 && v.empty()) continue;      // an empty number line read as 0 or the next one
        if (k == 4) v = v == "1" ? "1" : "0";  // the events log was on only at 1
        if (k == 6 && v[0] == '-') v = "0";    // no level was the sysop's below 1
        if (k == 6 && v[0] == '+') v.erase(0, 1);
        moved += (moved.empty() ? "" : ", ") + std::string(kOldOwnLines[k]) +
                 (v.empty() ? " =" : " = " + v);
    }
    const std::string last = std::to_string(kLastCfgLine + count);
    c.out.add("data.cfg", kLastCfgLine + 1,
              "lines 44 to " + last + " look like the settings of the lockout" +
                  (count == 7 ? ", the sysop's level" : "") +
                  ", the events log and the notify program, which the door no longer reads "
                  "there (it reads data.cfg up to line 43; they are set in " +
                  std::string(kOwnSettingsFile) + " now)",
              "write them in " + std::string(kOwnSettingsFile) + " as " + moved +
                  ", then delete data.cfg lines 44 to " + last);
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
    c.exact_case = value(kExactCase);
    c.page_style = value(kPageStyle);
    c.messages_open = value(kMessagesOpen);
    c.password_list = value(kPasswordList);
    settings::set_fault_recorder({});
    door.home_dir = c.home;

    const std::vector<std::string> lines = lines_of(cfg);
    // The lines after the last setting are never read: a note there may be long.
    for (size_t i = 0; i < lines.size() && i < size_t(kLastCfgLine); ++i) {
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
    check_old_own_lines(c, lines);
}

// The plain data.cfg in cfg_dir: its byte-order mark, a missing or extra
// line, every line the door reads, and its passwords.
void check_plain_settings(Context& c) {
    c.cfg_read = true;
    check_byte_order_mark(c, "data.cfg", c.cfg_dir + "/data.cfg");
    platform::TempDirectory straight;
    look_for_shifted_lines(c, straight);
    check_data_cfg(c);
    check_passwords(c);
}

void check_settings_file(Context& c) {
    if (!platform::file_exists("data.cfg")) {
        c.out.add("data.cfg", 0, "is missing; every visit copies it",
                  "write data.cfg (docs/settings.md lists its lines; sample/data.cfg is one)");
        return;
    }
    if (!platform::can_read_file("data.cfg")) {
        c.out.add("data.cfg", 0, "cannot be read", "let the door's user read it (chmod u+r)");
        return;
    }
    c.cfg_dir = c.home;
    // A visit ends at start-up when data.cfg is not in the form USECRYPT.DAT says.
    const std::optional<bool> encrypted = encrypted_form("data.cfg");
    if (encrypted && *encrypted && c.use_crypt == 0) {
        c.out.add("data.cfg", 0,
                  "is encrypted (it begins with rlock's header), but USECRYPT.DAT is 0, so every "
                  "visit ends at start-up",
                  "write 1 in USECRYPT.DAT (with the tool lgiosys.001 and the key lgiosys.002 "
                  "in the home directory), or put the plain data.cfg back");
        return;
    }
    if (encrypted && !*encrypted && c.use_crypt != 0) {
        c.out.add("data.cfg", 0,
                  "is not encrypted, but USECRYPT.DAT is " + std::to_string(c.use_crypt) +
                      ", so every visit ends at start-up",
                  "encrypt it: rlock /e data.cfg data.cfg.locked /Klgiosys.002 && mv "
                  "data.cfg.locked data.cfg; or write 0 in USECRYPT.DAT");
        check_encryption_files(c);
        // The plain settings are read as they stand.
        check_plain_settings(c);
        return;
    }
    platform::TempDirectory plain;
    if (c.use_crypt != 0 && !check_encryption(c, plain)) return;
    check_plain_settings(c);
}

// lintelgard.conf, through the door's own parser: each faulty line, and the
// values the other checks go by.
void check_own_settings(Context& c) {
    const OwnSettingsFile file = read_own_settings(c.home + "\\" + kOwnSettingsFile);
    switch (file.state) {
        case OwnSettingsFile::State::missing:
            c.out.note(std::string(kOwnSettingsFile) +
                       " is missing: visits take its defaults (the lockout after 3 wrong "
                       "passwords in 10 minutes, for 15 minutes; no events log, no notify "
                       "program, the sysop's contact not set)");
            break;
        case OwnSettingsFile::State::unreadable:
            c.out.add(kOwnSettingsFile, 0, "cannot be read; every visit ends at start-up",
                      "let the door's user read it (chmod u+r)");
            break;
        case OwnSettingsFile::State::read:
            for (const OwnFault& f : file.faults)
                c.out.add(kOwnSettingsFile, f.line, f.problem + "; every visit ends at start-up",
                          f.fix);
            break;
    }
    c.notify_program = file.settings.notify_program;
    c.notify_line = file.settings.line_of("notify_program");
    c.lockout = file.settings.lockout_attempts;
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
    check_own_settings(c);
    check_strings(c);
    check_user_list(c);
}

}  // namespace lg::check
