/*
 * Renders and stores the files a door reads on a node. Whole text files go through a temporary
 * file beside the target: replace_file renames it over the old content, while create_file_whole
 * links it in only where no file exists. NODE.DAB is different: once it exists it is changed in
 * place, one 15-byte record at a time, so processes that have it open keep seeing the same file.
 * Writers of a record hold a lock on just its bytes, and NodeRecord converts between those bytes
 * and fields. Failures surface as exceptions.
 */
#include "nodewriter/node_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace lg::nodewriter {
namespace fs = std::filesystem;

namespace {

// Atomic, so threads of one process that write at the same time draw different numbers and so
// different temporary names.
std::atomic<unsigned> g_temp_count{0};

// Writes text to a new temporary file beside p (same directory, so that a
// rename can move it into place) and returns its path. The file takes the
// mode of p when p exists.
fs::path write_temp_beside(const fs::path& p, const std::string& text) {
    fs::path temp;
    int fd = -1;
    // A name left by a process that had this pid before is passed over.
    for (int tries = 0; fd < 0 && tries < 100; ++tries) {
        // Built piece by piece: "." + string trips a false -Wrestrict in GCC 12.
        std::string name = ".";
        // For XTRN.DAT, pid 1234 and count 0 the name becomes ".XTRN.DAT.1234.0.tmp".
        name += p.filename().string();
        name += '.';
        name += std::to_string(::getpid());
        name += '.';
        name += std::to_string(g_temp_count++);
        name += ".tmp";
        temp = p.parent_path() / name;
        // O_EXCL turns an existing name into EEXIST, which sends the loop on to the next count;
        // another error would come back on each try, so it ends the loop.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0)
        throw std::runtime_error("cannot write " + temp.string() + ": " + std::strerror(errno));
    struct stat st {};
    // fchmod is not subject to the umask, so the old mode carries over exactly. With no old file,
    // the mode stays 0666 less the umask.
    if (::stat(p.c_str(), &st) == 0) ::fchmod(fd, st.st_mode & 07777);
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    // No fsync: the rename is what readers need, and a host's files are
    // written anew at every login.
    bool ok = done == text.size();
    // close stands first in the expression so that it runs even after a failed write; it can also
    // report a write error that came late.
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        ::unlink(temp.c_str());
        throw std::runtime_error("cannot write " + p.string());
    }
    return temp;
}

// A region lock on one record, as the host's nodes take it.
void lock_record(int fd, int node, short type) {
    // The zeroed struct matters: an open-file-description lock requires l_pid to be 0. Such a lock
    // belongs to the open file, not the process, so two threads that each open NODE.DAB also
    // exclude each other.
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    // Nodes count from 1: node 3 locks bytes 30 to 44, leaving the other nodes' records free.
    fl.l_start = off_t(node - 1) * 15;
    fl.l_len = 15;
    fcntl(fd, F_OFD_SETLKW, &fl);
}

}  // namespace

void DropFile::end_after_37n() {
    for (auto* l : {&line38n_text, &line39n_text, &line40n_text, &line41n_text, &line42n_text,
                    &timeslice_mask, &line44n_name, &line45n_number, &program_dir, &text_dir,
                    &temp_dir, &line49n_text, &line50n_hex})
        l->reset();
}

std::string render_drop_file(const DropFile& d, const std::string& eol) {
    std::string s;
    auto line = [&](const std::string& v) { s += v + eol; };
    for (const auto* v :
         {&d.user_name,    &d.line2_name,    &d.sysop_name,     &d.line4_name,  &d.ctrl_dir,
          &d.data_dir,     &d.node_count,    &d.node_number,    &d.time_left,   &d.terminal,
          &d.screen_rows,  &d.line12_number, &d.security_level, &d.line14,      &d.line15_text,
          &d.line16_char,  &d.user_number,   &d.status_text,    &d.port_number, &d.port_irq,
          &d.port_address, &d.line22_rate,   &d.line23_flag,    &d.line24_flag})
        line(*v);
    for (const auto& t : d.line25_texts) line(t);
    line(d.carrier_word_addr);
    line(std::to_string(d.program_names.size()));
    for (const auto& n : d.program_names) line(n);
    for (const auto& t : d.line33n_texts) line(t);
    line(d.line37n_hex);
    for (const auto* o :
         {&d.line38n_text, &d.line39n_text, &d.line40n_text, &d.line41n_text, &d.line42n_text,
          &d.timeslice_mask, &d.line44n_name, &d.line45n_number, &d.program_dir, &d.text_dir,
          &d.temp_dir, &d.line49n_text, &d.line50n_hex}) {
        if (!*o) break;
        line(**o);
    }
    return s;
}

void write_drop_file(const fs::path& node_dir, const DropFile& d) {
    fs::create_directories(node_dir);
    replace_file(node_dir / "XTRN.DAT", render_drop_file(d));
}

void write_intrsbbs(const fs::path& node_dir, const std::string& first_line) {
    replace_file(node_dir / "INTRSBBS.DAT", first_line + "\r\n");
}

void replace_file(const fs::path& p, const std::string& text) {
    const fs::path temp = write_temp_beside(p, text);
    if (::rename(temp.c_str(), p.c_str()) != 0) {
        // Saved first, because unlink may change errno before the message is built.
        int e = errno;
        ::unlink(temp.c_str());
        throw std::runtime_error("cannot replace " + p.string() + ": " + std::strerror(e));
    }
}

