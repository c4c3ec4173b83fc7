#include "terminal/screens.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "host/delay.h"
#include "host/shared_files.h"
#include "host/terminal_output.h"
#include "platform/files.h"
#include "platform/local_screen.h"
#include "platform/output.h"
#include "settings/activity_log.h"
#include "terminal/keys.h"
#include "visit/door_state.h"
#include "visit/exit.h"

namespace lg::terminal {
namespace {

// The bytes a screen ends with: two NULs and two attribute resets.
constexpr char kScreenEnd[] = "\0\0\x1b[0m\x1b[0m";

// The sequence a Ctrl-A letter or digit code writes, or nullptr.
const char* code_sequence(int code) {
    switch (code) {
        case 'h':
            return "\x1b[1m";
        case 'i':
            return "\x1b[5m";
        case 'n':
            return "\x1b[0m\x1b[37m";
        case 'k':
            return "\x1b[30m";
        case 'r':
            return "\x1b[31m";
        case 'g':
            return "\x1b[32m";
        case 'y':
            return "\x1b[33m";
        case 'b':
            return "\x1b[34m";
        case 'm':
            return "\x1b[35m";
        case 'c':
            return "\x1b[36m";
        case 'w':
            return "\x1b[37m";
        case '0':
            return "\x1b[40m";
        case '1':
            return "\x1b[41m";
        case '2':
            return "\x1b[42m";
        case '3':
            return "\x1b[43m";
        case '4':
            return "\x1b[44m";
        case '5':
            return "\x1b[45m";
        case '6':
            return "\x1b[46m";
        case '7':
            return "\x1b[47m";
        default:
            return nullptr;
    }
}

// Hands the screen's bytes on in order: short pieces (sequences, spaces,
// short runs) are gathered, a long run of plain bytes goes out whole, and
// everything goes out before any code that acts (a tone, a pause, a clear).
class ScreenWriter {
  public:
    ~ScreenWriter() { flush(); }
    void put(char c) { put(&c, 1); }
    void put(const char* s) { put(s, std::strlen(s)); }
    void put(const char* s, size_t n) {
        if (n >= kDirect) {
            flush();
            platform::output(s, n);
            return;
        }
        pending_.append(s, n);
        if (pending_.size() >= kScreenBlock) flush();
    }
    void spaces(size_t n) { pending_.append(n, ' '); }
    void flush() {
        if (pending_.empty()) return;
        platform::output(pending_);
        pending_.clear();
    }

  private:
    // A run at least this long is not copied.
    static constexpr size_t kDirect = 1024;
    std::string pending_;
};

// Performs one Ctrl-A code of a screen file.
void screen_code(ScreenWriter& out, int code) {
    if (code >= 'A' && code <= 'Z') code += 'a' - 'A';
    if (code >= 0x80 && code <= 0xCF) {
        out.spaces(size_t(code - 127));
        return;
    }
    if (const char* seq = code_sequence(code)) {
        out.put(seq);
        return;
    }
    switch (code) {
        case 'a':
            out.flush();
            platform::local_screen().tone(1000);
            host::wait_ms(100);
            platform::local_screen().tone(0);
            return;
        case 'p':
            out.flush();
            key_pause(0);
            return;
        case 'l':
            out.flush();
            host::clear_screen();
            return;
        case 's':
            // The host's node flags: waiting messages, an interrupt.
            out.flush();
            host::check_node_flags();
            return;
        default:
            out.put(char(code));  // not a code: the byte itself
            return;
    }
}

}  // namespace

int show_screen(const std::string& dir, const std::string& name) {
    // The DOS form of the path; the platform layer maps it when it opens the
    // file. A native path longer than the DOS 79 characters is kept whole.
    const std::string path = dir + "\\" + name;
    if (door.log_screens) settings::log_detail("display file", path);
    platform::output("\n");
    {
        platform::TextFile file;  // unreadable: shown as an empty file
        if (file.open_plain(path) == platform::TextFile::Opened::missing)
            visit::fatal_missing_file("\n\n(%s) - not found, terminating program. error 6\n\n",
                                      path);
        ScreenWriter out;
        // Each block is sent as soon as it is read: a large screen starts at
        // once and is never held whole.
        const auto block = std::make_unique_for_overwrite<char[]>(kScreenBlock);
        bool code_next = false;  // the block ended with a Ctrl-A
        for (size_t n; (n = file.read_text(block.get(), kScreenBlock)) > 0;) {
            const char* p = block.get();
            const char* const end = p + n;
            if (code_next) {
                code_next = false;
                screen_code(out, static_cast<unsigned char>(*p++));
            }
            while (p < end) {
                const char* a = static_cast<const char*>(std::memchr(p, 1, size_t(end - p)));
                if (!a) {
                    out.put(p, size_t(end - p));
                    break;
                }
                out.put(p, size_t(a - p));
                if (a + 1 == end) {
                    code_next = true;  // its code starts the next block
                    break;
                }
                screen_code(out, static_cast<unsigned char>(a[1]));
                p = a + 2;
            }
        }
        // A Ctrl-A at the very end is dropped.
    }
    platform::output(kScreenEnd, sizeof kScreenEnd - 1);
    return 0;
}

void beep_error() {
    platform::local_screen().tone(2000);
    host::wait_ms(150);
    platform::local_screen().tone(0);
}

}  // namespace lg::terminal
