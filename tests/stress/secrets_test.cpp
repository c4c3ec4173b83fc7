// A whole visit of the sample installation in which the caller types the
// system password (wrong once), the chat password and the command password:
// none of them is in any file the visit wrote, in the caller's stream (the
// sysop's mirror is a copy of it) or on the status line, apart from the
// system password on the sysop's own THEPASS.ASC.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "control/door_main.h"
#include "support/installation.h"
#include "support/text.h"

#ifndef LG_SOURCE_DIR
#error "LG_SOURCE_DIR names the source tree"
#endif

namespace lg {
namespace {

namespace fs = std::filesystem;
using testing::count;
using testing::has;
using testing::Installation;
using testing::Visit;
using testing::VisitEnd;

const fs::path kSource = LG_SOURCE_DIR;
const std::string kSystem = "opensesame";
const std::string kChat = "zq7chatword";
const std::string kCommand = "zq7backstage";

// Every plain file under root with its content.
std::map<fs::path, std::string> snapshot(const fs::path& root) {
    std::map<fs::path, std::string> t;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) t[e.path()] = Installation::read(e.path()).value_or("");
    return t;
}

// Replaces the first from in a file with to.
void edit(const fs::path& p, const std::string& from, const std::string& to) {
    std::string s = Installation::read(p).value_or("");
    const size_t at = s.find(from);
    ASSERT_NE(at, std::string::npos) << p;
    s.replace(at, from.size(), to);
    std::ofstream(p, std::ios::binary | std::ios::trunc) << s;
}

TEST(Secrets, NoTypedPasswordIsWrittenOrShown) {
    Installation inst;
    const std::string cmd = "bash '" + (kSource / "scripts/install-sample.sh").string() + "' '" +
                            inst.root.string() + "' > /dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    inst.home_dir = inst.root / "lintelgard";
    // Passwords no screen holds by chance.
    edit(inst.home_dir / "data.cfg", "\r\nchat\r\n", "\r\n" + kChat + "\r\n");
    edit(inst.home_dir / "menu" / "MAIN.CMD", "backstage", kCommand);
    inst.drop.security_level = "20";
    inst.write_node();
    const auto before = snapshot(inst.root);

    Visit v(inst);
    v.console.type_at(10000, "1\r");
    v.console.type_at(20000, "opensesamx\r");  // wrong
    v.console.type_at(30000, " ");
    v.console.local_type_at(40000, "\x14");  // the sysop opens a chat
    v.console.type_at(41000, kChat + "\r");
    v.console.type_at(42000, "hello sysop\r");
    v.console.local_type_at(43000, "\x14");  // and ends it
    v.console.type_at(44000, " ");
    v.console.type_at(50000, "6\r");  // the system password, on THEPASS.ASC
    v.console.type_at(51000, " ");
    v.console.type_at(60000, "9\r");
    v.console.type_at(61000, kCommand + "\r");
    const VisitEnd end = v.run([] { control::door_main(); });

    // The visit went where it should: a chat, THEPASS.ASC, out by EXIT.
    ASSERT_TRUE(has(inst.log_text(), "> sysop to user chat [start]"));
    ASSERT_EQ(Installation::read(inst.node_dir / "LGVERDCT.DAT").value_or("").substr(0, 4), "KEEP");
    EXPECT_EQ(count(end.output, kSystem), 1u) << "only THEPASS.ASC shows it";
    EXPECT_FALSE(has(end.output, "opensesamx"));
    EXPECT_FALSE(has(end.output, kChat));
    EXPECT_FALSE(has(end.output, kCommand));
    for (const auto& line : v.screen.status_lines)
        for (const auto& s : {kSystem, kChat, kCommand}) EXPECT_FALSE(has(line, s));

    const auto after = snapshot(inst.root);
    int written = 0;
    for (const auto& [p, text] : after) {
        const auto old = before.find(p);
        if (old != before.end() && old->second == text) continue;
        ++written;
        for (const auto& s : {kSystem, std::string("opensesamx"), kChat, kCommand})
            EXPECT_FALSE(has(text, s)) << p << " holds a password";
    }
    EXPECT_GE(written, 3);  // the log, hangup.bin, LGVERDCT.DAT at least
    EXPECT_FALSE(fs::exists(inst.home_dir / "1.CFG"));
}

}  // namespace
}  // namespace lg
