// The sysop's status line and the chat.
#include "sysop/chat.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "sysop/contact.h"
#include "sysop_fixture.h"
#include "visit/door_state.h"

namespace lg::sysop {
namespace {

namespace fs = std::filesystem;
using testing::before;
using testing::count;
using testing::has;
using testing::VisitEnd;

// Opens the sysop chat in scripted visits and checks what the caller sees, what is logged and how
// the status line changes. SetUp gives the drop record fixed values so that the line can be
// compared cell by cell. A test changes the record or the settings first, since visit() starts a
// new visit from them. visit() clears the log directory before each run, so log checks concern the
// latest visit alone.
class ChatTest : public testing::SysopTest {
  protected:
    void SetUp() override {
        inst.drop.status_text = "Status text1";
        inst.drop.port_irq = "4";
        inst.drop.port_address = "3F8";
        inst.drop.line22_rate = "38400";
    }
    VisitEnd chat(const std::vector<Keys>& keys) {
        return visit([] { sysop_chat(); }, keys);
    }
};

TEST_F(ChatTest, StatusLineCells) {
    // The name cell is 17 wide: the 21-character name is cut to "A Name Of Twenty " with its blank
    // kept, while "Short" is padded with 12 blanks on the left. Port 0 reads "Local", which is as
    // wide as "COM 2", so the later cells do not move.
    struct {
        const char* name;
        const char* port;
        std::string cells;
    } cases[] = {
        {"A Name Of Twenty Chrs", "2",
         "CTR-T CHAT \xb3 A Name Of Twenty  \xb3 Status text1 \xb3 COM 2 \xb3 IRQ 4 \xb3  3F8 \xb3 "
         "   38400"},
        {"Short", "0",
         "CTR-T CHAT \xb3             Short \xb3 Status text1 \xb3 Local \xb3 IRQ 4 \xb3  3F8 \xb3 "
         "   38400"},
    };
    for (const auto& c : cases) {
        inst.drop.user_name = c.name;
        inst.drop.port_number = c.port;
        VisitEnd end = visit([] {});
        ASSERT_EQ(status_lines.size(), 1u);  // drawn once at start-up, idle form
        // The cells make 79 characters and the closing NUL the 80th. It is added as a std::string
        // because a NUL inside the literal would end the conversion.
        EXPECT_EQ(status_lines[0], c.cells + std::string(1, '\0'));
        EXPECT_EQ(status_lines[0].size(), 80u);
        EXPECT_EQ(state.caller_name.size(), std::min<size_t>(17, std::string(c.name).size()));
        EXPECT_FALSE(has(end.output, "CTR-T")) << "the caller never sees the status line";
    }
}

TEST_F(ChatTest, WrongPasswordReturnsAtOnce) {
    VisitEnd end = chat({{1000, "nope\r"}});
    EXPECT_FALSE(end.status);
    // The start-up line, the "EXIT" form while the chat is open, then the idle form again.
    ASSERT_EQ(status_lines.size(), 3u);
    EXPECT_EQ(status_lines[1].substr(0, 10), "CTR-T EXIT");
    EXPECT_EQ(status_lines[2].substr(0, 10), "CTR-T CHAT");
    EXPECT_EQ(count(end.output, "{ENTCHAT.ASC}"), 1u);
    EXPECT_FALSE(has(end.output, "{ENDCHAT.ASC}"));
    // The start is logged even though the password fails; the end is logged after a real talk.
    EXPECT_TRUE(has(log, "> sysop to user chat [start]\r\n"));
    EXPECT_FALSE(has(log, "[end]"));
}

TEST_F(ChatTest, TalkUntilCtrlT) {
    inst.files.set_str(20, "");  // an empty chat password: Enter alone opens the chat
    const std::string seventy(70, 'a');
    VisitEnd end = chat({{1000, "\r"},
                         {2000, seventy + "b"},
                         {3000, "\tc\b\bd"},
                         {4000, "\x14", true},
                         {5000, " "}});
    EXPECT_FALSE(end.status) << end.output;
    EXPECT_EQ(count(end.output, "{ENTCHAT.ASC}"), 2u);
    // The colour code is sent again before each letter. In the string below the first backspace
    // erases the c and the second takes one column of the tab, not all five.
    std::string echoed;
    for (int i = 0; i < 70; ++i) echoed += "\x1b[1;32ma";
    // 70 columns start a new line; a tab is five columns; backspace erases.
    EXPECT_TRUE(
        has(end.output, echoed + "\n    \x1b[1;32mb     \x1b[1;32mc\b \b\b \b\x1b[1;32md     "));
    EXPECT_TRUE(before(end.output, "\x1b[1;32md     ", "{ENDCHAT.ASC}"));
    EXPECT_TRUE(has(log, "> sysop to user chat [start]\r\n"));
    EXPECT_TRUE(has(log, "> sysop to user chat [end]\r\n"));
    EXPECT_EQ(status_lines.back().substr(0, 10), "CTR-T CHAT");
}

// Ctrl-T inside a chat opens no second one: at the password prompt it is
// passed over (the sysop's password still opens the chat), at the pause
// after the chat it ends the pause as any key does.
TEST_F(ChatTest, OneChatAtATime) {
    VisitEnd end = chat({{1000, "\x14"},
                         {1100, "ch\x14\x14"},
                         {1200, "at\r"},
                         {2000, "x"},
                         {3000, "\x14", true},
                         {4000, "\x14"},
                         {5000, "\x14"}});
    EXPECT_FALSE(end.status) << end.output;
    EXPECT_EQ(count(end.output, "{ENTCHAT.ASC}"), 2u) << "the prompt, then the talk";
    EXPECT_EQ(count(end.output, "{ENDCHAT.ASC}"), 1u);
    EXPECT_EQ(count(log, "sysop to user chat [start]"), 1u);
    EXPECT_EQ(count(log, "sysop to user chat [end]"), 1u);
    EXPECT_EQ(status_lines.back().substr(0, 10), "CTR-T CHAT");

    // After the chat, Ctrl-T opens the next one again.
    end = visit(
        [] {
            sysop_chat();
            sysop_chat();
        },
        {{1000, "nope\r"}, {2000, "no\r"}});
    // Both come from password prompts, one for each call, as neither password opens the talk.
    EXPECT_EQ(count(end.output, "{ENTCHAT.ASC}"), 2u);
    EXPECT_EQ(count(log, "sysop to user chat [start]"), 2u);
}

TEST_F(ChatTest, CutNameReachesTheMessageFile) {
    inst.drop.user_name = "A Name Of Twenty Chrs";
    inst.files.set_int(42, 0);
    fs::create_directories(inst.msg_dir);
    VisitEnd end =
        visit([] { send_sysop_message(); }, {{1000, "/s\r"}, {2000, "y\r"}, {3000, " "}});
    // The 24 characters are "1" with its line end (3), the cut name with its line end (19) and the
    // first empty message line (2).
    EXPECT_EQ(testing::Installation::read(inst.msg_dir / "1.msg").value_or("").substr(0, 24),
              "1\r\nA Name Of Twenty \r\n\r\n");
}

}  // namespace
}  // namespace lg::sysop
