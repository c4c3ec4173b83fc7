// rlock: the file-encryption tool the door runs around each read of an
// encrypted settings copy.
//
//   rlock /d IN OUT /KKEYFILE   decrypt IN into OUT
//   rlock /e IN OUT /KKEYFILE   encrypt IN into OUT
//   rlock /g KEYFILE            make a new key file (mode 0600)
//
// Encrypted files are libsodium secretstream (XChaCha20-Poly1305) in chunks,
// after a header of our own: the magic "LGRLOCK" and a format byte, which
// every chunk also authenticates. A file that was changed, cut short or made
// with another key is refused and no output is left. Output goes to a
// file with no name (or, where the filesystem has none, a temporary file)
// beside OUT and is renamed into place only when complete; IN is never
// changed.
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* kVersion = "rlock 1.0 (file format 1)";
constexpr unsigned char kMagic[8] = {'L', 'G', 'R', 'L', 'O', 'C', 'K', 1};
constexpr size_t kMagicSize = sizeof kMagic;
constexpr size_t kChunk = 64 * 1024;  // plain bytes per chunk
constexpr size_t kKeySize = crypto_secretstream_xchacha20poly1305_KEYBYTES;
constexpr size_t kHeaderSize = crypto_secretstream_xchacha20poly1305_HEADERBYTES;
constexpr size_t kTagSize = crypto_secretstream_xchacha20poly1305_ABYTES;
// The key file: this first line, then the key as 64 hexadecimal digits.
constexpr const char* kKeyLine = "rlock key 1\n";

// Prints a message about what and returns 1, the status of a refusal.
int fail(const std::string& what, const std::string& why) {
    std::fprintf(stderr, "rlock: %s: %s\n", what.c_str(), why.c_str());
    return 1;
}

// The usage text, to out.
void usage(std::FILE* out) {
    std::fputs(
        "usage: rlock /d IN OUT /KKEYFILE   decrypt IN into OUT\n"
        "       rlock /e IN OUT /KKEYFILE   encrypt IN into OUT\n"
        "       rlock /g KEYFILE            make a new key file (mode 0600)\n"
        "       rlock --help | --version\n"
        "IN is left as it is; OUT is replaced only when the whole file is done.\n"
        "A key file that its group or others may read or write is refused.\n",
        out);
}

// A key held in locked memory and wiped when it goes.
struct Key {
    unsigned char bytes[kKeySize];
    Key() { sodium_mlock(bytes, sizeof bytes); }
    ~Key() { sodium_munlock(bytes, sizeof bytes); }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
};

// Reads all of fd into out (up to limit bytes); false on a read error.
bool read_all(int fd, std::string& out, size_t limit) {
    char buf[512];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        out.append(buf, size_t(n));
        if (out.size() > limit) return true;
    }
}

// Loads the key file path into key: 0, or a message and 1 when it is
// missing, open to others or not a key file.
int load_key(const std::string& path, Key& key) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return fail(path, std::string("cannot open the key file: ") + std::strerror(errno));
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(path, "the key file is not a plain file");
    }
    if (st.st_mode & (S_IRWXG | S_IRWXO)) {
        ::close(fd);
        return fail(path, "the key file is open to others; make it private with chmod 600");
    }
    std::string text;
    bool ok = read_all(fd, text, 256);
    ::close(fd);
    const size_t line = std::strlen(kKeyLine);
    const char* hex_end = nullptr;
    size_t got = 0;
    if (ok && text.size() <= 256 && text.compare(0, line, kKeyLine) == 0) {
        std::string hex = text.substr(line);
        while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
        ok = hex.size() == 2 * kKeySize &&
             sodium_hex2bin(key.bytes, sizeof key.bytes, hex.data(), hex.size(), nullptr, &got,
                            &hex_end) == 0 &&
             got == kKeySize && hex_end == hex.data() + hex.size();
        sodium_memzero(hex.data(), hex.size());
    } else {
        ok = false;
    }
    sodium_memzero(text.data(), text.size());
    if (!ok) return fail(path, "not an rlock key file");
    return 0;
}

// Makes a new key file at path, never over an existing file.
int make_key(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        if (errno == EEXIST) return fail(path, "already exists; rlock never replaces a key file");
        return fail(path, std::string("cannot create the key file: ") + std::strerror(errno));
    }
    Key key;
    crypto_secretstream_xchacha20poly1305_keygen(key.bytes);
    char hex[2 * kKeySize + 1];
    sodium_bin2hex(hex, sizeof hex, key.bytes, sizeof key.bytes);
    std::string text = std::string(kKeyLine) + hex + "\n";
    sodium_memzero(hex, sizeof hex);
    bool ok = fchmod(fd, 0600) == 0;
    for (size_t done = 0; ok && done < text.size();) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ok = false;
        else
            done += size_t(n);
    }
    sodium_memzero(text.data(), text.size());
    ok = fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        ::unlink(path.c_str());
        return fail(path, std::string("cannot write the key file: ") + std::strerror(errno));
    }
    std::printf("rlock: made the key file %s; keep a copy of it somewhere safe\n", path.c_str());
    return 0;
}

