// Visits that reach the sysop: start-up, then one of the sysop routines,
// with the caller's and the sysop's keys typed at given moments.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "control/startup.h"
#include "platform/clock.h"
#include "support/installation.h"
#include "support/text.h"
#include "visit/door_state.h"

namespace lg::testing {

class SysopTest : public ::testing::Test {
  protected:
    SysopTest() { inst.drop.security_level = "50"; }

    // Keys that arrive at a moment of the visit; local ones come from the sysop.
    struct Keys {
        int64_t at;
        std::string keys;
        bool local = false;
    };

    // Runs start-up and body in a fresh visit.
    VisitEnd visit(const std::function<void()>& body, const std::vector<Keys>& keys = {}) {
        std::filesystem::remove_all(inst.log_dir);
        inst.write_node();
        inst.write_door();
        Visit v(inst);
        for (int64_t at : breaks_at) v.clock.break_at(at);
        if (hang_up_at) v.console.hang_up_at(*hang_up_at);
        for (const auto& k : keys) {
            if (k.local)
                v.console.local_type_at(k.at, k.keys);
            else
                v.console.type_at(k.at, k.keys);
        }
        VisitEnd end = v.run([&] {
            control::startup();
            body();
        });
        sleeps = v.clock.sleeps();
        status_lines = v.screen.status_lines;
        state = door;
        log = inst.log_text();
        events = v.clock.events;
        return end;
    }
    // For a node forked off a visit: its short sleeps (between the tries of
    // a lock another node holds) take real time too, as the other nodes'
    // work does; its pauses stay virtual.
    static void sleep_in_real_time() {
        static_cast<VirtualClock&>(platform::clock()).on_sleep = [](int64_t ms) {
            if (ms <= 25) usleep(useconds_t(ms) * 1000);
        };
    }
    void write(const std::filesystem::path& p, const std::string& text) {
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
    }

    Installation inst;
    std::vector<int64_t> breaks_at;     // local breaks of the next visit, ms in
    std::optional<int64_t> hang_up_at;  // the caller hangs up, ms in
    std::vector<int64_t> sleeps;
    std::vector<std::string> status_lines;
    std::vector<Event> events;
    DoorState state;
    std::string log;
};

}  // namespace lg::testing
