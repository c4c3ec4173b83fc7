// The caller's connection over a real socket: keys, ordered output, the
// hang-up, and waits that sleep instead of spinning.
#include "platform/console.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "host/host_record.h"
#include "host/terminal_output.h"
#include "platform/clock.h"
#include "platform/exit.h"

namespace lg::platform {
namespace {

using namespace std::chrono_literals;

// CPU time (user and system) the whole process has used, in ms.
int64_t cpu_ms() {
    rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return (int64_t(ru.ru_utime.tv_sec) + ru.ru_stime.tv_sec) * 1000 +
           (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1000;
}

// A console on one end of a socket pair; the test is the host on the other.
class ConsoleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds_) != 0) throw std::runtime_error("socketpair");
        // Writing to a caller who hung up must not kill the test.
        old_sigpipe_ = signal(SIGPIPE, SIG_IGN);
        set_clock(nullptr);
        host::reset_host_record();
        con = std::make_unique<FdConsole>(fds_[0], fds_[0]);
    }
    void TearDown() override {
        set_console(nullptr);
        con.reset();
        host::reset_host_record();
        ::close(fds_[0]);
        if (fds_[1] >= 0) ::close(fds_[1]);
        signal(SIGPIPE, old_sigpipe_);
    }

    void send(const std::string& keys) {
        ASSERT_EQ(::write(fds_[1], keys.data(), keys.size()), ssize_t(keys.size()));
    }
    void out(std::string_view s) { con->write(s.data(), s.size()); }
    void hang_up() {
        ::close(fds_[1]);
        fds_[1] = -1;
    }
    // The host's side takes no more output; the caller's keys could still come.
    void stop_reading() { ::shutdown(fds_[1], SHUT_RD); }
    // Everything that has arrived at the host's end, waiting up to a second
    // for the first byte.
    std::string received() {
        std::string got;
        pollfd pfd{fds_[1], POLLIN, 0};
        int timeout = 1000;
        while (poll(&pfd, 1, timeout) > 0 && (pfd.revents & POLLIN)) {
            char buf[65536];
            ssize_t n = ::read(fds_[1], buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, size_t(n));
            timeout = 0;
        }
        return got;
    }

    std::unique_ptr<FdConsole> con;

  private:
    int fds_[2] = {-1, -1};
    void (*old_sigpipe_)(int) = SIG_DFL;
};

TEST_F(ConsoleTest, KeysAreReadOneByteAtATime) {
    EXPECT_FALSE(con->key_waiting());
    EXPECT_EQ(con->read_key(), -1);
    send(std::string("a\r\0\xff", 4));
    for (int expected : {int('a'), int('\r'), 0, 255}) {
        ASSERT_TRUE(con->key_waiting());
        EXPECT_EQ(con->read_key(), expected);
    }
    EXPECT_FALSE(con->key_waiting());
    EXPECT_EQ(con->read_key(), -1);
    EXPECT_FALSE(con->hung_up());
}

TEST_F(ConsoleTest, OutputArrivesInOrder) {
    std::string big;
    for (int i = 0; i < 10000; ++i) big += char('a' + i % 26);
    out("first ");
    out(big);
    out(std::string("\0\r\n last", 8));
    con->flush();
    EXPECT_EQ(received(), "first " + big + std::string("\0\r\n last", 8));
}

TEST_F(ConsoleTest, WaitingForAKeyHandsOverPendingOutputFirst) {
    out("Press a key: ");
    con->wait_key(clock().now_ms());
    EXPECT_EQ(received(), "Press a key: ");
}

TEST_F(ConsoleTest, KeysSentBeforeTheHangUpAreStillRead) {
    send("xy");
    hang_up();
    EXPECT_EQ(con->read_key(), 'x');
    EXPECT_EQ(con->read_key(), 'y');
    EXPECT_TRUE(con->hung_up());
    EXPECT_EQ(con->read_key(), -1);
}

TEST_F(ConsoleTest, CheckCarrierEndsARemoteVisitAfterTheHangUp) {
    set_console(con.get());
    host::host_record.port_number = 1;
    EXPECT_NO_THROW(host::check_carrier());
    hang_up();
    EXPECT_TRUE(con->hung_up());
    for (uint8_t port : {1, 2, 0}) {
        host::host_record.port_number = port;
        if (port == 0) {
            EXPECT_NO_THROW(host::check_carrier()) << "a local caller has no carrier to lose";
            continue;
        }
        try {
            host::check_carrier();
            ADD_FAILURE() << "check_carrier returned on port " << int(port);
        } catch (const ProgramExit& e) {
            EXPECT_EQ(e.status, 0);
        }
    }
}

TEST_F(ConsoleTest, IdleWaitSleepsToItsDeadline) {
    const int64_t start = clock().now_ms();
    const int64_t cpu = cpu_ms();
    EXPECT_FALSE(con->wait_key(start + 300));
    EXPECT_GE(clock().now_ms() - start, 300);
    EXPECT_LT(cpu_ms() - cpu, 100);
}

TEST_F(ConsoleTest, WaitEndsAsSoonAsAKeyArrives) {
    std::thread typist([this] {
        std::this_thread::sleep_for(100ms);
        send("k");
    });
    const int64_t start = clock().now_ms();
    EXPECT_TRUE(con->wait_key(start + 10000));
    const int64_t took = clock().now_ms() - start;
    typist.join();
    EXPECT_GE(took, 90);
    EXPECT_LT(took, 3000);
    EXPECT_EQ(con->read_key(), 'k');
}

TEST_F(ConsoleTest, WaitEndsAtTheMomentOfTheHangUp) {
    std::thread host([this] {
        std::this_thread::sleep_for(100ms);
        hang_up();
    });
    const int64_t start = clock().now_ms();
    EXPECT_FALSE(con->wait_key(start + 10000));
    const int64_t took = clock().now_ms() - start;
    host.join();
    EXPECT_LT(took, 3000);
    EXPECT_TRUE(con->hung_up());
}

TEST_F(ConsoleTest, AHangUpSeenBeforeTheWaitEndsItAndLaterWaitsSleep) {
    // The hang-up is first noticed outside the wait (here by a carrier test;
    // in a visit often by the flush before it): the wait must still end on
    // it at once, so that its loop can end the visit.
    hang_up();
    ASSERT_TRUE(con->hung_up());
    int64_t start = clock().now_ms();
    EXPECT_FALSE(con->wait_key(start + 10000));
    EXPECT_LT(clock().now_ms() - start, 3000);
    for (int round = 0; round < 2; ++round) {
        start = clock().now_ms();
        const int64_t cpu = cpu_ms();
        EXPECT_FALSE(con->wait_key(start + 300));
        EXPECT_GE(clock().now_ms() - start, 300) << "round " << round;
        EXPECT_LT(cpu_ms() - cpu, 100) << "round " << round;
    }
}

TEST_F(ConsoleTest, ACallerWhoStopsTakingOutputHasHungUp) {
    stop_reading();
    out(std::string(100000, 'x'));
    con->flush();
    EXPECT_TRUE(con->hung_up());
    const int64_t start = clock().now_ms();
    EXPECT_FALSE(con->wait_key(start + 10000));
    EXPECT_LT(clock().now_ms() - start, 3000);
}

}  // namespace
}  // namespace lg::platform
