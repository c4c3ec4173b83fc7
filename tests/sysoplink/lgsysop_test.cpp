// lg-sysop, the sysop's program: the availability switch, the list of
// running nodes, and a session attached to a node (over pipes, so the
// terminal handling is left out); and the status line it draws.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "lgsysop/sysop_terminal.h"
#include "platform/availability.h"
#include "platform/breaks.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/local_screen.h"
#include "platform/output.h"
#include "platform/sysop_link.h"

namespace lg {
namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

// Measures real time on the steady clock, so the waits below keep their limits whatever clock the
// platform layer uses.
int64_t ms_since(SteadyClock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - t).count();
}

// lg-sysop as a child with its standard input and output on pipes.
class LgSysop {
  public:
    explicit LgSysop(const std::vector<std::string>& args) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        // The child puts the pipes on its standard input and output and closes the four originals.
        // If it kept in[1], its own input could never reach end of file.
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
            // execv wants non-const pointers, hence the casts. The strings stay alive in the
            // child's copy of memory until execv replaces it, and the null at the end closes the
            // list.
            std::vector<char*> argv{const_cast<char*>(LG_SYSOP_BIN)};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(LG_SYSOP_BIN, argv.data());
            // Reached only when execv fails. _exit skips the test program's exit handlers and
            // buffered output, which the fork copied, and 121 differs from the 0 and 1 the tests
            // expect.
            _exit(121);
        }
        ::close(in[0]);
        ::close(out[1]);
        to_ = in[1];
        from_ = out[0];
        // Without O_NONBLOCK the read loop in poll_exit() would hang as soon as the pipe was empty
        // while the program still ran.
        fcntl(from_, F_SETFL, O_NONBLOCK);
    }
    // A test that returns early leaves the program running, so it is killed and reaped here. Once
    // poll_exit() has reaped it, the process id may belong to another process and must not be
    // signalled.
    ~LgSysop() {
        if (!exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (to_ >= 0) ::close(to_);
        ::close(from_);
    }
    // ASSERT_EQ needs a function returning void, and a failure leaves only this helper: the test
    // that called it goes on with the failure recorded.
    void type(const std::string& keys) {
        ASSERT_EQ(::write(to_, keys.data(), keys.size()), ssize_t(keys.size()));
    }
    void close_input() {
        ::close(to_);
        to_ = -1;
    }
    // Collects output; the exit status once it has ended, else -1.
    int poll_exit() {
        char buf[65536];
        ssize_t n;
        while ((n = ::read(from_, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
        int status;
        // WNOHANG makes waitpid return 0 while the program runs. After the exit the pipe is read a
        // second time, for bytes written between the first read and the end.
        if (!exited_ && waitpid(pid_, &status, WNOHANG) == pid_) {
            exited_ = true;
            // Death by a signal gives -1, the same value as still running, so serve() then polls
            // on until done is satisfied or its time is up.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            while ((n = ::read(from_, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
        }
        return exited_ ? status_ : -1;
    }
    // Holds all output since the start and is never cleared, so a search can also match text from
    // an earlier step.
    std::string out;

  private:
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    bool exited_ = false;
    int status_ = -1;
};

// A BBS folder as lg-host lays it out, with the door's home directory.
class LgSysopTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/lg-sysop-XXXXXX";
        if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
        bbs = tmpl;
        for (const char* d : {"lintelgard", "node1", "node2", "node3"})
            fs::create_directories(bbs / d);
        platform::set_clock(nullptr);
        platform::set_local_screen(nullptr);
    }
    void TearDown() override {
        // The link goes first, because it was started on a node folder below bbs, which the next
        // line deletes.
        platform::stop_sysop_link();
        fs::remove_all(bbs);
    }
    // Runs the door's side (sleeping in short steps, serving the console)
    // until lg-sysop ends or done says so; lg-sysop's exit status or -1.
    int serve(LgSysop& p, const std::function<bool()>& done = nullptr, int ms = 15000) {
        const auto start = SteadyClock::now();
        while (ms_since(start) < ms) {
            const int status = p.poll_exit();
            // An exit wins over done: -1 from here means the condition was met while the program
            // was still running, which is what the callers asserting -1 check.
            if (status >= 0 || (done && done())) return status;
            platform::clock().sleep_ms(5);
        }
        // Running out of time gives -1 as well, so a caller that must tell the two apart looks at
        // the output or the condition afterwards.
        return -1;
    }
    // Serves the console until done says so.
    bool serve_until(const std::function<bool()>& done) {
        // Polls no child, which suits waiting for the node's side to notice something after
        // lg-sysop has ended.
        const auto start = SteadyClock::now();
        while (!done()) {
            if (ms_since(start) > 15000) return false;
            platform::clock().sleep_ms(5);
        }
        return true;
    }
    fs::path bbs;
};

TEST_F(LgSysopTest, AvailableSwitchesTheSharedState) {
    const std::string home = (bbs / "lintelgard").string();
    // The second "on" shows that "off" can be undone, and it leaves the state on for the query
    // below. Each result is read back in this process, so the switch must travel through the home
    // directory.
    for (const char* state : {"on", "off", "on"}) {
        LgSysop p({"--bbs", bbs.string(), "available", state});
        EXPECT_EQ(serve(p), 0);
        EXPECT_EQ(platform::sysop_available(home), std::string(state) == "on");
    }
    LgSysop show({"--bbs", bbs.string(), "available"});
    EXPECT_EQ(serve(show), 0);
    EXPECT_EQ(show.out, "on\n");

    fs::create_directories(bbs / "elsewhere");
    // --home names the door's home itself, where --bbs leads to the lintelgard folder below the
    // board.
    LgSysop other({"--home", (bbs / "elsewhere").string(), "available", "on"});
    EXPECT_EQ(serve(other), 0);
    EXPECT_TRUE(platform::sysop_available((bbs / "elsewhere").string()));
}

TEST_F(LgSysopTest, AFolderThatDoesNotExistIsAnErrorNotAnEmptyBoard) {
    const std::string missing = (bbs / "no-such-board").string();
    // The list, an attach, the query and the switch are each tried. All must exit with 1 and print
    // nothing on standard output.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--bbs", missing},
                                                 {"--bbs", missing, "1"},
                                                 {"--bbs", missing, "available"},
                                                 {"--home", missing, "available", "on"}}) {
        LgSysop p(args);
        EXPECT_EQ(serve(p), 1) << args.back();
        EXPECT_EQ(p.out, "") << args.back();
    }
    // Even "available on", which has a state to store, must not create the folder on its way.
    EXPECT_FALSE(fs::exists(missing));
}

