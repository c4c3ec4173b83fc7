// The encryption wrapper around the settings copy: with rlock itself, and
// with stand-ins that record, fail or leave nothing at either side.
#include "settings/crypt.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "settings/readers.h"
#include "settings_fixture.h"
#include "visit/door_state.h"

namespace lg::settings {
namespace {

namespace fs = std::filesystem;
using testing::Installation;
using testing::SettingsTest;
using testing::VisitEnd;

bool has(const std::string& s, const std::string& part) {
    return s.find(part) != std::string::npos;
}

// Runs rlock in dir with args; its exit status.
int rlock_in(const fs::path& dir, const std::vector<std::string>& args) {
    return testing::run_in(dir, LG_RLOCK, args);
}

class CryptTest : public SettingsTest {
  protected:
    // Installs file (the text of a stand-in) as the tool lgiosys.001.
    void install_tool(const std::string& script) {
        inst.write_home("lgiosys.001", script);
        fs::permissions(inst.home_dir / "lgiosys.001", fs::perms::owner_all);
    }
    // Installs rlock as the sysop does: the tool as lgiosys.001, a new key
    // as lgiosys.002, and data.cfg encrypted.
    void install_rlock() {
        fs::copy_file(LG_RLOCK, inst.home_dir / "lgiosys.001");
        ASSERT_EQ(rlock_in(inst.home_dir, {"/g", "lgiosys.002"}), 0);
        ASSERT_EQ(rlock_in(inst.home_dir, {"/e", "data.cfg", "data.enc", "/Klgiosys.002"}), 0);
        fs::rename(inst.home_dir / "data.enc", inst.home_dir / "data.cfg");
    }
    std::optional<std::string> home_file(const char* name) const {
        return Installation::read(inst.home_dir / name);
    }
    bool exists(const char* name) const { return fs::exists(inst.home_dir / name); }
    // The settings copy as rlock decrypts it.
    std::optional<std::string> copy_decrypted() const {
        fs::remove(inst.home_dir / "check.txt");
        if (rlock_in(inst.home_dir, {"/d", "1.CFG", "check.txt", "/Klgiosys.002"}) != 0)
            return std::nullopt;
        return home_file("check.txt");
    }
};

// Every string and integer setting of data.cfg, as the readers give them.
struct Settings {
    std::vector<std::string> strings;
    std::vector<int16_t> ints;
    bool operator==(const Settings&) const = default;
};

TEST_F(CryptTest, AnEncryptedCopyReadsEverySettingRight) {
    Settings plain, read;
    ASSERT_FALSE(run([&] {
                     for (int n = 1; n <= 42; ++n) {
                         plain.strings.push_back(cfg_text(n, 200));
                         plain.ints.push_back(cfg_value(n, 32767));
                     }
                 }).status);
    const std::string plain_cfg = *home_file("data.cfg");
    install_rlock();
    const std::string encrypted_cfg = *home_file("data.cfg");
    ASSERT_NE(encrypted_cfg, plain_cfg);

    // After every read: the tool back under its name, no run name, no
    // output, and the copy encrypted again.
    std::vector<std::string> faults;
    auto check_after = [&](const std::string& what) {
        if (!exists("lgiosys.001")) faults.push_back(what + ": no lgiosys.001");
        if (exists("rlock.exe")) faults.push_back(what + ": rlock.exe left");
        if (exists("crypt.tmp")) faults.push_back(what + ": crypt.tmp left");
        const std::string copy = home_file("1.CFG").value_or("");
        if (copy.rfind("LGRLOCK\x01", 0) != 0) faults.push_back(what + ": copy not encrypted");
    };
    VisitEnd end = run([&] {
        door.use_crypt = 1;
        for (int n = 1; n <= 42; ++n) {
            read.strings.push_back(cfg_text(n, 200));
            check_after("string " + std::to_string(n));
            read.ints.push_back(cfg_value(n, 32767));
            check_after("integer " + std::to_string(n));
        }
        EXPECT_EQ(copy_decrypted(), plain_cfg);
    });
    EXPECT_FALSE(end.status) << end.output;
    EXPECT_EQ(faults, std::vector<std::string>{});
    EXPECT_EQ(read, plain);
    EXPECT_EQ(read.strings[9], "secret");
    EXPECT_EQ(read.ints[5], 3600);
    EXPECT_EQ(home_file("data.cfg"), encrypted_cfg);
}

// The tool's output takes the place of the settings copy with the copy's
// permissions: the system password never becomes readable by others.
TEST_F(CryptTest, AnEncryptedCopyStaysPrivate) {
    install_rlock();
    fs::perms during{};
    VisitEnd end = run([&] {
        fs::permissions(inst.home_dir / "1.CFG", fs::perms(0600));
        door.use_crypt = 1;
        EXPECT_EQ(cfg_value(6, 20000), 3600);
        during = fs::status(inst.home_dir / "1.CFG").permissions();
    });
    EXPECT_FALSE(end.status) << end.output;
    EXPECT_EQ(during, fs::perms(0600));
}

// A run that died can leave the tool under its run name and its output
// behind; the next read still works and tidies both away.
TEST_F(CryptTest, ARunThatDiedLeavesNothingInTheWay) {
    install_rlock();
    fs::rename(inst.home_dir / "lgiosys.001", inst.home_dir / "rlock.exe");
    inst.write_home("crypt.tmp", "stale");
    int16_t limit = 0;
    VisitEnd end = run([&] {
        door.use_crypt = 1;
        limit = cfg_value(6, 20000);
    });
    EXPECT_FALSE(end.status) << end.output;
    EXPECT_EQ(limit, 3600);
    EXPECT_TRUE(exists("lgiosys.001"));
    EXPECT_FALSE(exists("rlock.exe"));
    EXPECT_FALSE(exists("crypt.tmp"));
}

// A stand-in for rlock that records its command lines and whether the
// home directory's lock was held while it ran, and marks the encrypted
// form with a first line "LOCKED".
const char* const kRecordingTool =
    "#!/bin/sh\n"
    "if flock -n lgcrypt.lck true; then l=free; else l=locked; fi\n"
    "echo \"$1 $2 $3 $4 $l\" >> runs.txt\n"
    "[ \"$4\" = /Klgiosys.002 ] && [ -f lgiosys.002 ] || exit 1\n"
    "case \"$1\" in\n"
    "/e) { printf 'LOCKED\\r\\n'; cat \"$2\"; } > \"$3\" ;;\n"
    "/d) head -n 1 \"$2\" | grep -q LOCKED || exit 1\n"
    "    tail -n +2 \"$2\" > \"$3\" ;;\n"
    "esac\n";

class StandInTest : public CryptTest {
  protected:
    StandInTest() {
        install_tool(kRecordingTool);
        inst.write_home("lgiosys.002", "key");
        inst.write_home("data.cfg", "LOCKED\r\n" + *home_file("data.cfg"));
    }
    std::optional<std::string> runs() const { return home_file("runs.txt"); }
};

TEST_F(StandInTest, EachReadRunsTheToolTwiceUnderTheLock) {
    int16_t limit = 0;
    std::string password;
    VisitEnd end = run([&] {
        door.use_crypt = 1;
        limit = cfg_value(6, 20000);
        password = cfg_text(10, 25, true);
    });
    EXPECT_FALSE(end.status) << end.output;
    EXPECT_EQ(limit, 3600);
    EXPECT_EQ(password, "secret");
    const std::string d = "/d 1.CFG crypt.tmp /Klgiosys.002 locked\n",
                      e = "/e 1.CFG crypt.tmp /Klgiosys.002 locked\n";
    EXPECT_EQ(runs(), d + e + d + e);
}

TEST_F(StandInTest, WrapperOffReadsTheFileAsItStands) {
    int16_t value = 0;
    VisitEnd end = run([&] { value = cfg_value(6, 20000); });
    EXPECT_FALSE(end.status);
    // The marker line shifts every line by one: physical line 7 is setting 5.
    EXPECT_EQ(value, 300);
    EXPECT_FALSE(runs());
}

TEST_F(StandInTest, MissingCopyRunsNoTool) {
    VisitEnd end = run([&] {
        door.use_crypt = 1;
        cfg_int("2.CFG", 6, 20000);
    });
    EXPECT_EQ(end.status, 0);
    EXPECT_TRUE(has(end.output, "2.CFG) - not found, terminating program. error 4 \n\n"));
    EXPECT_FALSE(runs());
}

// The tool missing, failing or leaving no output, at either side: the
// visit ends with the reason, and the wrapper leaves the settings copy as
// it was (the exit's own "del" of the copy would report "File not found"
// had the wrapper deleted it).
TEST_F(StandInTest, AToolThatProducesNothingEndsTheVisitAndKeepsTheCopy) {
    const std::string data_cfg = *home_file("data.cfg");
    // Runs the recording tool, except that the named side does what fault says.
    auto failing_at = [](const std::string& side, const std::string& fault) {
        return "#!/bin/sh\n"
               "echo \"$1\" >> runs.txt\n"
               "if [ \"$1\" = " +
               side + " ]; then " + fault +
               "; fi\n"
               "case \"$1\" in\n"
               "/e) { printf 'LOCKED\\r\\n'; cat \"$2\"; } > \"$3\" ;;\n"
               "/d) tail -n +2 \"$2\" > \"$3\" ;;\n"
               "esac\n";
    };
    struct Case {
        const char* what;
        std::string tool;   // empty: no tool at all
        const char* stale;  // a crypt.tmp left beforehand, or nullptr
        const char* message;
        const char* runs;
    } cases[] = {
        {"missing", "", nullptr, "cannot be decrypted: the encryption tool lgiosys.001 is missing",
         nullptr},
        {"fails to decrypt", failing_at("/d", "exit 3"), nullptr,
         "cannot be decrypted: the encryption tool lgiosys.001 failed (status 3)", "/d\n"},
        {"fails after writing part", failing_at("/d", "printf part > crypt.tmp; exit 2"), nullptr,
         "cannot be decrypted: the encryption tool lgiosys.001 failed (status 2)", "/d\n"},
        {"decrypts to nothing", failing_at("/d", "exit 0"), "stale",
         "cannot be decrypted: the encryption tool lgiosys.001 left no crypt.tmp", "/d\n"},
        {"fails to encrypt", failing_at("/e", "exit 1"), nullptr,
         "cannot be encrypted again: the encryption tool lgiosys.001 failed (status 1)",
         "/d\n/e\n"},
        {"encrypts to nothing", failing_at("/e", "exit 0"), nullptr,
         "cannot be encrypted again: the encryption tool lgiosys.001 left no crypt.tmp",
         "/d\n/e\n"},
        {"killed while encrypting", failing_at("/e", "kill -9 $$"), nullptr,
         "cannot be encrypted again: the encryption tool lgiosys.001 failed (status 137)",
         "/d\n/e\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(inst.home_dir / "runs.txt");
        fs::remove(inst.home_dir / "lgiosys.001");
        if (!c.tool.empty()) install_tool(c.tool);
        if (c.stale) inst.write_home("crypt.tmp", c.stale);
        bool read_returned = false;
        VisitEnd end = run([&] {
            door.use_crypt = 1;
            cfg_value(6, 20000);
            read_returned = true;
        });
        EXPECT_EQ(end.status, 0);
        EXPECT_FALSE(read_returned);
        EXPECT_TRUE(has(end.output, "\n\n(" + home_path("1.CFG") + ") - " + c.message +
                                        ", terminating program.\n\n"))
            << end.output;
        EXPECT_FALSE(has(end.output, "File not found")) << end.output;
        EXPECT_FALSE(has(end.output, "cannot be read"));
        EXPECT_EQ(runs(), c.runs ? std::optional<std::string>(c.runs) : std::nullopt);
        EXPECT_FALSE(exists("1.CFG"));  // the exit deleted it
        EXPECT_FALSE(exists("crypt.tmp"));
        EXPECT_FALSE(exists("rlock.exe"));
        EXPECT_EQ(exists("lgiosys.001"), !c.tool.empty());
        EXPECT_EQ(home_file("data.cfg"), data_cfg);
    }
}

// Each of the five steps of either side failing: the tool's run name (1),
// the tool's run (2), its name between runs (3), the output's permissions
// (4, which cannot fail the read) and the output taking the copy's place
// (5); and the lock around them. The settings copy is never lost nor left
// part-written: the exit finds it whole, in one of its two forms; the visit
// ends with the reason, or goes on when only step 3 failed.
TEST_F(StandInTest, EachStepFailingLeavesTheCopyWhole) {
    const std::string encrypted = *home_file("data.cfg");
    const std::string plain = encrypted.substr(std::string("LOCKED\r\n").size());
    set_crypt_limits(300, 60000);
    // The plans count only the calls on the names they give: the tool's
    // run name (steps 1 and 3 decrypting, then encrypting), the output
    // (step 5 decrypting, then encrypting), the lock.
    enum class Copy { encrypted, plain, gone };
    struct Case {
        const char* what;
        platform::FileFaultPlan plan;
        const char* tool_fault;  // what the stand-in does instead when decrypting
        bool lock_taken;         // another process holds the lock
        const char* message;     // the report, or nullptr when the read goes on
        Copy at_exit;
    } cases[] = {
        {"step 1 decrypting",
         {platform::file_rename, 1, EACCES, false, {"rlock.exe"}},
         nullptr,
         false,
         "cannot be decrypted: the encryption tool lgiosys.001 cannot be renamed rlock.exe "
         "(Permission denied)",
         Copy::encrypted},
        {"step 1 encrypting",
         {platform::file_rename, 3, EIO, false, {"rlock.exe"}},
         nullptr,
         false,
         "cannot be encrypted again: the encryption tool lgiosys.001 cannot be renamed rlock.exe "
         "(Input/output error)",
         Copy::plain},
        {"step 2 hangs",
         {},
         "exec sleep 30",
         false,
         "cannot be decrypted: the encryption tool lgiosys.001 did not finish within 0.3 seconds "
         "and was stopped",
         Copy::encrypted},
        {"step 3 decrypting, once",
         {platform::file_rename, 2, ENOSPC, false, {"rlock.exe"}},
         nullptr,
         false,
         nullptr,
         Copy::encrypted},
        {"step 3 for good",
         {platform::file_rename, 2, EIO, true, {"rlock.exe"}},
         nullptr,
         false,
         nullptr,
         Copy::encrypted},
        {"step 5 decrypting",
         {platform::file_rename, 1, ENOSPC, false, {"crypt.tmp"}},
         nullptr,
         false,
         "cannot be decrypted: the encryption tool's output crypt.tmp cannot replace the "
         "settings copy (No space left on device)",
         Copy::encrypted},
        {"step 5 encrypting",
         {platform::file_rename, 2, EIO, false, {"crypt.tmp"}},
         nullptr,
         false,
         "cannot be encrypted again: the encryption tool's output crypt.tmp cannot replace the "
         "settings copy (Input/output error)",
         Copy::plain},
        {"lock cannot be opened",
         {platform::file_open, 1, EACCES, false, {"lgcrypt.lck"}},
         nullptr,
         false,
         "cannot be decrypted: the lock lgcrypt.lck cannot be opened (Permission denied)",
         Copy::encrypted},
        {"lock held elsewhere",
         {},
         nullptr,
         true,
         "cannot be decrypted: the lock lgcrypt.lck stayed taken by another node for 60 seconds",
         Copy::encrypted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(inst.home_dir / "runs.txt");
        fs::remove(inst.home_dir / "rlock.exe");
        if (c.tool_fault)
            install_tool(std::string("#!/bin/sh\nif [ \"$1\" = /d ]; then ") + c.tool_fault +
                         "; fi\n" + (kRecordingTool + 10));
        else
            install_tool(kRecordingTool);
        int other = -1;
        if (c.lock_taken) {
            other = open((inst.home_dir / "lgcrypt.lck").c_str(), O_RDWR | O_CREAT, 0600);
            ASSERT_EQ(flock(other, LOCK_EX), 0);
        }
        std::optional<std::string> copy_at_exit;
        // The report's error tone is the last pause before the exit deletes
        // the copy: what the copy holds then.
        set_clock = [&](testing::VirtualClock& clock) {
            clock.on_sleep = [&](int64_t) { copy_at_exit = home_file("1.CFG"); };
        };
        int16_t value = 0, again = 0;
        VisitEnd end = run([&] {
            door.use_crypt = 1;
            platform::set_file_fault_plan(c.plan);
            value = cfg_value(6, 20000);
            platform::set_file_fault_plan({});
            again = cfg_value(6, 20000);
            copy_at_exit = home_file("1.CFG");
        });
        platform::set_file_fault_plan({});
        set_clock = nullptr;
        if (other >= 0) close(other);
        if (c.message) {
            EXPECT_TRUE(has(end.output, "\n\n(" + home_path("1.CFG") + ") - " + c.message +
                                            ", terminating program.\n\n"))
                << end.output;
            EXPECT_EQ(value, 0);
        } else {
            EXPECT_FALSE(has(end.output, "cannot be")) << end.output;
            EXPECT_EQ(value, 3600);
            EXPECT_EQ(again, 3600);
        }
        EXPECT_EQ(copy_at_exit, c.at_exit == Copy::encrypted ? std::optional(encrypted)
                                : c.at_exit == Copy::plain   ? std::optional(plain)
                                                             : std::nullopt);
        EXPECT_FALSE(exists("crypt.tmp"));
        // The tool is back under its name, or waits under its run name for
        // the next read.
        EXPECT_NE(exists("lgiosys.001"), exists("rlock.exe"));
        EXPECT_EQ(home_file("data.cfg"), encrypted);
    }
    set_crypt_limits(20000, 60000);
}

// The key pause of a report reads its own time-out from the settings copy:
// a report raised inside a wrapped read finds the copy decrypted and reads
// it as it is; a report from another file leaves the wrapper at work.
TEST_F(StandInTest, ReportPausesReadTheCopyInEitherForm) {
    const std::string d = "/d 1.CFG crypt.tmp /Klgiosys.002 locked\n",
                      e = "/e 1.CFG crypt.tmp /Klgiosys.002 locked\n";
    inst.write_home("usercnt.dat", "20001\r\n");
    struct Case {
        const char* what;
        std::function<void()> read;
        std::string runs;
    } cases[] = {
        {"settings copy", [] { cfg_value(6, 200); }, d},
        {"other file", [] { home_int("usercnt.dat", 1, 20000); }, d + e + d + e},
    };
    for (const auto& c : cases) {
        fs::remove(inst.home_dir / "runs.txt");
        VisitEnd end = run(
            [&] {
                door.use_crypt = 1;
                c.read();
            },
            "ab");
        EXPECT_EQ(end.status, 0) << c.what;
        EXPECT_TRUE(has(end.output, "[J] [data] ........: ")) << c.what << ": " << end.output;
        EXPECT_FALSE(has(end.output, "cannot be")) << c.what;
        EXPECT_EQ(runs(), c.runs) << c.what;
    }
}

}  // namespace
}  // namespace lg::settings
