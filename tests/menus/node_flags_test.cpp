// Whole visits meeting the host's node flags where a menu screen carries
// the Ctrl-A code S: the host's interrupt and its waiting messages.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace lg
