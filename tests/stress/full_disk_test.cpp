// The real door on a small file system of its own (a tmpfs of 512 KiB in a
// mount namespace of the test's own) that holds the whole installation: the
// home directory, the node directory, the host's and the signal, log and
// message directories. The disk is filled to its last byte while a visit
// runs, or before it starts; the caller then saves a message, asks for the
// system password and types it. Needs the right to mount (root); skipped
// with a line saying why otherwise.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/installation.h"

#ifndef LG_RLOCK
#error "LG_RLOCK names the rlock binary"
#endif

namespace lg {
namespace {

namespace fs = std::filesystem;
using testing::Installation;
using Clock = std::chrono::steady_clock;
using Tree = std::map<fs::path, std::string>;

constexpr const char* kFiller = "filler";

// Every plain file under root with its content, the filler left out.
Tree snapshot(const fs::path& root) {
    Tree t;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file() && e.path().filename() != kFiller)
            t[e.path()] = Installation::read(e.path()).value_or("");
    return t;
}

// Makes dir a tmpfs of kib KiB, in a mount namespace of this process's own
// (its children, the door, see it; nothing outside does, and it goes with
// the process). False with the reason when mounting is not allowed.
bool mount_small_disk(const fs::path& dir, int kib, std::string& why) {
    if (unshare(CLONE_NEWNS) != 0) {
        why = std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
        return false;
    }
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        why = std::string("making the mounts private: ") + std::strerror(errno);
        return false;
    }
    const std::string options = "size=" + std::to_string(kib) + "k,mode=0755";
    if (mount("lintelgard-full-disk", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
              options.c_str()) != 0) {
        why = std::string("mounting a tmpfs: ") + std::strerror(errno);
        return false;
    }
    return true;
}

