#include "host/shared_files.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>

#include "host/delay.h"
#include "host/host_record.h"
#include "host/terminal_output.h"
#include "platform/clock.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "platform/output.h"
#include "platform/regions.h"

namespace lg::host {

int nopen(const std::string& path, int access) {
    // Readers let other readers in; anyone who may write shuts out all others.
    const auto share = (access & O_ACCMODE) == O_RDONLY ? platform::Share::deny_write
                                                        : platform::Share::deny_read_write;
    int denied = 0;
    platform::SharedOpen r;
    for (int attempt = 0; attempt < 51; ++attempt) {
        // The first 11 tries run without a pause. The other 40 each wait one 55 ms tick first,
        // about 2.2 seconds in all.
        if (attempt > 10) wait_ms(50);
        r = platform::open_shared(path, access, share);
        // Only a denied open is worth repeating; other failures, such as a missing file, end the
        // loop at once.
        if (r.fd >= 0 || !r.access_denied) break;
        ++denied;
    }
    // Reports a long struggle that ended before the tries ran out. With all 51 denied, the message
    // below appears instead.
    if (denied >= 26 && denied <= 50)
        term_printf("\r\nNOPEN COLLISION - File: %s Count: %d\r\n", path.c_str(), denied);
    if (r.fd < 0 && r.access_denied) term_puts("\a\r\nNOPEN: ACCESS DENIED\r\n\a");
    return r.fd;
}

int32_t file_length(const std::string& path) {
    return int32_t(platform::file_size(path));
}

namespace {

// Three single bytes, four 16-bit numbers and one 32-bit number: 3 + 8 + 4 = 15.
constexpr int kRecordSize = 15;

// A record another process holds is tried this many times; between the
// tries the door sleeps a little longer each time, up to kRecordWaitMostMs
// (about 1.8 s in all), so a node busy with its record gets its turn and a
// record held for good costs the visit no more than that.
constexpr int kRecordTries = 100;
constexpr int64_t kRecordWaitMostMs = 20;

// Where node's record starts in NODE.DAB.
int64_t record_offset(unsigned node) {
    // Nodes count from 1, so node 3 starts at byte 30.
    return (int64_t(node) - 1) * kRecordSize;
}

void put16(uint8_t* b, uint16_t v) {
    b[0] = uint8_t(v & 0xFF);
    b[1] = uint8_t(v >> 8);
}

uint16_t get16(const uint8_t* b) {
    return uint16_t(b[0] | (b[1] << 8));
}

// Goes byte by byte, low byte first, so that struct padding and the machine's byte order do not
// reach the file. decode must mirror every offset.
void encode(const NodeRecord& r, uint8_t* b) {
    b[0] = r.status;
    b[1] = r.errors;
    b[2] = r.activity;
    put16(b + 3, r.user_number);
    put16(b + 5, r.connection_rate);
    put16(b + 7, r.node_flags);
    put16(b + 9, r.activity_arg);
    for (int i = 0; i < 4; ++i) b[11 + i] = uint8_t(r.extra >> (8 * i));
}

NodeRecord decode(const uint8_t* b) {
    NodeRecord r;
    r.status = b[0];
    r.errors = b[1];
    r.activity = b[2];
    r.user_number = get16(b + 3);
    r.connection_rate = get16(b + 5);
    r.node_flags = get16(b + 7);
    r.activity_arg = get16(b + 9);
    r.extra =
        uint32_t(b[11]) | uint32_t(b[12]) << 8 | uint32_t(b[13]) << 16 | uint32_t(b[14]) << 24;
    return r;
}

// Clears bits of this node's flags under the record's lock; a record that
// could not be read is left alone.
void clear_node_flags(uint16_t bits) {
    const unsigned node = host_record.node_number;
    NodeRecord r;
    // Reading under the lock picks up flags other nodes have just changed, so the write below does
    // not undo them. That write also releases the lock.
    if (!read_node_record(node, r, true)) return;
    r.node_flags = uint16_t(r.node_flags & ~bits);
    write_node_record(node, r);
}

enum class Fault { open, allocate, read };

// Reads a message file and empties it; nothing when it is missing or empty,
// or when it could not be taken (report is told why, with the number its
// message shows). The largest text taken is 32767 bytes: the read's count
// is a signed 16-bit number, and an allocation holds at most 65535 bytes.
std::optional<std::string> take_messages(const std::string& path,
                                         const std::function<void(Fault, long)>& report) {
    // Settles the common case without an open and its retries. The size is taken again below,
    // because the file may have grown in between.
    if (file_length(path) < 1) return std::nullopt;
    const int fd = nopen(path, O_RDWR);
    if (fd < 0) {
        report(Fault::open, 0);
        return std::nullopt;
    }
    const int64_t length = platform::open_file_size(fd);
    // One byte more than the text is counted: 65534 passes here, 65535 does not. Lengths from
    // 32768 to 65534 then fail as read faults.
    if (length < 0 || length + 1 > 0xFFFF) {
        platform::close_file(fd);
        report(Fault::allocate, long(length + 1));
        return std::nullopt;
    }
    std::string text(size_t(length), '\0');
    // A short read counts as a fault and leaves the file as it is, so the messages are not lost.
    if (length > 0x7FFF || platform::read_at(fd, 0, text.data(), text.size()) < length) {
        platform::close_file(fd);
        report(Fault::read, long(length));
        return std::nullopt;
    }
    // Emptied through the same open that read it, which denies others access, so no message can
    // slip in between and be wiped unseen.
    platform::truncate_open_file(fd);
    platform::close_file(fd);
    return text;
}

}  // namespace

bool read_node_record(unsigned node, NodeRecord& record, bool lock) {
    const int fd = host_record.node_file;
    if (fd < 0) return false;
    const int64_t at = record_offset(node);
    for (int attempt = 0; attempt < kRecordTries; ++attempt) {
        if (lock) {
            const platform::RegionLock got = platform::try_lock_region(fd, at, kRecordSize);
            if (got == platform::RegionLock::busy && attempt + 1 < kRecordTries) {
                // A caller who has gone (or SIGHUP, SIGTERM) ends the wait
                // and the visit here; what was written reaches the caller
                // before the door sleeps.
                platform::between_lock_tries();
                platform::pause_ms(std::min<int64_t>(attempt + 1, kRecordWaitMostMs));
            }
            if (got != platform::RegionLock::taken) continue;
        }
        uint8_t b[kRecordSize];
        if (platform::read_at(fd, at, b, sizeof b) == kRecordSize) {
            record = decode(b);
            return true;
        }
        // A lock taken for a read that failed is not kept.
        if (lock) platform::unlock_region(fd, at, kRecordSize);
    }
    term_printf("\aError unlocking and reading NODE.DAB\r\n");
    return false;
}

void write_node_record(unsigned node, NodeRecord record) {
    const int fd = host_record.node_file;
    if (fd < 0) return;
    const int64_t at = record_offset(node);
    uint8_t b[kRecordSize];
    encode(record, b);
    const int64_t written = platform::write_at(fd, at, b, sizeof b);
    // Released after the write, and even when the write fell short, so that the record does not
    // stay locked.
    platform::unlock_region(fd, at, kRecordSize);
    if (written < kRecordSize) term_printf("\aError writing NODE.DAB for node %u\r\n", node);
}

void check_node_flags() {
    if (host_record.host_ctrl_dir.empty()) return;
    NodeRecord r;
    // Needs no lock, as this only looks; the functions called below lock the record to clear their
    // flags.
    if (!read_node_record(host_record.node_number, r, false)) return;
    if (r.node_flags & kNodeShortMessages) show_user_messages(host_record.user_number);
    if (r.node_flags & kNodeMessages) show_node_messages();
    // Comes last so that waiting messages are shown before the program ends.
    if (r.node_flags & kNodeInterrupt) platform::end_program(0);
}

void show_user_messages(unsigned user) {
    if (host_record.host_data_dir.empty()) return;
    char name[16];
    // User 7 gives MSGS\0007.MSG.
    std::snprintf(name, sizeof name, "MSGS\\%4.4u.MSG", user);
    const std::string path = host_record.host_data_dir + name;
    auto text = take_messages(path, [&](Fault f, long n) {
        switch (f) {
            case Fault::open:
                term_printf("\aError opening %s for read/write access\r\n", path.c_str());
                break;
            case Fault::allocate:
                term_printf("\aError allocating %u bytes of memory for %s\r\n", unsigned(n),
                            path.c_str());
                break;
            case Fault::read:
                term_printf("\aError reading %u bytes from %s\r\n", unsigned(n), path.c_str());
                break;
        }
    });
    if (!text) return;
    const unsigned node = host_record.node_number;
    NodeRecord r;
    if (read_node_record(node, r, false)) {
        if (r.activity == 0 || r.activity == 10) {
            term_putc('\r');
            term_putc('\n');
        }
        // Cleared only after the text was taken, so a failed open or read leaves the flag set for
        // the next check. The test spares a locked write when the flag is already clear.
        if (r.node_flags & kNodeShortMessages) clear_node_flags(kNodeShortMessages);
    }
    term_puts(text->c_str());
}

void show_node_messages() {
    if (host_record.host_data_dir.empty()) return;
    // Cleared before the file is taken, so a flag set for a message that arrives later is not
    // wiped.
    clear_node_flags(kNodeMessages);
    char name[16];
    // Node 3 gives MSGS\N003.MSG.
    std::snprintf(name, sizeof name, "MSGS\\N%3.3u.MSG", unsigned(host_record.node_number));
    const std::string path = host_record.host_data_dir + name;
    auto text = take_messages(path, [&](Fault f, long n) {
        switch (f) {
            case Fault::open:
                platform::out_printf("Couldn't open %s for read/write\r\n", path.c_str());
                break;
            case Fault::allocate:
                platform::out_printf("Couldn't allocate %lu bytes for %s\r\n", (unsigned long)n,
                                     path.c_str());
                break;
            case Fault::read:
                platform::out_printf("Couldn't read %lu bytes from %s\r\n", (unsigned long)n,
                                     path.c_str());
                break;
        }
    });
    if (text) term_puts(text->c_str());
}

}  // namespace lg::host
