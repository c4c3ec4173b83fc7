// Paging the sysop: the refusals, the rings and what answers them, extra
// time and the message offer.
#include <gtest/gtest.h>

#include <algorithm>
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

// Pages the sysop in scripted visits and follows each page from its refusals through the reason,
// the rings and any extra time to the offer of a message. Settings made before a visit choose the
// path, and keys at set moments play the caller or, when marked local, the sysop. The visit's
// clock is scripted, so the recorded sleeps and events give exact times. Settings and planned
// breaks stay in force for later visits of the same test.
class PagingTest : public testing::SysopTest {
  protected:
    // One page; the caller gives a reason at 1 s and answers the offer at 5 s.
    VisitEnd page(std::vector<Keys> keys = {{1000, "why\r"}, {5000, "n\r"}}) {
        return visit([] { page_sysop(door.sec_level); }, keys);
    }
    // True if the visit slept exactly this long at least once; a near value does not count.
    bool slept(int64_t ms) const { return std::count(sleeps.begin(), sleeps.end(), ms) > 0; }
};

TEST_F(PagingTest, AnUnansweredPageRingsThenOffersAMessage) {
    VisitEnd end = page();
    EXPECT_FALSE(end.status) << end.output;
    EXPECT_TRUE(before(end.output, "{WHYPAGE.ASC}", "<26>"));
    EXPECT_TRUE(
        has(end.output, "{PAGING.ASC}" + std::string(2, '\0') + "\x1b[0m\x1b[0m\n<27>why\n\n"));
    EXPECT_EQ(count(end.output, "<20>\a"), 3u);  // three bells
    // One pause of half a second for each of the three bells.
    EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 500), 3);
    EXPECT_TRUE(before(end.output, "<20>", "{NOANSWER.ASC}"));
    EXPECT_FALSE(has(end.output, "{GMAIL.ASC}"));
    EXPECT_EQ(state.page_count, 1);
}

// A page reason with cursor moves, clears, a bell and NUL is shown to the
// caller and handed to the sysop without any of them.
TEST_F(PagingTest, TheReasonKeepsNoControlBytes) {
    std::string reason = "help\x1b[25;1H\x1b[2J\x1b[r\a me";
    reason += '\0';
    reason += "!\x7f\r";
    VisitEnd end = page({{1000, reason}, {5000, "n\r"}});
    EXPECT_TRUE(has(end.output, "<27>help me\n\n")) << end.output;
    for (const char* raw : {"\x1b[25;1H", "\x1b[r", "\a me", "e!"})
        EXPECT_FALSE(has(end.output, raw)) << ::testing::PrintToString(std::string(raw));
}

TEST_F(PagingTest, CallerBelowTheValidLevelGetsTheTailOnly) {
    inst.drop.security_level = "10";
    // No reason is asked for, so the first key just ends the pause after the refusal. The message
    // is still offered at the end.
    VisitEnd end = page({{1000, " "}, {5000, "n\r"}});
    EXPECT_TRUE(before(end.output, "{NOPAGE.ASC}", "{NOANSWER.ASC}"));
    EXPECT_FALSE(has(end.output, "{WHYPAGE.ASC}"));
    EXPECT_TRUE(has(log, "> pageing sysop [your security level is not high enough]\r\n"));
}

TEST_F(PagingTest, UnavailableSysopAndThePageLimit) {
    inst.files.set_int(28, 0);
    VisitEnd end = page({{1000, " "}});
    EXPECT_TRUE(has(end.output, "{SYNOTAVA.ASC}"));
    // A page refused because the sysop is unavailable is not counted.
    EXPECT_EQ(state.page_count, 0);

    write(inst.home_dir / "SYSOP.AVL", "on\n");  // the sysop switched availability on
    // The setting is still 0 here, so it is the file that lets the page through.
    end = page();
    EXPECT_TRUE(has(end.output, "{PAGING.ASC}"));

    fs::remove(inst.home_dir / "SYSOP.AVL");
    inst.files.set_int(28, 1);
    // Two pages a visit: the third call below is refused.
    inst.files.set_int(7, 2);
    end = visit(
        [] {
            for (int i = 0; i < 3; ++i) page_sysop(door.sec_level);
        },
        {{1000, "a\r"}, {5000, "n\r"}, {11000, "b\r"}, {15000, "n\r"}, {21000, " "}});
    EXPECT_EQ(count(end.output, "{PAGING.ASC}"), 2u);
    EXPECT_TRUE(before(end.output, "\n<27>b\n\n", "{NOBUG.ASC}"));
    EXPECT_TRUE(has(log, "> to many pages [dont bug the sysop]\r\n"));
    // The page refused for the limit is counted too, unlike the one refused for an unavailable
    // sysop.
    EXPECT_EQ(state.page_count, 3);
}

TEST_F(PagingTest, LocalBreakDoesNotShortenARing) {
    // The moment of the first output that holds the offer's screen, or -1 if it was not shown.
    auto offer_at = [&] {
        for (const auto& e : events)
            if (e.kind == testing::Event::output && has(e.data, "{NOANSWER.ASC}")) return e.at;
        return int64_t(-1);
    };
    VisitEnd end = page();
    const int64_t plain = offer_at();
    breaks_at = {1200};  // Ctrl-C at the node during the first bell
    end = page();
    // The break at 1200 falls in the first ring, from 1000 to 1500. A sleep cut short there would
    // bring the offer forward.
    EXPECT_EQ(offer_at(), plain);
    EXPECT_EQ(plain, 2500);  // three rings of 500 ms from the reason at 1 s
}

TEST_F(PagingTest, NoRings) {
    inst.files.set_int(26, 0);
    VisitEnd end = page();
    EXPECT_FALSE(has(end.output, "<20>"));
    EXPECT_TRUE(has(end.output, "{NOANSWER.ASC}"));
}