// lg-sysop watch rings and prints a line for each page and message on any
// node, with the caller's name; nothing from before it started, and nothing
// in a name that could steer the sysop's terminal.
TEST_F(LgSysopTest, WatchRingsForEveryPageAndMessageOnAnyNode) {
    // Fields are separated by tabs: the kind, the caller's name, the text. This line is there
    // before the program starts and must not be reported.
    std::ofstream(bbs / "node1" / "lintelgard.notices") << "page\tEarly Bird\tbefore\n";
    LgSysop p({"--bbs", bbs.string(), "watch"});
    // Notices are added only after the program says it is watching. One written sooner could be
    // taken for old and passed over, as Early Bird's is.
    serve(p, [&] { return p.out.find("watching") != std::string::npos; });
    ASSERT_NE(p.out.find("watching"), std::string::npos) << p.out;

    ASSERT_TRUE(platform::start_sysop_link((bbs / "node2").string()));
    const auto paged = SteadyClock::now();
    // The escape byte in the name is to come out as a question mark, the tab and the line feed in
    // the text as spaces: "need\thelp\n" becomes "need help ".
    platform::notify_sysop("page", "Jo \x1b[2JCaller", "need\thelp\n");
    // Another door, on node 3, leaves a message; its notice file is new.
    std::ofstream(bbs / "node3" / "lintelgard.notices") << "message\tAnn Other\t\n";
    serve(p, [&] {
        return p.out.find("Ann Other") != std::string::npos &&
               p.out.find("Caller pages") != std::string::npos;
    });
    // Goes into the test report only; no limit is checked. The time runs until both notices have
    // been seen, not just the page.
    RecordProperty("page_seen_ms", std::to_string(ms_since(paged)));
    EXPECT_NE(p.out.find("\a"), std::string::npos);
    EXPECT_NE(p.out.find("node 2  Jo ?[2JCaller pages you: need help "), std::string::npos)
        << p.out;
    EXPECT_NE(p.out.find("node 3  Ann Other left you a message"), std::string::npos) << p.out;
    EXPECT_EQ(p.out.find("Early Bird"), std::string::npos) << p.out;
    EXPECT_EQ(p.out.find('\x1b'), std::string::npos);
}

