// The settings subsystem inside a visit: an installation written as the
// sysop leaves it, and the door's directories set as start-up sets them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "host/host_record.h"
#include "support/installation.h"
#include "visit/door_state.h"

namespace lg::testing {

class SettingsTest : public ::testing::Test {
  protected:
    SettingsTest() {
        inst.write_node();
        inst.write_door();
    }

    // Runs body in a fresh visit: home_dir, node_dir and node_cfg ("1.CFG",
    // a fresh copy of data.cfg) as start-up leaves them; keys are typed at
    // the start. ansi gives the caller an ANSI colour terminal.
    VisitEnd run(const std::function<void()>& body, const std::string& keys = "",
                 bool ansi = false) {
        std::filesystem::copy_file(inst.home_dir / "data.cfg", inst.home_dir / "1.CFG",
                                   std::filesystem::copy_options::overwrite_existing);
        Visit v(inst);
        door.home_dir = inst.home_dir.string();
        door.node_cfg = "1.CFG";
        host::host_record.node_dir = inst.node_dir_env();
        host::host_record.node_number = 1;
        if (ansi) {
            host::host_record.out_handle = 1;
            host::host_record.term_flags = 3;
            host::host_record.screen_rows = 24;
        }
        if (!keys.empty()) v.console.type(keys);
        if (set_clock) set_clock(v.clock);
        VisitEnd end = v.run(body);
        in_report_after = door.in_report;
        return end;
    }

    // The path a home_dir reader names: "%s\\%s".
    std::string home_path(const std::string& name) const {
        return inst.home_dir.string() + "\\" + name;
    }

    Installation inst;
    std::function<void(VirtualClock&)> set_clock;
    bool in_report_after = false;
};

}  // namespace lg::testing