// Fills the file system of dir to its last byte: one file grown by ever
// smaller writes until not one more byte fits. The bytes written.
size_t fill_disk(const fs::path& dir) {
    const int fd = open((dir / kFiller).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return 0;
    const std::string chunk(65536, 'x');
    size_t total = 0;
    for (size_t size = chunk.size(); size >= 1; size /= 2)
        for (;;) {
            const ssize_t n = write(fd, chunk.data(), size);
            if (n <= 0) break;
            total += size_t(n);
        }
    close(fd);
    return total;
}

// The door on one end of a socket pair; the caller's end kept here.
class Door {
  public:
    Door(const Installation& inst) {
        const char* door = std::getenv("LG_DOOR");
        if (!door) throw std::runtime_error("LG_DOOR names the door binary");
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
            throw std::runtime_error("socketpair");
        const std::string node_env = inst.node_dir_env();
        pid_ = fork();
        if (pid_ == 0) {
            dup2(sv[1], 0);
            dup2(sv[1], 1);
            dup2(sv[1], 2);  // a sanitizer's report reaches the caller too
            if (chdir(inst.home_dir.c_str()) != 0) _exit(120);
            setenv("SBBSNODE", node_env.c_str(), 1);
            setenv("SBBSNNUM", "1", 1);
            execl(door, door, static_cast<char*>(nullptr));
            _exit(121);
        }
        close(sv[1]);
        caller_ = sv[0];
    }
    ~Door() {
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (caller_ >= 0) close(caller_);
    }
    // Reads what the door sends until text has come after the last mark, or
    // seconds have passed; true when it came.
    bool expect(const std::string& text, int seconds = 20) {
        const auto until = Clock::now() + std::chrono::seconds(seconds);
        while (seen_.find(text, mark_) == std::string::npos) {
            if (Clock::now() >= until || !read_some(100)) {
                if (Clock::now() >= until) return false;
            }
        }
        mark_ = seen_.find(text, mark_) + text.size();
        return true;
    }
    // Types keys as the caller.
    void type(const std::string& keys) {
        if (send(caller_, keys.data(), keys.size(), MSG_NOSIGNAL) < 0) ADD_FAILURE() << "send";
    }
    // Waits for the door's end; its exit status, or -1 after seconds.
    int wait_exit(int seconds = 30) {
        const auto until = Clock::now() + std::chrono::seconds(seconds);
        while (Clock::now() < until) {
            read_some(50);
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                while (read_some(0)) {
                }
                return status_;
            }
        }
        return -1;
    }
    const std::string& seen() const { return seen_; }

  private:
    // Adds what arrives within ms to seen_; false when nothing did.
    bool read_some(int ms) {
        pollfd p{caller_, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return false;
        char buf[4096];
        const ssize_t n = recv(caller_, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) return false;
        seen_.append(buf, size_t(n));
        return true;
    }

    pid_t pid_ = -1;
    int caller_ = -1;
    int status_ = -1;
    std::string seen_;
    size_t mark_ = 0;
};

bool has(const std::string& s, const std::string& part) {
    return s.find(part) != std::string::npos;
}

class FullDisk : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        if (!mount_small_disk(inst.root, 512, why))
            GTEST_SKIP() << "a file system of our own cannot be mounted here (" << why
                         << "); the full-disk run needs root";
        mounted = true;
        for (const fs::path& d : {inst.node_dir, inst.ctrl_dir, inst.data_dir, inst.home_dir})
            fs::create_directories(d);
        inst.drop.security_level = "50";  // validated: asked for the password, and given it
        inst.write_node();
        inst.write_door();
        // A main menu of the gate, a message to the sysop and the system
        // password request.
        fs::create_directories(inst.home_dir / "menu");
        inst.write_home("menu/MAIN.CMD",
                        "3\r\n0 %NO_PW% *LOGIN\r\n0 %NO_PW% *SEND_SYSOP_MESSAGE\r\n"
                        "0 %NO_PW% *GET_SYS_PW\r\n");
        inst.write_home("menu/MAIN.INP", "{MAIN.INP}");
        // What earlier visits left: a verdict, a caller listed, a log.
        std::ofstream(inst.signal_dir / "hangup.bin") << "BLANK";
        inst.write_home("users.dat", "Earlier Caller\r\n");
        inst.write_home("usercnt.dat", "1");
    }
    void TearDown() override {
        if (mounted) umount2(inst.root.c_str(), MNT_DETACH);
    }
    // Installs rlock (by a link: the tool's size is not the point) and a
    // key, and encrypts data.cfg.
    void encrypt() {
        const fs::path& h = inst.home_dir;
        fs::create_symlink(LG_RLOCK, h / "lgiosys.001");
        ASSERT_EQ(run_rlock({"/g", "lgiosys.002"}), 0);
        ASSERT_EQ(run_rlock({"/e", "data.cfg", "data.enc", "/Klgiosys.002"}), 0);
        fs::rename(h / "data.enc", h / "data.cfg");
        inst.write_home("USECRYPT.DAT", "1\r\n");
    }
    int run_rlock(const std::vector<std::string>& args) {
        return testing::run_in(inst.home_dir, LG_RLOCK, args);
    }
    // Nothing that was on disk before the disk filled is lost or torn: each
    // file as it was or longer (a log, a list), except the settings copy,
    // which the exit deletes, and the verdicts, checked by the caller.
    void check_nothing_lost(const Tree& before, const std::string& seen) {
        const Tree after = snapshot(inst.root);
        for (const auto& [p, old] : before) {
            const auto name = p.filename().string();
            if (name == "1.CFG" || name == "LGVERDCT.DAT" || name == "hangup.bin") continue;
            const auto now = after.find(p);
            ASSERT_NE(now, after.end()) << p << " was lost";
            EXPECT_EQ(now->second.compare(0, old.size(), old), 0)
                << p << " was changed to [" << now->second << "]";
        }
        for (const auto& [p, text] : after) {
            const auto name = p.filename().string();
            EXPECT_EQ(name.find(".tmp"), std::string::npos) << p << " was left behind";
            EXPECT_EQ(name.find("rlock-"), std::string::npos) << p << " was left behind";
            EXPECT_NE(name, "1.CFG") << "the settings copy was left behind";
            if (before.count(p)) continue;
            // A new file is whole (a lock file is empty).
            EXPECT_TRUE(name == "LGVERDCT.DAT" || text.empty() || text.ends_with("\r\n"))
                << p << " [" << text << "]";
        }
        EXPECT_FALSE(has(seen, "Sanitizer")) << seen;
        EXPECT_FALSE(has(seen, "runtime error")) << seen;
        // usercnt.dat never counts more names than users.dat holds.
        const std::string users = Installation::read(inst.home_dir / "users.dat").value_or("");
        size_t names = 0;
        for (size_t at = 0; (at = users.find("\r\n", at)) != std::string::npos; at += 2) ++names;
        EXPECT_LE(size_t(std::atoi(
                      Installation::read(inst.home_dir / "usercnt.dat").value_or("0").c_str())),
                  names);
    }

    Installation inst;
    bool mounted = false;
};

