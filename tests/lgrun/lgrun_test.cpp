// lintelgard-run, the host's door entry, with the real door on a socket as
// a socket-handing host runs it: its exit status is the visit's verdict.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "nodewriter/node_writer.h"
#include "support/installation.h"

namespace lg {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// lintelgard-run (or another program) as a child, its standard input and
// output one end of a socketpair; the test is the caller on the other end.
class Wrapper {
  public:
    // in_child runs in the child just before the program starts.
    explicit Wrapper(const std::vector<std::string>& args, const char* program = LG_RUN,
                     const std::function<void()>& in_child = {}) {
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) throw std::runtime_error("socketpair");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(sv[1], 0);
            ::dup2(sv[1], 1);
            ::close(sv[0]);
            ::close(sv[1]);
            if (in_child) in_child();
            std::vector<char*> argv{const_cast<char*>(program)};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(program, argv.data());
            ::_exit(121);
        }
        ::close(sv[1]);
        fd_ = sv[0];
    }
    ~Wrapper() {
        if (!exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(fd_);
    }
    // Reads until text has been seen after the last text found (true) or
    // the time is up.
    bool expect(const std::string& text, int seconds = 30) {
        const auto until = Clock::now() + std::chrono::seconds(seconds);
        size_t at;
        while ((at = seen_.find(text, mark_)) == std::string::npos)
            if (!pump(until)) return false;
        mark_ = at + text.size();
        return true;
    }
    void type(const std::string& keys) { (void)!::write(fd_, keys.data(), keys.size()); }
    // The wrapper's exit status, or -1 when it did not end within seconds.
    int wait_exit(int seconds = 60) {
        const auto until = Clock::now() + std::chrono::seconds(seconds);
        while (Clock::now() < until) {
            int status;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            pump(std::min(until, Clock::now() + std::chrono::milliseconds(100)));
        }
        return -1;
    }
    const std::string& seen() const { return seen_; }
    // Kills the child at once, as a host that lost patience does.
    void kill_now() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        exited_ = true;
    }
    // True once every holder of the connection's far end (the child and
    // what it started) has gone, within seconds.
    bool connection_ends(int seconds) {
        const auto until = Clock::now() + std::chrono::seconds(seconds);
        while (pump(until)) {
        }
        pollfd p{fd_, POLLIN, 0};
        char c;
        return ::poll(&p, 1, 0) == 1 && ::recv(fd_, &c, 1, MSG_DONTWAIT) == 0;
    }

  private:
    // Reads what is there until `until`; false once the connection ended.
    bool pump(Clock::time_point until) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, int(left)) <= 0) return true;
        char buf[4096];
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0) return false;
        seen_.append(buf, size_t(n));
        return true;
    }
    pid_t pid_ = -1;
    int fd_ = -1;
    bool exited_ = false;
    std::string seen_;
    size_t mark_ = 0;
};

// How each node's visit goes, and the status lintelgard-run must give.
enum class Visit { right_password, three_wrong, no_drop_file, door_missing, door_killed };

struct Node {
    int number;
    Visit visit;
    int want;
};

// One home directory, sixteen node directories and a door that a validated
// caller reaches the gate of.
class LgRunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* door = std::getenv("LG_DOOR");
        ASSERT_NE(door, nullptr) << "LG_DOOR names the door binary";
        door_ = door;
        inst.drop.security_level = "50";
        inst.drop.node_count = "16";
        inst.write_node();
        inst.write_door();
        inst.write_login_menu();
        nodewriter::write_node_file(inst.ctrl_dir, 16);
        killed_door_ = inst.root / "killed-door";
        std::ofstream(killed_door_) << "#!/bin/sh\nkill -KILL $$\n";
        fs::permissions(killed_door_, fs::perms::owner_all);
    }
    fs::path node_dir(int k) const { return inst.root / ("node" + std::to_string(k)); }
    // Writes node k's directory: its XTRN.DAT unless the visit is to lack
    // one, and a KEEP left by an earlier visit that must not count.
    void prepare(const Node& n) {
        fs::create_directories(node_dir(n.number));
        if (n.visit != Visit::no_drop_file) {
            nodewriter::DropFile d = inst.drop;
            d.node_number = std::to_string(n.number);
            nodewriter::write_drop_file(node_dir(n.number), d);
        }
        std::ofstream(node_dir(n.number) / "LGVERDCT.DAT") << "KEEP\n";
    }
    // Runs node n's visit through lintelgard-run; its exit status.
    int run(const Node& n, std::string& seen) {
        std::string door = door_;
        if (n.visit == Visit::door_missing) door = (inst.root / "no-such-door").string();
        if (n.visit == Visit::door_killed) door = killed_door_.string();
        Wrapper w({"--home", inst.home_dir.string(), "--node-dir", node_dir(n.number).string(),
                   "--node", std::to_string(n.number), "--door", door});
        if (n.visit == Visit::right_password || n.visit == Visit::three_wrong) {
            const int tries = n.visit == Visit::right_password ? 1 : 3;
            for (int i = 0; i < tries; ++i) {
                if (!w.expect("<22>")) break;  // the selection prompt
                w.type("1\r");
                if (!w.expect("{SYSPASS.ASC}")) break;
                w.type(n.visit == Visit::right_password ? "secret\r" : "wrong\r");
                if (n.visit == Visit::three_wrong) {  // each wrong one waits for a key
                    if (!w.expect("{BADPASS.ASC}")) break;
                    w.type(" ");
                }
            }
        }
        const int status = w.wait_exit();
        seen = w.seen();
        return status;
    }
    testing::Installation inst;
    std::string door_;
    fs::path killed_door_;
};

