// The real door binary on a socket, as a host hands a caller's connection
// to it: a caller who leaves must never leave the door running behind.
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
#include <stdexcept>
#include <string>

#include "nodewriter/node_writer.h"
#include "support/installation.h"

namespace lg {
namespace {

using Clock = std::chrono::steady_clock;

// A main menu screen of about 1 MiB of coloured text.
std::string big_menu_screen() {
    std::string s;
    for (int i = 0; s.size() < (1u << 20); ++i)
        s +=
            "\x1b[1;3" + std::to_string(i % 8) + "m" + std::string(70, char('A' + i % 26)) + "\r\n";
    return s + "{MAIN.INP}";
}

// A door whose standard input and output are one end of a socket pair.
class DoorOnSocket {
  public:
    explicit DoorOnSocket(const testing::Installation& inst) {
        const char* door = std::getenv("LG_DOOR");
        if (!door) throw std::runtime_error("LG_DOOR names the door binary");
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
            throw std::runtime_error("socketpair");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(sv[1], 0);
            dup2(sv[1], 1);
            if (chdir(inst.home_dir.c_str()) != 0) _exit(120);
            setenv("SBBSNODE", inst.node_dir_env().c_str(), 1);
            setenv("SBBSNNUM", "1", 1);
            execl(door, door, static_cast<char*>(nullptr));
            _exit(121);
        }
        close(sv[1]);
        fd_ = sv[0];
    }
    ~DoorOnSocket() {
        if (fd_ >= 0) close(fd_);
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // Reads until text has been seen (false after seconds or at the end).
    bool expect(const std::string& text, int seconds) {
        const auto until = Clock::now() + std::chrono::seconds(seconds);
        while (seen_.find(text) == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, int(left)) <= 0) continue;
            char buf[65536];
            const ssize_t n = read(fd_, buf, sizeof buf);
            if (n <= 0) return false;
            seen_.append(buf, size_t(n));
        }
        return true;
    }
    // The caller hangs up.
    void close_connection() {
        close(fd_);
        fd_ = -1;
    }
    // Milliseconds until the door ended, or -1 when it still ran after ms.
    int64_t ms_until_exit(int64_t ms) {
        const auto start = Clock::now();
        while (true) {
            const auto took =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
            if (waitpid(pid_, &status_, WNOHANG) == pid_) {
                exited_ = true;
                return took;
            }
            if (took > ms) return -1;
            usleep(5000);
        }
    }
    const std::string& seen() const { return seen_; }
    pid_t pid() const { return pid_; }
    // The wait status once the door ended (after ms_until_exit).
    int status() const { return status_; }

  private:
    int fd_ = -1;
    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = 0;
    std::string seen_;
};

// Each caller reads a large menu screen and hangs up the moment the prompt
// after it arrives, while the door goes from its output into the key wait.
TEST(DoorOnSocket, CallersWhoHangUpAfterALargeScreenNeverLeaveTheDoorRunning) {
    constexpr int kCallers = 12;
    int gone = 0;
    for (int caller = 0; caller < kCallers; ++caller) {
        testing::Installation inst;
        inst.write_node();
        inst.write_door();
        inst.write_login_menu();
        inst.write_home("menu/MAIN.INP", big_menu_screen());

        DoorOnSocket door(inst);
        ASSERT_TRUE(door.expect("{MAIN.INP}", 30)) << "caller " << caller;
        ASSERT_TRUE(door.expect("<22>", 30)) << "caller " << caller;
        door.close_connection();
        const int64_t took = door.ms_until_exit(2000);
        EXPECT_GE(took, 0) << "caller " << caller << ": the door still runs 2 s after the hang-up";
        if (took >= 0) ++gone;
    }
    EXPECT_EQ(gone, kCallers);
}

// The host ends a door past its time with SIGTERM: the visit ends through
// the exit, so the node's settings copy goes and the verdict is hang up.
TEST(DoorOnSocket, SigtermEndsTheVisitThroughTheExit) {
    testing::Installation inst;
    inst.write_node();
    inst.write_door();
    inst.write_login_menu();
    DoorOnSocket door(inst);
    ASSERT_TRUE(door.expect("{MAIN.INP}", 30)) << door.seen();
    ASSERT_TRUE(std::filesystem::exists(inst.home_dir / "1.CFG"));
    kill(door.pid(), SIGTERM);
    ASSERT_GE(door.ms_until_exit(10000), 0) << "the door still runs 10 s after SIGTERM";
    EXPECT_TRUE(WIFEXITED(door.status())) << door.status();
    EXPECT_FALSE(std::filesystem::exists(inst.home_dir / "1.CFG"));
    EXPECT_EQ(inst.node_verdict().value_or("").substr(0, 6), "HANGUP");
    EXPECT_EQ(inst.hangup_bin(), testing::Installation::read(inst.home_dir / "tnt.bin"));
}

// Another program holds the caller's node record (a read lock on NODE.DAB)
// while the menu's flag check waits to clear the short-message flag: the
// caller's hang-up, or the host's SIGTERM, still ends the door through the
// exit, however long the record stays held.
TEST(DoorOnSocket, HangUpWhileTheNodeRecordIsHeldEndsTheDoor) {
    for (const bool sigterm : {false, true}) {
        SCOPED_TRACE(sigterm ? "SIGTERM" : "hang-up");
        testing::Installation inst;
        inst.write_node();
        inst.write_door();
        inst.write_login_menu();
        inst.write_home("menu/MAIN.INP", "{MAIN.INP}\x01s{AFTER}");
        nodewriter::NodeRecord r;
        r.state = 3;
        r.user_number = 1;
        r.flags = 0x0008;  // short messages wait
        nodewriter::write_node_record(inst.ctrl_dir, 1, r);
        std::ofstream(inst.data_dir / "MSGS" / "0001.MSG") << "Short one\r\n";
        const int holder = open((inst.ctrl_dir / "NODE.DAB").c_str(), O_RDONLY | O_CLOEXEC);
        struct flock fl {};
        fl.l_type = F_RDLCK;
        fl.l_whence = SEEK_SET;
        fl.l_len = 15;  // node 1's record
        ASSERT_EQ(fcntl(holder, F_OFD_SETLK, &fl), 0);

        DoorOnSocket door(inst);
        // The screen before the check reaches the caller once the door waits.
        ASSERT_TRUE(door.expect("{MAIN.INP}", 30)) << door.seen();
        if (sigterm)
            kill(door.pid(), SIGTERM);
        else
            door.close_connection();
        EXPECT_GE(door.ms_until_exit(2000), 0) << "the door still runs 2 s after the end";
        close(holder);
        EXPECT_FALSE(std::filesystem::exists(inst.home_dir / "1.CFG"));
        EXPECT_EQ(inst.node_verdict().value_or("").substr(0, 6), "HANGUP");
    }
}

}  // namespace
}  // namespace lg
