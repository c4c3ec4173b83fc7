#include "support/installation.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "host/host_record.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "platform/local_screen.h"
#include "platform/node_lock.h"
#include "platform/paths.h"
#include "settings/own_settings.h"
#include "sysop/chat.h"
#include "sysop/notify.h"
#include "visit/door_state.h"

namespace lg::testing {

Installation::Installation() {
    std::string tmpl = (fs::temp_directory_path() / "lgtest.XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    root = tmpl;
    node_dir = root / "node1";
    ctrl_dir = root / "ctrl";
    data_dir = root / "data";
    home_dir = root / "home";
    for (const auto& d : {node_dir, ctrl_dir, data_dir, home_dir}) fs::create_directories(d);
    drop.ctrl_dir = ctrl_dir.string() + "/";
    drop.data_dir = data_dir.string() + "/";
    signal_dir = root / "exec";
    log_dir = root / "logs";
    msg_dir = root / "msgs";

    files.cfg.assign(43, "");
    files.cfg[2] = "; line 3 is not read";
    files.cfg[17] = "; line 18 is not read";
    files.cfg[24] = "; line 25 is not read";
    files.cfg[27] = "; line 28 is not read";
    files.cfg[34] = "; line 35 is not read";
    files.set_str(1, "");                   // command after an external program
    files.set_str(2, signal_dir.string());  // hangup.bin goes here
    files.set_int(3, 300);                  // input and menu-key time-out
    files.set_int(4, 300);                  // key-pause time-out
    files.set_int(5, 300);                  // help-pause time-out
    files.set_int(6, 3600);                 // time limit
    files.set_int(7, 3);                    // pages per visit
    files.set_int(8, 32);                   // chat echo colour
    files.set_str(10, "secret");            // the system password
    files.set_int(10, 3);                   // password attempts
    files.set_int(11, 20);                  // validated level
    files.set_str(13, log_dir.string());    // the activity log
    files.set_int(13, 0);                   // log every screen
    files.set_int(14, 1);                   // messages to the sysop open
    files.set_str(16, msg_dir.string());    // message files
    files.set_int(16, 3);                   // messages per visit
    files.set_int(18, 1);                   // carrier watch
    files.set_str(20, "chat");              // chat password
    files.set_int(20, 0);                   // exact case
    files.set_int(21, 1);                   // no pass-through
    files.set_int(22, 100);                 // pass-through level
    files.set_int(23, 1);                   // system-password request with its list
    files.set_str(26, "menu");              // menu directory
    files.set_int(26, 3);                   // rings per page
    files.set_int(28, 1);                   // page while unavailable
    files.set_int(29, 0);
    files.set_int(30, 0);
    files.set_int(31, 1);  // page style: bell
    files.set_str(33, "1000");
    files.set_int(33, 1);  // offer a message after a page
    files.set_int(35, 0);  // no command prompt
    files.set_int(36, 0);  // no Ctrl-B boot
    files.set_int(37, 500);
    files.set_int(38, 0);
    files.set_int(39, 10);
    files.set_int(40, 1);  // a system password is required
    files.set_str(42, root.string());
    files.set_int(42, 2);  // message delivery: file only

    // lintelgard.conf: no lockout, so a caller may fail the gate visit after
    // visit (without the file the door locks out as the sample does).
    files.conf = {"lockout_attempts = 0"};

    files.strings.assign(32, "");
    for (int i = 0; i < 32; ++i) files.strings[i] = "<" + std::to_string(i + 1) + ">";
    files.strings[18] = "[pause]";  // 19: the pause prompt
    files.strings[20] = "*";        // 21: the mask
    files.strings[28] = " ";        // 29: the blank of an erased masked character
}

Installation::~Installation() {
    // With an error code remove_all reports a failure there instead of throwing out of the
    // destructor.
    std::error_code ec;
    fs::remove_all(root, ec);
}

// Writes drop as it stands now, so changes to it must come before the call. The user list takes
// its second name from the same drop, which keeps the two files in agreement.
void Installation::write_node() {
    nodewriter::write_drop_file(node_dir, drop);
    nodewriter::write_node_file(ctrl_dir, 4);
    nodewriter::write_user_names(data_dir, {"The Sysop", drop.user_name});
}

void DoorFiles::set_int(int n, int value) {
    const size_t i = n == 1 ? 0 : size_t(n);
    while (cfg.size() <= i) cfg.push_back("0");
    cfg.at(i) = std::to_string(value);
}

void DoorFiles::set_str(int n, const std::string& text) {
    // Lines added to reach n are empty, not 0 as in set_int.
    if (size_t(n) > cfg.size()) cfg.resize(size_t(n));
    cfg.at(n - 1) = text;
}

void DoorFiles::set_conf(const std::string& name, const std::string& value) {
    const std::string line = name + " = " + value;
    for (auto& l : conf)
        if (l.rfind(name + " =", 0) == 0) return void(l = line);
    conf.push_back(line);
}

namespace {

// Every screen file the door names in home_dir.
const char* const kScreens[] = {
    "PASSTHRU.ASC", "EXITING.ASC",  "LETTHRU.ASC", "HANGUP.ASC",   "YOUROUT.ASC",  "MAXTIME.ASC",
    "INACTIV.ASC",  "WARNING.ASC",  "SYSPASS.ASC", "BADPASS.ASC",  "UNVALID.ASC",  "VALID.ASC",
    "THEPASS.ASC",  "NOTAVA.ASC",   "CTRLBRK.ASC", "NOACCESS.ASC", "HELP.TXT",     "CMDPASS.ASC",
    "NOPAGE.ASC",   "SYNOTAVA.ASC", "NOBUG.ASC",   "WHYPAGE.ASC",  "PAGING.ASC",   "NOANSWER.ASC",
    "XTRATIME.ASC", "ENTCHAT.ASC",  "ENDCHAT.ASC", "GMAIL.ASC",    "ABORTMES.ASC", "SENTMES.ASC",
    "ALREADY.ASC",  "LOCKOUT.ASC",
};

// The last line gets its CR LF too, so 43 elements make 43 ended lines.
std::string lines(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& l : v) s += l + "\r\n";
    return s;
}

}  // namespace

void Installation::write_door() {
    fs::create_directories(signal_dir);
    fs::create_directories(log_dir);
    fs::create_directories(msg_dir);
    write_home("HOMEDIR.DAT", home_dir.string() + "\r\n");
    write_home("data.cfg", lines(files.cfg));
    write_home("STRINGS.DAT", lines(files.strings));
    write_home("USECRYPT.DAT", "0\r\n");
    write_home("usercnt.dat", "0");
    write_home("blank.bin", "BLANK");
    write_home("tnt.bin", "TNT");
    if (files.conf.empty()) {
        fs::remove(home_dir / "lintelgard.conf");
    } else {
        std::string conf;
        for (const auto& l : files.conf) conf += l + "\n";
        write_home("lintelgard.conf", conf);
    }
    for (const char* name : kScreens) write_home(name, std::string("{") + name + "}");
}

void Installation::write_login_menu() const {
    fs::create_directories(home_dir / "menu");
    write_home("menu/MAIN.CMD", "1\r\n0 %NO_PW% *LOGIN\r\n");
    write_home("menu/MAIN.INP", "{MAIN.INP}");
}

std::string Installation::log_text() const {
    std::vector<fs::path> files;
    if (fs::exists(log_dir))
        for (const auto& e : fs::directory_iterator(log_dir)) files.push_back(e.path());
    // A directory is listed in no set order; sorting by path makes the joined text the same on
    // every run.
    std::sort(files.begin(), files.end());
    std::string text;
    for (const auto& f : files) text += read(f).value_or("");
    return text;
}

void Installation::write_home(const std::string& name, const std::string& content) const {
    std::ofstream out(home_dir / name, std::ios::binary | std::ios::trunc);
    out << content;
}

std::optional<std::string> Installation::read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    // A file that cannot be opened gives nullopt, while an empty one gives an empty string, so
    // callers can tell them apart.
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void reset_door_state() {
    // The node the last visit held is free for the next one.
    platform::release_node_lock();
    host::reset_host_record();
    lg::reset_door_state();
    settings::reset_own_settings();
    sysop::reset_notify();
    platform::set_lock_wait_hooks({});  // start-up sets them for a visit
    // The waits open the chat as in a visit, also for a routine run alone.
    sysop::install_chat_hook();
    platform::follow_cursor_column(true);
}

Visit::Visit(const Installation& inst) {
    reset_door_state();
    platform::set_clock(&clock);
    platform::set_console(&console);
    platform::set_local_screen(&screen);
    saved_cwd_ = platform::current_directory();
    setenv("SBBSNODE", inst.node_dir_env().c_str(), 1);
    setenv("SBBSNNUM", "1", 1);
    if (inst.caller_address.empty())
        unsetenv("LG_CALLER_ADDRESS");
    else
        setenv("LG_CALLER_ADDRESS", inst.caller_address.c_str(), 1);
    platform::change_directory(inst.home_dir.string());
}

Visit::~Visit() {
    platform::change_directory(saved_cwd_);
    unsetenv("SBBSNODE");
    unsetenv("SBBSNNUM");
    unsetenv("LG_CALLER_ADDRESS");
    platform::set_local_screen(nullptr);
    platform::set_console(nullptr);
    platform::set_clock(nullptr);
    reset_door_state();
}

VisitEnd Visit::run(const std::function<void()>& body) {
    VisitEnd end;
    try {
        body();
    } catch (const platform::ProgramExit& e) {
        end.status = e.status;
    }
    end.output = console.output();
    return end;
}

int run_in(const fs::path& dir, const char* program, const std::vector<std::string>& args,
           const fs::path& err) {
    pid_t pid = fork();
    if (pid == 0) {
        // The child changes directory first, so a relative err or program counts from dir. _exit
        // leaves the parent's exit handlers and copied output buffers alone.
        if (chdir(dir.c_str()) != 0) _exit(120);
        if (!err.empty()) {
            const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0) dup2(fd, 2);
        }
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 1);
        std::vector<char*> argv{const_cast<char*>(program)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program, argv.data());
        // execv returns only when it failed, so 121 means the program did not start, as 120 means
        // dir could not be entered.
        _exit(121);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A program ended by a signal has no exit status and gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace lg::testing
