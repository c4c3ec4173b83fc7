// The floor for the door's start-up: a small program that reads the files
// the door reads and writes what the door writes, and nothing more.
//
//     startup_floor OUTPUT [--replace PATH]... [--append PATH]... FILE...
//
// Every FILE is opened and read whole; OUTPUT (the bytes the door wrote up
// to its main menu prompt) is then written to standard output. With
// --replace, PATH is first replaced as the door replaces a file (a new file
// beside it, written, then renamed over it); with --append, a line is
// appended to PATH (created when missing): the file writes the door's
// start-up must make, for a second floor that includes them.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

// Appends the whole of path to text; false when it cannot be opened.
bool read_whole(const char* path, std::string& text) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, size_t(n));
    ::close(fd);
    return true;
}

// A small text, as the door's settings copy, verdict or log line.
constexpr char kText[] = "HANGUP\r\nthe bytes of a small file the door writes at start-up\r\n";

// Replaces path through a new file beside it and a rename.
bool replace(const std::string& path) {
    const std::string tmp = path + ".floor.tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool ok = ::write(fd, kText, sizeof kText - 1) == ssize_t(sizeof kText - 1);
    return ::close(fd) == 0 && ok && ::rename(tmp.c_str(), path.c_str()) == 0;
}

// Appends one line to path.
bool append(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    const bool ok = ::write(fd, kText, sizeof kText - 1) == ssize_t(sizeof kText - 1);
    return ::close(fd) == 0 && ok;
}

}  // namespace

// Makes the writes, reads the files, then writes the door's output.
int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::string output, read;
    if (!read_whole(argv[1], output)) return 1;
    int files = 0;
    for (int i = 2; i < argc; ++i) {
        if (i + 1 < argc && std::strcmp(argv[i], "--replace") == 0) {
            if (!replace(argv[++i])) return 1;
        } else if (i + 1 < argc && std::strcmp(argv[i], "--append") == 0) {
            if (!append(argv[++i])) return 1;
        } else {
            read_whole(argv[i], read);
            ++files;
        }
    }
    size_t done = 0;
    while (done < output.size()) {
        ssize_t n = ::write(1, output.data() + done, output.size() - done);
        if (n <= 0) return 1;
        done += size_t(n);
    }
    return read.empty() && files > 0 ? 1 : 0;
}
