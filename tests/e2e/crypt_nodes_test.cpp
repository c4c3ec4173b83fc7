// Sixteen real door processes on sixteen nodes, started at once from one
// encrypted data.cfg: the wrapper's lock lets one node at a time through
// the tool, so every node reads its settings and its visit ends normally.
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
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(120);
        std::vector<char*> argv{const_cast<char*>(LG_RLOCK)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(LG_RLOCK, argv.data());
        _exit(121);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
        const auto until = Clock::now() + std::chrono::seconds(kSeconds);
        while (Clock::now() < until) {
            expect("\x01never\x01", 1);  // keep the terminal drained
            int status;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return status_ == 0 ? "" : "ended with status " + std::to_string(status_);
            }
        }
        return "did not end";
    }
    const std::string& seen() const { return seen_; }

  private:
    // Generous: sixteen nodes take turns at the tool on a loaded machine.
    static constexpr int kSeconds = 240;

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

    int master_ = -1;
    pid_t pid_ = -1;
    int status_ = -1;
    std::string seen_;
};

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
    fs::copy_file(LG_RLOCK, inst.home_dir / "lgiosys.001");
    ASSERT_EQ(rlock_in(inst.home_dir, {"/g", "lgiosys.002"}), 0);
    ASSERT_EQ(rlock_in(inst.home_dir, {"/e", "data.cfg", "data.enc", "/Klgiosys.002"}), 0);
    fs::rename(inst.home_dir / "data.enc", inst.home_dir / "data.cfg");
    inst.write_home("USECRYPT.DAT", "1\r\n");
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

}  // namespace
}  // namespace lg
