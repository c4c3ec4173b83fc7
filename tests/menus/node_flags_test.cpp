// Whole visits meeting the host's node flags where a menu screen carries
// the Ctrl-A code S: the host's interrupt and its waiting messages.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "menu_fixture.h"
#include "nodewriter/node_writer.h"

namespace lg {
namespace {

using testing::before;
using testing::has;
using testing::VisitEnd;

class NodeFlagsTest : public testing::MenuTest {
  protected:
    NodeFlagsTest() {
        write("menu/main.cmd", "2\r\n0 %NO_PW% *HELP\r\n0 %NO_PW% *HANGUP\r\n");
        write("menu/main.inp", "{MAIN.INP}\r\n\x01s{AFTER}");
    }
    // This node's record as the host keeps it while the caller is on.
    void set_flags(uint16_t flags) {
        inst.write_node();
        nodewriter::NodeRecord r;
        r.state = 3;
        r.user_number = 1;
        r.flags = flags;
        nodewriter::write_node_record(inst.ctrl_dir, 1, r);
    }
    uint16_t flags() const { return nodewriter::read_node_record(inst.ctrl_dir, 1).flags; }
    void write_msgs(const std::string& name, const std::string& text) {
        std::ofstream(inst.data_dir / "MSGS" / name, std::ios::binary) << text;
    }
    std::string msgs(const std::string& name) const {
        return testing::Installation::read(inst.data_dir / "MSGS" / name).value_or("<none>");
    }
};

TEST_F(NodeFlagsTest, InterruptEndsTheVisitAtTheMenu) {
    set_flags(0x0004);
    VisitEnd end = visit({"2\r"});
    EXPECT_EQ(end.status, 0);
    EXPECT_TRUE(has(end.output, "{MAIN.INP}"));
    EXPECT_FALSE(has(end.output, "{AFTER}"));
    EXPECT_EQ(events(), std::vector<std::string>{"enterd program"});
    EXPECT_EQ(inst.hangup_bin(), "TNT");
    EXPECT_EQ(testing::Installation::read(inst.node_dir / "LGVERDCT.DAT"), "HANGUP\n");
    EXPECT_FALSE(std::filesystem::exists(inst.home_dir / "1.CFG"));
}

TEST_F(NodeFlagsTest, WaitingMessagesAppearAtTheMenu) {
    set_flags(0x0808);
    write_msgs("0001.MSG",
               "\x01"
               "CShort one\r\n");
    write_msgs("N001.MSG", "Node news\r\n");
    VisitEnd end = visit({"1\r", " ", "2\r"});
    EXPECT_TRUE(before(end.output, "{MAIN.INP}", "Short one"));
    EXPECT_TRUE(before(end.output, "\x1b[36mShort one\r\n", "Node news\r\n"));
    EXPECT_TRUE(before(end.output, "Node news\r\n", "{AFTER}"));
    EXPECT_EQ(testing::count(end.output, "Node news"), 1u);  // shown once, not at every menu
    EXPECT_EQ(msgs("0001.MSG"), "");
    EXPECT_EQ(msgs("N001.MSG"), "");
    EXPECT_EQ(flags(), 0);
    EXPECT_TRUE(has(end.output, "{HANGUP.ASC}"));
}

// Another program holds this node's record (a read lock of its own on
// NODE.DAB, as any local user who may read the file can take) while the
// menu's flag check clears the short-message flag: the door tries for a
// bounded time and goes on, takes the record once it is let go, and ends at
// once when the caller hangs up meanwhile.
TEST_F(NodeFlagsTest, HeldRecordNeverHoldsTheVisit) {
    struct Case {
        const char* what;
        int64_t release_ms;  // into the wait the holder lets go; -1: never
        int64_t hang_up_ms;  // into the wait the caller hangs up; -1: never
    };
    for (const Case& c :
         {Case{"held for good", -1, -1}, Case{"let go", 500, -1}, Case{"hang-up", -1, 300}}) {
        SCOPED_TRACE(c.what);
        set_flags(0x0008);
        write_msgs("0001.MSG", "Short one\r\n");
        const int holder = ::open((inst.ctrl_dir / "NODE.DAB").c_str(), O_RDONLY);
        auto lock = [&](short type) {
            struct flock fl {};
            fl.l_type = type;
            fl.l_whence = SEEK_SET;
            fl.l_len = 15;  // node 1's record
            return fcntl(holder, F_OFD_SETLK, &fl);
        };
        ASSERT_EQ(lock(F_RDLCK), 0);
        int64_t wait_start = -1, waited = 0;
        prepare = [&](testing::Visit& v) {
            // The sleeps between the record's tries (20 ms at most).
            v.clock.on_sleep = [&](int64_t ms) {
                if (ms > 20) return;
                if (wait_start < 0) {
                    wait_start = v.clock.elapsed();
                    if (c.hang_up_ms >= 0) v.console.hang_up_at(wait_start + c.hang_up_ms);
                }
                if (c.release_ms >= 0 && v.clock.elapsed() - wait_start >= c.release_ms)
                    lock(F_UNLCK);
                waited += ms;
            };
        };
        VisitEnd end = visit({"2\r"});
        ::close(holder);

        EXPECT_EQ(end.status, 0);
        EXPECT_EQ(testing::count(end.output, "Error unlocking and reading NODE.DAB"),
                  c.release_ms < 0 && c.hang_up_ms < 0 ? 1u : 0u);
        EXPECT_EQ(inst.node_verdict(), "HANGUP\n");
        EXPECT_FALSE(std::filesystem::exists(inst.home_dir / "1.CFG"));
        if (c.hang_up_ms >= 0) {
            EXPECT_LE(ended_at - (wait_start + c.hang_up_ms), 20);
            EXPECT_FALSE(has(end.output, "{AFTER}"));
            EXPECT_EQ(flags(), 0x0008);
        } else if (c.release_ms >= 0) {
            EXPECT_GE(waited, c.release_ms);
            EXPECT_TRUE(before(end.output, "Short one", "{AFTER}"));
            EXPECT_EQ(flags(), 0);
        } else {
            // A busy node gets its turn, yet the visit is held two seconds at most.
            EXPECT_GE(waited, 1000);
            EXPECT_LE(waited, 2000);
            EXPECT_TRUE(before(end.output, "Error unlocking and reading NODE.DAB", "Short one"));
            EXPECT_TRUE(before(end.output, "Short one", "{AFTER}"));
            EXPECT_TRUE(has(end.output, "{HANGUP.ASC}"));  // the visit went on to the menu
            EXPECT_EQ(flags(), 0x0008);                    // the record was not written
        }
    }
}

}  // namespace
}  // namespace lg
