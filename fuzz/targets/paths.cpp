// The DOS path mapper on any path: drive letters through LG_DRIVES,
// backslashes, "." and "..", names in the wrong case. The native form never
// keeps a backslash, a DOS name written in another case finds the file, and
// the full form is resolved and stable.
#include "platform/paths.h"

#include <stdlib.h>

#include <fstream>

#include "fuzz_support.h"

namespace {

using namespace lg;
namespace fs = std::filesystem;

// The files of the scratch tree, as DOS names below drive C.
const char* const kFiles[] = {"SBBS\\NODE1\\XTRN.DAT", "SBBS\\CTRL\\NODE.DAB",
                              "SBBS\\DATA\\USER\\NAME.DAT", "Lintelgard\\menu\\Main.Cmd",
                              "Lintelgard\\data.cfg"};

struct Scratch {
    fs::path c, d;
    Scratch() {
        const fs::path root = fuzz::scratch_dir();
        c = root / "c";
        d = root / "d";
        for (const char* f : kFiles) {
            std::string rel = f;
            for (auto& ch : rel)
                if (ch == '\\') ch = '/';
            fs::create_directories((c / rel).parent_path());
            std::ofstream(c / rel) << "x";
        }
        fs::create_directories(d / "Doors");
        setenv("LG_DRIVES", ("C=" + c.string() + ",d=" + d.string()).c_str(), 1);
    }
};

// True when the path has a "." or ".." component (either separator).
bool has_dot_component(const std::string& p) {
    size_t i = 0;
    while (i <= p.size()) {
        size_t j = p.find_first_of("\\/", i);
        if (j == std::string::npos) j = p.size();
        const std::string comp = p.substr(i, j - i);
        if (comp == "." || comp == "..") return true;
        i = j + 1;
    }
    return false;
}

}  // namespace

// Input: one byte choosing a check, then the path (or, for the case check,
// the bits that flip letters of a known file's name).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Scratch* s = new Scratch();
    if (size < 1 || size > 600) return -1;
    const std::string path(reinterpret_cast<const char*>(data) + 1, size - 1);
    // Relative paths start from the installation's home; the working
    // directory is given back after the run.
    const std::string cwd = platform::current_directory();
    platform::change_directory((s->c / "Lintelgard").string());
    struct Back {
        std::string dir;
        ~Back() { platform::change_directory(dir); }
    } back{cwd};
    if (data[0] % 2 == 0) {
        const std::string native = platform::to_native(path);
        if (path.find('\0') != std::string::npos && !native.empty())
            fuzz::finding("a path with a NUL byte names a file: " + native);
        if (native.find('\\') != std::string::npos)
            fuzz::finding("a native path kept a backslash: " + native);
        const std::string full = platform::full_path(path);
        if (has_dot_component(full)) fuzz::finding("full path not resolved: " + full);
        if (platform::full_path(full) != full) fuzz::finding("full path not stable: " + full);
        platform::is_native_form(path);
        return 0;
    }
    // A known file, its letters' case flipped by the input's bits.
    const size_t which = data[0] / 2 % (sizeof kFiles / sizeof kFiles[0]);
    std::string dos = std::string("C:\\") + kFiles[which];
    for (size_t i = 0; i < dos.size(); ++i) {
        const bool flip = i / 8 < path.size() && (path[i / 8] >> (i % 8) & 1);
        if (flip && std::isalpha(static_cast<unsigned char>(dos[i])))
            dos[i] = char(std::isupper(static_cast<unsigned char>(dos[i]))
                              ? std::tolower(static_cast<unsigned char>(dos[i]))
                              : std::toupper(static_cast<unsigned char>(dos[i])));
    }
    std::string want = kFiles[which];
    for (auto& ch : want)
        if (ch == '\\') ch = '/';
    if (platform::to_native(dos) != (s->c / want).string())
        fuzz::finding(dos + " does not find its file: " + platform::to_native(dos));
    return 0;
}
