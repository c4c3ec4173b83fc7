#include "settings/prompts.h"

#include <cstdio>

#include "host/terminal_output.h"
#include "platform/files.h"
#include "platform/output.h"
#include "settings/activity_log.h"
#include "settings/own_settings.h"
#include "terminal/keys.h"
#include "visit/door_state.h"
#include "visit/exit.h"

namespace lg::settings {
namespace {

// Prompt lines passed over are read in pieces of at most 499 characters.
constexpr size_t kPromptPiece = 499;

// Text gathered for the caller, handed on before every effect that writes
// by another way (a clear, a pause) and at the end of the prompt.
class PromptOut {
  public:
    ~PromptOut() { flush(); }
    void put(char c) { text_ += c; }
    void put(const char* s) { text_ += s; }
    void flush() {
        if (!text_.empty()) platform::output(text_);
        text_.clear();
    }

  private:
    std::string text_;
};

// True while a prompt's pause code waits for its key.
bool g_prompt_pausing = false;

// The pause code: key_pause without indent. The pause shows its own prompt
// (STRINGS.DAT line 19), which may hold the pause code too; a prompt shown
// inside a prompt's pause does not pause again, so that the pause does not
// start itself over and over.
void pause_in_prompt() {
    if (g_prompt_pausing) return;
    g_prompt_pausing = true;
    try {
        terminal::key_pause(0);
    } catch (...) {
        g_prompt_pausing = false;
        throw;
    }
    g_prompt_pausing = false;
}

// Performs the code character after a Ctrl-A.
void prompt_code(int code, PromptOut& out) {
    static const char* const kForeground = "krgybmcw";
    if (code >= 'A' && code <= 'Z') code += 'a' - 'A';
    if (code >= 128 && code <= 207) {
        for (int i = 0; i < code - 127; ++i) out.put(' ');
        return;
    }
    switch (code) {
        case 'h':
            out.put("\x1b[1m");
            return;
        case 'i':
            out.put("\x1b[5m");
            return;
        case 'n':
            out.put("\x1b[0m\x1b[37m");
            return;
        case 'p':
            out.flush();
            pause_in_prompt();
            return;
        case 'l':
            out.flush();
            host::clear_screen();
            return;
        case 0:
            return;  // a NUL is dropped here too
        default:
            break;
    }
    for (int i = 0; i < 8; ++i) {
        if (code == kForeground[i]) {
            char seq[8];
            std::snprintf(seq, sizeof seq, "\x1b[3%dm", i);
            out.put(seq);
            return;
        }
    }
    if (code >= '0' && code <= '7') {
        char seq[8];
        std::snprintf(seq, sizeof seq, "\x1b[4%cm", char(code));
        out.put(seq);
        return;
    }
    out.put(char(code));
}

// A contact line of the report: its label, then the sysop's value.
void contact_line(const char* label, const std::string& value) {
    platform::output(label);
    platform::output(value.empty() ? std::string("not set") : value);
    platform::output("\n");
}

// Page 1 after the clear: what went wrong and how to mend it.
void report_page1(int max, int count, const std::string& file) {
    platform::output("\x1b[1;31m\n\n");
    platform::out_printf("Max alowable size..: %d\n", max);
    platform::out_printf("Line...............: %d\n", count);
    platform::out_printf("File...............: %s\n", file.c_str());
    platform::out_printf("Error..............: line %d to long\x1b[1;36m\n\n", count);
    platform::output(
        "Sorry, ther are more then the alowable amount of charitors defined\n"
        "On the line of the file stated above. please check to make sher that\n"
        "Ther is not a few trailing (witespace) or (tab-space) charitcors on\n"
        "That perticular line. the maxumum size of the string on the line above\n"
        "Is also listed. please use your text editor to ajust that line to its\n"
        "Correct size.\n\n");
    platform::output(
        "Sysop: lintelgard check, run in the door's home directory, names the\n"
        "file and the physical line of this fault and of every other one, each\n"
        "with a fix. Callers: please tell the sysop what this screen shows. The\n"
        "sysop of this board can be reached here:\n\n");
    const OwnSettings& own = own_settings();
    contact_line("Sysop.......................: ", own.sysop_name);
    contact_line("Voice telephone.............: ", own.contact_phone);
    contact_line("Support BBS.................: ", own.contact_bbs);
    contact_line("E-mail......................: ", own.contact_email);
    platform::output("                                             \n\n");
    terminal::key_pause(1);
}

// Page 2 starts: the heading above the tagged lines.
void report_page2_heading() {
    host::clear_screen();
    platform::output(
        "\x1b[1;33m\n\n"
        "The folowing information was genorated so that we can better assist\n"
        "You in your problem. pleae have this information ready for us when\n"
        "You call for tech support.\n\n"
        "\x1b[1;34m");
}

// A tagged line of page 2 whose value is text from the file, sent as it
// stands (a NUL in it does not cut it short).
void tagged(const char* tag, const std::string& text) {
    platform::output(tag);
    platform::output(text);
    platform::output("\n");
}

// The file a report names, as the sysop knows it: this node's settings copy
// is data.cfg.
std::string file_for_log(const std::string& file) {
    return !door.node_cfg.empty() && file == door.node_cfg ? std::string("data.cfg") : file;
}

// The report's fault in the activity log, before its first page: the file,
// the physical line and the bound, the value of a number only when its line
// is not concealed, and never a text of the file.
void log_report(const std::string& what) {
    log_fault("terminating program", "configuration error report, " + what);
}

[[noreturn]] void report_end() {
    terminal::key_pause(1);
    visit::lgexit();
}

}  // namespace

int show_prompt(const std::string& file, int n) {
    const std::string path = door.home_dir + "\\" + file;
    platform::TextFile f;
    switch (f.open_plain(path)) {
        case platform::TextFile::Opened::ok:
            break;
        case platform::TextFile::Opened::missing:
            visit::fatal_missing_file("\n\n(%s) - not found, terminating program. error 1\n\n",
                                      path);
        case platform::TextFile::Opened::unreadable:
            visit::fatal_missing_file("\n\n(%s) - cannot be read, terminating program.\n\n", path);
    }
    std::string piece;
    for (int i = 1; i < n; ++i) f.gets(piece, kPromptPiece + 1);

    PromptOut out;
    for (;;) {
        int c = f.getc();
        if (c == EOF || c == '\n') break;
        if (c == 0) continue;
        if (c == 1) {
            int code = f.getc();
            if (code == EOF || code == '\n') break;
            prompt_code(code, out);
            continue;
        }
        out.put(char(c));
    }
    out.flush();
    return 0;
}

void config_error_report(const IntReport& r) {
    door.in_report = true;
    visit::note_configuration_fault("configuration error in " + file_for_log(r.file) + ": line " +
                                    std::to_string(r.line) + " holds a number above " +
                                    std::to_string(r.bound) + ", the most it may be");
    log_report(
        file_for_log(r.file) + " line " + std::to_string(r.line) + ": " +
        (r.concealed || r.value <= r.bound ? std::string("a number") : std::to_string(r.value)) +
        " above its bound " + std::to_string(r.bound));
    const std::string piece = r.concealed ? std::string() : r.last_piece;
    host::clear_screen();
    report_page1(r.bound, r.count, r.file);
    report_page2_heading();
    platform::out_printf("[A] [ediz] ........: Line %d to long\n", r.count);
    platform::output("[B] [err ] ........: igl2\n");
    tagged("[C] [file] ........: ", r.file);
    tagged("[D] [str ] ........: ", piece);
    platform::out_printf("[E] [strl] ........: %d\n", int(piece.size()));
    platform::out_printf("[F] [lnum] ........: %d\n", r.n);
    platform::out_printf("[G] [siz ] ........: %d\n", r.bound);
    tagged("[H] [dzfl] ........: ", r.path);
    platform::out_printf("[I] [cnt ] ........: %d\n", r.count);
    platform::out_printf("[J] [data] ........: %d\n\n", r.value);
    report_end();
}

void config_error_report(const StrReport& r) {
    door.in_report = true;
    visit::note_configuration_fault(
        "configuration error in " + file_for_log(r.file) + ": line " + std::to_string(r.count) +
        " is longer than " + std::to_string(r.code == "gl1" ? r.max - 1 : 255) + " characters");
    log_report(file_for_log(r.file) + " line " + std::to_string(r.count) +
               (r.code == "gl1"
                    ? " longer than its bound " + std::to_string(r.max)
                    : " longer than 256 characters, before line " + std::to_string(r.n)) +
               " (" + r.code + ")");
    const std::string value = r.concealed ? std::string() : r.value_text;
    const std::string last = r.concealed ? std::string() : r.last_line;
    host::clear_screen();
    report_page1(r.max, r.count, r.file);
    report_page2_heading();
    platform::out_printf("[A] [ediz] ........: Line %d to long\n", r.count);
    tagged("[B] [err ] ........: ", r.code);
    tagged("[C] [file] ........: ", r.file);
    tagged("[D] [str ] ........: ", value);
    platform::out_printf("[E] [strl] ........: %d\n", int(value.size()));
    platform::out_printf("[F] [lnum] ........: %d\n", r.n);
    platform::output("[G] [stch] ........: 1\n");
    platform::output("[H] [ovr ] ........: 0\n");
    platform::out_printf("[I] [siz ] ........: %d\n", r.max);
    platform::output("[J] [ch  ] ........: \n");
    tagged("[K] [dzfl] ........: ", r.path);
    platform::output("[L] [goln] ........: \n");
    tagged("[M] [gtln] ........: ", last);
    platform::out_printf("[N] [cnt ] ........: %d\n\n", r.count);
    report_end();
}

}  // namespace lg::settings
