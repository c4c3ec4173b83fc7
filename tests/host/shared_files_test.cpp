// Opening files that other nodes hold, under DOS sharing rules.
#include "host/shared_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "host/drop_file.h"
#include "host/host_record.h"
#include "nodewriter/node_writer.h"
#include "support/installation.h"
#include "support/text.h"

namespace lg::host {
namespace {

namespace fs = std::filesystem;
using testing::Installation;
using testing::Visit;
using testing::VisitEnd;

// Another node: a process that holds a file locked until told to let go.
class OtherNode {
  public:
    // Forks the child and returns only once the child's first byte arrives, which it writes after
    // flock has succeeded, so the file is already locked when the test's next statement runs. The
    // flock call has no LOCK_NB, so it waits if the file is busy.
    OtherNode(const fs::path& file, int lock) {
        if (pipe(to_child_) != 0 || pipe(from_child_) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        // This branch must end in _exit on each path: returning would run the rest of the test a
        // second time in the child.
        if (pid_ == 0) {
            ::close(to_child_[1]);
            ::close(from_child_[0]);
            // The child opens the file itself because a flock belongs to the open file
            // description; a descriptor inherited over fork would share its lock with the parent.
            int fd = ::open(file.c_str(), O_RDWR);
            if (fd < 0 || flock(fd, lock) != 0) _exit(1);
            char c = 'l';
            if (::write(from_child_[1], &c, 1) != 1) _exit(1);
            // A return of 0 means the parent closed its end without calling release(). The child
            // then exits and the kernel drops the lock.
            if (::read(to_child_[0], &c, 1) != 1) _exit(0);
            flock(fd, LOCK_UN);
            if (::write(from_child_[1], &c, 1) != 1) _exit(1);
            // After a release the child stays until the parent's end closes, which reads as 0 and
            // counts as a normal exit.
            if (::read(to_child_[0], &c, 1) < 0) _exit(1);
            _exit(0);
        }
        ::close(to_child_[0]);
        ::close(from_child_[1]);
        char c;
        // A child that could not open or lock the file exits without writing. Because the parent
        // has closed its own copy of the write end, that shows here as end of file instead of a
        // hang.
        if (::read(from_child_[0], &c, 1) != 1) throw std::runtime_error("no lock taken");
    }
    // Closing the pipe is what ends the child, so it has to come before waitpid, which would
    // otherwise wait for good.
    ~OtherNode() {
        ::close(to_child_[1]);
        ::close(from_child_[0]);
        int status;
        waitpid(pid_, &status, 0);
    }
    // Lets go of the file and waits until it has.
    void release() {
        char c = 'r';
        // The child answers after LOCK_UN, so the lock is gone when this read returns. The value
        // of the byte is not looked at in either direction.
        if (::write(to_child_[1], &c, 1) != 1 || ::read(from_child_[0], &c, 1) != 1)
            throw std::runtime_error("release failed");
    }

  private:
    int to_child_[2], from_child_[2];
    pid_t pid_;
};

class NopenTest : public ::testing::Test {
  protected:
    void SetUp() override {
        file = inst.root / "NAME.DAT";
        // The temporary stream closes at the end of the statement, so all 7 bytes are in the file
        // before a test opens it.
        std::ofstream(file) << "names\r\n";
        host_record.out_handle = 1;
    }
    // Declared before visit, whose initializer uses it; members are built in this order and
    // destroyed in reverse.
    Installation inst;
    Visit visit{inst};
    fs::path file;
};

TEST_F(NopenTest, ReleasedAfterThirtyDeniedAttempts) {
    // An exclusive lock, since a shared one would not deny the read-only open tried below.
    OtherNode other(file, LOCK_EX);
    int waits = 0;
    visit.clock.on_sleep = [&](int64_t) {
        // Eleven attempts have no wait before them (51 attempts against 40 waits in the next
        // test), so wait n comes before attempt n + 11. With 20 waits that leaves 30 denials, the
        // count in the message. release() blocks until the lock is gone, so attempt 31 cannot be
        // denied by chance.
        if (++waits == 20) other.release();  // the 20th wait precedes the 31st attempt
    };
    host_record.out_handle = 1;
    int fd = nopen(file.string(), O_RDONLY);
    EXPECT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(waits, 20);
    EXPECT_EQ(visit.console.output(),
              "\r\nNOPEN COLLISION - File: " + file.string() + " Count: 30\r\n");
}

TEST_F(NopenTest, HeldForGoodGivesUpAfterFiftyOneAttempts) {
    // A shared lock is enough to deny an open for writing, while ReadersShareAFile shows that it
    // lets a read-only open through.
    OtherNode other(file, LOCK_SH);
    EXPECT_EQ(nopen(file.string(), O_RDWR), -1);
    EXPECT_EQ(visit.clock.sleeps(), std::vector<int64_t>(40, 55));  // 50 ms is one tick
    EXPECT_EQ(visit.console.output(), "\a\r\nNOPEN: ACCESS DENIED\r\n\a");
}

TEST_F(NopenTest, ReadersShareAFile) {
    OtherNode other(file, LOCK_SH);
    int fd = nopen(file.string(), O_RDONLY);
    EXPECT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(visit.console.output(), "");
}

TEST_F(NopenTest, MissingFileIsOneAttemptAndNoMessage) {
    EXPECT_EQ(nopen((inst.root / "missing").string(), O_RDONLY), -1);
    // Only a denial is worth waiting out; a file that is not there fails at once.
    EXPECT_TRUE(visit.clock.sleeps().empty());
    EXPECT_EQ(visit.console.output(), "");
}

TEST_F(NopenTest, FileLength) {
    // Five letters plus CR and LF: the length counts the bytes as stored.
    EXPECT_EQ(file_length(file.string()), 7);
    EXPECT_EQ(file_length((inst.root / "missing").string()), -1);
    EXPECT_EQ(file_length(inst.root.string()), -1);  // a directory is not a file
}

// True when another process can lock len bytes of path from start.
bool others_can_lock(const fs::path& path, off_t start, off_t len) {
    // The probe runs in a child with its own open of the file, and any lock it gets vanishes when
    // it exits, so asking leaves nothing locked.
    pid_t pid = fork();
    if (pid == 0) {
        int fd = ::open(path.c_str(), O_RDWR);
        // Zeroed throughout because the F_OFD commands require l_pid to be 0.
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = start;
        fl.l_len = len;
        // F_OFD_SETLK does not wait, so a conflicting lock gives exit code 1 straight away. A
        // failed open gives the same answer.
        _exit(fd >= 0 && fcntl(fd, F_OFD_SETLK, &fl) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A visit whose drop file has been read: NODE.DAB open, the host's
// directories known. This node is node 1, its caller user 1.
class NodeRecordTest : public ::testing::Test {
  protected:
    void SetUp() override {
        inst.write_node();
        node_dab = inst.ctrl_dir / "NODE.DAB";
        user_msgs = inst.data_dir / "MSGS" / "0001.MSG";
        node_msgs = inst.data_dir / "MSGS" / "N001.MSG";
        visit = std::make_unique<Visit>(inst);
        host_record.node_dir = inst.node_dir_env();
        // An empty status means the function returned; a status with a value means it ended the
        // visit, as InterruptShowsShortMessagesFirst expects.
        ASSERT_FALSE(visit->run([] { read_drop_file(); }).status);
        visit->console.clear_output();
    }
    // Sets this node's record to activity and flags.
    void set_node(uint8_t activity, uint16_t flags) {
        nodewriter::NodeRecord r;
        r.state = 3;
        r.activity = activity;
        r.user_number = 1;
        r.flags = flags;
        r.extra = 0xA1B2C3D4;
        nodewriter::write_node_record(inst.ctrl_dir, 1, r);
    }
    uint16_t flags() const { return nodewriter::read_node_record(inst.ctrl_dir, 1).flags; }
    static void write(const fs::path& p, const std::string& text) {
        std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
    }
    std::string file(const fs::path& p) const { return Installation::read(p).value_or("<none>"); }

    Installation inst;
    // Held by pointer because it is made in SetUp, after write_node() has run.
    std::unique_ptr<Visit> visit;
    fs::path node_dab, user_msgs, node_msgs;
};

TEST_F(NodeRecordTest, NodeThreeIsBytesThirtyToFortyFour) {
    std::string bytes;
    // Each byte holds its own offset, so a value read back tells where it came from. Node 3 starts
    // at (3 - 1) * 15 = 30.
    for (int i = 0; i < 60; ++i) bytes += char(i);
    write(node_dab, bytes);

    NodeRecord r;
    ASSERT_TRUE(read_node_record(3, r, false));
    EXPECT_EQ(r.status, 30);
    EXPECT_EQ(r.errors, 31);
    EXPECT_EQ(r.activity, 32);
    EXPECT_EQ(r.user_number, 33 | 34 << 8);
    EXPECT_EQ(r.connection_rate, 35 | 36 << 8);
    EXPECT_EQ(r.node_flags, 37 | 38 << 8);
    EXPECT_EQ(r.activity_arg, 39 | 40 << 8);
    // Bytes 41 to 44 are 0x29 to 0x2C, lowest first, like the two-byte fields above.
    EXPECT_EQ(r.extra, 0x2C2B2A29u);

    // Two different bytes show the order on writing: 0xEF goes to offset 37 and 0xBE to 38. The
    // other 58 bytes must stay as they were.
    r.node_flags = 0xBEEF;
    write_node_record(3, r);
    std::string want = bytes;
    want[37] = char(0xEF);
    want[38] = char(0xBE);
    EXPECT_EQ(file(node_dab), want);
    EXPECT_EQ(visit->console.output(), "");
}

TEST_F(NodeRecordTest, LockHeldFromReadToWriteEvenAcrossAStrayClose) {
    NodeRecord r;
    // Passing true keeps the record locked after the read, until write_node_record lets it go.
    ASSERT_TRUE(read_node_record(2, r, true));
    // Classic fcntl locks belong to the process and are lost when it closes any descriptor of the
    // file. The lock on the record must outlive this.
    int stray = ::open(node_dab.c_str(), O_RDONLY);  // another part of the door
    ::close(stray);
    // Node 2's record is bytes 15 to 29.
    EXPECT_FALSE(others_can_lock(node_dab, 15, 15));
    EXPECT_TRUE(others_can_lock(node_dab, 30, 15));  // only that record
    write_node_record(2, r);
    EXPECT_TRUE(others_can_lock(node_dab, 15, 15));
}

TEST_F(NodeRecordTest, FailedReadReportsAndKeepsNoLock) {
    // Node 3 needs bytes 30 to 44, and only 30 to 39 are left.
    fs::resize_file(node_dab, 40);  // node 3's record is cut short
    NodeRecord r;
    // A marker value: a failed read must leave the caller's record as it was.
    r.status = 77;
    EXPECT_FALSE(read_node_record(3, r, true));
    EXPECT_EQ(r.status, 77);
    EXPECT_EQ(visit->console.output(), "\aError unlocking and reading NODE.DAB\r\n");
    EXPECT_TRUE(others_can_lock(node_dab, 30, 15));

    // check_node_flags acts on nothing it could not read, and writes nothing.
    visit->console.clear_output();
    EXPECT_FALSE(visit->run([] { check_node_flags(); }).status);
    EXPECT_EQ(fs::file_size(node_dab), 40u);
}

// Many nodes change their own bits of the same records at once, each with a
// stray open and close of NODE.DAB while it holds a lock: no change is lost
// and nothing else in the file moves.
TEST_F(NodeRecordTest, ConcurrentChangesUnderTheLockLoseNothing) {
    constexpr int kProcesses = 64, kRounds = 1000;
    std::string before(60, '\0');
    for (int i = 0; i < 60; ++i) before[size_t(i)] = char(0x40 + i);
    // The flags sit at bytes 7 and 8 of each 15-byte record. They start at zero because every
    // process expects its bit clear on its first turn.
    for (int node = 0; node < 4; ++node)
        before[size_t(node * 15 + 7)] = before[size_t(node * 15 + 8)] = 0;
    write(node_dab, before);

    std::vector<pid_t> pids;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t pid = fork();
        if (pid == 0) {
            // A node of its own: its own open of NODE.DAB, and real time
            // between the tries of a record another node holds.
            platform::set_clock(nullptr);
            host_record.out_handle = -1;
            // Forked children share the parent's open file description, and locks that belong to
            // it would not keep them apart, so each child opens the file anew.
            host_record.node_file = ::open(node_dab.c_str(), O_RDWR);
            // Sixteen processes share a node and each owns one of its 16 flag bits. Process 37,
            // for example, gets node 37 / 16 + 1 = 3 and bit 37 % 16 = 5, the mask 0x20.
            const unsigned node = unsigned(p / 16 + 1);
            const uint16_t bit = uint16_t(1u << (p % 16));
            for (int i = 0; i < kRounds; ++i) {
                // Each round sets the bit and clears it again, so the file must end as it began.
                for (bool set : {true, false}) {
                    NodeRecord r;
                    if (!read_node_record(node, r, true)) _exit(2);
                    // No other process changes this bit on purpose. Finding it already in the
                    // wanted state means another node wrote back an older copy of the record.
                    if (bool(r.node_flags & bit) == set) _exit(3);  // a change was lost
                    ::close(::open(node_dab.c_str(), O_RDONLY));
                    r.node_flags =
                        set ? uint16_t(r.node_flags | bit) : uint16_t(r.node_flags & ~bit);
                    write_node_record(node, r);
                }
            }
            _exit(0);
        }
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
        // The raw status tells the failures apart: 512 is exit code 2, a failed read, and 768 is
        // exit code 3, a lost change.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    EXPECT_EQ(file(node_dab), before);
}

TEST_F(NodeRecordTest, InterruptShowsShortMessagesFirst) {
    set_node(0, kNodeInterrupt | kNodeShortMessages);
    write(user_msgs, "Hello from node 2\r\n");
    VisitEnd end = visit->run([] { check_node_flags(); });
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(end.output, "\r\nHello from node 2\r\n");
    EXPECT_EQ(file(user_msgs), "");
    // The message flag is cleared but the interrupt flag stays set after the visit has ended.
    EXPECT_EQ(flags(), kNodeInterrupt);
}

TEST_F(NodeRecordTest, NodeMessagesClearTheirFlagWhateverTheFile) {
    struct Case {
        std::optional<std::string> text;
        const char* shown;
    } cases[] = {
        {"\x01HNews\r\n", "\x1b[1mNews\r\n"},  // codes performed
        {std::nullopt, ""},                    // no file
        {"", ""},                              // an empty file
    };
    for (const auto& c : cases) {
        // Removes what the previous case left, so that the case without a file really has none.
        fs::remove(node_msgs);
        if (c.text) write(node_msgs, *c.text);
        set_node(0, kNodeMessages | 0x1001);  // bits of the host's stay
        visit->console.clear_output();
        EXPECT_FALSE(visit->run([] { check_node_flags(); }).status);
        // Activity is 0 here too, yet node messages get no new line in front, unlike short
        // messages.
        EXPECT_EQ(visit->console.output(), c.shown);
        EXPECT_EQ(flags(), 0x1001);
        if (c.text) {
            EXPECT_EQ(file(node_msgs), "");
        }
    }
}

TEST_F(NodeRecordTest, NewLineBeforeShortMessagesAtTheMenusOnly) {
    // The menus are 0 and 10; the rest are their neighbours and the largest value a byte holds.
    for (int activity : {0, 10, 1, 9, 11, 255}) {
        set_node(uint8_t(activity), kNodeShortMessages);
        write(user_msgs, "hi");
        visit->console.clear_output();
        EXPECT_FALSE(visit->run([] { check_node_flags(); }).status);
        const bool menu = activity == 0 || activity == 10;
        EXPECT_EQ(visit->console.output(), menu ? "\r\nhi" : "hi") << activity;
        EXPECT_EQ(flags(), 0) << activity;
    }
}

// Files too large to take whole are left alone with a message; the short
// messages keep their flag, the node messages have cleared theirs already.
TEST_F(NodeRecordTest, LargeMessageFilesAreLeftUntouched) {
    // Two limits are met in turn. The allocation asks for one byte more than the file, so 70000 is
    // reported as 70001 and 65535 as 65536. A file of 32768 bytes gets past that and is refused at
    // the read, under its plain size.
    struct Case {
        size_t size;
        bool node;
        std::string said;
        uint16_t flags_after;
    } cases[] = {
        {32768, false, "\aError reading 32768 bytes from ", kNodeShortMessages},
        {70000, false, "\aError allocating 70001 bytes of memory for ", kNodeShortMessages},
        {32768, true, "Couldn't read 32768 bytes from ", 0},
        {65535, true, "Couldn't allocate 65536 bytes for ", 0},
    };
    for (const auto& c : cases) {
        const fs::path& p = c.node ? node_msgs : user_msgs;
        const std::string text(c.size, 'x');
        write(p, text);
        set_node(0, c.node ? kNodeMessages : kNodeShortMessages);
        visit->console.clear_output();
        EXPECT_FALSE(visit->run([] { check_node_flags(); }).status);
        // Messages name the file by its DOS path, not by the path the test wrote it to.
        const std::string dos =
            host_record.host_data_dir + (c.node ? "MSGS\\N001.MSG" : "MSGS\\0001.MSG");
        EXPECT_EQ(visit->console.output(), c.said + dos + "\r\n") << c.size;
        EXPECT_EQ(file(p), text) << c.size;
        EXPECT_EQ(flags(), c.flags_after) << c.size;
        fs::remove(p);
    }
    // The largest text that is shown.
    write(user_msgs, std::string(32767, 'y'));
    set_node(0, kNodeShortMessages);
    visit->console.clear_output();
    visit->run([] { check_node_flags(); });
    // 32767 is one byte below the smallest size refused above.
    EXPECT_EQ(visit->console.output(), "\r\n" + std::string(32767, 'y'));
    EXPECT_EQ(file(user_msgs), "");
}

TEST_F(NodeRecordTest, MessageFileHeldByAnotherNode) {
    struct Case {
        bool node;
        std::string said;
    } cases[] = {
        {false, "\a\r\nNOPEN: ACCESS DENIED\r\n\a\aError opening %s for read/write access\r\n"},
        {true, "\a\r\nNOPEN: ACCESS DENIED\r\n\aCouldn't open %s for read/write\r\n"},
    };
    for (const auto& c : cases) {
        const fs::path& p = c.node ? node_msgs : user_msgs;
        write(p, "waiting");
        // Made anew for each case, so the lock is dropped at the end of the loop body before the
        // next file is tried.
        OtherNode other(p, LOCK_SH);
        set_node(0, c.node ? kNodeMessages : kNodeShortMessages);
        visit->console.clear_output();
        EXPECT_FALSE(visit->run([] { check_node_flags(); }).status);
        const std::string dos =
            host_record.host_data_dir + (c.node ? "MSGS\\N001.MSG" : "MSGS\\0001.MSG");
        // The denial text comes first, as nopen prints it, followed by the message of the code
        // that called it.
        std::string want = c.said;
        want.replace(want.find("%s"), 2, dos);
        EXPECT_EQ(visit->console.output(), want);
        // flock is advisory, so the test can still read the file while the other node holds it.
        EXPECT_EQ(file(p), "waiting");
        // The node flag is cleared before the file is opened, so it is gone even though the open
        // failed; the short-message flag waits for success.
        EXPECT_EQ(flags(), c.node ? 0 : kNodeShortMessages);
    }
}

}  // namespace
}  // namespace lg::host
