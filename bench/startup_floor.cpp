// The floor for the door's start-up: a small program that reads the files
// the door reads and writes what the door writes, and nothing more.
//
//     startup_floor OUTPUT FILE...
//
// Every FILE is opened and read whole; OUTPUT (the bytes the door wrote up
// to its main menu prompt) is then written to standard output.
#include <fcntl.h>
#include <unistd.h>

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

}  // namespace

// Reads the files, then writes the door's output.
int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::string output, read;
    if (!read_whole(argv[1], output)) return 1;
    for (int i = 2; i < argc; ++i) read_whole(argv[i], read);
    size_t done = 0;
    while (done < output.size()) {
        ssize_t n = ::write(1, output.data() + done, output.size() - done);
        if (n <= 0) return 1;
        done += size_t(n);
    }
    return read.empty() && argc > 2 ? 1 : 0;
}
