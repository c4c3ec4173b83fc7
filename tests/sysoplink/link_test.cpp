// The door's side of the sysop console over a real socket and the real
// clock: what the console sees, the keys and the break it sends, a console
// that stops reading, a second console, and the socket's life.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/delay.h"
#include "host/drop_file.h"
#include "host/host_record.h"
#include "platform/breaks.h"
#include "platform/clock.h"
#include "platform/command.h"
#include "platform/console.h"
#include "platform/local_screen.h"
#include "platform/output.h"
#include "platform/sysop_link.h"
#include "support/installation.h"
#include "sysoplink/console_client.h"

namespace lg {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ConsoleClient;
namespace wire = platform::sysop_wire;
using SteadyClock = std::chrono::steady_clock;

// Runs the door's side of the link inside the test process, with a socket pair as the caller's
// line and ConsoleClient at the node's socket, and compares what each end receives. The link is
// served while the door sleeps or waits for a key, so the fixture tests wait through until(),
// which sleeps on the platform clock between looks. Where the door itself is blocked, a second
// thread plays the sysop or the caller. The last test forks the real door instead and drives it
// through the same client.
int64_t ms_since(SteadyClock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - t).count();
}

// A fresh temporary directory, removed with everything in it.
struct TempDir {
    TempDir() {
        char tmpl[] = "/tmp/lg-link-XXXXXX";
        if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
        path = tmpl;
    }
    ~TempDir() { fs::remove_all(path); }
    fs::path path;
};

// A door in this process: the caller on a socket pair, the node's socket
// listening in a temporary node directory.
class SysopLinkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(node_dir());
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, caller_) != 0) throw std::runtime_error("pair");
        platform::set_clock(nullptr);
        platform::set_local_screen(nullptr);
        host::reset_host_record();
        con_ = std::make_unique<platform::FdConsole>(caller_[0], caller_[0]);
        platform::set_console(con_.get());
        // The trailing slash is deliberate input: the socket must still be node1/lintelgard.sock,
        // as socket_path() builds it.
        ASSERT_TRUE(platform::start_sysop_link(node_dir().string() + "/"));
    }
    void TearDown() override {
        // The order matters: the link stops while the console is still registered, the console is
        // unregistered before it is destroyed, and the descriptors it uses are closed last. The
        // folder goes later still, with the member tmp_.
        platform::stop_sysop_link();
        platform::set_console(nullptr);
        con_.reset();
        host::reset_host_record();
        ::close(caller_[0]);
        if (caller_[1] >= 0) ::close(caller_[1]);
    }

    fs::path node_dir() const { return tmp_.path / "node1"; }
    std::string socket_path() const { return (node_dir() / "lintelgard.sock").string(); }

    // Lets the door sleep in short steps (serving the console) until done.
    bool until(const std::function<bool()>& done, int ms = 5000) {
        const auto start = SteadyClock::now();
        while (!done()) {
            if (ms_since(start) > ms) return false;
            // This sleep is what serves the console; a plain thread sleep would leave the
            // condition waiting for a door that does nothing.
            platform::clock().sleep_ms(5);
        }
        return true;
    }
    // A console attached to the node, its greeting read.
    void attach(ConsoleClient& c) {
        ASSERT_TRUE(c.connected());
        // A connect can succeed from the listen queue before the door has accepted it. Only the
        // greeting shows that the door has taken this console.
        ASSERT_TRUE(until([&] {
            c.pump();
            return c.count(wire::hello) > 0;
        }));
    }

    void caller_types(const std::string& keys) {
        // Bytes written to this end are what the door's console reads at caller_[0].
        ASSERT_EQ(::write(caller_[1], keys.data(), keys.size()), ssize_t(keys.size()));
    }
    // What the caller has been sent so far.
    std::string caller_received() {
        // Reading empties the socket, so each call returns only what came since the one before.
        std::string got;
        char buf[65536];
        ssize_t n;
        while ((n = ::recv(caller_[1], buf, sizeof buf, MSG_DONTWAIT)) > 0) got.append(buf, n);
        return got;
    }

    TempDir tmp_;
    int caller_[2] = {-1, -1};
    std::unique_ptr<platform::FdConsole> con_;
};

std::string cells_of(const std::string& text) {
    std::string cells = text;
    // Status lines travel as whole rows of 80 cells padded with NUL, and the tests compare the
    // full payload.
    cells.resize(80, '\0');
    return cells;
}

