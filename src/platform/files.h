// Files the DOS way: text mode reads, sharing modes between nodes, and the
// plain-file tests of a directory search. Every path given here is a DOS
// path (or a native one) and goes through to_native().
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lg::platform {

// DOS sharing modes, kept between nodes with flock().
enum class Share {
    deny_none,        // no lock
    deny_write,       // shared lock: other readers may open, writers may not
    deny_read_write,  // exclusive lock
};

// Result of open_shared: a descriptor, or -1 with the reason.
struct SharedOpen {
    int fd = -1;
    bool access_denied = false;  // another process holds the file in a conflicting mode
};

// Opens path with open(2) flags (O_RDONLY, O_RDWR, optionally O_CREAT) and
// a sharing mode. A file created here gets write permission.
SharedOpen open_shared(std::string_view path, int flags, Share share);
// Closes a descriptor from open_shared (its lock goes with it).
void close_file(int fd);

// True when path names a plain file (directories do not count).
bool file_exists(std::string_view path);
// True when path names a directory.
bool directory_exists(std::string_view path);
// The size of the plain file path, or -1 when there is none.
int64_t file_size(std::string_view path);
// Deletes a file; false when it fails.
bool remove_file(std::string_view path);
// Renames a file; false when it fails.
bool rename_file(std::string_view from, std::string_view to);
// Replaces to with a byte-for-byte copy of from, atomically as replace_file
// does; to is left as it was when from cannot be read.
bool copy_file(std::string_view from, std::string_view to);
// Replaces to with a copy of from that only its owner may read or write
// (mode 0600), through a new file beside it and a rename, so the copy is
// never readable by others, not even for a moment.
bool copy_file_private(std::string_view from, std::string_view to);
// Gives to the permissions of from (a settings copy's to the tool output
// that replaces it); false when either is missing.
bool copy_permissions(std::string_view from, std::string_view to);
// Appends data to path (created when missing) with one write() on an
// O_APPEND descriptor, so blocks of different nodes never tear or
// interleave. False when the file cannot be opened or written.
bool append_once(std::string_view path, std::string_view data);
// Replaces path with data (created when missing); false when it fails.
bool write_file(std::string_view path, std::string_view data);
// Writes data to fd and closes it; false when any of it failed.
bool write_and_close(int fd, std::string_view data);
// The number of plain files in dir, or -1 when it cannot be read.
int64_t count_files(std::string_view dir);
// Reads the whole file into out; false when it cannot be opened.
bool read_file(std::string_view path, std::string& out);
// How read_plain_file ended.
enum class PlainRead {
    ok,          // out holds the whole file
    missing,     // nothing stands at path
    not_plain,   // something other than a plain file: a directory, a FIFO, a device, a link
    unreadable,  // a plain file that cannot be opened or read (errno says why)
    too_big,     // a plain file of more than the bytes allowed
};
// Reads the plain file at path whole into out, never waiting: a FIFO or a
// device is not opened for a read that could block, and a symbolic link is
// not followed (not even a dangling one).
PlainRead read_plain_file(std::string_view path, std::string& out, size_t max_bytes);

// How long a lock file another process holds is waited for, in
// milliseconds on the door's clock, before the wait gives up.
inline constexpr int64_t kLockWaitMs = 5000;

class FileLock;

// The door's part in every wait for a lock (a lock file, a NODE.DAB record).
// The door sets it at start-up; a tool with no caller leaves it empty.
struct LockWaitHooks {
    // Called between the tries of a wait: ends the program when the caller
    // has gone.
    void (*between_tries)() = nullptr;
    // Called when a FileLock made with the default limit was not taken:
    // ends the visit, saying which lock and why.
    void (*not_taken)(const std::string& path, const FileLock& lock) = nullptr;
};
// Sets the hooks (a default LockWaitHooks clears them).
void set_lock_wait_hooks(const LockWaitHooks& hooks);
// Runs the between-tries hook, when one is set.
void between_lock_tries();

// Holds an exclusive lock on a lock file for its lifetime. A lock file made
// here is readable and writable by its owner alone (mode 0600, whatever the
// umask); an existing one keeps its mode.
class FileLock {
  public:
    // Waits at most kLockWaitMs; when the lock is not taken, the not-taken
    // hook ends the visit (without one, held() is false).
    explicit FileLock(std::string_view path);
    // Waits at most wait_ms (on the door's clock) while another process
    // holds the lock; held() says whether it was taken.
    FileLock(std::string_view path, int64_t wait_ms);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // True when this process holds the lock.
    bool held() const { return fd_ >= 0; }
    // True when the wait ran out (another process held it); false when the
    // lock file could not be opened (open_errno() says why) or the lock is held.
    bool timed_out() const { return timed_out_; }
    // The reason the lock file could not be opened, or 0.
    int open_errno() const { return open_errno_; }
    // How long the wait was allowed to last, in milliseconds.
    int64_t wait_ms() const { return wait_ms_; }

  private:
    // Opens (or makes) the lock file and waits for its lock.
    void take(std::string_view path);

    int fd_ = -1;
    bool timed_out_ = false;
    int open_errno_ = 0;
    int64_t wait_ms_ = 0;
};

// Replaces path with data through a new file beside it (a name of its own
// for each process) and a rename, so a reader sees the old content or the
// new, never a part. A file replaced keeps its permissions. When no new
// file can be made beside it (a directory the door may not write), path is
// written in place instead (never on a full or failing disk, where a part
// written would lose the old content).
bool replace_file(std::string_view path, std::string_view data);
// replace_file for a file other programs open by its exact name: dir is
// looked up as every path is, name is taken exactly as written (a file of
// that name in another case is left alone).
bool replace_file_named(std::string_view dir, std::string_view name, std::string_view data);

// A test seam: a planned fault the file calls of this layer meet, so tests
// can fail the n-th open, write or rename as a full or failing disk would.
// No plan is set in the door itself.
enum FileCall : unsigned {
    file_open = 1,    // every open of a file, for reading or writing
    file_write = 2,   // every write of data (write, pwrite)
    file_rename = 4,  // every rename
};
struct FileFaultPlan {
    unsigned calls = 0;    // the FileCall kinds counted; 0: no plan
    long nth = 0;          // the counted call that fails first (1 for the first)
    int error = 0;         // the errno it fails with
    bool lasting = false;  // every counted call after it fails too
    // When not empty, only opens and renames of files of these names (the
    // last part of the path, either side of a rename) are counted.
    std::vector<std::string> names;
};
// Sets the plan (a default FileFaultPlan clears it) and restarts the count.
void set_file_fault_plan(const FileFaultPlan& plan);
// The counted calls since the plan was set, and the faults given so far.
long file_calls_counted();
long file_faults_given();
// True when the plan fails this call now (errno is then set); the
// wrappers of this layer ask before each call they make, with the path (or
// paths) it names.
bool file_fault(FileCall call, std::string_view path = {}, std::string_view other = {});

// Closes every TextFile still open; the number closed, or -1 when a close
// failed. The program's exit counts with it the files it leaves open.
int close_open_text_files();

// Forgets the small files' bytes kept from earlier reads, so that the next
// open of each reads the disk (a harness that runs many visits in one
// process starts each from nothing kept).
void forget_kept_texts();

// A file read in DOS text mode: CR LF reads as LF, Ctrl-Z ends the file.
// Each open sees the file as it is now; a small file that has not changed
// since it was last read (same file, size and modification time) is taken
// from memory instead of the disk.
class TextFile {
  public:
    // Whether the file's bytes may be kept in memory after the read (never
    // for a file that lies decrypted for the moment).
    enum class Keep { allowed, never };

    TextFile() = default;
    explicit TextFile(std::string_view path, Keep keep = Keep::allowed) { open(path, keep); }
    ~TextFile() { close(); }
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;

    bool open(std::string_view path, Keep keep = Keep::allowed);
    // How open_plain ended.
    enum class Opened { ok, missing, unreadable };
    // Opens path as open() does when a plain file stands there: missing when
    // none does (nothing, a directory or another kind of file), unreadable
    // when one does but cannot be read. One look at the file tells both.
    Opened open_plain(std::string_view path, Keep keep = Keep::allowed);
    bool is_open() const { return f_ != nullptr || text_ != nullptr; }
    void close();
    // One character, or EOF.
    int getc();
    // Reads like fgets with a buffer of size bytes: at most size - 1
    // characters, up to and including a line feed. False at end of file with
    // nothing read.
    bool gets(std::string& line, size_t size);
    // Reads the next block of text (what getc() would give, CR LF as LF, up
    // to a Ctrl-Z) into buf, at most max bytes; 0 at the end of the file.
    size_t read_text(char* buf, size_t max);

  private:
    // open() and open_plain(): plain_only makes anything but a plain file
    // missing, and looks for the file before the fault plan counts the open.
    Opened open_file(std::string_view path, Keep keep, bool plain_only);
    // The next byte as stored, or EOF; puts one back; reads up to max bytes.
    int raw_getc();
    void raw_ungetc(int c);
    size_t raw_read(char* buf, size_t max);

    std::FILE* f_ = nullptr;                   // a file read as it is shown
    std::shared_ptr<const std::string> text_;  // or a small file's bytes
    size_t pos_ = 0;
    bool eof_ = false;
    TextFile* next_open_ = nullptr;  // the list of open files close_open_text_files walks
    TextFile* prev_open_ = nullptr;
    friend int close_open_text_files();
};

// While a ReadStep lives, the text files it reads are looked at once: a path
// opened again is taken from the bytes its first open read (files of up to
// 64 KiB), with no look at the disk. For a routine that reads several lines
// of one file in a row as one step (one draw of a highlight menu, the
// settings start-up takes in one go), never across a wait for the caller
// or a program run, where a sysop may change a file. A create, rename,
// delete or write of the door's own, or a change of directory, ends what
// the step holds. Steps nest; the outermost one's end forgets.
class ReadStep {
  public:
    ReadStep();
    ~ReadStep();
    ReadStep(const ReadStep&) = delete;
    ReadStep& operator=(const ReadStep&) = delete;
};
// Forgets what the present ReadStep holds (the file layer calls it on every
// change the door makes).
void forget_read_step();

}  // namespace lg::platform
