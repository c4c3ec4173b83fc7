// The caller's side of the telnet a relay speaks to lg-host.
#include "lghost/relay.h"

#include <gtest/gtest.h>

#include <string>

namespace lg::lghost {
namespace {

TEST(TelnetPeer, CallersIacIsDoubledAndNothingElseChanges) {
    EXPECT_EQ(TelnetPeer::to_host(std::string("a\xff\r\n\0b", 6)),
              std::string("a\xff\xff\r\n\0b", 7));
}

// lg-host's output as the caller sees it, whole and cut at every byte: a
// command split between two reads never leaks into the screen.
TEST(TelnetPeer, HostCommandsAreTakenOutWhereverTheReadsAreCut) {
    const struct {
        std::string wire, screen;
    } cases[] = {
        {"plain text", "plain text"},
        {"\xff\xfb\x01\xff\xfb\x03\xff\xfd\x18menu", "menu"},  // WILL ECHO, WILL SGA, DO TTYPE
        {"a\xff\xff"
         "b",
         "a\xff"
         "b"},                                         // a doubled IAC is one 0xFF
        {"x\xff\xfa\x18\x01\xff\xf0y", "xy"},          // a subnegotiation
        {"x\xff\xfa\x1f\xff\xff\x02\xff\xf0y", "xy"},  // an IAC inside one
        {"\xff\xf1no\xff\xf6p", "nop"},                // NOP, AYT
    };
    for (const auto& c : cases) {
        TelnetPeer whole;
        EXPECT_EQ(whole.to_caller(c.wire), c.screen) << c.wire;
        for (size_t cut = 1; cut < c.wire.size(); ++cut) {
            TelnetPeer split;
            std::string seen = split.to_caller(c.wire.substr(0, cut));
            seen += split.to_caller(c.wire.substr(cut));
            EXPECT_EQ(seen, c.screen) << c.wire << " cut at " << cut;
        }
    }
}

}  // namespace
}  // namespace lg::lghost