TEST_F(LgSysopTest, ListsTheNodesWithADoorRunning) {
    // Node 3 holds the socket of a door that was killed: bound, never removed.
    const std::string dead = (bbs / "node3" / "lintelgard.sock").string();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copies at most one byte less than the field holds. As addr was zeroed, the path ends in a
    // NUL even when it is cut.
    std::strncpy(addr.sun_path, dead.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);

    ASSERT_TRUE(platform::start_sysop_link((bbs / "node2").string()));
    // In the list the CP437 line \xb3 becomes its UTF-8 form and the escape byte a space. With the
    // space already after "Jo" that makes the two spaces expected below. The rest of the 80 cells
    // is NUL.
    std::string cells = "CTR-T CHAT \xb3        Jo \x1b[2J";
    cells.resize(80, '\0');
    platform::local_screen().status_line(cells);
    LgSysop p({"--bbs", bbs.string()});
    EXPECT_EQ(serve(p), 0);
    EXPECT_NE(p.out.find("node 2  CTR-T CHAT \xe2\x94\x82        Jo  [2J"), std::string::npos)
        << p.out;
    EXPECT_EQ(p.out.find("node 1"), std::string::npos) << p.out;
    EXPECT_EQ(p.out.find("node 3"), std::string::npos) << p.out;
}

TEST_F(LgSysopTest, AttachedSessionShowsTheNodeAndSendsTheSysopsKeys) {
    int caller[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, caller), 0);
    auto door_console = std::make_unique<platform::FdConsole>(caller[0], caller[0]);
    platform::set_console(door_console.get());
    // Declared after door_console and so destroyed before it: the platform lets go of the console
    // while the object still exists, even when an ASSERT leaves the test early.
    struct Restore {
        int* fds;
        ~Restore() {
            platform::set_console(nullptr);
            ::close(fds[0]);
            ::close(fds[1]);
        }
    } restore{caller};
    // The count belongs to the whole process, so the test compares with this starting value and
    // not with zero.
    const uint32_t breaks = platform::break_count();
    ASSERT_TRUE(platform::start_sysop_link((bbs / "node1").string()));
    // Sent before anyone attaches, yet looked for in the output at the end, so the link has to
    // keep the last status line for a newcomer. The length 14 takes in the final BEL.
    platform::local_screen().status_line(std::string("CTR-T CHAT \xb3 \x07", 14));
    LgSysop p({"--bbs", bbs.string(), "1"});
    ASSERT_EQ(serve(p, [] { return platform::sysop_console_attached(); }), -1);
    platform::output("Welcome, caller\r\n");
    // Two pitches and then silence must ring once: a change of pitch is not a new bell. The BEL in
    // the status line must not ring either, or the count at the end would be two.
    platform::local_screen().tone(440);
    platform::local_screen().tone(880);
    platform::local_screen().tone(0);
    platform::flush_sysop_link();
    // The first three bytes must arrive as keys. The fourth, \x1c, must raise the break count and
    // never show up among the keys.
    p.type("1\r\x03\x1c");
    auto& con = platform::console();
    std::string keys;
    ASSERT_EQ(serve(p,
                    [&] {
                        while (con.key_waiting()) keys += char(con.read_key());
                        return keys.size() == 3;
                    }),
              -1);
    EXPECT_EQ(keys, "1\r\x03") << "Ctrl-C is an ordinary key";
    ASSERT_TRUE(serve(p, [&] { return platform::break_count() == breaks + 1; }) == -1);
    // The literal is split because the "a" and "f" of "after" are hex digits and would be read as
    // part of \x1d. Leave key and text go in one write, so the program has the later keys at hand
    // when it leaves.
    p.type(
        "\x1d"
        "after the leave key");
    EXPECT_EQ(serve(p), 0);
    // The node learns of the departure only while it is served. Looking for stray keys before that
    // could miss some still on their way.
    ASSERT_TRUE(serve_until([] { return !platform::sysop_console_attached(); }));
    EXPECT_FALSE(con.key_waiting()) << "keys after the leave key are not sent";

    const std::string& out = p.out;
    EXPECT_NE(out.find("\x1b[1;24r"), std::string::npos) << "scroll region above the status row";
    EXPECT_NE(out.find("\x1b[25;1H\x1b[0;1;37;44mCTR-T CHAT \xe2\x94\x82  "), std::string::npos);
    EXPECT_NE(out.find("Welcome, caller\r\n"), std::string::npos);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\a'), 1) << "one bell for the tone";
    // The search starts at the last "Welcome", so a region reset sent when the session began does
    // not count.
    EXPECT_NE(out.find("\x1b[r", out.rfind("Welcome")), std::string::npos)
        << "the whole screen scrolls again after leaving";
}

