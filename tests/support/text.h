// Small checks on what a visit wrote.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace lg::testing {

// The whole of a file's bytes; empty when it cannot be read.
inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// True when part appears in s.
inline bool has(const std::string& s, const std::string& part) {
    return s.find(part) != std::string::npos;
}

// How often part appears in s.
inline size_t count(const std::string& s, const std::string& part) {
    size_t n = 0;
    for (size_t p = s.find(part); p != std::string::npos; p = s.find(part, p + 1)) ++n;
    return n;
}

// True when a appears before b in s (both present).
inline bool before(const std::string& s, const std::string& a, const std::string& b) {
    const size_t pa = s.find(a), pb = s.find(b);
    return pa != std::string::npos && pb != std::string::npos && pa < pb;
}

}  // namespace lg::testing
