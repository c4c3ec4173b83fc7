/*
 * Turns the host's drop file into the shared host record that the rest of the door reads. Control
 * comes in twice: take_drop_choice settles which file is meant and which directory is the node's,
 * and read_drop_file later does the reading, so the caller must store node_dir in the record
 * between the two. A non-empty drop_path sends the read to the DOOR32.SYS or DOOR.SYS branch,
 * which relies on parse_drop; otherwise XTRN.DAT is read strictly line by line. Both branches
 * install the break handler first and reset the output state last, and a failure in either prints
 * a message and ends the program.
 */
#include "host/drop_file.h"

#include <fcntl.h>

#include <cstdlib>
#include <new>

#include "host/drop_formats.h"
#include "host/host_record.h"
#include "host/shared_files.h"
#include "host/terminal_output.h"
#include "host/text_utils.h"
#include "platform/breaks.h"
#include "platform/console.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "platform/local_screen.h"
#include "platform/output.h"
#include "platform/paths.h"

namespace lg::host {
namespace {

HostRecord& h = host_record;

// Standard output needs no switching on this platform: it is always binary.
bool set_binary_output() {
    return true;
}

// Reads the next line of the drop file: at most 80 characters; a longer line
// leaves its rest as the next line. False when the file has ended.
bool next_line(platform::TextFile& f, std::string& line) {
    return f.gets(line, 81);
}

std::string first(const std::string& s, size_t k) {
    return s.substr(0, k);
}

std::string trimmed(std::string s) {
    trim_line(s);
    return s;
}

std::string first_trimmed(const std::string& s, size_t k) {
    return trimmed(first(s, k));
}

// Every directory rule ends the same way: trim, make absolute, add a backslash.
std::string finish_dir(std::string dir) {
    trim_line(dir);
    dir = make_absolute(dir);
    add_backslash(dir);
    return dir;
}

bool starts_absolute(const std::string& line) {
    return (!line.empty() && (line[0] == '\\' || line[0] == '/')) ||
           (line.size() > 1 && line[1] == ':');
}

// fmt must hold exactly one %s, which arg fills. Text from a path or a parse fault goes in as arg,
// so a percent sign in it is never taken as a format.
[[noreturn]] void fail(const char* fmt, const std::string& arg) {
    platform::out_printf(fmt, arg.c_str());
    platform::end_program(1);
}

// True when path names an XTRN.DAT, in either case.
bool names_xtrn(const std::string& path) {
    const size_t cut = path.find_last_of("/\\");
    std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    fold_lower(name);
    return name == "xtrn.dat";
}

// XTRN.DAT's lines 1 to 22 as a DOOR32.SYS or DOOR.SYS gives them, for the
// readers that take the caller's values by line. Line 14 stays empty.
std::string node_view_of(const HostRecord& r) {
    // An entry's place in the array is its line number, so adding or dropping one shifts every
    // value after it. Values with no counterpart stay as an empty line or "0" to hold their place.
    const std::string lines[] = {
        r.user_name,
        "",
        "",
        "",
        "",
        "",
        "0",
        std::to_string(r.node_number),
        std::to_string(r.time_left),
        r.term_flags ? "Y" : "N",
        std::to_string(r.screen_rows),
        "0",
        std::to_string(r.security_level),
        "",
        "",
        "",
        std::to_string(r.user_number),
        r.status_text,
        std::to_string(r.port_number),
        "0",
        "0",
        std::to_string(r.line22_rate),
    };
    std::string text;
    for (const std::string& l : lines) text += l + "\r\n";
    return text;
}

// Reads the named DOOR32.SYS or DOOR.SYS into the host record. The host
// keeps no node files: NODE.DAB, USER\NAME.DAT and MSGS are not opened.
void read_named_drop() {
    platform::install_break_handler(on_ctrl_break);
    h.out_handle = 1;
    const std::string& path = h.drop_path;
    std::string text;
    if (!platform::read_file(path, text)) fail("Can't open %s\r\n", path);
    // parse_drop empties text and sets caller only when no fault was met, so the fields below come
    // from a fully checked file.
    const DropRead read = parse_drop(path, text, drop_choice().time_in_seconds);
    if (!read.caller) fail("%s\r\n", read.fault);
    const DropCaller& c = *read.caller;
    h.drop_kind = c.kind;
    h.connection = c.connection;
    h.user_name = c.name;
    h.node_number = uint16_t(c.node);
    // Capped, because a plain cast would wrap: 2000 minutes from a DOOR32.SYS are 120000 seconds,
    // which would become 54464 instead of 65535.
    h.time_left = uint16_t(c.time_left > 0xFFFF ? 0xFFFF : c.time_left);
    h.term_flags = c.ansi ? 3 : 0;
    platform::follow_cursor_column(!(h.term_flags & 1));
    h.screen_rows = int8_t(c.rows);
    h.security_level = uint16_t(c.level);
    h.user_number = uint16_t(c.user_number);
    h.status_text = c.kind == DropKind::door32 ? "DOOR32.SYS" : "DOOR.SYS";
    h.port_number = uint8_t(c.com_port);
    h.line22_rate = int32_t(c.rate > 0x7FFFFFFF ? 0x7FFFFFFF : c.rate);
    h.line50n_hex = 0xFFFF8000u;
    // Built once the fields it draws on are set. It is a snapshot: later changes to the record do
    // not reach it.
    h.node_view = std::make_shared<const std::string>(node_view_of(h));
    // The caller's socket, handed over by the host, is the connection from now on.
    if (h.connection.kind == LineKind::socket &&
        !platform::console().adopt_socket(h.connection.handle)) {
        // The refused handle is saved before the connection is replaced; start-up logs it when it
        // is not negative.
        h.unused_handle = h.connection.handle;
        h.connection = {LineKind::stdio, -1};
    }
    platform::console().set_local_caller(c.connection.kind == LineKind::local);

    set_attr(7);
    h.line_count = 0;
    h.at_top = false;
    h.aborted = 0;
}

}  // namespace

bool take_drop_choice(std::optional<std::string>& node_dir) {
    const DropChoice choice = drop_choice();
    if (choice.path.empty()) return false;
    const std::string path = platform::full_path(choice.path);
    const size_t cut = path.find_last_of("/\\");
    const std::string dir = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
    if (names_xtrn(path)) {
        // The named file's directory replaces even one the host gave. drop_path stays empty, so
        // read_drop_file takes the XTRN.DAT branch and opens the file through node_dir.
        node_dir = dir;
    } else {
        h.drop_path = path;
        // Here a node directory given by the host wins; the file's own directory only fills the
        // gap.
        if (!node_dir) node_dir = dir;
    }
    return true;
}

void on_ctrl_break() {
    h.aborted = 1;
}

std::string make_absolute(const std::string& dir) {
    std::string full = platform::full_path(dir);
    // A full path of 50 characters or more is not cut: dir comes back as it was given. With 49
    // characters, the backslash finish_dir may add makes 50.
    return full.size() <= 49 ? full : dir;
}

void read_drop_file() {
    if (!h.drop_path.empty()) return read_named_drop();
    platform::install_break_handler(on_ctrl_break);
    h.out_handle = 1;
    if (!set_binary_output()) {
        platform::output("Can't set console output to BINARY\n");
        platform::end_program(1);
    }

    const std::string path = h.node_dir + "XTRN.DAT";
    platform::TextFile f;
    if (!f.open(path)) fail("Can't open %s\r\n", path);

    std::string line;
    // A missing line reads as empty, and line[0] of an empty string is a null character, so the
    // letter tests below stay valid. In the statements that follow, the comma makes the read
    // finish before the line is used.
    auto read = [&] {
        if (!next_line(f, line)) line.clear();
    };
    read(), h.user_name = first_trimmed(line, 25);
    read(), h.line2_name = first_trimmed(line, 40);
    read(), h.sysop_name = first_trimmed(line, 40);
    read(), h.line4_name = first_trimmed(line, 40);
    read(), h.host_ctrl_dir =
                finish_dir(line[0] == '.' ? h.node_dir + first(line, 50) : first(line, 50));
    read(), h.host_data_dir = finish_dir(line[0] == '.' ? h.node_dir + line : first(line, 40));
    read(), h.node_count = uint8_t(parse_number(line));
    read(), h.node_number = uint8_t(parse_number(line));
    read(), h.time_left = uint16_t(parse_number(line));
    read(), h.term_flags = line[0] == 'Y' ? 3 : line[0] == 'M' ? 1 : 0;
    platform::follow_cursor_column(!(h.term_flags & 1));
    read(), h.screen_rows = int8_t(parse_number(line));
    read(), h.line12_number = parse_number(line);
    read(), h.security_level = uint8_t(parse_number(line));
    read();  // line 14 is not read
    read(), h.line15_text = first(trimmed(line), 8);
    read(), h.line16_char = line[0];
    read(), h.user_number = uint16_t(parse_number(line));
    read(), h.status_text = first_trimmed(line, 12);
    read(), h.port_number = uint8_t(parse_number(line));
    read(), h.port_irq = uint16_t(parse_number(line));
    read(), h.port_address = uint16_t(hex_to_ulong(trimmed(line)));
    read(), h.line22_rate = parse_number(line);
    h.yes_no_flags = 0;
    read();
    if (line[0] == 'Y' || line[0] == 'y') h.yes_no_flags |= 1;
    read();
    if (line[0] == 'Y' || line[0] == 'y') h.yes_no_flags |= 2;
    for (auto& t : h.line25_texts) read(), t = first_trimmed(line, 63);
    read(), h.carrier_word_addr = uint32_t(parse_number(line));
    // Only a caller at the node's own keyboard has the local Ctrl-Break.
    platform::console().set_local_caller(h.port_number == 0);

    uint16_t n = next_line(f, line) ? uint16_t(parse_number(line)) : 0;
    h.program_names.clear();
    try {
        h.program_names.reserve(n);
    } catch (const std::bad_alloc&) {
        platform::out_printf("Allocation error 1: %u\r\n", 2u * n);
        platform::end_program(1);
    }
    for (unsigned i = 0; i < n; ++i) {
        // Names missing at the end of the file are stored as empty strings, so the list still gets
        // n entries.
        read();
        try {
            h.program_names.push_back(trimmed(line));
        } catch (const std::bad_alloc&) {
            platform::out_printf("Allocation error 2 (%u): %u\r\n", i,
                                 unsigned(trimmed(line).size() + 1));
            platform::end_program(1);
        }
    }
    for (auto& t : h.line33n_texts) read(), t = first(line, 26);
    read(), h.line37n_hex = hex_to_ulong(trimmed(line));

    // From line 38+N on the file may end; a missing line gives its default.
    bool present = true;
    // Once a line is missing, present stays false and nothing more is read. The result lets a
    // caller tell a missing line from an empty one.
    auto read_opt = [&] {
        present = present && next_line(f, line);
        if (!present) line.clear();
        return present;
    };
    read_opt(), h.line38n_text = first_trimmed(line, 30);
    read_opt(), h.line39n_text = first_trimmed(line, 30);
    read_opt(), h.line40n_text = first_trimmed(line, 10);
    for (auto& t : h.line41n_texts) read_opt(), t = first(line, 26);
    h.timeslice_mask = read_opt() ? uint16_t(hex_to_ulong(trimmed(line))) : 0;
    read_opt(), h.line44n_name = first(trimmed(line), 25);
    read_opt(), h.line45n_number = parse_number(line);
    auto rule2 = [&](const char* fallback) {
        if (!read_opt()) return finish_dir(h.host_ctrl_dir + fallback);
        return finish_dir(line[0] == '.' ? h.node_dir + line : first(line, 50));
    };
    h.program_dir = rule2("..\\EXEC\\");
    h.text_dir = rule2("..\\TEXT\\");
    // Unlike the two directories above, a relative path needs no leading dot here: WORK is taken
    // as a directory under node_dir.
    if (!read_opt())
        h.temp_dir = finish_dir(h.node_dir + "TEMP\\");
    else
        h.temp_dir = finish_dir(starts_absolute(line) ? first(line, 50) : h.node_dir + line);
    read_opt(), h.line49n_text = first(line, 8);
    // A value that was read keeps 16 bits, at most 0xFFFF, so it can never equal the 0xFFFF8000
    // that marks a missing or blank line.
    if (read_opt() && !trimmed(line).empty())
        h.line50n_hex = hex_to_ulong(trimmed(line)) & 0xFFFFu;
    else
        h.line50n_hex = 0xFFFF8000u;
    f.close();

    const std::string intr = h.node_dir + "INTRSBBS.DAT";
    // When this file exists, its first line replaces the carrier address from XTRN.DAT. It is
    // deleted after reading, so it counts for one start only.
    if (file_exists(intr)) {
        platform::TextFile i;
        if (!i.open(intr)) fail("Can't open %s\n", intr);
        if (!i.gets(line, 81)) line.clear();
        h.carrier_word_addr = uint32_t(parse_number(line));
        i.close();
        platform::remove_file(intr);
    }

    set_attr(7);
    h.line_count = 0;
    h.at_top = false;
    // Forgets a local break that came during the read; otherwise text output would stay stopped
    // for the run.
    h.aborted = 0;

    const std::string node_dab = h.host_ctrl_dir + "NODE.DAB";
    platform::SharedOpen nd = platform::open_shared(node_dab, O_RDWR, platform::Share::deny_none);
    if (nd.fd < 0) {
        term_printf("\r\n\aError opening %s\r\n", node_dab.c_str());
        platform::end_program(1);
    }
    // This handle stays open in the record, while NAME.DAT below is opened only to prove that it
    // can be and is closed at once.
    h.node_file = nd.fd;

    const std::string names = h.host_data_dir + "USER\\NAME.DAT";
    int fd = nopen(names, O_RDONLY);
    if (fd < 0) fail("\r\n\aError opening %s\r\n", names);
    platform::close_file(fd);
}

}  // namespace lg::host