TEST(LgSysopStatusText, NothingInTheLineCanSteerTheTerminal) {
    // \x9b is a cent sign in CP437, but a terminal may take the raw byte for the start of a
    // control sequence, so it must come out as UTF-8. ESC, BEL, CR and LF each turn into one
    // space.
    std::string cells =
        "CTR-T CHAT \xb3 Ren\x82 \x1b]0;owned\x07\x9b"
        "2J\r\n";
    cells.resize(80, '\0');
    const std::string text = lgsysop::status_text(cells);
    // The explicit length 5 puts the NUL into the searched set; without it the string would end
    // before the NUL, and the padding would go unchecked.
    EXPECT_EQ(text.find_first_of(std::string("\x1b\x07\r\n\0", 5)), std::string::npos);
    EXPECT_TRUE(
        text.starts_with("CTR-T CHAT \xe2\x94\x82 Ren\xc3\xa9  ]0;owned \xc2\xa2"
                         "2J  "))
        << text;
}

}  // namespace
}  // namespace lg

namespace lg {
namespace {

// What the caller's screen shows on the sysop's terminal: the screen's own
// colours, moves and erases, never a sequence that steers the terminal.
TEST(LgSysopMirror, OnlyScreenSequencesReachTheSysopsTerminal) {
    namespace wire = platform::sysop_wire;
    // shown is what remains after filtering and conversion: \xc9 turns into three UTF-8 bytes,
    // while \x7f and \x01 vanish.
    struct {
        std::string mirror;
        std::string shown;
    } cases[] = {
        {"A\x1b[1;31mB\x1b[5;10HC\x1b[2KD\x1b[?25lE", "A\x1b[1;31mB\x1b[5;10HC\x1b[2KD\x1b[?25lE"},
        {"A\x1b]0;title\aB\x1b]52;c;eA==\x1b\\C", "ABC"},  // title, clipboard
        {"A\x1b[6nB\x1b[rC\x1b"
         "cD\x0e"
         "E\x1b[?1049hF",
         "ABCDEF"},  // query, region, reset, SO
        {"\xc9\xcd\xbb\r\n\x7f\x01", "\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97\r\n"},  // CP437 boxes
    };
    // Each case gets its own terminal, so a sequence left open cannot swallow the start of the
    // next one. The output of start() is dropped, as only the mirror is compared.
    for (const auto& c : cases) {
        lgsysop::SysopTerminal term(25, 80);
        term.start();
        std::string out;
        // Split in two frames: a sequence may straddle them.
        const size_t half = c.mirror.size() / 2;
        // The title case has 26 bytes, so the cut after 13 falls right behind its second ESC: the
        // filter has to remember that byte until the next frame.
        for (const std::string& part : {c.mirror.substr(0, half), c.mirror.substr(half)})
            out += term.show(wire::Frame{wire::mirror, part});
        // Drop the status line redraws the screen's own moves ask for.
        for (size_t at; (at = out.find("\x1b"
                                       "7\x1b[25;1H")) != std::string::npos;)
            out.erase(at, out.find("\x1b"
                                   "8",
                                   at) +
                              2 - at);
        EXPECT_EQ(out, c.shown) << ::testing::PrintToString(c.mirror);
    }
}

}  // namespace
}  // namespace lg

