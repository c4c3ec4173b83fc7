// Many real door processes ending at once: each node's own verdict is its
// visit's, whatever the other nodes do to the shared hangup.bin.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "nodewriter/node_writer.h"
#include "support/installation.h"

namespace lg {
namespace {

namespace fs = std::filesystem;

// One node's door on one end of a socket pair, the caller's end kept here.
struct NodeDoor {
    int node = 0;
    bool let_through = false;
    pid_t pid = -1;
    int caller = -1;
    int status = -1;
    std::string seen;  // what the caller was sent
};

// Adds what the caller's end holds now to d.seen, without waiting.
void drain(NodeDoor& d) {
    char buf[4096];
    ssize_t n;
    while (d.caller >= 0 && (n = recv(d.caller, buf, sizeof buf, MSG_DONTWAIT)) > 0)
        d.seen.append(buf, size_t(n));
}

// Starts the door for node in its own node directory on a socket pair.
void start_door(const testing::Installation& inst, const fs::path& node_dir, NodeDoor& d) {
    const char* door = std::getenv("LG_DOOR");
    ASSERT_NE(door, nullptr) << "LG_DOOR names the door binary";
    int sv[2];
    // Close-on-exec: no other node's door keeps this caller's end open.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    const std::string node_env = node_dir.string() + "/", num = std::to_string(d.node);
    d.pid = fork();
    if (d.pid == 0) {
        dup2(sv[1], 0);
        dup2(sv[1], 1);
        if (chdir(inst.home_dir.c_str()) != 0) _exit(120);
        setenv("SBBSNODE", node_env.c_str(), 1);
        setenv("SBBSNNUM", num.c_str(), 1);
        execl(door, door, static_cast<char*>(nullptr));
        _exit(121);
    }
    close(sv[1]);
    d.caller = sv[0];
}

TEST(NodeVerdicts, SixteenNodesEndingAtOnceEachKeepTheirOwnVerdict) {
    constexpr int kNodes = 16;
    testing::Installation inst;
    inst.files.set_int(21, 0);   // pass-through on,
    inst.files.set_int(22, 40);  // for levels above 40
    inst.write_node();
    nodewriter::write_node_file(inst.ctrl_dir, kNodes);
    inst.write_door();
    inst.write_login_menu();

    // Odd nodes pass through after their 3 s screen; even ones wait at the
    // main menu until their callers drop, at the same moment.
    std::vector<NodeDoor> doors(kNodes);
    for (int k = 0; k < kNodes; ++k) {
        NodeDoor& d = doors[size_t(k)];
        d.node = k + 1;
        d.let_through = d.node % 2 == 1;
        const fs::path node_dir = inst.root / ("node" + std::to_string(d.node));
        fs::create_directories(node_dir);
        nodewriter::DropFile drop = inst.drop;
        drop.node_count = std::to_string(kNodes);
        drop.node_number = std::to_string(d.node);
        drop.security_level = d.let_through ? "50" : "30";
        nodewriter::write_drop_file(node_dir, drop);
        // A verdict left from an earlier visit, the opposite of this one's.
        std::ofstream(node_dir / "LGVERDCT.DAT") << (d.let_through ? "HANGUP\n" : "KEEP\n");
        ASSERT_NO_FATAL_FAILURE(start_door(inst, node_dir, d));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2900));
    for (auto& d : doors) {
        if (d.let_through) continue;
        drain(d);
        close(d.caller);
        d.caller = -1;
    }

    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int left = kNodes;
    while (left > 0 && std::chrono::steady_clock::now() < until) {
        for (auto& d : doors) {
            int status;
            if (d.pid > 0 && waitpid(d.pid, &status, WNOHANG) == d.pid) {
                d.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                d.pid = -1;
                --left;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (auto& d : doors) {
        if (d.pid > 0) kill(d.pid, SIGKILL), waitpid(d.pid, nullptr, 0);
        drain(d);
        if (d.caller >= 0) close(d.caller);
    }
    ASSERT_EQ(left, 0) << "doors still running after 60 s";

    for (const auto& d : doors) {
        const fs::path node_dir = inst.root / ("node" + std::to_string(d.node));
        EXPECT_EQ(d.status, 0) << "node " << d.node;
        // Each took its own way: the pass-through, or the menu until the caller left.
        EXPECT_NE(d.seen.find(d.let_through ? "{PASSTHRU.ASC}" : "{MAIN.INP}"), std::string::npos)
            << "node " << d.node << ": " << d.seen;
        EXPECT_EQ(testing::Installation::read(node_dir / "LGVERDCT.DAT"),
                  d.let_through ? "KEEP\n" : "HANGUP\n")
            << "node " << d.node;
        EXPECT_FALSE(fs::exists(inst.home_dir / (std::to_string(d.node) + ".CFG")))
            << "node " << d.node;
    }
    // The shared file holds one whole verdict, whichever node wrote last, and
    // no temporary file is left beside it.
    const auto shared = inst.hangup_bin();
    EXPECT_TRUE(shared == "BLANK" || shared == "TNT") << shared.value_or("(none)");
    for (const auto& e : fs::directory_iterator(inst.signal_dir))
        EXPECT_EQ(e.path().filename(), "hangup.bin");
}

}  // namespace
}  // namespace lg
