// Every wait for a key on the virtual clock: the inactivity warning and the
// disconnect after it, the time limit, the carrier, the sysop's hot keys, and
// the highlight menus' key table.
#include "terminal/keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>

#include "host/host_record.h"
#include "platform/console.h"
#include "platform/local_screen.h"
#include "support/text.h"
#include "terminal/line_input.h"
#include "terminal/terminal_fixture.h"
#include "visit/door_state.h"

namespace lg::terminal {
namespace {

using platform::CursorShape;

// The wait family's tests tell two outcomes apart through VisitEnd: an empty status means the call
// came back, and status 0 means the visit was ended from inside the wait. Times are virtual
// milliseconds, while time-outs and limits are in seconds.
class KeysTest : public TerminalTest {
  protected:
    // Runs await_key(timeout); the outcome, when it returned.
    VisitEnd await(int timeout, std::optional<Awaited>* got = nullptr) {
        // got is filled after await_key returns, so a wait that ends the visit leaves the caller's
        // optional empty.
        return run([&, timeout] {
            Awaited a = await_key(timeout);
            if (got) *got = a;
        });
    }
};

// The whole timeline of an unanswered wait of 300 s: warning at 290 s, inactivity screen 15 s
// later at 305 s, a 5 s pause to read it, then the hang-up screen. The time limit's screen must
// not appear on this path.
TEST_F(KeysTest, IdleCallerIsWarnedThenDisconnected) {
    VisitEnd end = await(300);
    ASSERT_EQ(end.status, 0);
    EXPECT_EQ(shown_at("{WARNING.ASC}"), 290000);
    EXPECT_EQ(output_at(290000), "\x1b[2J\x1b[H" + screen("WARNING.ASC"));
    EXPECT_EQ(shown_at("{INACTIV.ASC}"), 305000);
    // The clear and home sequences are 4 + 3 = 7 bytes. Comparing a prefix of that length plus the
    // screen leaves room for later output at the same instant.
    EXPECT_EQ(output_at(305000).substr(0, 7 + screen("INACTIV.ASC").size()),
              "\x1b[2J\x1b[H" + screen("INACTIV.ASC"));
    EXPECT_EQ(sleeps_at(305000), (std::vector<int64_t>{slept(5000)}));
    EXPECT_EQ(shown_at("{HANGUP.ASC}"), 305000 + slept(5000)) << "the disconnect";
    EXPECT_EQ(shown_at("{MAXTIME.ASC}"), -1);
}

TEST_F(KeysTest, WarningComesTenSecondsBeforeTheTimeout) {
    // The warning is due at the time-out less 10 s but never before the wait begins: 11 gives 1000
    // ms, while 10 and 0 both give 0 rather than a negative time.
    struct Case {
        int timeout;
        int64_t warned_at;
    } cases[] = {{300, 290000}, {11, 1000}, {10, 0}, {0, 0}, {10000, 9990000}};
    for (const auto& c : cases) {
        visit();
        // The longest case ends at 9990 + 15 = 10005 s, so a limit of 20000 s cannot cut in before
        // the inactivity screen.
        door.time_limit = 20000;
        VisitEnd end = await(c.timeout);
        EXPECT_EQ(end.status, 0);
        EXPECT_EQ(shown_at("{WARNING.ASC}"), c.warned_at) << "timeout " << c.timeout;
        // The grace period is a fixed 15 s after the warning, so a time-out of 0 still gives the
        // caller that long to answer.
        EXPECT_EQ(shown_at("{INACTIV.ASC}"), c.warned_at + 15000) << "timeout " << c.timeout;
        // Expected times count from zero, so each case needs a new visit and clock.
        restart();
    }
}

// The burst arrives 5 s into the warning, inside its 15 s grace period. All three keys go, so none
// of them can act as input to whatever is asked next.
TEST_F(KeysTest, AnyKeyAnswersTheWarningAndAllWaitingKeysAreDiscarded) {
    visit().console.type_at(295000, "abc");
    visit().console.type_at(400000, "d");
    std::optional<Awaited> got;
    VisitEnd end = await(300, &got);
    EXPECT_FALSE(end.status);
    // The answer is reported as warned, not key: the key that gave it is gone, and a caller that
    // went on to read one would block.
    EXPECT_EQ(got, Awaited::warned);
    EXPECT_EQ(visit().clock.elapsed(), 295000);
    EXPECT_EQ(visit().console.keys_left(), 1u) << "only the later key is left";
    EXPECT_EQ(shown_at("{INACTIV.ASC}"), -1);
}

// Keys typed ahead are dropped, but no more than a few thousand at once:
// the rest of a flood goes to the waits, which watch the time limit.
TEST_F(KeysTest, DiscardTakesTheTypeAheadButNotAWholeFlood) {
    // 4096 is the most one call removes. Exactly 4096 keys leave nothing, and 100000 leave 95904
    // for later reads.
    struct Case {
        size_t typed, left;
    } cases[] = {{3, 0}, {4096, 0}, {100000, 100000 - 4096}};
    for (const auto& c : cases) {
        visit().console.type_at(0, std::string(c.typed, 'x'));
        run([] { discard_waiting_keys(); });
        EXPECT_EQ(visit().console.keys_left(), c.left) << c.typed << " keys typed";
        restart();
    }
}

TEST_F(KeysTest, KeyWaitingAtTheStartIsTakenAtOnce) {
    // Even with the inactivity timeout long past: the caller is there.
    visit().console.type_at(0, "k");
    std::optional<Awaited> got;
    // With a time-out of 0 the warning would be due at this same instant, so the empty output
    // shows that a waiting key is looked at before the inactivity clock.
    VisitEnd end = await(0, &got);
    EXPECT_FALSE(end.status);
    EXPECT_EQ(got, Awaited::key);
    EXPECT_EQ(end.output, "");
    EXPECT_EQ(visit().console.keys_left(), 1u) << "await_key reads no key";
}

// The limit outranks a waiting key. Otherwise a caller with type-ahead could go on past it for as
// long as keys were queued.
TEST_F(KeysTest, TimeLimitEndsAWaitWithAKeyWaiting) {
    visit().console.type_at(0, "k");
    // Moving the start back makes the limit of 10 s long overdue while the virtual clock still
    // reads 0, hence MAXTIME.ASC at time 0.
    door.start_time -= 5000;
    door.time_limit = 10;
    VisitEnd end = await(300);
    ASSERT_EQ(end.status, 0);
    EXPECT_EQ(shown_at("{MAXTIME.ASC}"), 0);
    EXPECT_TRUE(has(inst.log_text(), "> exceeded time limit"));
}

// A caller whose keys are always waiting (typed far ahead, a flood) is
// still disconnected at the time limit: here every input finds its line
// waiting, and the door's own pause between inputs is all the time that
// passes.
TEST_F(KeysTest, CallerWhoNeverPausesMeetsTheTimeLimit) {
    visit();
    door.time_limit = 100;
    std::string lines;
    // Each line is 4 keys, so 2000 keys are queued and line_input can return without waiting 500
    // times.
    for (int i = 0; i < 500; ++i) lines += "abc\r";
    visit().console.type_at(0, lines);
    VisitEnd end = run([] {
        // The loop has no exit of its own; the disconnect inside line_input is what gets back to
        // run().
        for (;;) {
            std::string typed;
            line_input(typed, 30, 7, 1, 0);
            host::wait_ms(1000);
        }
    });
    ASSERT_EQ(end.status, 0);
    const int64_t shown = shown_at("{MAXTIME.ASC}");
    // One line is taken per pause of about a second, so the overrun is noticed at the first input
    // after 100 s. The upper bound leaves room for the pause in progress and for rounding.
    EXPECT_GE(shown, 100000);
    EXPECT_LT(shown, 102000);
    // About 100 lines, or 400 keys, are used by then. The many keys left prove that the limit
    // ended the visit and not an empty queue.
    EXPECT_GT(visit().console.keys_left(), 1000u);
}

// The pause of a Ctrl-A P inside MAXTIME.ASC is a wait too: it waits for
// its key and does not end the visit again from inside the screen.
TEST_F(KeysTest, PauseInsideMaxtimeEndsTheVisitOnce) {
    visit();
    // P is not a hex digit, so the escape ends after 01 and the file holds Ctrl-A followed by P.
    inst.write_home("MAXTIME.ASC", "{MAXTIME.ASC}\x01P");
    door.time_limit = 100;
    // The key comes 50 s into the pause, well before key_pause would give its own warning at 190
    // s, so the limit is the one thing that could interfere here.
    visit().console.type_at(150000, " ");
    VisitEnd end = await(300);
    ASSERT_EQ(end.status, 0);
    EXPECT_EQ(shown_at("{MAXTIME.ASC}"), 100000);
    // The 3.5 s reading pause starts once the screen is finished, so it counts from the key at 150
    // s and not from the limit at 100 s.
    EXPECT_EQ(shown_at("{HANGUP.ASC}"), 150000 + slept(3500));
    EXPECT_EQ(testing::count(end.output, "{MAXTIME.ASC}"), 1u);
    EXPECT_EQ(testing::count(inst.log_text(), "> exceeded time limit"), 1u);
}

TEST_F(KeysTest, KeyDuringTheWaitEndsIt) {
    // An uneven time shows that the wait wakes at the key's own millisecond and not at the next
    // whole second.
    visit().console.type_at(123456, "k");
    std::optional<Awaited> got;
    VisitEnd end = await(300, &got);
    EXPECT_EQ(got, Awaited::key);
    EXPECT_EQ(visit().clock.elapsed(), 123456);
    EXPECT_EQ(end.output, "");
}

TEST_F(KeysTest, TimeLimitShowsMaxtimeAndDisconnects) {
    visit();
    door.time_limit = 100;
    VisitEnd end = await(300);
    ASSERT_EQ(end.status, 0);
    // No clearing before the screen.
    EXPECT_EQ(output_at(100000).substr(0, screen("MAXTIME.ASC").size()), screen("MAXTIME.ASC"));
    // This screen stays for 3.5 s, against 5 s for the inactivity screen.
    EXPECT_EQ(sleeps_at(100000), (std::vector<int64_t>{slept(3500)}));
    EXPECT_EQ(shown_at("{HANGUP.ASC}"), 100000 + slept(3500)) << "the disconnect";
    EXPECT_EQ(shown_at("{WARNING.ASC}"), -1);
}

// Whichever is due first shows its screen, and a tie at 290 s goes to the warning. Status is 0 in
// every case because nobody answers, so the first screen and its time are what tell the cases
// apart.
TEST_F(KeysTest, WarningAndTimeLimitTogether) {
    struct Case {
        const char* what;
        int64_t limit;
        bool loaded;
        const char* first;  // the screen the caller sees first
        int64_t at;
    } cases[] = {
        {"the limit comes first", 200, true, "{MAXTIME.ASC}", 200000},
        {"the warning comes first", 1000, true, "{WARNING.ASC}", 290000},
        {"both due together: the warning", 290, true, "{WARNING.ASC}", 290000},
        {"no limit loaded yet", 0, false, "{WARNING.ASC}", 290000},
    };
    for (const auto& c : cases) {
        visit();
        door.time_limit = int16_t(c.limit);
        // A limit of 0 would be overdue at once if it counted. With the flag off it is ignored,
        // and the wait runs to its warning at 290 s.
        door.time_limit_loaded = c.loaded;
        VisitEnd end = await(300);
        EXPECT_EQ(end.status, 0) << c.what;
        EXPECT_EQ(shown_at(c.first), c.at) << c.what;
        restart();
    }
}

// The limit of 295 s passes between the warning at 290 s and the key at 300 s. The caller's answer
// still counts, and the overdue limit is left for a later wait to find.
TEST_F(KeysTest, TimeLimitIsNotTestedWhileTheWarningWaits) {
    visit();
    door.time_limit = 295;
    visit().console.type_at(300000, "k");
    std::optional<Awaited> got;
    VisitEnd end = await(300, &got);
    EXPECT_FALSE(end.status);
    EXPECT_EQ(got, Awaited::warned);
    EXPECT_EQ(shown_at("{MAXTIME.ASC}"), -1);
}

// A hang-up ends the wait early just when the carrier is watched and the port is not 0. The other
// two cases also finish with status 0, but through inactivity, so the time of the end is what
// matters.
TEST_F(KeysTest, LostCarrier) {
    struct Case {
        const char* what;
        int watch, port;
        bool ends_at_hang_up;
    } cases[] = {
        {"watched remote line", 1, 1, true},
        {"not watched", 0, 1, false},
        {"local caller", 1, 0, false},
    };
    for (const auto& c : cases) {
        visit();
        door.carrier_watch = int16_t(c.watch);
        host::host_record.port_number = uint8_t(c.port);
        visit().console.hang_up_at(20000);
        VisitEnd end = await(300);
        EXPECT_EQ(end.status, 0) << c.what;
        if (c.ends_at_hang_up) {
            EXPECT_EQ(visit().clock.elapsed(), 20000) << c.what;
            EXPECT_EQ(end.output, "") << c.what << ": no screen";
        } else {
            // The wait sleeps on through the hang-up (the console throws
            // when it spins) until the warning.
            EXPECT_EQ(shown_at("{WARNING.ASC}"), 290000) << c.what;
        }
        restart();
    }
}

// Unlike the time limit, the carrier is still watched during the warning: the visit ends at 295 s
// instead of running out the grace period to 305 s.
TEST_F(KeysTest, CarrierLostDuringTheWarningEndsAtOnce) {
    visit();
    door.carrier_watch = 1;
    visit().console.hang_up_at(295000);
    VisitEnd end = await(300);
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(visit().clock.elapsed(), 295000);
    EXPECT_EQ(shown_at("{INACTIV.ASC}"), -1);
}

// Hot keys do their work and then end the pause with 0, just as an ordinary key does, so the
// return value cannot tell them apart. Ctrl-V and Ctrl-B leave the cursor hidden, which a caller
// must allow for.
TEST_F(KeysTest, HotKeysEndAPause) {
    struct Case {
        const char* what;
        std::string key;
        CursorShape cursor_after;
    } cases[] = {
        {"an ordinary key", "x", CursorShape::normal},
        {"Enter", "\r", CursorShape::normal},
        // The chat asks for its password; Enter alone is the wrong one, and
        // its masked input leaves the normal cursor.
        {"Ctrl-T: the chat", "\x14\r", CursorShape::normal},
        {"Ctrl-V", "\x16", CursorShape::hidden},
        {"Ctrl-B with booting off", "\x02", CursorShape::hidden},
    };
    for (const auto& c : cases) {
        for (int help : {0, 1}) {
            // The n is a marker: it must still be queued afterwards. In the chat case the Enter
            // before it goes to the password prompt, not to the pause.
            visit().console.type_at(0, c.key + "n");
            int rc = -1;
            VisitEnd end = run([&] { rc = help ? help_pause(0) : key_pause(0); });
            EXPECT_FALSE(end.status) << c.what;
            EXPECT_EQ(rc, 0) << c.what;
            EXPECT_EQ(visit().screen.cursor, c.cursor_after) << c.what;
            EXPECT_EQ(visit().console.keys_left(), 1u) << c.what << ": one key is read";
            EXPECT_EQ(visit().clock.elapsed(), 0) << c.what;
            restart();
        }
    }
}

TEST_F(KeysTest, PauseWritesItsIndentThenThePrompt) {
    for (int indent : {0, 1, 25, 35}) {
        visit().console.type_at(0, "x");
        VisitEnd end = run([&] { key_pause(indent); });
        // The argument works as a switch and not as a width: 1, 25 and 35 all give 30 spaces, and
        // 0 gives none.
        const std::string spaces(indent ? 30 : 0, ' ');
        // An output of nothing but spaces makes the search return npos; min turns that into the
        // full length.
        EXPECT_EQ(std::min(end.output.find_first_not_of(' '), end.output.size()), spaces.size())
            << "indent " << indent;
        EXPECT_EQ(end.output, spaces + "[pause]") << "indent " << indent;
        restart();
    }
}

// Each member of the wait family reads its own time-out, warns 10 seconds
// before it, and returns its own answer to the warning.
TEST_F(KeysTest, EachWaitUsesItsOwnTimeout) {
    // Adding 10 s to warned_at gives the time-outs: 200 s for key_pause, 120 s for help_pause and
    // 60 s for the other three. The menu readers answer a warning with 275, the rest with 0.
    struct Case {
        const char* what;
        std::function<int()> wait;
        int64_t warned_at;  // ms: the time-out (data.cfg 3, 4 or 5) less 10 s
        int after_warning;
    } cases[] = {
        {"key_pause", [] { return key_pause(0); }, 190000, 0},
        {"help_pause", [] { return help_pause(1); }, 110000, 0},
        {"read_menu_key",
         [] {
             // -7 is a value no key can have, so finding it afterwards proves that the warning
             // path leaves the output argument alone.
             int key = -7;
             int rc = read_menu_key(key);
             EXPECT_EQ(key, -7) << "the key is not stored";
             return rc;
         },
         50000, 275},
        {"line_input",
         [] {
             std::string buf;
             return line_input(buf, 10, 10, 1, 0);
         },
         50000, 0},
        {"menu_input",
         [] {
             std::string buf;
             return menu_input(buf, 4, 10, 1, 0);
         },
         50000, 275},
    };
    for (const auto& c : cases) {
        // These keys fall 5 s into the grace period and are discarded as the answer; the z comes
        // long after the return and must survive.
        visit().console.type_at(c.warned_at + 5000, "abc");
        visit().console.type_at(c.warned_at + 100000, "z");
        int rc = -1;
        VisitEnd end = run([&] { rc = c.wait(); });
        EXPECT_FALSE(end.status) << c.what;
        EXPECT_EQ(shown_at("{WARNING.ASC}"), c.warned_at) << c.what;
        EXPECT_EQ(rc, c.after_warning) << c.what;
        EXPECT_EQ(visit().console.keys_left(), 1u) << c.what << ": the keys typed by then go";
        restart();
    }
}

// Two letters share each movement code: A, B, C and D end the ANSI cursor sequences, while H, P, M
// and K are the second bytes of the DOS cursor keys. Case matters, so a small a or c gives code 0
// and is passed on as an ordinary key.
TEST_F(KeysTest, MenuKeyTable) {
    struct Case {
        std::string key;
        // The stored value is the byte itself, read as unsigned (0xc8 gives 200, not a negative
        // number), except for Enter, which stores 0.
        int code, stored;
    } cases[] = {
        {"A", 'a', 'A'},     {"H", 'a', 'H'},     {"B", 'b', 'B'},
        {"P", 'b', 'P'},     {"K", 'c', 'K'},     {"D", 'c', 'D'},
        {"M", 'd', 'M'},     {"C", 'd', 'C'},     {"\x14", 'e', 0x14},
        {"\x16", 'v', 0x16}, {"\x02", 'h', 0x02}, {"\r", 'r', 0},
        {"a", 0, 'a'},       {"c", 0, 'c'},       {"1", 0, '1'},
        {"\x1b", 0, 0x1b},   {"[", 0, '['},       {std::string(1, '\0'), 0, 0},
        {"\n", 0, '\n'},     {"\x7f", 0, 0x7f},   {"\xc8", 0, 0xc8},
    };
    visit();
    for (const auto& c : cases) visit().console.type_at(0, c.key);
    run([&] {
        for (const auto& c : cases) {
            // Reset for every key, so a call that stored nothing would show as -1.
            int key = -1;
            EXPECT_EQ(read_menu_key(key), c.code)
                << "key " << int(static_cast<unsigned char>(c.key[0]));
            EXPECT_EQ(key, c.stored) << "key " << int(static_cast<unsigned char>(c.key[0]));
        }
    });
    // One call takes exactly one key, including the NUL and the escape byte.
    EXPECT_EQ(visit().console.keys_left(), 0u);
}

// Nothing is remembered between calls: ESC and [ each come back with code 0, and the final C alone
// makes the move. A menu loop must therefore ignore code 0 quietly, or every cursor key would
// cause two errors.
TEST_F(KeysTest, AnsiRightMovesLikeCapitalC) {
    visit().console.type_at(0, "\x1b[C");
    std::vector<int> codes;
    run([&] {
        for (int i = 0; i < 3; ++i) {
            int key;
            codes.push_back(read_menu_key(key));
        }
    });
    EXPECT_EQ(codes, (std::vector<int>{0, 0, 'd'}));
}

}  // namespace
}  // namespace lg::terminal
