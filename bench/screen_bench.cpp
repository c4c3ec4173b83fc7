// A 1 MiB ANSI screen sent by show_screen through the door's real console,
// to a pipe and to a TCP socket, against `cat` of the same file to the same
// kind of reader, measured in the same run: the two are interleaved, pair by
// pair, and the medians compared. A thread on the far side reads everything
// as fast as it comes.
//
// Prints, for each channel: the door's figure; cat's figure for the same
// file (from its start to its last byte, its start-up included); the floor:
// cat of the same screen 16 times over in one file, where its start-up
// hardly counts; and the door's ratio to that floor. The goal is at least
// 0.5x. A third row sends the same to a pipe for a caller without ANSI,
// for whom the local screen follows the cursor column byte by byte.
// LG_BENCH_PAIRS sets the number of pairs (default 21).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/host_record.h"
#include "platform/console.h"
#include "platform/local_screen.h"
#include "platform/sysop_link.h"
#include "terminal/screens.h"
#include "visit/door_state.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// About 1 MiB of ANSI art: colour changes every few cells, CP437 blocks,
// CR LF line ends, and a Ctrl-A colour code on every fourth line.
std::string ansi_screen() {
    std::string s;
    unsigned seed = 7;
    for (int line = 0; s.size() < (1u << 20); ++line) {
        if (line % 4 == 0) s += "\x01h";
        for (int cell = 0; cell < 79;) {
            seed = seed * 1103515245u + 12345u;
            const int run = 3 + int(seed >> 28);
            s += "\x1b[" + std::to_string(30 + (seed >> 8) % 8) + ";" +
                 std::to_string(40 + (seed >> 12) % 8) + "m";
            for (int i = 0; i < run && cell < 79; ++i, ++cell)
                s += char("\xdb\xdc\xdf\xb0\xb1\xb2 #"[(seed >> (16 + i % 8)) % 8]);
        }
        s += "\x1b[0m\r\n";
    }
    return s;
}

// Reads fd until bytes have come; the moment the last of them arrived.
class Drain {
  public:
    explicit Drain(int fd) : fd_(fd), thread_([this] { run(); }) {}
    ~Drain() {
        stop_ = true;
        expect(0);
        thread_.join();
    }
    // Starts a new measurement of n bytes.
    void expect(size_t n) {
        got_ = 0;
        want_.store(n);
    }
    // Waits until the bytes expected have come; their arrival time.
    Clock::time_point wait() {
        while (got_.load() < want_.load()) std::this_thread::yield();
        return done_at_;
    }

  private:
    void run() {
        std::vector<char> buf(1 << 17);
        while (!stop_) {
            const ssize_t n = ::read(fd_, buf.data(), buf.size());
            if (n <= 0) return;
            const size_t total = got_.load() + size_t(n);
            if (total >= want_.load()) done_at_ = Clock::now();
            got_.store(total);
        }
    }
    int fd_;
    std::atomic<size_t> got_{0}, want_{size_t(-1)};
    std::atomic<bool> stop_{false};
    Clock::time_point done_at_;
    std::thread thread_;
};

// Runs `cat path` with its output on fd; microseconds from the start to
// the last byte read at the far side.
double cat_once(const std::string& path, int fd, Drain& drain, size_t bytes) {
    drain.expect(bytes);
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fd, 1);
        execlp("cat", "cat", path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status;
    waitpid(pid, &status, 0);
    const auto end = drain.wait();
    return std::chrono::duration<double, std::micro>(end - start).count();
}

// show_screen of the screen through a console on fd; microseconds from the
// call to the last byte read at the far side.
double door_once(lg::platform::FdConsole& con, Drain& drain, size_t bytes) {
    drain.expect(bytes);
    const auto start = Clock::now();
    lg::terminal::show_screen(lg::door.home_dir, "SCREEN.ASC");
    con.flush();
    return std::chrono::duration<double, std::micro>(drain.wait() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The far side of a channel and the descriptor the sender writes to.
struct Channel {
    const char* name;
    int send_fd, recv_fd;
};

Channel make_pipe() {
    int p[2];
    if (pipe(p) != 0) throw std::runtime_error("pipe");
    return {"pipe", p[1], p[0]};
}

Channel make_tcp() {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len))
        throw std::runtime_error("listen");
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error("connect");
    const int server = accept(listener, nullptr, nullptr);
    close(listener);
    const int one = 1;
    setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return {"TCP socket", server, client};
}

}  // namespace