bool create_file_whole(const fs::path& p, const std::string& text) {
    const fs::path temp = write_temp_beside(p, text);
    // link() never replaces: whoever made the file first keeps it.
    int r = ::link(temp.c_str(), p.c_str());
    // Kept from link for the tests below, as unlink may change it. After a successful link both
    // names mean the same file, so removing the temporary one leaves p whole.
    int e = errno;
    ::unlink(temp.c_str());
    if (r == 0) return true;
    if (e == EEXIST) return false;
    throw std::runtime_error("cannot create " + p.string() + ": " + std::strerror(e));
}

// Packs the fields byte by byte, since the struct in memory may hold padding and follows the
// machine's byte order. The offsets here and in decode must stay in step.
std::array<uint8_t, 15> NodeRecord::encode() const {
    std::array<uint8_t, 15> b{};
    b[0] = state;
    b[1] = errors;
    b[2] = activity;
    // Low byte first: 3600 (0x0E10) is stored as 0x10, then 0x0E.
    auto put16 = [&](int at, uint16_t v) {
        b[at] = uint8_t(v & 0xff);
        b[at + 1] = uint8_t(v >> 8);
    };
    put16(3, user_number);
    put16(5, rate);
    put16(7, flags);
    put16(9, activity_arg);
    for (int i = 0; i < 4; ++i) b[11 + i] = uint8_t(extra >> (8 * i));
    return b;
}

NodeRecord NodeRecord::decode(const uint8_t* b) {
    NodeRecord r;
    auto get16 = [&](int at) { return uint16_t(b[at] | (b[at + 1] << 8)); };
    r.state = b[0];
    r.errors = b[1];
    r.activity = b[2];
    r.user_number = get16(3);
    r.rate = get16(5);
    r.flags = get16(7);
    r.activity_arg = get16(9);
    // Each byte is widened before its shift; as a plain int, a high b[14] shifted by 24 would run
    // into the sign bit.
    r.extra =
        uint32_t(b[11]) | uint32_t(b[12]) << 8 | uint32_t(b[13]) << 16 | uint32_t(b[14]) << 24;
    return r;
}

void write_node_file(const fs::path& ctrl_dir, int nodes) {
    fs::create_directories(ctrl_dir);
    fs::path p = ctrl_dir / "NODE.DAB";
    uintmax_t want = uintmax_t(nodes) * 15;
    // A new node file appears whole, every record free; an old one only
    // grows, so its records stay where the nodes read them.
    if (!fs::exists(p)) create_file_whole(p, std::string(size_t(want), '\0'));
    // Also covers a shorter file that another process made between the check and the link. The
    // added bytes are zero, so new records decode with every field 0.
    if (fs::file_size(p) < want) fs::resize_file(p, want);
}

void write_node_record(const fs::path& ctrl_dir, int node, const NodeRecord& r) {
    int fd = ::open((ctrl_dir / "NODE.DAB").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) throw std::runtime_error("cannot open NODE.DAB");
    lock_record(fd, node, F_WRLCK);
    auto bytes = r.encode();
    ssize_t w = pwrite(fd, bytes.data(), bytes.size(), off_t(node - 1) * 15);
    lock_record(fd, node, F_UNLCK);
    ::close(fd);
    if (w != 15) throw std::runtime_error("cannot write NODE.DAB");
}

NodeRecord read_node_record(const fs::path& ctrl_dir, int node) {
    int fd = ::open((ctrl_dir / "NODE.DAB").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open NODE.DAB");
    uint8_t b[15] = {};
    ssize_t r = pread(fd, b, 15, off_t(node - 1) * 15);
    ::close(fd);
    if (r != 15) throw std::runtime_error("short NODE.DAB");
    return NodeRecord::decode(b);
}

NodeRecord update_node_record(const fs::path& ctrl_dir, int node,
                              const std::function<void(NodeRecord&)>& change) {
    int fd = ::open((ctrl_dir / "NODE.DAB").c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open NODE.DAB");
    lock_record(fd, node, F_WRLCK);
    uint8_t b[15] = {};
    ssize_t got = pread(fd, b, 15, off_t(node - 1) * 15);
    NodeRecord r = NodeRecord::decode(b);
    ssize_t w = -1;
    // A record beyond the end is neither passed to change nor written, so this call never
    // lengthens the file. The lock is released before either error is thrown.
    if (got == 15) {
        change(r);
        auto bytes = r.encode();
        w = pwrite(fd, bytes.data(), bytes.size(), off_t(node - 1) * 15);
    }
    lock_record(fd, node, F_UNLCK);
    ::close(fd);
    if (got != 15) throw std::runtime_error("short NODE.DAB");
    if (w != 15) throw std::runtime_error("cannot write NODE.DAB");
    return r;
}

int node_count(const fs::path& ctrl_dir) {
    std::error_code ec;
    auto size = fs::file_size(ctrl_dir / "NODE.DAB", ec);
    // Division drops an incomplete last record: 47 bytes count as 3. An empty file gives 0, unlike
    // a missing one.
    return ec ? -1 : int(size / 15);
}

void write_user_names(const fs::path& data_dir, const std::vector<std::string>& names) {
    fs::create_directories(data_dir / "USER");
    fs::create_directories(data_dir / "MSGS");
    std::string text;
    // A name's place in the list is its user number, so an empty name still takes a line and keeps
    // later users in position.
    for (const auto& n : names) text += n + "\r\n";
    replace_file(data_dir / "USER" / "NAME.DAT", text);
}

}  // namespace lg::nodewriter