// Filled under a running visit: the message is reported as not saved, the
// password request and the right password go on as far as they can, and
// the verdict stays HANGUP because KEEP cannot be written: a host reads
// hang up, never a let-through it was not told, and the caller is told.
TEST_F(FullDisk, FilledDuringAVisitTheVisitEndsClosedAndLosesNothing) {
    Door door(inst);
    ASSERT_TRUE(door.expect("{MAIN.INP}")) << door.seen();
    ASSERT_TRUE(door.expect("<22>")) << door.seen();
    const Tree before = snapshot(inst.root);
    ASSERT_GT(fill_disk(inst.root), 0u);

    door.type("2\r");
    ASSERT_TRUE(door.expect("<7>")) << door.seen();
    door.type("hello\r");
    ASSERT_TRUE(door.expect("<8>")) << door.seen();
    door.type("/s\r");
    ASSERT_TRUE(door.expect("<17>")) << door.seen();
    door.type("y\r");
    ASSERT_TRUE(door.expect("could not be saved")) << door.seen();
    ASSERT_TRUE(door.expect("[pause]")) << door.seen();
    door.type(" ");
    ASSERT_TRUE(door.expect("<22>")) << door.seen();
    door.type("3\r");
    ASSERT_TRUE(door.expect("{THEPASS.ASC}")) << door.seen();
    ASSERT_TRUE(door.expect("[pause]")) << door.seen();
    door.type(" ");
    ASSERT_TRUE(door.expect("<22>")) << door.seen();
    door.type("1\r");
    ASSERT_TRUE(door.expect("{SYSPASS.ASC}")) << door.seen();
    door.type("secret\r");
    ASSERT_TRUE(door.expect("{LETTHRU.ASC}")) << door.seen();
    ASSERT_TRUE(door.expect("cannot let you through just now")) << door.seen();
    EXPECT_EQ(door.wait_exit(), 0) << door.seen();

    EXPECT_FALSE(fs::exists(inst.msg_dir / "1.msg"));
    EXPECT_EQ(inst.node_verdict(), "HANGUP\n");
    EXPECT_EQ(inst.hangup_bin(), "TNT");
    check_nothing_lost(before, door.seen());
}

// Full before the door starts: not even the start-up's HANGUP can be
// written, and the host has deleted the old verdict, so a reader finds no
// LGVERDCT.DAT: hang up. The door ends at the settings copy it cannot make.
TEST_F(FullDisk, FullBeforeTheVisitNoVerdictIsNoLetThrough) {
    const Tree before = snapshot(inst.root);
    ASSERT_GT(fill_disk(inst.root), 0u);
    Door door(inst);
    door.type("1\r");
    EXPECT_EQ(door.wait_exit(), 0) << door.seen();
    EXPECT_TRUE(has(door.seen(), "terminating program")) << door.seen();
    EXPECT_NE(inst.node_verdict(), "KEEP\n");
    EXPECT_EQ(inst.hangup_bin(), "BLANK");  // as it was: it cannot be written
    check_nothing_lost(before, door.seen());
}

// With data.cfg encrypted: rlock cannot write its output on the full disk;
// the visit ends at the next settings read with the tool's failure, the
// copy and data.cfg whole.
TEST_F(FullDisk, FilledWithAnEncryptedCopyTheToolFailsClosed) {
    ASSERT_NO_FATAL_FAILURE(encrypt());
    Door door(inst);
    ASSERT_TRUE(door.expect("<22>")) << door.seen();
    const Tree before = snapshot(inst.root);
    ASSERT_GT(fill_disk(inst.root), 0u);
    door.type("1\r");
    EXPECT_EQ(door.wait_exit(), 0) << door.seen();
    EXPECT_TRUE(has(door.seen(), "cannot be decrypted: the encryption tool lgiosys.001 failed"))
        << door.seen();
    EXPECT_EQ(inst.node_verdict(), "HANGUP\n");
    EXPECT_TRUE(fs::is_symlink(inst.home_dir / "lgiosys.001"));
    check_nothing_lost(before, door.seen());
}

}  // namespace
}  // namespace lg
