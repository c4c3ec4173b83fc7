// rlock's decryption of a hostile file. A file rlock did not write with
// this key is refused with status 1 and leaves no output (neither OUT nor
// its temporary file); one it did write decrypts to exactly what went in.
// The input is either the whole file, or a plain text that is encrypted
// and then damaged where the input says.
#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <vector>

#include "fuzz_support.h"

// The tool's own entry, built into this target under another name.
int rlock_main(int argc, char** argv);

namespace {

using namespace lg;
namespace fs = std::filesystem;

struct Scratch {
    fs::path dir, key, in, out, plain;
    Scratch() {
        dir = fuzz::scratch_dir() / "rlock";
        fs::create_directories(dir);
        key = dir / "lgiosys.002";
        in = dir / "in";
        out = dir / "out";
        plain = dir / "plain";
        if (run({"/g", key.string()}) != 0) fuzz::finding("rlock made no key file");
    }
    // Runs rlock with args; its status.
    static int run(std::vector<std::string> args) {
        args.insert(args.begin(), "rlock");
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        return rlock_main(int(args.size()), argv.data());
    }
    int decrypt() const { return run({"/d", in.string(), out.string(), "/K" + key.string()}); }
    int encrypt() const { return run({"/e", plain.string(), in.string(), "/K" + key.string()}); }
};

std::optional<std::string> read(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    if (!f) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(f), {});
}

void write(const fs::path& p, std::string_view text) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// Nothing but the key and the input may lie in the directory after a refusal.
void check_nothing_written(const Scratch& s) {
    for (const auto& e : fs::directory_iterator(s.dir)) {
        const fs::path& p = e.path();
        if (p != s.key && p != s.in && p != s.plain)
            fuzz::finding("a refused file left " + p.filename().string());
    }
}

}  // namespace

// Input: a mode byte. Mode 0: the rest is the file to decrypt. Mode 1: two
// bytes of a position and a byte, then a plain text: the text is encrypted
// and the encrypted file damaged at the position (modulo its length): the
// byte there changed by the input's byte, or the file cut there when it is
// 0. Mode 2: the same text decrypts to itself.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Scratch* s = new Scratch();
    if (size < 1 || size > 200 * 1024) return -1;
    std::error_code ec;
    fs::remove(s->out, ec);
    fs::remove(s->plain, ec);
    std::optional<std::string> want;
    const int mode = size < 4 ? 0 : data[0] % 3;
    if (mode == 0) {
        write(s->in, std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    } else {
        const std::string text(reinterpret_cast<const char*>(data) + 4, size - 4);
        write(s->plain, text);
        if (s->encrypt() != 0) fuzz::finding("rlock could not encrypt");
        std::string file = *read(s->in);
        if (mode == 2) want = text;
        const size_t at = (size_t(data[1]) << 8 | data[2]) % file.size();
        const char byte = char(data[3]);
        if (mode == 1) {
            if (byte == 0)
                file.resize(at);
            else
                file[at] = char(file[at] ^ byte);
            write(s->in, file);
        }
        fs::remove(s->plain, ec);
    }
    const int status = s->decrypt();
    if (status == 0) {
        if (want && read(s->out) != want) fuzz::finding("rlock decrypted to other text");
        if (!want) fuzz::finding("rlock accepted a file it never wrote");
    } else {
        if (status != 1) fuzz::finding("rlock refused with status " + std::to_string(status));
        check_nothing_written(*s);
    }
    return 0;
}
