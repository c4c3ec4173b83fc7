// Opening files that other nodes hold, under DOS sharing rules.
#include "host/shared_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "host/host_record.h"
#include "support/installation.h"

namespace lg::host {
namespace {

namespace fs = std::filesystem;
using testing::Installation;
using testing::Visit;

// Another node: a process that holds a file locked until told to let go.
class OtherNode {
  public:
    OtherNode(const fs::path& file, int lock) {
        if (pipe(to_child_) != 0 || pipe(from_child_) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            ::close(to_child_[1]);
            ::close(from_child_[0]);
            int fd = ::open(file.c_str(), O_RDWR);
            if (fd < 0 || flock(fd, lock) != 0) _exit(1);
            char c = 'l';
            if (::write(from_child_[1], &c, 1) != 1) _exit(1);
            if (::read(to_child_[0], &c, 1) != 1) _exit(0);
            flock(fd, LOCK_UN);
            if (::write(from_child_[1], &c, 1) != 1) _exit(1);
            if (::read(to_child_[0], &c, 1) < 0) _exit(1);
            _exit(0);
        }
        ::close(to_child_[0]);
        ::close(from_child_[1]);
        char c;
        if (::read(from_child_[0], &c, 1) != 1) throw std::runtime_error("no lock taken");
    }
    ~OtherNode() {
        ::close(to_child_[1]);
        ::close(from_child_[0]);
        int status;
        waitpid(pid_, &status, 0);
    }
    // Lets go of the file and waits until it has.
    void release() {
        char c = 'r';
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
        std::ofstream(file) << "names\r\n";
        host_record.out_handle = 1;
    }
    Installation inst;
    Visit visit{inst};
    fs::path file;
};

TEST_F(NopenTest, ReleasedAfterThirtyDeniedAttempts) {
    OtherNode other(file, LOCK_EX);
    int waits = 0;
    visit.clock.on_sleep = [&](int64_t) {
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
    EXPECT_TRUE(visit.clock.sleeps().empty());
    EXPECT_EQ(visit.console.output(), "");
}

TEST_F(NopenTest, FileLength) {
    EXPECT_EQ(file_length(file.string()), 7);
    EXPECT_EQ(file_length((inst.root / "missing").string()), -1);
    EXPECT_EQ(file_length(inst.root.string()), -1);  // a directory is not a file
}

}  // namespace
}  // namespace lg::host
