// The terminal subsystem on a scripted caller and a virtual clock: a door
// installation in a temporary directory, this node's settings copy 1.CFG
// beside data.cfg, and the door's state set up as start-up leaves it.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/delay.h"
#include "host/host_record.h"
#include "platform/clock.h"
#include "support/installation.h"
#include "visit/door_state.h"

namespace lg::terminal {

using testing::Event;
using testing::Installation;
using testing::Visit;
using testing::VisitEnd;

class TerminalTest : public ::testing::Test {
  protected:
    TerminalTest() {
        inst.files.set_int(3, 60);   // line input and menu keys
        inst.files.set_int(4, 200);  // key_pause
        inst.files.set_int(5, 120);  // help_pause
    }

    // Writes the installation (after the test changed inst.files) and starts
    // the visit on the first call; the door's state is then as after
    // start-up: settings copy, ANSI caller on a remote line, the time limit
    // an hour from now, no carrier watch and no screen logging.
    Visit& visit() {
        if (visit_) return *visit_;
        inst.write_node();
        inst.write_door();
        std::string cfg;
        for (const auto& line : inst.files.cfg) cfg += line + "\r\n";
        inst.write_home("1.CFG", cfg);
        visit_ = std::make_unique<Visit>(inst);
        door.home_dir = inst.home_dir.string();
        door.node_cfg = "1.CFG";
        door.menu_dir = "menu";
        door.start_time = platform::now_seconds();
        door.time_limit = 3600;
        door.time_limit_loaded = true;
        host::host_record.node_dir = inst.node_dir_env();
        host::host_record.out_handle = 1;
        host::host_record.term_flags = 3;
        host::host_record.screen_rows = 24;
        host::host_record.node_number = 1;
        host::host_record.port_number = 1;
        return *visit_;
    }

    VisitEnd run(const std::function<void()>& body) { return visit().run(body); }
    // Ends the visit; the next visit() starts a fresh one (for tables of cases).
    void restart() { visit_.reset(); }

    // Elapsed ms of the first output that contains text; -1 when none does.
    int64_t shown_at(const std::string& text) {
        for (const auto& e : visit().clock.events)
            if (e.kind == Event::output && e.data.find(text) != std::string::npos) return e.at;
        return -1;
    }
    // The bytes written at elapsed ms (one event gathers them).
    std::string output_at(int64_t at) {
        std::string s;
        for (const auto& e : visit().clock.events)
            if (e.kind == Event::output && e.at == at) s += e.data;
        return s;
    }
    // The lengths of the sleeps that began at elapsed ms.
    std::vector<int64_t> sleeps_at(int64_t at) {
        std::vector<int64_t> out;
        for (const auto& e : visit().clock.events)
            if (e.kind == Event::sleep && e.at == at) out.push_back(e.value);
        return out;
    }
    // The tones in order, as frequencies (0 is the speaker off).
    std::vector<int64_t> tones() {
        std::vector<int64_t> out;
        for (const auto& e : visit().clock.events)
            if (e.kind == Event::tone) out.push_back(e.value);
        return out;
    }
    // How long wait_ms(ms) really sleeps: whole 55 ms ticks.
    static int64_t slept(uint16_t ms) { return int64_t(host::wait_ticks(ms)) * 55; }
    static bool has(const std::string& s, const std::string& part) {
        return s.find(part) != std::string::npos;
    }
    // A screen of the installation as show_screen sends it.
    static std::string screen(const std::string& name) {
        return "\n{" + name + "}" + std::string(2, '\0') + "\x1b[0m\x1b[0m";
    }

    Installation inst;

  private:
    std::unique_ptr<Visit> visit_;
};

}  // namespace lg::terminal
