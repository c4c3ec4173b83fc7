// rlock, the file-encryption tool, run as the real program.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/installation.h"
#include "support/text.h"

namespace lg {
namespace {

namespace fs = std::filesystem;

using testing::slurp;

void spit(const fs::path& p, const std::string& data) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << data;
}

// How one run of rlock went.
struct ToolRun {
    int status = -1;
    std::string err;  // what it wrote to standard error
};

// A scratch directory, the working directory of every run, with a key.
class RlockTest : public ::testing::Test {
  protected:
    RlockTest() {
        std::string tmpl = (fs::temp_directory_path() / "rlocktest.XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        dir = tmpl;
        if (rlock({"/g", "key"}).status != 0) throw std::runtime_error("no key");
    }
    ~RlockTest() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    ToolRun rlock(const std::vector<std::string>& args) const {
        const fs::path err = dir / ".stderr";
        const int status = testing::run_in(dir, LG_RLOCK, args, err);
        ToolRun r{status, slurp(err)};
        fs::remove(err);
        return r;
    }
    ToolRun encrypt(const std::string& in, const std::string& out, const std::string& key = "key") {
        return rlock({"/e", in, out, "/K" + key});
    }
    ToolRun decrypt(const std::string& in, const std::string& out, const std::string& key = "key") {
        return rlock({"/d", in, out, "/K" + key});
    }
    // The names in the directory: a refused run must leave no new file.
    std::set<std::string> names() const {
        std::set<std::string> s;
        for (const auto& e : fs::directory_iterator(dir)) s.insert(e.path().filename().string());
        return s;
    }

    fs::path dir;
};

std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = char(gen());
    return s;
}

TEST_F(RlockTest, EncryptThenDecryptGivesTheSameBytes) {
    const mode_t umask_before = umask(022);  // a sysop's usual umask
    const size_t chunk = 64 * 1024;
    const std::string cases[] = {
        "",
        "line one\r\nline two\r\n\x1a",
        random_bytes(chunk, 1),
        random_bytes(chunk + 1, 2),
        random_bytes(3 * chunk + 77, 3),
    };
    for (const auto& plain : cases) {
        SCOPED_TRACE(plain.size());
        spit(dir / "plain", plain);
        ASSERT_EQ(encrypt("plain", "locked").status, 0);
        const std::string locked = slurp(dir / "locked");
        EXPECT_EQ(locked.rfind("LGRLOCK\x01", 0), 0u);
        EXPECT_EQ(locked.find(plain.substr(0, 16)), plain.empty() ? 0 : std::string::npos);
        ASSERT_EQ(decrypt("locked", "back").status, 0);
        EXPECT_EQ(slurp(dir / "back"), plain);
        EXPECT_EQ(slurp(dir / "plain"), plain);  // the input is left in place
        EXPECT_EQ(slurp(dir / "locked"), locked);
        // Both outputs are private to their owner, not as the umask would have them.
        for (const char* out : {"locked", "back"})
            EXPECT_EQ(fs::status(dir / out).permissions() & fs::perms::all,
                      fs::perms::owner_read | fs::perms::owner_write)
                << out;
    }
    // Each encryption is fresh: the same text never gives the same file twice.
    ASSERT_EQ(encrypt("plain", "again").status, 0);
    EXPECT_NE(slurp(dir / "again"), slurp(dir / "locked"));
    umask(umask_before);
}

// Every refusal: a message, status 1, no output and no temporary file left,
// and an earlier file of the output's name left as it was.
class Refusals : public RlockTest {
  protected:
    void expect_refused(const std::string& what, const std::string& key = "key") {
        SCOPED_TRACE(what);
        const auto before = names();
        ToolRun r = decrypt("bad", "out", key);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("rlock: bad: "), std::string::npos) << r.err;
        EXPECT_EQ(names(), before);
    }
};

TEST_F(Refusals, AFlippedByteAnywhere) {
    spit(dir / "plain", "system password\r\nsecret\r\n");
    ASSERT_EQ(encrypt("plain", "locked").status, 0);
    const std::string locked = slurp(dir / "locked");
    for (size_t i = 0; i < locked.size(); ++i) {
        std::string bad = locked;
        bad[i] = char(bad[i] ^ (1 << (i % 8)));
        spit(dir / "bad", bad);
        expect_refused("byte " + std::to_string(i));
    }
    // In a file of several chunks: in the middle and at each chunk's edges.
    spit(dir / "plain", random_bytes(2 * 64 * 1024 + 5, 4));
    ASSERT_EQ(encrypt("plain", "locked").status, 0);
    const std::string big = slurp(dir / "locked");
    const size_t start = 8 + 24, sealed = 64 * 1024 + 17;
    for (size_t i : {start, start + sealed - 1, start + sealed, start + sealed + 1000,
                     start + 2 * sealed, big.size() - 1}) {
        std::string bad = big;
        bad[i] = char(bad[i] ^ 0x80);
        spit(dir / "bad", bad);
        expect_refused("big file, byte " + std::to_string(i));
    }
}