namespace lg {
namespace {

// The sysop's terminal as far as the mirror can move it: a grid of cells,
// the cursor with its pending wrap, the scroll region, the saved cursor,
// the erases and the alternate screen of an xterm.
class TerminalModel {
  public:
    // A cell is a string, not a char, so that a character of several UTF-8 bytes still fills one
    // column. At first the scroll region is the whole screen.
    TerminalModel(int rows, int cols)
        : rows_(rows), cols_(cols), bottom_(rows - 1), cells_(size_t(rows * cols), " ") {}

    // The parser state outlives the call, so an escape sequence may be spread over frames. A UTF-8
    // character must come whole, since its continuation bytes are looked for in these bytes only.
    void feed(std::string_view bytes) {
        for (size_t i = 0; i < bytes.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(bytes[i]);
            if (state_ == State::csi) {
                // Bytes up to 0x3f are gathered as parameters, those from 0x40 to 0x7e carry the
                // sequence out, and others abandon it. "\x1b[5;10H" ends with params_ "5;10" and
                // final 'H'.
                if (c >= 0x20 && c <= 0x3f) {
                    params_ += char(c);
                } else {
                    state_ = State::ground;
                    if (c >= 0x40 && c <= 0x7e) csi(char(c));
                }
            } else if (state_ == State::string) {
                if (c == 0x07 || (c == '\\' && i > 0 && bytes[i - 1] == 0x1b))
                    state_ = State::ground;
            } else if (state_ == State::escape) {
                // Set before escape() runs, because that may choose csi or string as the next
                // state; afterwards it would undo the choice.
                state_ = State::ground;
                escape(char(c));
            } else if (c == 0x1b) {
                state_ = State::escape;
            } else if (c >= 0x80) {  // one character, whatever its UTF-8 length
                size_t n = 1;
                while (i + n < bytes.size() &&
                       (static_cast<unsigned char>(bytes[i + n]) & 0xc0) == 0x80)
                    ++n;
                put(std::string(bytes.substr(i, n)));
                // The loop adds one more: a three-byte character moves i by two here.
                i += n - 1;
            } else if (c >= 0x20 && c != 0x7f) {
                put(std::string(1, char(c)));
            } else {
                control(char(c));
            }
        }
    }
    // The text of row r (0 the top).
    std::string row(int r) const {
        std::string s;
        for (int k = 0; k < cols_; ++k) s += cells_[size_t(r * cols_ + k)];
        return s;
    }

  private:
    enum class State { ground, escape, csi, string };