TEST_F(LgRunTest, SixteenNodesAtOnceEachGetTheirOwnVerdict) {
    const Visit pattern[] = {Visit::right_password, Visit::three_wrong, Visit::right_password,
                             Visit::no_drop_file,   Visit::three_wrong, Visit::door_missing,
                             Visit::right_password, Visit::door_killed};
    std::vector<Node> nodes;
    for (int k = 1; k <= 16; ++k) {
        const Visit v = pattern[(k - 1) % 8];
        const int want = v == Visit::right_password                            ? 0
                         : v == Visit::three_wrong || v == Visit::no_drop_file ? 1
                                                                               : 2;
        nodes.push_back({k, v, want});
    }
    for (const Node& n : nodes) prepare(n);

    std::vector<int> got(nodes.size(), -1);
    std::vector<std::string> seen(nodes.size());
    std::vector<std::thread> callers;
    for (size_t i = 0; i < nodes.size(); ++i)
        callers.emplace_back([&, i] { got[i] = run(nodes[i], seen[i]); });
    for (auto& t : callers) t.join();

    for (size_t i = 0; i < nodes.size(); ++i) {
        EXPECT_EQ(got[i], nodes[i].want) << "node " << nodes[i].number << ":\n" << seen[i];
        if (nodes[i].visit == Visit::right_password) {
            EXPECT_NE(seen[i].find("{LETTHRU.ASC}"), std::string::npos) << nodes[i].number;
        }
        if (nodes[i].visit == Visit::three_wrong) {
            EXPECT_NE(seen[i].find("{YOUROUT.ASC}"), std::string::npos) << nodes[i].number;
        }
    }
}

TEST_F(LgRunTest, TheNodeCanComeFromTheHostsEnvironment) {
    const Node n{5, Visit::right_password, 0};
    prepare(n);
    ::setenv("SBBSNODE", node_dir(5).c_str(), 1);
    ::setenv("SBBSNNUM", "5", 1);
    Wrapper w({"--home", inst.home_dir.string(), "--door", door_});
    ASSERT_TRUE(w.expect("<22>")) << w.seen();
    w.type("1\r");
    ASSERT_TRUE(w.expect("{SYSPASS.ASC}")) << w.seen();
    w.type("secret\r");
    EXPECT_EQ(w.wait_exit(), 0) << w.seen();
    ::unsetenv("SBBSNODE");
    ::unsetenv("SBBSNNUM");
}

TEST_F(LgRunTest, AWrongNodeOrHomeIsAFailedStartAndTheDoorNeverRuns) {
    prepare({1, Visit::right_password, 0});
    const std::string node1 = node_dir(1).string(), home = inst.home_dir.string();
    const std::vector<std::string> cases[] = {
        {"--home", home, "--node", "1"},  // no node directory (SBBSNODE unset)
        {"--home", home, "--node-dir", node1},
        {"--home", home, "--node-dir", node1, "--node", "x1"},
        {"--home", home, "--node-dir", node1, "--node", "0"},
        {"--home", home, "--node-dir", (inst.root / "missing").string(), "--node", "1"},
        {"--home", (inst.root / "missing").string(), "--node-dir", node1, "--node", "1"},
        {"--no-such-option"},
    };
    ::unsetenv("SBBSNODE");
    ::unsetenv("SBBSNNUM");
    for (const auto& args : cases) {
        std::vector<std::string> with_door = args;
        with_door.insert(with_door.end(), {"--door", door_});
        std::string line;
        for (const auto& a : args) line += a + " ";
        Wrapper w(with_door);
        EXPECT_EQ(w.wait_exit(), 2) << line;
        EXPECT_EQ(w.seen(), "") << line;
    }
    // The door never ran: node 1's old verdict is still there.
    EXPECT_EQ(testing::Installation::read(node_dir(1) / "LGVERDCT.DAT"), "KEEP\n");
}