TEST_F(Refusals, ATruncatedOrExtendedFile) {
    spit(dir / "plain", "system password\r\nsecret\r\n");
    ASSERT_EQ(encrypt("plain", "locked").status, 0);
    const std::string locked = slurp(dir / "locked");
    for (size_t n = 0; n < locked.size(); ++n) {
        spit(dir / "bad", locked.substr(0, n));
        expect_refused("cut to " + std::to_string(n));
    }
    spit(dir / "bad", locked + "x");
    expect_refused("one byte more");
    // Cut at a chunk's end, so every chunk left is whole.
    spit(dir / "plain", random_bytes(2 * 64 * 1024, 5));
    ASSERT_EQ(encrypt("plain", "locked").status, 0);
    spit(dir / "bad", slurp(dir / "locked").substr(0, 8 + 24 + 64 * 1024 + 17));
    expect_refused("cut after the first chunk");
}

TEST_F(Refusals, AnotherKeyOrAPlainFile) {
    ASSERT_EQ(rlock({"/g", "other"}).status, 0);
    spit(dir / "plain", "system password\r\nsecret\r\n");
    ASSERT_EQ(encrypt("plain", "bad").status, 0);
    expect_refused("another key", "other");
    spit(dir / "bad", "system password\r\nsecret\r\n");
    expect_refused("a plain file");
    spit(dir / "out", "earlier");
    expect_refused("an earlier output");
    EXPECT_EQ(slurp(dir / "out"), "earlier");
}

// A run killed while it writes (the door stops a tool that hangs) leaves no
// file behind: no part of a decrypted text stays on the disk under any name.
TEST_F(RlockTest, AKilledRunLeavesNothing) {
    spit(dir / "plain", "system password\r\nsecret\r\n" + std::string(48 << 20, 'x'));
    ASSERT_EQ(encrypt("plain", "locked").status, 0);
    fs::remove(dir / "plain");
    const auto before = names();
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(120);
        execl(LG_RLOCK, LG_RLOCK, "/d", "locked", "out", "/Kkey", static_cast<char*>(nullptr));
        _exit(121);
    }
    // Waits until the run holds an output open in the directory, then kills it.
    const std::string here = fs::canonical(dir).string() + "/";
    const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
    bool writing = false;
    while (!writing) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(fds, ec)) {
            const std::string to = fs::read_symlink(e.path(), ec).string();
            if (to.rfind(here, 0) == 0 && to != here + "locked" && to != here + "key")
                writing = true;
        }
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) FAIL() << "rlock ended before it was killed";
    }
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(names(), before);
}

TEST_F(RlockTest, KeyFiles) {
    EXPECT_EQ(fs::status(dir / "key").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    const std::string key = slurp(dir / "key");
    ToolRun again = rlock({"/g", "key"});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("already exists"), std::string::npos) << again.err;
    EXPECT_EQ(slurp(dir / "key"), key);

    spit(dir / "plain", "text\r\n");
    for (mode_t mode : {0604, 0640, 0620, 0602, 0644}) {
        SCOPED_TRACE(mode);
        chmod((dir / "key").c_str(), mode);
        const auto before = names();
        ToolRun r = encrypt("plain", "out");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("chmod 600"), std::string::npos) << r.err;
        EXPECT_EQ(names(), before);
    }
    chmod((dir / "key").c_str(), 0600);
    EXPECT_EQ(encrypt("plain", "out").status, 0);

    for (const char* text : {"", "rlock key 1\n00ff\n", "not a key at all\n"}) {
        spit(dir / "odd", text);
        chmod((dir / "odd").c_str(), 0600);
        ToolRun r = encrypt("plain", "out2", "odd");
        EXPECT_EQ(r.status, 1) << text;
        EXPECT_FALSE(fs::exists(dir / "out2"));
    }
    EXPECT_EQ(encrypt("plain", "out3", "missing").status, 1);
    EXPECT_FALSE(fs::exists(dir / "out3"));
}

TEST_F(RlockTest, CommandLines) {
    spit(dir / "plain", "text\r\n");
    struct Case {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"--help"}, 0},
        {{"--version"}, 0},
        {{}, 2},
        {{"/x", "plain", "out", "/Kkey"}, 2},
        {{"/e", "plain", "/Kkey"}, 2},
        {{"/e", "plain", "out", "/K"}, 2},
        {{"/e", "plain", "plain", "/Kkey"}, 1},  // never over its own input
        {{"/E", "plain", "out", "/kkey"}, 0},    // switches in either case, as under DOS
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        EXPECT_EQ(rlock(c.args).status, c.status) << line;
    }
    EXPECT_EQ(slurp(dir / "plain"), "text\r\n");
}

}  // namespace
}  // namespace lg
