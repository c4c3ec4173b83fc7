#include <fcntl.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/host_record.h"
#include "host/terminal_output.h"
#include "host/text_utils.h"
#include "platform/command.h"
#include "platform/files.h"
#include "platform/output.h"
#include "platform/sysop_link.h"
#include "settings/activity_log.h"
#include "settings/catalogue.h"
#include "settings/locks.h"
#include "settings/prompts.h"
#include "settings/readers.h"
#include "sysop/contact.h"
#include "sysop/notify.h"
#include "terminal/keys.h"
#include "terminal/line_input.h"
#include "terminal/screens.h"
#include "visit/door_state.h"

namespace lg::sysop {
namespace {

using terminal::show_screen;

// The host's short-message file for its user 1, the sysop.
constexpr const char* kSysopNotices = "c:\\sbbs\\data\\msgs\\0001.msg";

// Creates the next free message file in dir: one more than the ordinary
// files it holds, or the next number after it when that name is taken (an
// existing message is never overwritten). Returns the descriptor and sets
// path, or -1.
int create_message_file(const std::string& dir, std::string& path) {
    const int64_t files = platform::count_files(dir);
    if (files < 0) return -1;
    for (int64_t n = files + 1; n < files + 10000; ++n) {
        path = dir + "\\" + std::to_string(n) + ".msg";
        const platform::SharedOpen f =
            platform::open_shared(path, O_WRONLY | O_CREAT | O_EXCL, platform::Share::deny_none);
        if (f.fd >= 0) return f.fd;
        if (errno != EEXIST) return -1;
    }
    return -1;
}

// The caller's message could not be kept (err tells why): the log names the
// directory and the reason, and the caller is told plainly.
void not_saved(const std::string& dir, int err) {
    settings::log_detail("message not saved", dir + ": " + std::strerror(err));
    platform::out_printf(
        "\n\nSorry, your message could not be saved: the message directory %s cannot be "
        "written.\nPlease tell the sysop.\n",
        dir.c_str());
    terminal::key_pause(1);
}

// The caller's message was saved but could not go out as e-mail: say so
// plainly.
void not_sent() {
    platform::output(
        "\n\nSorry, your message could not be sent to the sysop as e-mail.\n"
        "It is kept on this system for the sysop. Please tell the sysop.\n");
    terminal::key_pause(1);
}

// Posts the message file as e-mail to the sysop through the host's smbutil,
// which reads the header from mail.hdr, and announces it in the sysop's
// short messages. mail.hdr is one file for every node: writing it, the
// import that reads it and its deletion are done one node at a time, under
// a lock of our own. True when smbutil took the message; otherwise the
// message file stays where it is and nothing is announced.
bool post_as_email(const std::string& path) {
    const auto& h = host::host_record;
    const std::string header = "SysOp \r\n1 \r\n" + h.user_name + " \r\n" +
                               std::to_string(h.user_number) +
                               " \r\nFeedback from Lintelgard 2000\r\n";
    const std::string programs = settings::text(settings::kMailProgramDir);
    const std::string root = settings::text(settings::kRootDir);
    int status = -1;
    {
        const std::string lock_path = door.home_dir + "\\mail.lck";
        platform::FileLock lock(lock_path, platform::kLockWaitMs);
        if (!lock.held()) {
            // The message file stays where it is, for the sysop.
            settings::log_detail("e-mail to sysop failed", "message kept");
            settings::end_for_lock(
                lock_path, lock,
                "Your message is kept on this system for the sysop, but it could not be sent "
                "as e-mail.");
        }
        if (platform::write_file("mail.hdr", header))
            status = platform::run_command(
                platform::quoted(programs + "\\smbutil.exe") + " " + platform::quoted("e" + path) +
                " " + platform::quoted(root + "\\data\\mail") + " < mail.hdr > nul");
        platform::run_command("del mail.hdr");
    }
    if (status != 0) return false;
    append_line(kSysopNotices, "\a\x01n\x01y\x01h" + h.user_name +
                                   "\x01r sent you E-mail From \x01h\x01gLintelgard \x01"
                                   "c2000. ");
    platform::run_command("del " + platform::quoted(path));
    return true;
}

}  // namespace

void append_line(const std::string& file, const std::string& text) {
    platform::append_once(file, text + "\r\n");
}

int send_sysop_message() {
    if (settings::value(settings::kMessagesAllowed) <= door.message_count) {
        settings::log_detail("sent to many messages", "dont bug the sysop");
        show_screen(door.home_dir, "NOBUG.ASC");
        terminal::key_pause(1);
        return 0;
    }
    std::string lines[10];
    while (true) {
        for (auto& l : lines) l.clear();
        host::clear_screen();
        show_screen(door.home_dir, "GMAIL.ASC");
        platform::output("\n");
        for (int k = 1; k <= 10; ++k) {
            settings::show_prompt("STRINGS.DAT", 6 + k);
            terminal::text_input(lines[k - 1], 70, 10, 1, 0);
            platform::output("\n");
            if (lines[k - 1] == "/s") {
                lines[k - 1].clear();
                break;
            }
            if (lines[k - 1] == "/a") {
                show_screen(door.home_dir, "ABORTMES.ASC");
                terminal::key_pause(1);
                return 0;
            }
        }
        platform::output("\n");
        settings::show_prompt("STRINGS.DAT", 17);
        std::string answer;
        terminal::line_input(answer, 5, 10, 1, 0);
        host::fold_lower(answer);
        if (answer == "y") break;
        if (answer == "c") return 0;
    }
    ++door.message_count;

    const std::string dir = settings::text(settings::kMessageDir);
    // The text is made before its file: a setting that cannot be read ends
    // the visit, and must not leave an empty message behind.
    std::string text;
    if (settings::value(settings::kDelivery) == 0)
        text += std::to_string(door.caller_number) + "\r\n" + door.caller_name + "\r\n";
    for (const auto& l : lines) text += l + "\r\n";
    std::string path;
    const int fd = create_message_file(dir, path);
    if (fd < 0) {
        not_saved(dir, errno);
        return 0;
    }
    const bool written = platform::write_and_close(fd, text);
    if (!written) {
        const int err = errno;
        platform::remove_file(path);
        not_saved(dir, err);
        return 0;
    }
    platform::notify_sysop("message", door.caller_full_name, "");
    notify_program("message", path);

    if (settings::value(settings::kDelivery) == 1 && !post_as_email(path)) {
        settings::log_detail("e-mail to sysop failed", "message kept");
        not_sent();
        return 0;
    }
    if (settings::value(settings::kDelivery) == 0) {
        char notice[128];
        std::snprintf(notice, sizeof notice,
                      "\x01"
                      "a\x1b[0;36m[\x1b[1m%-20s\x1b[0;36m] Sent you a message.",
                      door.caller_name.c_str());
        append_line("newmsg.txt", notice);
    }
    show_screen(door.home_dir, "SENTMES.ASC");
    terminal::key_pause(1);
    return 0;
}

}  // namespace lg::sysop
