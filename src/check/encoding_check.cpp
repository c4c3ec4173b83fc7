// Files saved by an editor that writes UTF-8. The door reads every file as
// the bytes it holds: a byte-order mark (EF BB BF, which such an editor may
// put first and never shows) becomes part of line 1, so a data.cfg with one
// runs those bytes as its return command after every program and a .CMD
// with one holds no entry count; and a screen with UTF-8 characters (box
// drawing saved as UTF-8) reaches a caller's CP437 terminal as two or three
// wrong characters for each.
#include <cctype>
#include <string>

#include "check/parts.h"
#include "platform/files.h"
#include "platform/inspect.h"
#include "platform/paths.h"

namespace lg::check {
namespace {

const std::string kMark = "\xef\xbb\xbf";

bool has_mark(const std::string& bytes) {
    return bytes.compare(0, kMark.size(), kMark) == 0;
}

// The length of the UTF-8 sequence at bytes[i] (a byte of 0x80 or more),
// or 0 when none starts there.
size_t utf8_sequence(const std::string& bytes, size_t i) {
    const unsigned char lead = static_cast<unsigned char>(bytes[i]);
    size_t n = 0;
    if (lead >= 0xc2 && lead <= 0xdf)
        n = 2;
    else if (lead >= 0xe0 && lead <= 0xef)
        n = 3;
    else if (lead >= 0xf0 && lead <= 0xf4)
        n = 4;
    else
        return 0;
    if (i + n > bytes.size()) return 0;
    for (size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(bytes[i + k]) & 0xc0) != 0x80) return 0;
    return n;
}

// The physical line of the first UTF-8 character when every byte of 0x80
// or more belongs to one (the file reads as UTF-8, not as CP437, where such
// bytes seldom fall into valid sequences throughout); 0 otherwise.
int first_utf8_line(const std::string& bytes) {
    int line = 1, first = 0;
    for (size_t i = has_mark(bytes) ? kMark.size() : 0; i < bytes.size(); ++i) {
        const unsigned char ch = static_cast<unsigned char>(bytes[i]);
        if (ch == '\n') ++line;
        if (ch < 0x80) continue;
        const size_t n = utf8_sequence(bytes, i);
        if (n == 0) return 0;
        if (!first) first = line;
        i += n - 1;
    }
    return first;
}

// The fix for a mark: the command that takes it out, run in the home
// directory (the plain settings for an encrypted data.cfg).
std::string mark_fix(const std::string& shown, bool encrypted) {
    if (encrypted)
        return "decrypt data.cfg, take the first three bytes out of line 1 (sed -i "
               "'1s/^\\xEF\\xBB\\xBF//' PLAIN) and encrypt it again (docs/encryption.md)";
    return "save " + shown + " without a byte-order mark: sed -i '1s/^\\xEF\\xBB\\xBF//' '" +
           shown + "'";
}

// True when name ends in ext (lower case), in any case.
bool ends_in(const std::string& name, const std::string& ext) {
    if (name.size() <= ext.size()) return false;
    for (size_t i = 0; i < ext.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(name[name.size() - ext.size() + i])) != ext[i])
            return false;
    return true;
}

// The mark's problem for a file the door reads lines of.
void add_mark(Context& c, const std::string& shown, bool encrypted) {
    std::string effect = "the door reads them as the start of line 1";
    if (shown == "data.cfg")
        effect += ", its return command, and runs them after every program";
    else if (ends_in(shown, ".cmd"))
        effect += ", so it holds no number of entries";
    c.out.add(shown, 1,
              "starts with a byte-order mark (the bytes EF BB BF a UTF-8 editor writes first "
              "and does not show): " +
                  effect,
              mark_fix(shown, encrypted));
    c.marked_files.push_back(shown);
}

// The bytes of a file, or nothing when it cannot be read.
bool bytes_of(const std::string& path, std::string& bytes) {
    return platform::can_read_file(path) && platform::read_file(path, bytes);
}

}  // namespace

void check_byte_order_mark(Context& c, const std::string& shown, const std::string& path) {
    std::string bytes;
    if (!bytes_of(path, bytes) || !has_mark(bytes)) return;
    add_mark(c, shown, shown == "data.cfg" && c.use_crypt != 0);
}

void check_screen_encoding(Context& c, const std::string& shown, const std::string& path) {
    std::string bytes;
    if (!bytes_of(path, bytes)) return;
    if (has_mark(bytes))
        c.out.add(shown, 1,
                  "starts with a byte-order mark (the bytes EF BB BF a UTF-8 editor writes first "
                  "and does not show): callers see three stray characters",
                  mark_fix(shown, false));
    const int line = first_utf8_line(bytes);
    if (line == 0) return;
    c.out.add(shown, line,
              "is saved as UTF-8 (from this line on), but callers' terminals show CP437: each "
              "UTF-8 character reaches them as two or three wrong ones",
              "convert it to CP437: iconv -f UTF-8 -t CP437 '" + shown + "' > new && mv new '" +
                  shown + "'");
}

void check_encodings(Context& c) {
    for (const char* name : {"HOMEDIR.DAT", "USECRYPT.DAT", "usercnt.dat", "users.dat"})
        if (platform::file_exists(name)) check_byte_order_mark(c, name, c.home + "\\" + name);
    if (platform::file_exists("STRINGS.DAT"))
        check_screen_encoding(c, "STRINGS.DAT", c.home + "\\STRINGS.DAT");
    for (const std::string& name : fixed_screens()) {
        const std::string path = c.home + "\\" + name;
        if (platform::file_exists(path)) check_screen_encoding(c, name, path);
    }
    if (platform::file_exists("error.ans")) check_screen_encoding(c, "error.ans", "error.ans");
    if (!c.cfg_read) return;
    const std::string dir = c.menu_dir.empty() ? "\\" : c.menu_dir;
    for (const std::string& file : platform::files_in(dir)) {
        const std::string path = dir + "\\" + file;
        const std::string shown = shown_name(c, path);
        if (ends_in(file, ".cmd") || ends_in(file, ".xy"))
            check_byte_order_mark(c, shown, path);
        else if (ends_in(file, ".inp") || ends_in(file, ".asc"))
            check_screen_encoding(c, shown, path);
    }
}

}  // namespace lg::check