TEST_F(SysopLinkTest, ConsoleSeesTheLocalScreenAndTheCallerOnlyTheirOwnBytes) {
    const std::string first = cells_of("CTR-T CHAT \xb3          Jo Caller \xb3");
    platform::local_screen().status_line(first);  // drawn before anyone attached
    ConsoleClient c(socket_path());
    attach(c);
    ASSERT_TRUE(until([&] {
        c.pump();
        return c.count(wire::status) > 0;
    }));
    EXPECT_EQ(c.frames[0].type, wire::hello);
    EXPECT_EQ(c.last(wire::status), first);

    // 0x1A is the DOS end-of-file mark. The type command stops there, so the rest of the file may
    // reach neither the console nor the caller.
    std::ofstream(tmp_.path / "show.txt") << "from a file\x1a not shown";
    platform::output("Hello\r\nabc");
    // Columns count from 1: after the line break, "abc" fills columns 1 to 3 and leaves the cursor
    // at 4.
    EXPECT_EQ(platform::local_screen().cursor_column(), 4);
    platform::run_command("type " + (tmp_.path / "show.txt").string());
    auto& screen = platform::local_screen();
    screen.tone(440);
    screen.tone(0);
    screen.set_cursor(platform::CursorShape::hidden);
    screen.clear();
    const std::string chatting = cells_of("CTR-T EXIT \xb3");
    screen.status_line(chatting);
    platform::console().flush();

    // The status line was sent last and a stream keeps its order, so once it is here the earlier
    // frames are too.
    ASSERT_TRUE(until([&] {
        c.pump();
        return c.last(wire::status) == chatting;
    }));
    EXPECT_EQ(c.mirror(), "Hello\r\nabcfrom a file");
    std::vector<std::string> tones, rest;
    for (const auto& f : c.frames) {
        if (f.type == wire::tone) tones.push_back(f.payload);
        // Type and payload are joined into one string, so a single comparison checks the kind, the
        // content and the order of these frames.
        if (f.type == wire::cursor || f.type == wire::clear || f.type == wire::status)
            rest.push_back(std::string(1, char(f.type)) + f.payload);
    }
    // A tone is two bytes, low byte first: 440 is 0x01B8 and arrives as B8 01, and silence is 00
    // 00.
    EXPECT_EQ(tones, (std::vector<std::string>{std::string("\xb8\x01", 2), std::string(2, '\0')}));
    EXPECT_EQ(rest, (std::vector<std::string>{std::string(1, char(wire::status)) + first,
                                              std::string(1, char(wire::cursor)) + "\x01",
                                              std::string(1, char(wire::clear)),
                                              std::string(1, char(wire::status)) + chatting}));
    EXPECT_EQ(caller_received(), "Hello\r\nabcfrom a file");
}

