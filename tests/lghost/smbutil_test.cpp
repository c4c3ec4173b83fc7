// The smbutil stand-in as the door runs it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host_support.h"

namespace lg::hosttest {
namespace {

// Runs smbutil with args and the header file on standard input; its status.
int smbutil(const std::vector<std::string>& args, const fs::path& header,
            const std::string& drives = "") {
    pid_t pid = fork();
    if (pid == 0) {
        if (!drives.empty()) setenv("LG_DRIVES", drives.c_str(), 1);
        int in = open(header.c_str(), O_RDONLY);
        dup2(in, 0);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        std::vector<std::string> argv = {program("LG_SMBUTIL")};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> av;
        for (auto& a : argv) av.push_back(a.data());
        av.push_back(nullptr);
        execv(av[0], av.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Smbutil, StoresEachMailAsANewNumberedFile) {
    BbsFolder bbs;
    bbs.write("msgs/1.txt", "Hello, sysop.\r\n");
    bbs.write("mail.hdr", "Sysop\r\nAlice\r\nA word\r\n");
    bbs.write("data/mail/00000001.msg", "an earlier mail");
    const std::string root = bbs.dir.string();
    // The door writes DOS separators after the sysop's native root.
    const std::vector<std::string> args = {"e" + root + "\\msgs\\1.txt", root + "\\data\\mail"};
    ASSERT_EQ(smbutil(args, bbs.dir / "mail.hdr"), 0);
    // DOS paths on a mapped drive.
    ASSERT_EQ(smbutil({"eX:\\msgs\\1.txt", "x:\\data\\mail"}, bbs.dir / "mail.hdr",
                      "C=/nowhere,X=" + root),
              0);
    EXPECT_EQ(bbs.read("data/mail/00000001.msg"), "an earlier mail");
    EXPECT_EQ(bbs.read("data/mail/00000002.msg"), "Sysop\r\nAlice\r\nA word\r\nHello, sysop.\r\n");
    EXPECT_EQ(bbs.read("data/mail/00000003.msg"), bbs.read("data/mail/00000002.msg"));
    EXPECT_NE(
        smbutil({"e" + root + "\\msgs\\none.txt", root + "\\data\\mail"}, bbs.dir / "mail.hdr"), 0);
    EXPECT_FALSE(fs::exists(bbs.dir / "data/mail/00000004.msg"));
}

// A file in the mail folder whose all-digit name is too long to be a
// number is no message number of ours.
TEST(Smbutil, OverlongNumberedNameIsPassedOver) {
    BbsFolder bbs;
    bbs.write("msgs/1.txt", "Hello.\r\n");
    bbs.write("mail.hdr", "Sysop\r\n");
    bbs.write("data/mail/" + std::string(40, '9') + ".msg", "not ours");
    const std::string root = bbs.dir.string();
    ASSERT_EQ(smbutil({"e" + root + "/msgs/1.txt", root + "/data/mail"}, bbs.dir / "mail.hdr"), 0);
    EXPECT_EQ(bbs.read("data/mail/00000001.msg"), "Sysop\r\nHello.\r\n");
}

}  // namespace
}  // namespace lg::hosttest
