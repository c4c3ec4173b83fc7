#include "support/installation.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "host/host_record.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/exit.h"
#include "platform/local_screen.h"
#include "platform/paths.h"

namespace lg::testing {

Installation::Installation() {
    std::string tmpl = (fs::temp_directory_path() / "lgtest.XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    root = tmpl;
    node_dir = root / "node1";
    ctrl_dir = root / "ctrl";
    data_dir = root / "data";
    home_dir = root / "home";
    for (const auto& d : {node_dir, ctrl_dir, data_dir, home_dir}) fs::create_directories(d);
    drop.ctrl_dir = ctrl_dir.string() + "/";
    drop.data_dir = data_dir.string() + "/";
}

Installation::~Installation() {
    std::error_code ec;
    fs::remove_all(root, ec);
}

void Installation::write_node() {
    nodewriter::write_drop_file(node_dir, drop);
    nodewriter::write_node_file(ctrl_dir, 4);
    nodewriter::write_user_names(data_dir, {"The Sysop", drop.user_name});
}

void Installation::write_home(const std::string& name, const std::string& content) const {
    std::ofstream out(home_dir / name, std::ios::binary | std::ios::trunc);
    out << content;
}

std::optional<std::string> Installation::read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void reset_door_state() { host::reset_host_record(); }

Visit::Visit(const Installation& inst) {
    reset_door_state();
    platform::set_clock(&clock);
    platform::set_console(&console);
    platform::set_local_screen(&screen);
    saved_cwd_ = platform::current_directory();
    setenv("SBBSNODE", inst.node_dir_env().c_str(), 1);
    setenv("SBBSNNUM", "1", 1);
    platform::change_directory(inst.home_dir.string());
}

Visit::~Visit() {
    platform::change_directory(saved_cwd_);
    unsetenv("SBBSNODE");
    unsetenv("SBBSNNUM");
    platform::set_local_screen(nullptr);
    platform::set_console(nullptr);
    platform::set_clock(nullptr);
    reset_door_state();
}

VisitEnd Visit::run(const std::function<void()>& body) {
    VisitEnd end;
    try {
        body();
    } catch (const platform::ProgramExit& e) {
        end.status = e.status;
    }
    end.output = console.output();
    return end;
}

}  // namespace lg::testing