// A console that attaches mid-visit is shown the caller's screen since the
// last clear at once, not a blank window until the door writes again.
TEST_F(SysopLinkTest, AConsoleThatAttachesLateSeesTheScreenAsItStands) {
    const std::string long_screen = [] {
        std::string s;
        for (int i = 0; s.size() < 100 * 1024; ++i) s += "line " + std::to_string(i) + "\r\n";
        return s;
    }();
    struct Case {
        const char* what;
        std::vector<std::string> writes;  // "" is a local clear
        std::string replay;               // the mirror before anything new
    } cases[] = {
        {"nothing shown yet", {}, ""},
        {"since the local clear",
         {"old menu\r\n", "", "Main menu\r\n1 Enter"},
         "Main menu\r\n1 Enter"},
        {"since a clear sent to the caller",
         {"old", "junk\x1b[2Jnew ", "screen"},
         "\x1b[2Jnew screen"},
        {"a clear split between two writes", {"old\x1b[", "2Jnew"}, "\x1b[2Jnew"},
        {"a long screen: its newest lines", {long_screen}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty screen, so nothing written by the case before can appear
        // in its replay.
        platform::local_screen().clear();
        for (const auto& w : c.writes) {
            if (w.empty())
                platform::local_screen().clear();
            else
                platform::output(w);
        }
        platform::console().flush();
        // Throws away what this case has sent the caller so far, so that the last check sees only
        // "after".
        caller_received();
        ConsoleClient console(socket_path());
        attach(console);
        ASSERT_TRUE(until([&] {
            console.pump();
            return console.count(wire::status) > 0 || c.writes.empty() ||
                   console.mirror().size() >= c.replay.size();
        }));
        // The condition never holds, so this simply serves the console for about 200 ms. Anything
        // sent beyond the expected replay has time to arrive and fail the comparison.
        until(
            [&] {
                console.pump(20);
                return false;
            },
            200);
        const std::string replay = console.mirror();
        if (c.writes.size() == 1 && c.writes[0] == long_screen) {
            // From at least 100 KiB written, between 16 and 32 KiB may come back. The replay has
            // to begin at the start of a line and be the exact tail of what was written.
            EXPECT_LE(replay.size(), 32u * 1024);
            EXPECT_GT(replay.size(), 16u * 1024);
            EXPECT_TRUE(replay.starts_with("line ")) << replay.substr(0, 20);
            EXPECT_TRUE(long_screen.ends_with(replay));
        } else {
            // A clear sent as a sequence stays in the replay: "old", "junk ESC[2Jnew ", "screen"
            // gives "ESC[2Jnew screen". A local clear has no bytes of its own, so there the replay
            // begins with "Main menu".
            EXPECT_EQ(replay, c.replay);
        }
        // The replay starts with a clear, and only when there is a screen.
        EXPECT_EQ(console.count(wire::clear), c.writes.empty() ? 0 : 1);
        // New output must follow the replay without a gap or a repeat.
        platform::output("after");
        platform::console().flush();
        ASSERT_TRUE(until([&] {
            console.pump();
            return console.mirror().ends_with("after");
        }));
        EXPECT_EQ(caller_received(), "after");  // the caller is sent nothing twice
    }
}

TEST_F(SysopLinkTest, ConsoleKeysAreReadOnceThroughEitherPathBeforeTheCallers) {
    ConsoleClient c(socket_path());
    attach(c);
    std::string frames;
    wire::append_frame(frames, wire::keys, "ab");
    wire::append_frame(frames, wire::keys, std::string("\x14", 1));
    // Both frames go out in one write, so a single read at the door may hold more than one of
    // them.
    c.send_raw(frames);
    caller_types("x");
    // wait_key takes a point in time and not a duration, hence the current time plus 5000.
    ASSERT_TRUE(con_->wait_key(platform::clock().now_ms() + 5000));
    EXPECT_EQ(con_->read_key(), 'a');
    // Both ways of reading draw on one queue: read_key takes "a", read_local_key takes "b", and
    // read_key then gets 20, the Ctrl-T of the second frame. Only after these does the caller's
    // "x" come up.
    ASSERT_TRUE(con_->local_key_waiting());
    EXPECT_EQ(con_->read_local_key(), 'b');
    EXPECT_EQ(con_->read_key(), 20);
    EXPECT_FALSE(con_->local_key_waiting()) << "the caller's key is no local key";
    EXPECT_EQ(con_->read_key(), 'x');
    EXPECT_FALSE(con_->key_waiting());
    // With nothing typed at the console, read_local_key returns -1 at once and does not wait.
    EXPECT_EQ(con_->read_local_key(), -1);

    // A key typed at the console ends a wait for a key at once.
    std::thread sysop([&] {
        // The pause lets the main thread enter its wait first. That thread leaves c alone until
        // the join, so the client needs no lock.
        std::this_thread::sleep_for(100ms);
        c.send(wire::keys, "k");
    });
    const auto start = SteadyClock::now();
    EXPECT_TRUE(con_->wait_key(platform::clock().now_ms() + 20000));
    sysop.join();
    // The wait could last 20 seconds; ending in under 10 shows that the key ended it and not the
    // deadline.
    EXPECT_LT(ms_since(start), 10000);
    EXPECT_EQ(con_->read_local_key(), 'k');
}

TEST_F(SysopLinkTest, LocalBreakFromTheConsoleEndsASleepAndStopsOutput) {
    // The handler is process-wide and is taken out again at the end of the test. It is what
    // connects the break to the aborted flag checked below.
    platform::install_break_handler(host::on_ctrl_break);
    ConsoleClient c(socket_path());
    attach(c);
    const uint32_t breaks = platform::break_count();
    std::thread sysop([&] {
        std::this_thread::sleep_for(100ms);
        c.send(wire::local_break, "");
    });
    const auto start = SteadyClock::now();
    host::wait_ms(20000);
    sysop.join();
    EXPECT_LT(ms_since(start), 10000);
    // One break frame must count exactly once, although it also cuts the sleep short.
    EXPECT_EQ(platform::break_count(), breaks + 1);
    EXPECT_EQ(host::host_record.aborted, 1);
    platform::install_break_handler(nullptr);
}

TEST_F(SysopLinkTest, ConsoleThatStopsReadingNeverHoldsUpTheCaller) {
    ConsoleClient c(socket_path());
    attach(c);
    // 8 MiB is 2048 chunks of 4096 bytes with nothing left over, so the caller's total can be
    // compared for equality.
    constexpr size_t kTotal = 8u << 20;
    std::atomic<size_t> received{0};
    std::thread caller([&] {
        char buf[65536];
        const auto start = SteadyClock::now();
        while (received < kTotal && ms_since(start) < 60000) {
            // Waiting at most 100 ms at a time lets the loop look at its overall limit even when
            // the door sends nothing.
            pollfd p{caller_[1], POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            const ssize_t n = ::read(caller_[1], buf, sizeof buf);
            if (n <= 0) break;
            received += size_t(n);
        }
    });
    std::atomic<bool> written{false};
    const std::string chunk(4096, 'x');
    const std::string latest = cells_of("CTR-T CHAT \xb3 the latest");
    // The door writes from its own thread, so that if it gets stuck the main thread can still
    // notice and close the console.
    std::thread door([&] {
        for (size_t sent = 0; sent < kTotal; sent += chunk.size()) platform::output(chunk);
        platform::console().flush();
        // Filled to the brim with small frames, so that the status line
        // cannot be queued and is sent once the console reads again.
        for (int i = 0; i < 100000; ++i) platform::local_screen().mirror("y", 1);
        platform::local_screen().status_line(latest);
        written = true;
    });
    const auto start = SteadyClock::now();
    while (!written && ms_since(start) < 60000) std::this_thread::sleep_for(10ms);
    if (!written) c.close();  // frees a door stuck on the console
    door.join();
    caller.join();
    ASSERT_TRUE(written) << "the door's output waited for a console that does not read";
    EXPECT_EQ(received, kTotal);
    EXPECT_TRUE(platform::sysop_console_attached());

    // The client has read nothing since its greeting. It must first work through the backlog, and
    // only the space this frees lets the waiting status line through.
    ASSERT_TRUE(until(
        [&] {
            c.pump();
            return c.last(wire::status) == latest;
        },
        20000));
    EXPECT_LT(c.mirror().size(), kTotal) << "the console's share was not dropped";
}

TEST_F(SysopLinkTest, SecondConsoleIsTurnedAway) {
    ConsoleClient first(socket_path());
    attach(first);
    ConsoleClient second(socket_path());
    // Even a console that will be refused gets its connection; the refusal follows as a frame, and
    // then the socket is closed.
    ASSERT_TRUE(second.connected());
    ASSERT_TRUE(until([&] {
        second.pump();
        return second.eof();
    }));
    EXPECT_EQ(second.count(wire::hello), 0);
    // The refusal carries a text, and no greeting comes before it.
    EXPECT_NE(second.last(wire::refused), "");

    // Turning the second console away must leave the first one working.
    first.send(wire::keys, "q");
    ASSERT_TRUE(until([&] { return con_->key_waiting(); }));
    EXPECT_EQ(con_->read_key(), 'q');

    // Once the first leaves, the node takes a console again.
    first.close();
    // The door learns that the first console has gone only while it is served. Connecting before
    // that would get the third console refused as well.
    ASSERT_TRUE(until([&] { return !platform::sysop_console_attached(); }));
    ConsoleClient third(socket_path());
    attach(third);
}

TEST(SysopLinkSocket, IsPrivateReplacesAStaleOneAndIsRemovedAtTheEnd) {
    TempDir tmp;
    fs::create_directories(tmp.path / "NODE7");
    const std::string path = (tmp.path / "NODE7" / "lintelgard.sock").string();
    {
        // The socket of a door that was killed: bound, never removed.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        // bind creates the file that the door has to replace; binding to a path that already
        // exists fails, so the stale file must go first.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);
    }
    // Maps drive Q to the temporary folder. The path given below uses a drive letter, backslashes
    // and lower case, while the folder on disk is NODE7, so the link has to translate all three.
    setenv("LG_DRIVES", ("Q=" + tmp.path.string()).c_str(), 1);
    platform::set_local_screen(nullptr);
    // The result is kept in a variable so that the drive map is removed before a failing ASSERT
    // can leave the test.
    const bool started = platform::start_sysop_link("Q:\\node7\\");
    unsetenv("LG_DRIVES");
    ASSERT_TRUE(started);
    struct stat st;
    // lstat looks at the entry itself and would not follow a symbolic link to a socket elsewhere.
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // The mask takes in the setuid, setgid and sticky bits, so the mode must be exactly read and
    // write for the owner.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    {
        ConsoleClient c(path);
        EXPECT_TRUE(c.connected());
    }
    platform::stop_sysop_link();
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
    // Stopping the link must also leave the default local screen in place.
    EXPECT_TRUE(platform::local_screen_is_default());
}

// The real door: the sysop attaches at the main menu and answers for the
// caller; the socket is gone when the door has ended.
TEST(SysopLinkDoor, SysopTypesIntoARunningDoorWhichRemovesItsSocketAtTheEnd) {
    testing::Installation inst;
    inst.drop.security_level = "50";
    inst.write_node();
    inst.write_door();
    inst.write_login_menu();
    const char* door = std::getenv("LG_DOOR");
    ASSERT_NE(door, nullptr);
    int line[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, line), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        // The door talks to its caller over standard input and output, so both become the same end
        // of the pair.
        dup2(line[1], 0);
        dup2(line[1], 1);
        if (chdir(inst.home_dir.c_str()) != 0) _exit(120);
        setenv("SBBSNODE", inst.node_dir_env().c_str(), 1);
        setenv("SBBSNNUM", "1", 1);
        // execl takes a variable argument list, where the end marker has to be a null of pointer
        // type; hence the cast.
        execl(door, door, static_cast<char*>(nullptr));
        _exit(121);
    }
    ::close(line[1]);
    // If an ASSERT leaves the test early, the door is killed and collected. done is set once
    // waitpid has returned the process, after which its number must not be used again.
    struct Reaper {
        pid_t pid;
        bool done = false;
        ~Reaper() {
            if (!done) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
        }
    } reaper{pid};
    std::string caller;
    auto drain = [&] {
        char buf[4096];
        ssize_t n;
        while ((n = ::recv(line[0], buf, sizeof buf, MSG_DONTWAIT)) > 0) caller.append(buf, n);
    };
    auto wait_for = [&](const std::function<bool()>& done) {
        const auto start = SteadyClock::now();
        while (ms_since(start) < 15000) {
            // Draining on every round keeps the caller's socket from filling up, which could block
            // the door in a write before it reaches the awaited state.
            drain();
            if (done()) return true;
            // An ordinary sleep will do here, because the door is another process and serves its
            // own link.
            std::this_thread::sleep_for(10ms);
        }
        return false;
    };
    const fs::path sock = inst.node_dir / "lintelgard.sock";
    ASSERT_TRUE(wait_for([&] { return fs::exists(fs::symlink_status(sock)); }));
    EXPECT_EQ(fs::symlink_status(sock).permissions(),
              fs::perms::owner_read | fs::perms::owner_write);

    ConsoleClient c(sock.string());
    ASSERT_TRUE(c.connected());
    auto console_sees = [&](const std::string& text) {
        return wait_for([&] {
            c.pump();
            return c.mirror().find(text) != std::string::npos;
        });
    };
    // The menu may have been drawn before the console attached: an invalid
    // choice typed at the console draws it again.
    c.send(wire::keys, "0\r");
    ASSERT_TRUE(console_sees("<22>")) << c.mirror();  // the selection prompt
    EXPECT_NE(c.last(wire::status).find("CTR-T CHAT"), std::string::npos);
    // Each answer is sent only after its prompt has been seen, so no key can be taken by an
    // earlier prompt.
    c.send(wire::keys, "1\r");
    ASSERT_TRUE(console_sees("{SYSPASS.ASC}")) << c.mirror();
    c.send(wire::keys, "secret\r");
    ASSERT_TRUE(console_sees("{LETTHRU.ASC}")) << c.mirror();
    int status = -1;
    // WNOHANG returns 0 while the door runs, so the loop goes on draining its output until it has
    // ended.
    ASSERT_TRUE(wait_for([&] { return waitpid(pid, &status, WNOHANG) == pid; }));
    reaper.done = true;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // What the door wrote just before it ended is still in the socket and is collected before the
    // check.
    drain();
    EXPECT_NE(caller.find("{LETTHRU.ASC}"), std::string::npos);
    EXPECT_FALSE(fs::exists(fs::symlink_status(sock)));
    ::close(line[0]);
}

}  // namespace
}  // namespace lg
