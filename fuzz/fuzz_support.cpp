#include "fuzz_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace lg::fuzz {

std::vector<std::string> split_parts(const uint8_t* data, size_t size, size_t n) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> parts;
    while (parts.size() + 1 < n) {
        const size_t at = in.find(kSeparator);
        if (at == std::string_view::npos) break;
        parts.emplace_back(in.substr(0, at));
        in.remove_prefix(at + kSeparator.size());
    }
    parts.emplace_back(in);
    parts.resize(n);
    return parts;
}

std::string with_root(std::string text, const std::string& root) {
    const std::string token = "@ROOT@";
    for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at)) {
        text.replace(at, token.size(), root);
        at += root.size();
    }
    return text;
}

namespace {

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_all(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace

// The modification time of p in ns, or -1 when it cannot be read.
int64_t mtime_ns(const fs::path& p) {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0) return -1;
    return int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

void Snapshot::take(const fs::path& root) {
    root_ = root;
    files_.clear();
    dirs_.clear();
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_directory())
            dirs_.push_back(e.path());
        else if (e.is_regular_file())
            files_[e.path()] = File{read_all(e.path()), mtime_ns(e.path())};
    }
}

void Snapshot::restore() {
    std::error_code ec;
    std::vector<fs::path> extra;
    for (auto it = fs::recursive_directory_iterator(root_, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path& p = it->path();
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            if (std::find(dirs_.begin(), dirs_.end(), p) == dirs_.end()) {
                extra.push_back(p);
                it.disable_recursion_pending();
            }
            continue;
        }
        auto f = files_.find(p);
        // A file not written since it was put back keeps its time and size.
        if (f == files_.end() || it->is_symlink(ec) || mtime_ns(p) != f->second.mtime_ns ||
            it->file_size(ec) != f->second.text.size())
            extra.push_back(p);
    }
    for (const auto& p : extra) fs::remove_all(p, ec);
    for (const auto& d : dirs_) fs::create_directories(d, ec);
    for (auto& [p, file] : files_) {
        if (fs::exists(p, ec)) continue;
        write_all(p, file.text);
        file.mtime_ns = mtime_ns(p);
    }
}

CommandLog::CommandLog(bool allow_builtins) {
    platform::set_command_recorder(
        [this, allow_builtins](std::string_view line, const platform::CommandLine& parsed) {
            lines.push_back(parsed);
            if (line.empty()) {
                programs.push_back(parsed.words.empty() ? std::string() : parsed.words[0]);
                return false;
            }
            if (!allow_builtins || parsed.words.empty()) return false;
            std::string w = parsed.words[0];
            for (auto& c : w) c = char(std::tolower(static_cast<unsigned char>(c)));
            // The door's own bookkeeping; anything else would start a program,
            // which the recorder answers in spawn_and_wait.
            return w == "copy" || w == "del" || w == "erase" || w == "ren" || w == "rename" ||
                   w == "type";
        });
}

CommandLog::~CommandLog() {
    platform::set_command_recorder({});
}

void finding(const std::string& what) {
    std::fprintf(stderr, "FINDING: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

std::string source_dir() {
    return LG_SOURCE_DIR;
}

namespace {
fs::path g_scratch;
void remove_scratch() {
    std::error_code ec;
    if (!g_scratch.empty()) fs::remove_all(g_scratch, ec);
}
}  // namespace

fs::path scratch_dir() {
    if (!g_scratch.empty()) return g_scratch;
    std::string tmpl = (fs::temp_directory_path() / "lgfuzz.XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    g_scratch = fs::canonical(tmpl);
    std::atexit(remove_scratch);
    return g_scratch;
}

void confine_drives(const fs::path& root) {
    std::string drives;
    for (char l = 'A'; l <= 'Z'; ++l)
        drives += std::string(drives.empty() ? "" : ",") + l + "=" + root.string();
    setenv("LG_DRIVES", drives.c_str(), 1);
}

}  // namespace lg::fuzz