// The output file under construction. Where the filesystem allows, it is a
// file with no name in OUT's directory, so that a run that is killed (the
// door stops a tool that hangs) leaves nothing behind, not even a part of a
// decrypted text; it gets a name only once complete. Elsewhere it is a
// temporary name beside OUT, removed unless commit() renamed it into place.
class Output {
  public:
    explicit Output(const std::string& path) : path_(path) {
        const size_t slash = path.rfind('/');
        const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
        // The name is given through /proc, so without it the file has none.
        if (::access("/proc/self/fd", X_OK) == 0)
            fd_ = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (fd_ >= 0) return;
        tmp_ = path + ".rlock-XXXXXX";
        fd_ = mkstemp(tmp_.data());
        if (fd_ < 0) tmp_.clear();
    }
    ~Output() {
        if (fd_ >= 0) ::close(fd_);
        if (!tmp_.empty()) ::unlink(tmp_.c_str());
    }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    bool opened() const { return fd_ >= 0; }
    bool write(const unsigned char* data, size_t size) {
        for (size_t done = 0; done < size;) {
            ssize_t n = ::write(fd_, data + done, size - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += size_t(n);
        }
        return true;
    }
    // Flushes, sets the mode and renames into place.
    bool commit(mode_t mode) {
        bool ok = fchmod(fd_, mode) == 0 && fsync(fd_) == 0;
        // A file with no name (no temporary name yet) gets one beside OUT first.
        if (ok && tmp_.empty()) ok = give_name();
        ok = ::close(fd_) == 0 && ok;
        fd_ = -1;
        if (!ok || ::rename(tmp_.c_str(), path_.c_str()) != 0) return false;
        tmp_.clear();
        return true;
    }

  private:
    // Links the nameless file under a fresh temporary name beside OUT (a
    // link cannot replace OUT; the rename that follows does).
    bool give_name() {
        const std::string fd_path = "/proc/self/fd/" + std::to_string(fd_);
        for (int attempt = 0; attempt < 100; ++attempt) {
            char suffix[7];
            for (char& c : suffix)
                c = "abcdefghijklmnopqrstuvwxyz0123456789"[randombytes_uniform(36)];
            suffix[6] = 0;
            tmp_ = path_ + ".rlock-" + suffix;
            if (linkat(AT_FDCWD, fd_path.c_str(), AT_FDCWD, tmp_.c_str(), AT_SYMLINK_FOLLOW) == 0)
                return true;
            const int err = errno;
            tmp_.clear();
            if (err != EEXIST) {
                errno = err;
                return false;
            }
        }
        return false;
    }

    std::string path_, tmp_;
    int fd_ = -1;
};

// Reads up to size bytes (less only at the end of the file); -1 on error.
ssize_t read_full(int fd, unsigned char* buf, size_t size) {
    size_t got = 0;
    while (got < size) {
        ssize_t n = ::read(fd, buf + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += size_t(n);
    }
    return ssize_t(got);
}

// Encrypts the open input in into out.
int encrypt(int in, const std::string& in_name, Output& out, const Key& key) {
    unsigned char header[kHeaderSize];
    crypto_secretstream_xchacha20poly1305_state st;
    crypto_secretstream_xchacha20poly1305_init_push(&st, header, key.bytes);
    if (!out.write(kMagic, kMagicSize) || !out.write(header, sizeof header))
        return fail(in_name, "cannot write the output");
    std::vector<unsigned char> plain(kChunk), cipher(kChunk + kTagSize);
    // Read one chunk ahead, so the last chunk carries the final tag.
    ssize_t n = read_full(in, plain.data(), kChunk);
    for (;;) {
        if (n < 0) return fail(in_name, std::string("cannot read: ") + std::strerror(errno));
        std::vector<unsigned char> next(kChunk);
        ssize_t m = size_t(n) == kChunk ? read_full(in, next.data(), kChunk) : 0;
        if (m < 0) return fail(in_name, std::string("cannot read: ") + std::strerror(errno));
        const bool last = m == 0;
        unsigned long long clen = 0;
        crypto_secretstream_xchacha20poly1305_push(
            &st, cipher.data(), &clen, plain.data(), size_t(n), kMagic, kMagicSize,
            last ? crypto_secretstream_xchacha20poly1305_TAG_FINAL : 0);
        sodium_memzero(plain.data(), plain.size());
        if (!out.write(cipher.data(), size_t(clen)))
            return fail(in_name, "cannot write the output");
        if (last) break;
        plain.swap(next);
        n = m;
    }
    sodium_memzero(&st, sizeof st);
    return 0;
}

// Decrypts the open input in into out; refuses a file that is not exactly
// as rlock wrote it with this key.
int decrypt(int in, const std::string& in_name, Output& out, const Key& key) {
    unsigned char magic[kMagicSize], header[kHeaderSize];
    ssize_t n = read_full(in, magic, kMagicSize);
    if (n < 0) return fail(in_name, std::string("cannot read: ") + std::strerror(errno));
    if (size_t(n) < kMagicSize || std::memcmp(magic, kMagic, kMagicSize - 1) != 0)
        return fail(in_name, "not a file rlock encrypted; nothing written");
    if (magic[kMagicSize - 1] != kMagic[kMagicSize - 1])
        return fail(in_name, "made in file format " + std::to_string(int(magic[kMagicSize - 1])) +
                                 ", which this rlock does not know; nothing written");
    crypto_secretstream_xchacha20poly1305_state st;
    if (read_full(in, header, kHeaderSize) != ssize_t(kHeaderSize) ||
        crypto_secretstream_xchacha20poly1305_init_pull(&st, header, key.bytes) != 0)
        return fail(in_name, "cut short; nothing written");
    std::vector<unsigned char> cipher(kChunk + kTagSize), plain(kChunk);
    for (;;) {
        n = read_full(in, cipher.data(), cipher.size());
        if (n < 0) return fail(in_name, std::string("cannot read: ") + std::strerror(errno));
        if (n == 0) return fail(in_name, "cut short; nothing written");
        unsigned long long plen = 0;
        unsigned char tag = 0;
        if (crypto_secretstream_xchacha20poly1305_pull(
                &st, plain.data(), &plen, &tag, cipher.data(), size_t(n), kMagic, kMagicSize) != 0)
            return fail(in_name, "damaged, or made with another key; nothing written");
        if (!out.write(plain.data(), size_t(plen))) return fail(in_name, "cannot write the output");
        sodium_memzero(plain.data(), plain.size());
        if (tag == crypto_secretstream_xchacha20poly1305_TAG_FINAL) break;
        if (size_t(n) < cipher.size()) return fail(in_name, "cut short; nothing written");
    }
    unsigned char extra;
    if (read_full(in, &extra, 1) != 0)
        return fail(in_name, "damaged (data after its end); nothing written");
    sodium_memzero(&st, sizeof st);
    return 0;
}

// /d or /e: converts in_name into out_name with the key in key_name.
int convert(bool decrypting, const std::string& in_name, const std::string& out_name,
            const std::string& key_name) {
    Key key;
    if (load_key(key_name, key) != 0) return 1;
    int in = ::open(in_name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (in < 0) return fail(in_name, std::string("cannot open: ") + std::strerror(errno));
    struct stat in_st, out_st;
    if (fstat(in, &in_st) != 0 || !S_ISREG(in_st.st_mode)) {
        ::close(in);
        return fail(in_name, "not a plain file");
    }
    if (stat(out_name.c_str(), &out_st) == 0 && out_st.st_dev == in_st.st_dev &&
        out_st.st_ino == in_st.st_ino) {
        ::close(in);
        return fail(out_name, "is the input file; the output must go to another file");
    }
    Output out(out_name);
    if (!out.opened()) {
        ::close(in);
        return fail(out_name, std::string("cannot create: ") + std::strerror(errno));
    }
    int rc = decrypting ? decrypt(in, in_name, out, key) : encrypt(in, in_name, out, key);
    ::close(in);
    sodium_memzero(key.bytes, sizeof key.bytes);
    if (rc != 0) return rc;
    // Plain text and encrypted settings alike stay private to their owner.
    if (!out.commit(0600))
        return fail(out_name, std::string("cannot write: ") + std::strerror(errno));
    return 0;
}

// A DOS-style switch ("/d", "/D") as its lower-case letter, or 0.
char switch_letter(const std::string& arg) {
    if (arg.size() < 2 || arg[0] != '/') return 0;
    char c = arg[1];
    return char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "/?" || args[0] == "-h")) {
        usage(stdout);
        return 0;
    }
    if (args.size() == 1 && args[0] == "--version") {
        std::printf("%s\n", kVersion);
        return 0;
    }
    if (sodium_init() < 0) return fail("rlock", "libsodium could not start");
    const char mode = args.empty() ? 0 : switch_letter(args[0]);
    if (mode == 'g' && args[0].size() == 2 && args.size() == 2) return make_key(args[1]);
    if ((mode == 'd' || mode == 'e') && args[0].size() == 2) {
        std::vector<std::string> files;
        std::string key;
        int keys = 0;
        for (size_t i = 1; i < args.size(); ++i) {
            if (switch_letter(args[i]) == 'k') {
                key = args[i].substr(2);
                ++keys;
            } else {
                files.push_back(args[i]);
            }
        }
        if (files.size() == 2 && keys == 1 && !key.empty())
            return convert(mode == 'd', files[0], files[1], key);
    }
    usage(stderr);
    return 2;
}
