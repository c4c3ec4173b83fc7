// The real door with an encrypted data.cfg: sixteen nodes started at once,
// which the wrapper's lock lets through the tool one at a time, and a tool
// that fails in the middle of a visit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/installation.h"

namespace lg {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Runs rlock in dir with args; its exit status.
int rlock_in(const fs::path& dir, const std::vector<std::string>& args) {
    return testing::run_in(dir, LG_RLOCK, args);
}

// One node's door on a pseudo-terminal, a caller who logs in with the
// system password, and what the caller saw.
class Node {
  public:
    Node(const testing::Installation& inst, const fs::path& node_dir, int number) {
        const char* door = std::getenv("LG_DOOR");
        if (!door) throw std::runtime_error("LG_DOOR names the door binary");
        const std::string node_env = node_dir.string() + "/", num = std::to_string(number);
        pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            if (chdir(inst.home_dir.c_str()) != 0) _exit(120);
            setenv("SBBSNODE", node_env.c_str(), 1);
            setenv("SBBSNNUM", num.c_str(), 1);
            execl(door, door, static_cast<char*>(nullptr));
            _exit(121);
        }
    }
    ~Node() {
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }
    // The caller's side of the visit; a description of what went wrong, or
    // nothing.
    std::string visit() {
        if (!expect("<22>")) return "no main menu";
        type("1\r");
        if (!expect("{SYSPASS.ASC}")) return "no password prompt";
        type("secret\r");
        if (!expect("{LETTHRU.ASC}")) return "not let through";
        const int status = wait_exit();
        if (status < 0) return "did not end";
        return status == 0 ? "" : "ended with status " + std::to_string(status);
    }
    // The exit status, or -1 when the door did not end in time.
    int wait_exit() {
        const auto until = Clock::now() + std::chrono::seconds(kSeconds);
        while (Clock::now() < until) {
            expect("\x01never\x01", 1);  // keep the terminal drained
            int status;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return status_;
            }
        }
        return -1;
    }
    const std::string& seen() const { return seen_; }

    // Generous: sixteen nodes take turns at the tool on a loaded machine.
    static constexpr int kSeconds = 240;

    // Reads until text has been seen or seconds have passed.
    bool expect(const std::string& text, int seconds = kSeconds) {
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
        if (write(master_, keys.data(), keys.size()) != ssize_t(keys.size())) seen_ += "[lost]";
    }

  private:
    int master_ = -1;
    pid_t pid_ = -1;
    int status_ = -1;
    std::string seen_;
};

// Installs rlock as a sysop does: the tool as lgiosys.001, a new key as
// lgiosys.002, data.cfg encrypted and USECRYPT.DAT set.
void install_rlock(const testing::Installation& inst) {
    fs::copy_file(LG_RLOCK, inst.home_dir / "lgiosys.001");
    ASSERT_EQ(rlock_in(inst.home_dir, {"/g", "lgiosys.002"}), 0);
    ASSERT_EQ(rlock_in(inst.home_dir, {"/e", "data.cfg", "data.enc", "/Klgiosys.002"}), 0);
    fs::rename(inst.home_dir / "data.enc", inst.home_dir / "data.cfg");
    inst.write_home("USECRYPT.DAT", "1\r\n");
}

