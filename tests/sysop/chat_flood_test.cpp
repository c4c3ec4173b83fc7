// The real door binary on a socket, with a caller who floods it with the
// sysop's chat key.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/installation.h"

namespace lg::sysop {
namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using testing::Installation;

// The door's resident memory in KiB, from /proc; 0 once it is gone.
long resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

// Follows the door's output as it arrives: counts the chats and notes a
// chat screen that follows another with no menu between them (a chat
// opened inside a chat).
class ChatWatch {
  public:
    void feed(const char* data, size_t n) {
        tail_.append(data, n);
        size_t pos = 0;
        for (;;) {
            const size_t chat = tail_.find("{ENTCHAT.ASC}", pos);
            const size_t menu = tail_.find("{MAIN.ASC}", pos);
            if (chat == std::string::npos && menu == std::string::npos) break;
            if (chat < menu) {
                ++chats;
                if (chat_open_) ++nested;
                chat_open_ = true;
                pos = chat + 1;
            } else {
                chat_open_ = false;
                pos = menu + 1;
            }
        }
        // Keep only what could still be the start of a marker.
        tail_.erase(0, std::max(pos, tail_.size() > 16 ? tail_.size() - 16 : 0));
    }
    long chats = 0;
    long nested = 0;

  private:
    std::string tail_;
    bool chat_open_ = false;
};

// The door on one end of a socket pair, the caller on the other.
class DoorOnSocket {
  public:
    explicit DoorOnSocket(const Installation& inst) {
        const char* door = std::getenv("LG_DOOR");
        if (!door) throw std::runtime_error("LG_DOOR names the door binary");
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) throw std::runtime_error("socketpair");
        pid_ = fork();
        if (pid_ == 0) {
            close(sv[0]);
            dup2(sv[1], 0);
            dup2(sv[1], 1);
            if (chdir(inst.home_dir.c_str()) != 0) _exit(120);
            setenv("SBBSNODE", inst.node_dir_env().c_str(), 1);
            setenv("SBBSNNUM", "1", 1);
            // A sanitized build keeps freed memory aside for a while; without
            // that the resident size shows what the door really holds.
            setenv("ASAN_OPTIONS", "quarantine_size_mb=0", 1);
            execl(door, door, static_cast<char*>(nullptr));
            _exit(121);
        }
        close(sv[1]);
        fd_ = sv[0];
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    }
    ~DoorOnSocket() {
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) close(fd_);
    }
    pid_t pid() const { return pid_; }

    // Sends bytes while reading every byte the door writes, for at most
    // seconds; false when not all of them went.
    bool send(const std::string& bytes, int seconds) {
        size_t sent = 0;
        const auto until = Clock::now() + std::chrono::seconds(seconds);
        while (sent < bytes.size() && Clock::now() < until) {
            pollfd p{fd_, short(POLLIN | POLLOUT), 0};
            poll(&p, 1, 100);
            drain();
            if (p.revents & POLLOUT) {
                const ssize_t n =
                    write(fd_, bytes.data() + sent, std::min<size_t>(4096, bytes.size() - sent));
                if (n > 0) sent += size_t(n);
            }
            sample_memory();
        }
        return sent == bytes.size();
    }
    // Reads until text has been seen or seconds have passed.
    bool expect(const std::string& text, int seconds) {
        const auto until = Clock::now() + std::chrono::seconds(seconds);
        while (seen_.find(text) == std::string::npos && Clock::now() < until) {
            pollfd p{fd_, POLLIN, 0};
            poll(&p, 1, 100);
            drain();
        }
        return seen_.find(text) != std::string::npos;
    }
    // The caller hangs up; the exit status once the door ended within
    // seconds, else -1.
    int hang_up_and_wait(int seconds) {
        shutdown(fd_, SHUT_WR);
        const auto until = Clock::now() + std::chrono::seconds(seconds);
        while (Clock::now() < until) {
            pollfd p{fd_, POLLIN, 0};
            poll(&p, 1, 100);
            drain();
            sample_memory();
            int status;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = status;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
        }
        return -1;
    }

    ChatWatch watch;
    long least_kib = 0, most_kib = 0;  // resident size once the flood began
    std::string seen_;                 // the output up to the first chat

  private:
    void drain() {
        char buf[65536];
        for (;;) {
            const ssize_t n = read(fd_, buf, sizeof buf);
            if (n <= 0) return;
            watch.feed(buf, size_t(n));
            if (watch.chats == 0) seen_.append(buf, size_t(n));
        }
    }
    void sample_memory() {
        const auto now = Clock::now();
        if (now < next_sample_) return;
        next_sample_ = now + std::chrono::milliseconds(50);
        const long kib = resident_kib(pid_);
        if (kib == 0 || watch.chats == 0) return;  // from the first chat on
        if (least_kib == 0 || kib < least_kib) least_kib = kib;
        if (kib > most_kib) most_kib = kib;
    }

    int fd_ = -1;
    pid_t pid_ = -1;
    std::optional<int> status_;
    Clock::time_point next_sample_{};
};

// 200,000 Ctrl-T bytes at the main menu, alone and mixed with Enter. The
// first opens a chat; the others fall on the open chat's password prompt,
// where they do nothing, until an Enter ends the prompt (a wrong password)
// and the next one opens the next chat. The door reads the whole flood, its
// memory stays where it was, and it ends on the hang-up as any visit does.
TEST(ChatFlood, OneChatAtATime) {
    const struct {
        std::string block;  // sent again and again, 200,000 bytes in all
        long chats;
    } floods[] = {
        {std::string(1000, '\x14'), 1},
        {std::string(99, '\x14') + "\r", 2000},
    };
    for (const auto& f : floods) {
        std::string flood;
        while (flood.size() < 200000) flood += f.block;

        Installation inst;
        inst.drop.security_level = "50";
        inst.files.set_int(18, 1);  // carrier watch: the hang-up ends the visit
        inst.write_node();
        inst.write_door();
        // A highlight main menu, which takes a key at a time and goes on at
        // once (a typed-number menu pauses after every wrong choice). Its one
        // entry does nothing.
        fs::create_directories(inst.home_dir / "menu");
        inst.write_home("menu/MAIN.CMD", "1\r\n0 %NO_PW% *VALIDATE\r\n");
        inst.write_home("menu/MAIN.XY", "<N>\r\n<H>\r\n10 5\r\nEntry.\r\n");
        inst.write_home("menu/MAIN.ASC", "{MAIN.ASC}");

        DoorOnSocket door(inst);
        ASSERT_TRUE(door.expect("<H>", 20)) << door.seen_;  // the menu's highlight
        EXPECT_TRUE(door.send(flood, 60))
            << "the door stopped reading after " << door.watch.chats << " chats";
        EXPECT_EQ(door.hang_up_and_wait(30), 0) << "the door outlived its caller";
        EXPECT_EQ(door.watch.chats, f.chats);
        EXPECT_EQ(door.watch.nested, 0) << "a chat opened inside a chat";
        const std::string log = inst.log_text();
        size_t starts = 0;
        for (size_t p = log.find("chat [start]"); p != std::string::npos;
             p = log.find("chat [start]", p + 1))
            ++starts;
        EXPECT_EQ(starts, size_t(f.chats));
        EXPECT_LT(door.most_kib - door.least_kib, 16 * 1024)
            << door.least_kib << " KiB grew to " << door.most_kib << " KiB";
    }
}

}  // namespace
}  // namespace lg::sysop