int main() {
    const char* pairs_env = std::getenv("LG_BENCH_PAIRS");
    const int pairs = pairs_env && std::atoi(pairs_env) > 0 ? std::atoi(pairs_env) : 21;
    const fs::path dir =
        fs::temp_directory_path() / ("lg-screen-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string screen = ansi_screen();
    std::ofstream(dir / "SCREEN.ASC", std::ios::binary) << screen;
    {
        std::ofstream many(dir / "MANY", std::ios::binary);
        for (int i = 0; i < 16; ++i) many << screen;
    }
    const std::string path = (dir / "SCREEN.ASC").string();
    const double mb = double(screen.size()) / 1e6;

    lg::reset_door_state();
    lg::host::reset_host_record();
    lg::door.home_dir = dir.string();
    lg::host::host_record.out_handle = 1;
    lg::host::host_record.port_number = 1;
    // As start-up does: the node's sysop console socket, no console attached.
    lg::platform::start_sysop_link(dir.string());

    std::printf("1 MiB ANSI screen (%zu bytes), %d interleaved pairs, medians\n", screen.size(),
                pairs);
    std::printf("%-11s %10s %10s %13s %7s\n", "channel", "door MB/s", "cat MB/s", "floor MB/s",
                "ratio");
    struct Row {
        Channel (*make)();
        bool ansi;
    };
    for (const Row row : {Row{make_pipe, true}, Row{make_tcp, true}, Row{make_pipe, false}}) {
        Channel ch = row.make();
        if (!row.ansi) ch.name = "pipe, text";
        // As the drop file reader sets it for this caller.
        lg::host::host_record.term_flags = row.ansi ? 3 : 0;
        lg::platform::follow_cursor_column(!row.ansi);
        Drain drain(ch.recv_fd);
        lg::platform::FdConsole con(-1, ch.send_fd);
        lg::platform::set_console(&con);
        // The door's byte count: the screen as sent, measured once.
        size_t door_bytes = 0;
        {
            int p[2];
            if (pipe(p) != 0) return 1;
            lg::platform::FdConsole counting(-1, p[1]);
            lg::platform::set_console(&counting);
            std::thread reader([&] {
                char buf[65536];
                for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) door_bytes += size_t(n);
            });
            lg::terminal::show_screen(lg::door.home_dir, "SCREEN.ASC");
            counting.flush();
            close(p[1]);
            reader.join();
            close(p[0]);
            lg::platform::set_console(&con);
        }
        std::vector<double> door_us, cat_us, many_us;
        door_once(con, drain, door_bytes);  // warm-up
        cat_once(path, ch.send_fd, drain, screen.size());
        for (int i = 0; i < pairs; ++i) {
            door_us.push_back(door_once(con, drain, door_bytes));
            cat_us.push_back(cat_once(path, ch.send_fd, drain, screen.size()));
            many_us.push_back(
                cat_once((dir / "MANY").string(), ch.send_fd, drain, 16 * screen.size()));
        }
        const double door = mb / (median(door_us) / 1e6);
        const double cat = mb / (median(cat_us) / 1e6);
        const double floor = 16 * mb / (median(many_us) / 1e6);
        std::printf("%-11s %10.0f %10.0f %13.0f %6.2fx\n", ch.name, door, cat, floor, door / floor);
        lg::platform::set_console(nullptr);
        close(ch.send_fd);
        shutdown(ch.recv_fd, SHUT_RDWR);
    }
    lg::platform::stop_sysop_link();
    fs::remove_all(dir);
    return 0;
}