    // Gives parameter k, counted from 0. Missing, empty and "0" all yield fallback. From "5;10",
    // number(1, 1) is 10; from "25" it is 1, as no semicolon is found. Leading zeros do not
    // matter: "0025" is 25.
    int number(size_t k, int fallback) const {
        size_t start = 0;
        for (size_t i = 0; i < k; ++i) {
            start = params_.find(';', start);
            if (start == std::string::npos) return fallback;
            ++start;
        }
        const std::string p = params_.substr(start, params_.find(';', start) - start);
        return p.empty() || p == "0" ? fallback : std::stoi(p);
    }
    void erase(int from, int to) {  // cells from..to - 1, in reading order
        for (int k = std::max(from, 0); k < std::min(to, rows_ * cols_); ++k)
            cells_[size_t(k)] = " ";
    }
    // On the bottom margin only the rows of the region move up, so a status row below it stays.
    // Rows are copied from the top down, each read before it is overwritten. Below the region the
    // cursor stops at the last row.
    void index() {
        if (row_ == bottom_) {
            for (int r = top_; r < bottom_; ++r)
                for (int k = 0; k < cols_; ++k)
                    cells_[size_t(r * cols_ + k)] = cells_[size_t((r + 1) * cols_ + k)];
            erase(bottom_ * cols_, (bottom_ + 1) * cols_);
        } else if (row_ < rows_ - 1) {
            ++row_;
        }
    }
    void put(const std::string& cell) {
        // A character in the last column leaves the cursor there with the wrap pending; only the
        // next one moves to a new line. Otherwise, filling the bottom line exactly would already
        // scroll.
        if (wrap_) {
            col_ = 0;
            index();
            wrap_ = false;
        }
        cells_[size_t(row_ * cols_ + col_)] = cell;
        if (col_ == cols_ - 1)
            wrap_ = true;
        else
            ++col_;
    }
    void control(char c) {
        wrap_ = false;
        if (c == '\r') col_ = 0;
        if (c == '\n') index();
        if (c == '\b' && col_ > 0) --col_;
        // Stops lie at every eighth column: from column 3 to 8, and from 79 of 80 nowhere.
        if (c == '\t') col_ = std::min(cols_ - 1, (col_ / 8 + 1) * 8);
    }
    void escape(char c) {
        wrap_ = false;
        switch (c) {
            case '[':
                state_ = State::csi;
                params_.clear();
                break;
            case ']':
            case 'P':
            case '_':
            case '^':
            case 'X':
                state_ = State::string;
                break;
            case '7':
                saved_ = {row_, col_};
                break;
            case '8':
                std::tie(row_, col_) = saved_;
                break;
            // A reset blanks the status row too and opens the scroll region to the full height, so
            // letting one through would show in the test.
            case 'c':
                *this = TerminalModel(rows_, cols_);
                break;
            case 'D':
                index();
                break;
            case 'E':
                col_ = 0;
                index();
                break;
            case 'M':
                if (row_ != top_ && row_ > 0) --row_;
                break;
        }
    }
    void csi(char final) {
        wrap_ = false;
        // Of the private modes only switching to the alternate screen has an effect; the others
        // are ignored, as they draw nothing here.
        const bool private_mode = !params_.empty() && params_[0] == '?';
        if (private_mode) {
            // The alternate screen: a blank one, the status row with it.
            if ((params_ == "?1049" || params_ == "?47" || params_ == "?1047") && final == 'h')
                erase(0, rows_ * cols_);
            return;
        }
        const int n = number(0, 1);
        switch (final) {
            case 'H':
            case 'f':
                // Positions count from 1 and are clamped to the screen, not to the region: "99;99"
                // on 25 by 80 gives row_ 24, col_ 79, which is on the status row.
                row_ = std::clamp(number(0, 1), 1, rows_) - 1;
                col_ = std::clamp(number(1, 1), 1, cols_) - 1;
                break;
            case 'A':
                row_ = std::max(row_ - n, row_ >= top_ ? top_ : 0);
                break;
            case 'B':
                // A cursor inside the region stops at its bottom margin: from row_ 23 with bottom_
                // 23, moving 5 down changes nothing. From below the margin it can reach the last
                // row.
                row_ = std::min(row_ + n, row_ <= bottom_ ? bottom_ : rows_ - 1);
                break;
            case 'C':
                col_ = std::min(col_ + n, cols_ - 1);
                break;
            case 'D':
                col_ = std::max(col_ - n, 0);
                break;
            case 'J': {
                const int at = row_ * cols_ + col_, mode = number(0, 0);
                // Erasing pays no heed to the scroll region, so from the row above the status line
                // this wipes the status line as well.
                if (mode == 0) erase(at, rows_ * cols_);
                if (mode == 1) erase(0, at + 1);
                if (mode >= 2) erase(0, rows_ * cols_);
                break;
            }
            case 'K': {
                const int start = row_ * cols_, mode = number(0, 0);
                if (mode == 0) erase(start + col_, start + cols_);
                if (mode == 1) erase(start, start + col_ + 1);
                if (mode == 2) erase(start, start + cols_);
                break;
            }
            case 'r': {
                // "1;24" gives top 0 and bottom 23, both inclusive; no parameters give the full
                // height. A region of fewer than two rows is ignored, and a valid one also sends
                // the cursor home.
                const int top = number(0, 1) - 1, bottom = std::min(number(1, rows_), rows_) - 1;
                if (top < bottom) top_ = top, bottom_ = bottom, row_ = 0, col_ = 0;
                break;
            }
            case 's':
                saved_ = {row_, col_};
                break;
            case 'u':
                std::tie(row_, col_) = saved_;
                break;
        }
    }