TEST(EncryptedSettings, SixteenNodesAtOnce) {
    constexpr int kNodes = 16;
    testing::Installation inst;
    inst.drop.security_level = "50";
    inst.drop.node_count = std::to_string(kNodes);
    inst.write_node();
    inst.write_door();
    inst.write_login_menu();
    nodewriter::write_node_file(inst.ctrl_dir, kNodes);
    std::vector<fs::path> node_dirs;
    for (int n = 1; n <= kNodes; ++n) {
        node_dirs.push_back(inst.root / ("node" + std::to_string(n)));
        fs::create_directories(node_dirs.back());
        auto drop = inst.drop;
        drop.node_number = std::to_string(n);
        nodewriter::write_drop_file(node_dirs.back(), drop);
    }
    install_rlock(inst);
    const auto data_cfg = testing::Installation::read(inst.home_dir / "data.cfg");

    std::vector<std::unique_ptr<Node>> nodes;
    for (int n = 1; n <= kNodes; ++n)
        nodes.push_back(std::make_unique<Node>(inst, node_dirs[n - 1], n));
    std::vector<std::string> faults(kNodes);
    std::vector<std::thread> callers;
    for (int i = 0; i < kNodes; ++i)
        callers.emplace_back([&, i] { faults[i] = nodes[i]->visit(); });
    for (auto& t : callers) t.join();

    for (int i = 0; i < kNodes; ++i) {
        SCOPED_TRACE("node " + std::to_string(i + 1));
        const std::string& seen = nodes[i]->seen();
        EXPECT_EQ(faults[i], "") << seen;
        for (const char* wrong : {"not found", "cannot be", "[J]", "LGRLOCK", "File not found"})
            EXPECT_EQ(seen.find(wrong), std::string::npos) << wrong << " in: " << seen;
        EXPECT_FALSE(fs::exists(inst.home_dir / (std::to_string(i + 1) + ".CFG")));
    }
    // Every node's log shows the settings it read: the log directory and the
    // system password.
    const std::string log = inst.log_text();
    size_t correct = 0;
    for (size_t at = log.find("password correct"); at != std::string::npos;
         at = log.find("password correct", at + 1))
        ++correct;
    EXPECT_EQ(correct, size_t(kNodes)) << log;
    EXPECT_TRUE(fs::exists(inst.home_dir / "lgiosys.001"));
    EXPECT_FALSE(fs::exists(inst.home_dir / "rlock.exe"));
    EXPECT_FALSE(fs::exists(inst.home_dir / "crypt.tmp"));
    EXPECT_EQ(testing::Installation::read(inst.home_dir / "data.cfg"), data_cfg);
}

// The tool missing from the start, or failing once the caller has typed the
// right system password (at either side, or leaving no output): the visit
// ends with the reason and hangs up, and data.cfg is as it was.
TEST(EncryptedSettings, AFailingToolHangsUp) {
    struct Case {
        const char* what;
        const char* fault;  // the stand-in's behaviour once fail.txt exists; nullptr: no tool
        const char* message;
    } cases[] = {
        {"missing", nullptr, "cannot be decrypted: the encryption tool lgiosys.001 is missing"},
        {"fails to decrypt", "[ \"$1\" = /d ] && exit 4",
         "cannot be decrypted: the encryption tool lgiosys.001 failed (status 4)"},
        {"fails to encrypt", "[ \"$1\" = /e ] && exit 1",
         "cannot be encrypted again: the encryption tool lgiosys.001 failed (status 1)"},
        {"leaves no output", "exit 0", "the encryption tool lgiosys.001 left no crypt.tmp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::Installation inst;
        inst.drop.security_level = "50";
        inst.write_node();
        inst.write_door();
        inst.write_login_menu();
        install_rlock(inst);
        const auto data_cfg = testing::Installation::read(inst.home_dir / "data.cfg");
        if (c.fault) {
            // rlock itself until the test creates fail.txt.
            inst.write_home("lgiosys.001", std::string("#!/bin/sh\n") +
                                               "if [ -f fail.txt ]; then " + c.fault +
                                               "; fi\nexec " + LG_RLOCK + " \"$@\"\n");
            fs::permissions(inst.home_dir / "lgiosys.001", fs::perms::owner_all);
        } else {
            fs::remove(inst.home_dir / "lgiosys.001");
        }
        Node node(inst, inst.node_dir, 1);
        if (c.fault) {
            ASSERT_TRUE(node.expect("<22>")) << node.seen();
            node.type("1\r");
            ASSERT_TRUE(node.expect("{SYSPASS.ASC}")) << node.seen();
            inst.write_home("fail.txt", "");
            node.type("secret\r");
        }
        EXPECT_EQ(node.wait_exit(), 0) << node.seen();
        EXPECT_NE(node.seen().find(c.message), std::string::npos) << node.seen();
        EXPECT_EQ(node.seen().find("{LETTHRU.ASC}"), std::string::npos);
        EXPECT_EQ(inst.node_verdict(), "HANGUP\n");
        EXPECT_EQ(inst.hangup_bin(), c.fault ? std::optional<std::string>("TNT") : std::nullopt);
        EXPECT_FALSE(fs::exists(inst.home_dir / "1.CFG"));
        EXPECT_FALSE(fs::exists(inst.home_dir / "crypt.tmp"));
        EXPECT_EQ(testing::Installation::read(inst.home_dir / "data.cfg"), data_cfg);
    }
}

}  // namespace
}  // namespace lg
