// A web caller in a real browser: headless Chromium, driven by Playwright
// (tests/lghost/web/browser_visit.js), calls the sample installation through
// lg-host's web listener over https and wss. The menu is drawn right, a
// wrong and then the right system password get the caller to lg-host's
// board, and a tab closed at the menu is a lost carrier that frees its node
// within 2 s. The screenshot of the menu goes to screenshots/ in the build
// (scripts/web-screenshot.sh copies it to docs/screenshots/).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "lghost/host_support.h"
#include "nodewriter/node_writer.h"
#include "stress/sample_host.h"

namespace lg::hosttest {
namespace {

const bool g_door_named = setenv("LG_DOOR", LG_DOOR_DEFAULT, 0) == 0;

// The program name on PATH, or empty.
std::string on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const fs::path p = fs::path(dir) / name;
        if (!dir.empty() && ::access(p.c_str(), X_OK) == 0) return p.string();
    }
    return {};
}

// The command's standard output, line by line as it comes.
class Lines {
  public:
    explicit Lines(const std::vector<std::string>& argv) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            std::vector<char*> av;
            for (const auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
            av.push_back(nullptr);
            ::execvp(av[0], av.data());
            _exit(127);
        }
        ::close(out[1]);
        fd_ = out[0];
    }
    ~Lines() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(fd_);
    }
    Lines(const Lines&) = delete;
    Lines& operator=(const Lines&) = delete;
    // The next line, or nothing at the end or after seconds.
    std::optional<std::string> next(int seconds) {
        const auto until = Clock::now() + std::chrono::seconds(seconds);
        while (buf_.find('\n') == std::string::npos) {
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (ms.count() <= 0 || ::poll(&p, 1, int(ms.count())) <= 0) return std::nullopt;
            char chunk[4096];
            const ssize_t n = ::read(fd_, chunk, sizeof chunk);
            if (n <= 0) break;
            buf_.append(chunk, size_t(n));
        }
        const size_t eol = buf_.find('\n');
        if (eol == std::string::npos) {
            if (buf_.empty()) return std::nullopt;
            std::string rest;
            rest.swap(buf_);
            return rest;
        }
        std::string line = buf_.substr(0, eol);
        buf_.erase(0, eol + 1);
        return line;
    }
    // All that is left to read, up to seconds.
    std::string rest(int seconds) {
        std::string all;
        while (auto l = next(seconds)) all += *l + "\n";
        return all;
    }
    // The exit status once the command ended within seconds.
    std::optional<int> status(int seconds) {
        const auto until = Clock::now() + std::chrono::seconds(seconds);
        while (Clock::now() < until) {
            int st = 0;
            if (::waitpid(pid_, &st, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            }
            ::poll(nullptr, 0, 20);
        }
        return std::nullopt;
    }

  private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string buf_;
};

// True when every node of the folder is free.
bool all_nodes_free(const fs::path& bbs, int nodes) {
    for (int k = 1; k <= nodes; ++k)
        if (nodewriter::read_node_record(bbs / "ctrl", k).state != 0) return false;
    return true;
}

TEST(WebBrowser, CallsInDrawsTheMenuGetsThroughAndHangsUpWithTheTab) {
    const fs::path modules = fs::path(LG_SOURCE_DIR) / "tools/lghost/web/node_modules";
    const fs::path xterm = fs::path(LG_HOST_DEFAULT).parent_path() / "web" / "xterm.js";
    const std::string chromium = on_path("chromium");
    if (chromium.empty())
        GTEST_SKIP() << "no chromium on PATH: scripts/setup-debian.sh installs Debian's chromium";
    if (on_path("node").empty() || on_path("openssl").empty())
        GTEST_SKIP() << "node or openssl is missing: scripts/setup-debian.sh installs them";
    if (std::system("node -e 'process.exit(parseInt(process.versions.node) >= 20 ? 0 : 1)'") != 0)
        GTEST_SKIP() << "Playwright needs Node.js 20 or later; this node is older";
    if (!fs::exists(modules / "playwright-core") || !fs::exists(xterm))
        GTEST_SKIP() << "npm's packages are missing (" << modules.string()
                     << "): scripts/setup-debian.sh runs npm ci there; then build again";

    stress::SampleBbs bbs;
    stress::watch_sanitizers(bbs);
    const fs::path cert = bbs.dir / "web.crt", key = bbs.dir / "web.key";
    const std::string make_cert =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -keyout '" +
        key.string() + "' -out '" + cert.string() + "' 2>/dev/null";
    ASSERT_EQ(std::system(make_cert.c_str()), 0) << make_cert;
    Host host(bbs.dir,
              {"--new-level", "20", "--web", "0", "--cert", cert.string(), "--key", key.string()});
    const int web = host.port_of("web");
    ASSERT_GT(web, 0);

    const fs::path shots = LG_SCREENSHOT_DIR;
    fs::create_directories(shots);
    const fs::path shot = shots / "web-main-menu.png";
    fs::remove(shot);
    Lines browser({"node", fs::path(LG_SOURCE_DIR) / "tests/lghost/web/browser_visit.js",
                   "https://127.0.0.1:" + std::to_string(web) + "/", chromium, shot.string(),
                   modules.string()});
    for (const char* step : {"menu", "through", "closed"}) {
        const auto line = browser.next(60);
        ASSERT_EQ(line, step) << browser.rest(5);
    }
    // The tab has closed: within 2 s the door has ended and the node is free.
    const auto closed_at = Clock::now();
    const auto log_says = [&](const std::string& s) {
        return bbs.read("host.log").find(s) != std::string::npos;
    };
    while (!(log_says("\"Tab Closer\" dropped") && all_nodes_free(bbs.dir, 4)) &&
           Clock::now() - closed_at < std::chrono::seconds(2))
        ::poll(nullptr, 0, 20);
    EXPECT_TRUE(log_says("\"Tab Closer\" dropped")) << bbs.read("host.log");
    EXPECT_TRUE(all_nodes_free(bbs.dir, 4));
    EXPECT_EQ(browser.status(30), 0) << browser.rest(5);

    EXPECT_TRUE(log_says("\"Web Caller\" let through")) << bbs.read("host.log");
    EXPECT_TRUE(fs::exists(shot) && fs::file_size(shot) > 10000) << shot;
    EXPECT_TRUE(no_visit_left(bbs.dir, host.pid(), 10));
    for (const auto& [file, text] : bbs.sanitizer_reports()) ADD_FAILURE() << file << ":\n" << text;
}

}  // namespace
}  // namespace lg::hosttest