    int rows_, cols_;
    int row_ = 0, col_ = 0;
    bool wrap_ = false;
    int top_ = 0, bottom_;
    // Shared by ESC 7 and 8 and by CSI s and u, so either pair can restore what the other saved.
    std::pair<int, int> saved_{0, 0};
    std::vector<std::string> cells_;
    State state_ = State::ground;
    std::string params_;
};

// Whatever the caller's screen sends (cursor moves to the status row and
// beyond, scroll regions, clears, resets, the alternate screen, the index,
// text that wraps at the bottom), the status row shows the status line
// after every frame, a frame per byte or the whole at once, on a
// terminal of any size.
TEST(LgSysopMirror, TheStatusRowStaysWhateverTheCallerSends) {
    namespace wire = platform::sysop_wire;
    // Literals break after \x1b where c, 7, 8, D or E follows, as C++ would read those as further
    // hex digits. On the 10 by 40 terminal, row 24 is clamped to the last row, the status row
    // itself.
    const std::string hostile[] = {
        "\x1b[25;1HOWNED",
        "\x1b[99;99HOWNED",
        "\x1b[25fOWNED",
        "\x1b[0025;1HOWNED",
        "\x1b[24;1H\x1b[5BOWNED",
        "\x1b[r\x1b[25;1HOWNED",
        "\x1b[1;25r\x1b[25HOWNED",
        "\x1b[?1049hOWNED",
        "\x1b[?6h\x1b[24;1H\nOWNED",
        "\x1b"
        "cOWNED",
        "\x1b[2JOWNED",
        "\x1b[24;1H\x1b[JOWNED",
        "\x1b[24;70HOWNED OWNED OWNED",
        "\x1b[s\x1b[25;1H\x1b[uOWNED",
        "\x1b[25;1H\x1b"
        "7\x1b[1;1H\x1b"
        "8OWNED",
        "\x1b[24;1H\x1b"
        "DOWNED\x1b"
        "EOWNED",
        "\x0cOWNED",
        "\x1b[24;1H\n\n\nOWNED\r\nOWNED",
    };
    std::string status = "CTR-T CHAT \xb3 Test Caller";
    status.resize(80, '\0');
    // The smaller terminal is also narrower than the 80 cells of the status line, so the line has
    // to be cut to fit.
    for (const auto& [rows, cols] : {std::pair{25, 80}, std::pair{10, 40}}) {
        for (const std::string& h : hostile) {
            for (bool per_byte : {false, true}) {
                lgsysop::SysopTerminal term(rows, cols);
                TerminalModel screen(rows, cols);
                screen.feed(term.start());
                screen.feed(term.show(wire::Frame{wire::status, status}));
                // The row as first drawn is the standard for all later frames. The check for
                // "CTR-T CHAT" keeps a blank row from passing as the wanted one.
                const std::string want = screen.row(rows - 1);
                ASSERT_TRUE(want.starts_with("CTR-T CHAT")) << want;
                const std::string mirror = "Welcome, caller\r\n" + h;
                // Steps by one byte or by the whole length, so the second form runs once. Frame by
                // frame, the row is checked even in the middle of a sequence.
                for (size_t at = 0; at < mirror.size(); at += per_byte ? 1 : mirror.size()) {
                    screen.feed(term.show(wire::Frame{
                        wire::mirror, mirror.substr(at, per_byte ? 1 : mirror.size())}));
                    ASSERT_EQ(screen.row(rows - 1), want)
                        << rows << " rows, " << (per_byte ? "a frame per byte: " : "")
                        << ::testing::PrintToString(h) << " at byte " << at;
                }
            }
        }
    }
}

}  // namespace
}  // namespace lg
