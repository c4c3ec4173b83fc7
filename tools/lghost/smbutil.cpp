// A stand-in for the host's message-base utility, as the door runs it:
//   smbutil e<message file> <root>\data\mail < header
// It stores the e-mail (the header lines from standard input, then the
// message file's text) as a new numbered file in the mail base folder and
// never replaces a file already there.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "lg_version.h"

namespace fs = std::filesystem;

namespace {

// A path as the door writes it, in native form: backslashes become "/",
// and a drive letter becomes the directory LG_DRIVES maps it to
// ("C=/srv/bbs,D=/mnt/d"; an unmapped drive is "/").
std::string native(std::string p) {
    for (auto& c : p)
        if (c == '\\') c = '/';
    if (p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]))) {
        std::string root;
        const char* drives = std::getenv("LG_DRIVES");
        std::string map = drives ? drives : "";
        for (size_t at = 0; at < map.size();) {
            size_t end = map.find(',', at);
            if (end == std::string::npos) end = map.size();
            std::string item = map.substr(at, end - at);
            if (item.size() > 2 && item[1] == '=' &&
                std::toupper(static_cast<unsigned char>(item[0])) ==
                    std::toupper(static_cast<unsigned char>(p[0])))
                root = item.substr(2);
            at = end + 1;
        }
        std::string rest = p.substr(2);
        if (!rest.empty() && rest[0] != '/') rest = "/" + rest;
        p = (root.empty() ? "" : root) + rest;
        if (p.empty()) p = "/";
    }
    return p;
}

// The number after the highest numbered file in dir.
unsigned long next_number(const fs::path& dir) {
    unsigned long top = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        std::string stem = e.path().stem().string();
        // A number too long to be one of ours is no message number.
        if (stem.empty() || stem.size() > 18 ||
            stem.find_first_not_of("0123456789") != std::string::npos)
            continue;
        top = std::max(top, std::stoul(stem));
    }
    return top + 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--version") {
        std::cout << "smbutil (Lintelgard's stand-in) " LG_VERSION "\n";
        return 0;
    }
    if (argc == 2 && std::string(argv[1]) == "--help") {
        std::cout << "usage: smbutil e<message file> <mail base folder> < header\n"
                     "Lintelgard's stand-in for the host's message-base utility: stores the\n"
                     "e-mail as a new numbered file in the mail base folder.\n";
        return 0;
    }
    if (argc < 3 || argv[1][0] != 'e') {
        std::cerr << "usage: smbutil e<message file> <mail base folder> < header\n";
        return 1;
    }
    const std::string message_path = native(argv[1] + 1);
    const fs::path base = native(argv[2]);

    std::string header((std::istreambuf_iterator<char>(std::cin)),
                       std::istreambuf_iterator<char>());
    std::ifstream in(message_path, std::ios::binary);
    if (!in) {
        std::cerr << "smbutil: cannot read " << message_path << "\n";
        return 1;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (!header.empty() && header.back() != '\n') header += "\r\n";
    const std::string mail = header + text.str();

    std::error_code ec;
    fs::create_directories(base, ec);
    for (unsigned long n = next_number(base);; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "%08lu.msg", n);
        const fs::path p = base / name;
        int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) {
            std::cerr << "smbutil: cannot create " << p.string() << "\n";
            return 1;
        }
        ssize_t w = ::write(fd, mail.data(), mail.size());
        ::close(fd);
        if (w != ssize_t(mail.size())) return 1;
        std::cout << "smbutil: stored " << p.string() << "\n";
        return 0;
    }
}
