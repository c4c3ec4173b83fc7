// Questions about files and directories that change nothing: what the
// installation checker asks of the system. Paths are DOS or native, as
// everywhere, and go through to_native().
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lg::platform {

// True when path is a plain file this user may open for reading.
bool can_read_file(std::string_view path);
// True when path is a plain file this user may open for reading and writing.
bool can_change_file(std::string_view path);
// True when path is a plain file this user may run.
bool can_run_file(std::string_view path);
// True when path is a directory this user may list and enter.
bool can_read_directory(std::string_view path);
// True when path is a directory this user may create files in.
bool can_write_directory(std::string_view path);
// Who owns a file and what its permission bits let others do.
struct Ownership {
    unsigned owner = 0;  // the owner's user id
    unsigned group = 0;  // the file's group id
    unsigned mode = 0;   // the permission bits (07777)
};
// The ownership of the plain file path; nothing when there is none.
std::optional<Ownership> ownership_of(std::string_view path);
// The owner of the directory path; nothing when there is none.
std::optional<unsigned> directory_owner(std::string_view path);
// The user id this program runs as.
unsigned current_user();
// The login name of user id uid, or the number when it has none.
std::string user_name(unsigned uid);
// The id of the group called name; nothing when there is no such group.
std::optional<unsigned> group_named(const std::string& name);
// The directory path names, as a native absolute path with every symbolic
// link resolved; empty when path names no directory.
std::string resolved_directory(std::string_view path);
// True when a and b name the same directory (or file).
bool same_file(std::string_view a, std::string_view b);
// The names of the plain files in dir, sorted; empty when it cannot be read.
std::vector<std::string> files_in(std::string_view dir);
// True when LG_DRIVES maps the drive letter.
bool drive_mapped(char letter);
// A program name as a shell finds it on PATH.
bool on_search_path(const std::string& name);

// A new private directory under the system's temporary directory, removed
// with everything in it when the object goes.
class TempDirectory {
  public:
    TempDirectory();
    ~TempDirectory();
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;
    // The directory's native path; empty when none could be made.
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

}  // namespace lg::platform