// lintelgard-run takes a KEEP only with the token it gave this visit's door:
// a KEEP without one, with another visit's or with a changed one hangs up.
// Every visit gets a token of its own.
TEST_F(LgRunTest, OnlyAKeepWithThisVisitsTokenLetsTheCallerThrough) {
    prepare({1, Visit::right_password, 0});
    const fs::path door = inst.root / "token-door", tokens = inst.root / "tokens.txt",
                   verdict = inst.root / "verdict.txt";
    // The stand-in door notes its token and writes verdict.txt as its
    // verdict, each @ made its token.
    std::ofstream(door) << "#!/bin/sh\necho \"$LG_VISIT_TOKEN\" >> '" << tokens.string()
                        << "'\nsed \"s/@/$LG_VISIT_TOKEN/\" '" << verdict.string()
                        << "' > \"${SBBSNODE}LGVERDCT.DAT\"\n";
    fs::permissions(door, fs::perms::owner_all);
    const struct {
        const char* verdict;
        int want;
    } cases[] = {
        {"KEEP @\n", 0},  {"KEEP\n", 1},     {"KEEP 0123456789abcdef0123456789abcdef\n", 1},
        {"KEEP @0\n", 1}, {"KEEP @ @\n", 1},
    };
    for (const auto& c : cases) {
        std::ofstream(verdict) << c.verdict;
        Wrapper w({"--home", inst.home_dir.string(), "--node-dir", node_dir(1).string(), "--node",
                   "1", "--door", door.string()});
        EXPECT_EQ(w.wait_exit(), c.want) << c.verdict;
    }
    std::ifstream in(tokens);
    std::vector<std::string> given;
    for (std::string line; std::getline(in, line);) {
        EXPECT_EQ(line.size(), 32u) << line;
        EXPECT_EQ(line.find_first_not_of("0123456789abcdef"), std::string::npos) << line;
        for (const auto& earlier : given) EXPECT_NE(line, earlier);
        given.push_back(line);
    }
    EXPECT_EQ(given.size(), std::size(cases));
}

// A host that kills lintelgard-run leaves no door on the caller's line: the
// door ends as on a lost carrier, with the hang-up verdict and its settings
// copy deleted.
TEST_F(LgRunTest, TheDoorDiesWithItsWrapper) {
    prepare({1, Visit::right_password, 0});
    Wrapper w({"--home", inst.home_dir.string(), "--node-dir", node_dir(1).string(), "--node", "1",
               "--door", door_});
    ASSERT_TRUE(w.expect("<22>")) << w.seen();
    ASSERT_TRUE(fs::exists(inst.home_dir / "1.CFG"));
    w.kill_now();
    EXPECT_TRUE(w.connection_ends(20)) << "the door still runs:\n" << w.seen();
    EXPECT_EQ(testing::Installation::read(node_dir(1) / "LGVERDCT.DAT"), "HANGUP\n");
    EXPECT_FALSE(fs::exists(inst.home_dir / "1.CFG"));
}

// A door still on the node (one a host started directly and lost track of)
// keeps the next visit out: the next caller's door says the node is busy
// and lintelgard-run hangs up, whatever KEEP lies in the node's verdict,
// and nothing of the running visit is touched; that visit goes on.
TEST_F(LgRunTest, ADoorStillOnTheNodeKeepsTheNextVisitOut) {
    prepare({1, Visit::right_password, 0});
    const std::string node_env = node_dir(1).string() + "/";
    Wrapper orphan({}, door_.c_str(), [&] {
        if (::chdir(inst.home_dir.c_str()) != 0) ::_exit(120);
        ::setenv("SBBSNODE", node_env.c_str(), 1);
        ::setenv("SBBSNNUM", "1", 1);
    });
    ASSERT_TRUE(orphan.expect("<22>")) << orphan.seen();
    orphan.type("1\r");
    ASSERT_TRUE(orphan.expect("{SYSPASS.ASC}")) << orphan.seen();
    const fs::path copy = inst.home_dir / "1.CFG", verdict = node_dir(1) / "LGVERDCT.DAT";
    const std::string copied = testing::Installation::read(copy).value_or("");
    ASSERT_FALSE(copied.empty());
    // The KEEP a door given no token writes, there while the next visit runs.
    std::ofstream(verdict) << "KEEP\n";

    Wrapper next({"--home", inst.home_dir.string(), "--node-dir", node_dir(1).string(), "--node",
                  "1", "--door", door_});
    EXPECT_EQ(next.wait_exit(20), 1) << next.seen();
    EXPECT_NE(next.seen().find("Node 1 is busy with another visit."), std::string::npos)
        << next.seen();
    EXPECT_EQ(testing::Installation::read(verdict), "KEEP\n");
    EXPECT_EQ(testing::Installation::read(copy), copied);

    orphan.type("secret\r");
    EXPECT_EQ(orphan.wait_exit(), 0) << orphan.seen();
    EXPECT_NE(orphan.seen().find("{LETTHRU.ASC}"), std::string::npos) << orphan.seen();
    EXPECT_EQ(testing::Installation::read(verdict), "KEEP\n");
    EXPECT_FALSE(fs::exists(copy));
}

}  // namespace
}  // namespace lg