TEST_F(PagingTest, LocalKeysDuringTheRings) {
    // Ctrl-T from the sysop during the first ring: the chat, then straight back.
    VisitEnd end = page({{1000, "why\r"},
                         {1200, "\x14", true},
                         {3000, "\r"},  // a wrong chat password
                         {5000, "n\r"}});
    // Two instead of three: the key stops the rings before all of them are given.
    EXPECT_EQ(count(end.output, "<20>"), 2u);
    EXPECT_TRUE(has(log, "> sysop to user chat [start]\r\n"));
    // The chat counts as an answer even though its password was wrong, so there is no offer.
    EXPECT_FALSE(has(end.output, "{NOANSWER.ASC}"));

    // Any other local key stops the rings; no extra time, the offer follows.
    inst.files.set_int(38, 1);
    end = page({{1000, "why\r"}, {1200, "x", true}, {5000, "n\r"}});
    EXPECT_EQ(count(end.output, "<20>"), 2u);
    EXPECT_FALSE(has(end.output, "{XTRATIME.ASC}"));
    EXPECT_TRUE(has(end.output, "{NOANSWER.ASC}"));
}

// The caller hangs up during the second of ten long rings: with the carrier
// watched, the visit ends before the third.
TEST_F(PagingTest, HangUpEndsTheRinging) {
    inst.files.set_int(26, 10);
    inst.files.set_int(37, 10000);
    // The rings last from 1 s to 11 s and from 11 s to 21 s, so this falls inside the second.
    hang_up_at = 12000;
    VisitEnd end = page({{1000, "why\r"}});
    // A status is set because the visit itself ended; it stays empty when the routine returns.
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(count(end.output, "<20>\a"), 2u);
    EXPECT_FALSE(has(end.output, "{NOANSWER.ASC}"));
}

TEST_F(PagingTest, ExtraTime) {
    inst.files.set_int(38, 1);
    inst.files.set_int(39, 3);
    // The offer is answered at 9 s, as the rings last until 2.5 s and the three steps of extra
    // time follow them.
    VisitEnd end = page({{1000, "why\r"}, {9000, "n\r"}});
    EXPECT_TRUE(before(end.output, "{XTRATIME.ASC}", "{NOANSWER.ASC}"));
    EXPECT_EQ(count(end.output, "<32>"), 3u);
    EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 1045), 3);  // 1000 ms steps

    // Ctrl-T at 3 s comes in the first step, which began at 2.5 s, so the other two are not
    // reached.
    end = page({{1000, "why\r"}, {3000, "\x14", true}, {4000, "\r"}, {9000, "n\r"}});
    EXPECT_EQ(count(end.output, "<32>"), 1u);
    EXPECT_TRUE(has(log, "> sysop to user chat [start]\r\n"));
    EXPECT_FALSE(has(end.output, "{NOANSWER.ASC}"));
}

TEST_F(PagingTest, OnlyYStartsAMessage) {
    VisitEnd end = page({{1000, "why\r"}, {5000, "Y\r"}, {7000, "/a\r"}, {8000, " "}});
    EXPECT_TRUE(has(end.output, "{GMAIL.ASC}"));
    // The whole answer is compared, so a word that merely begins with y is a no.
    end = page({{1000, "why\r"}, {5000, "yes\r"}});
    EXPECT_FALSE(has(end.output, "{GMAIL.ASC}"));
}

TEST_F(PagingTest, ToneProgramRunsOnceWithoutRings) {
    inst.files.set_int(31, 2);
    inst.files.set_str(33, "1000");
    const fs::path record = inst.root / "tone.txt";
    // The program appends to its record, so a second run would show as a second line.
    write(inst.home_dir / "tone" / "tone", "#!/bin/sh\necho \"$@\" >> " + record.string() + "\n");
    fs::permissions(inst.home_dir / "tone" / "tone", fs::perms::owner_all);
    VisitEnd end = page();
    EXPECT_EQ(testing::Installation::read(record), "+1000\n");
    EXPECT_FALSE(has(end.output, "<20>"));
    EXPECT_TRUE(has(end.output, "{NOANSWER.ASC}"));
}

TEST_F(PagingTest, SpeakerAndBeepStyles) {
    inst.files.set_int(31, 3);
    inst.files.set_int(26, 1);
    VisitEnd end = page();
    std::vector<int64_t> tones;
    for (const auto& e : events)
        if (e.kind == testing::Event::tone) tones.push_back(e.value);
    // 14 times 4 tones make 56, and the closing 0 that turns the speaker off is the 57th.
    ASSERT_EQ(tones.size(), 57u);  // 14 sweeps of four tones, then off
    EXPECT_EQ(std::vector<int64_t>(tones.begin(), tones.begin() + 4),
              (std::vector<int64_t>{440, 880, 1500, 1800}));
    EXPECT_EQ(tones.back(), 0);
    EXPECT_TRUE(slept(2500));

    inst.files.set_int(31, 4);
    end = page();
    EXPECT_TRUE(slept(3000));
}

TEST_F(PagingTest, UnknownStyle) {
    for (int style : {0, 5}) {
        inst.files.set_int(31, style);
        // No keys are given: the error goes by after its 3.5 s pause, before any reason is asked
        // for.
        VisitEnd end = page({});
        EXPECT_TRUE(has(end.output, "\a\n\npage_sysop() -[ERROR]- REF s298h721\a\n\n")) << style;
        EXPECT_TRUE(slept(3500)) << style;
        EXPECT_FALSE(has(end.output, "{WHYPAGE.ASC}"));
    }
}

}  // namespace
}  // namespace lg::sysop
