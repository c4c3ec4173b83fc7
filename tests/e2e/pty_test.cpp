// The real door binary over a pseudo-terminal, as a sysop runs it locally
// or a host runs it on a caller's line.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/installation.h"

namespace lg {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A door process on the far side of a pseudo-terminal.
class DoorOnPty {
  public:
    explicit DoorOnPty(const testing::Installation& inst) {
        const char* door = std::getenv("LG_DOOR");
        if (!door) throw std::runtime_error("LG_DOOR names the door binary");
        pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            if (chdir(inst.home_dir.c_str()) != 0) _exit(120);
            setenv("SBBSNODE", inst.node_dir_env().c_str(), 1);
            setenv("SBBSNNUM", "1", 1);
            execl(door, door, static_cast<char*>(nullptr));
            _exit(121);
        }
    }
    ~DoorOnPty() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }
    // Reads until text has been seen or seconds have passed.
    bool expect(const std::string& text, int seconds = 10) {
        const auto until = Clock::now() + std::chrono::seconds(seconds);
        while (seen_.find(text) == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0) return false;
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, int(left)) <= 0) continue;
            char buf[4096];
            ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0) return seen_.find(text) != std::string::npos;
            seen_.append(buf, size_t(n));
        }
        return true;
    }
    void type(const std::string& keys) {
        ASSERT_EQ(write(master_, keys.data(), keys.size()), ssize_t(keys.size()));
    }
    // The exit status, or -1 when the door did not end within seconds.
    int wait_exit(int seconds) {
        const auto until = Clock::now() + std::chrono::seconds(seconds);
        while (Clock::now() < until) {
            expect("\x01never\x01", 1);  // keep the terminal drained
            int status;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
        }
        return -1;
    }
    const std::string& seen() const { return seen_; }

  private:
    int master_ = -1;
    pid_t pid_ = -1;
    bool exited_ = false;
    std::string seen_;
};

TEST(DoorOnPty, MainMenuAndTheRightPassword) {
    testing::Installation inst;
    inst.drop.security_level = "50";
    inst.write_node();
    inst.write_door();
    inst.write_login_menu();

    DoorOnPty door(inst);
    ASSERT_TRUE(door.expect("<22>")) << door.seen();  // the selection prompt
    door.type("1\r");
    ASSERT_TRUE(door.expect("{SYSPASS.ASC}")) << door.seen();
    door.type("secret\r");
    ASSERT_TRUE(door.expect("{LETTHRU.ASC}")) << door.seen();
    EXPECT_EQ(door.wait_exit(15), 0) << door.seen();
    EXPECT_EQ(inst.hangup_bin(), "BLANK");
    EXPECT_FALSE(fs::exists(inst.home_dir / "1.CFG"));
}

// Ctrl-C at the main menu: for a remote caller a key like any other (the
// input echoes it, and output goes on as before); for a caller at the node
// itself the local break, which silences the door's own messages.
TEST(DoorOnPty, CtrlCIsAKeyForARemoteCallerAndTheBreakForALocalOne) {
    for (const char* port : {"1", "0"}) {
        SCOPED_TRACE(std::string("port ") + port);
        const bool local = std::string(port) == "0";
        testing::Installation inst;
        inst.drop.security_level = "50";
        inst.drop.port_number = port;
        inst.write_node();
        inst.write_door();
        inst.write_login_menu();

        DoorOnPty door(inst);
        ASSERT_TRUE(door.expect("<22>")) << door.seen();
        const size_t prompt_end = door.seen().size();
        door.type("\x03");
        if (!local) {
            ASSERT_TRUE(door.expect("\x03")) << door.seen();
        }
        door.type(local ? "1\r"
                        : "\x7f"
                          "1\r");
        ASSERT_TRUE(door.expect("{SYSPASS.ASC}")) << door.seen();
        const std::string after = door.seen().substr(prompt_end);
        EXPECT_EQ(after.find('\x03') != std::string::npos, !local) << after;
        // The clear before the screen is the door's own output: the break
        // drops it.
        EXPECT_EQ(after.find("\x1b[2J\x1b[H") != std::string::npos, !local) << after;
        door.type("secret\r");
        ASSERT_TRUE(door.expect("{LETTHRU.ASC}")) << door.seen();
        EXPECT_EQ(door.wait_exit(15), 0) << door.seen();
    }
}

}  // namespace
}  // namespace lg
