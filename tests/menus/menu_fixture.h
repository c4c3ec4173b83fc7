// Whole visits through the sysop's menus: an installation with a menu
// directory, a caller who types each step ten seconds after the last.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "control/door_main.h"
#include "support/installation.h"
#include "support/text.h"

namespace lg::testing {

class MenuTest : public ::testing::Test {
  protected:
    MenuTest() {
        inst.drop.security_level = "50";
        std::filesystem::create_directories(inst.home_dir / "menu");
    }
    // Writes a file under the home directory.
    void write(const std::string& name, const std::string& text) {
        std::ofstream(inst.home_dir / name, std::ios::binary | std::ios::trunc) << text;
    }
    // Runs a whole visit; step i is typed (i + 1) * 10 seconds in.
    VisitEnd visit(const std::vector<std::string>& steps) {
        std::filesystem::remove_all(inst.log_dir);
        inst.write_node();
        inst.write_door();
        Visit v(inst);
        v.clock.set_local_time(1996, 7, 4, 12, start_minute);
        for (size_t i = 0; i < steps.size(); ++i)
            v.console.type_at(int64_t(i + 1) * 10000, steps[i]);
        if (prepare) prepare(v);
        if (hang_up_at) v.console.hang_up_at(*hang_up_at);
        VisitEnd end = v.run([] { control::door_main(); });
        ended_at = v.clock.elapsed();
        sleeps = v.clock.sleeps();
        log = inst.log_text();
        cwd_after = std::filesystem::current_path();
        return end;
    }
    // The events of the log without their times.
    std::vector<std::string> events() const {
        std::vector<std::string> out;
        size_t pos = 0;
        while ((pos = log.find(" > ", pos)) != std::string::npos) {
            size_t end = log.find("\r\n", pos);
            out.push_back(log.substr(pos + 3, end - pos - 3));
            pos = end;
        }
        return out;
    }

    Installation inst;
    int start_minute = 0;  // the visit starts this many minutes after noon, 4 July 1996
    std::function<void(Visit&)> prepare;  // called on each visit just before it runs
    int64_t ended_at = 0;                 // ms into the last visit when it ended
    std::optional<int64_t> hang_up_at;    // the caller drops the line this many ms in
    std::vector<int64_t> sleeps;
    std::string log;
    std::filesystem::path cwd_after;
};

}  // namespace lg::testing
