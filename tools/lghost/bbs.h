// The BBS folder lg-host manages: the host's control and data directories,
// the node directories, the program directory with hangup.bin and smbutil,
// the users file, the door's home directory and the call log.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "nodewriter/node_writer.h"
#include "verdict/verdict.h"

namespace lg::lghost {

namespace fs = std::filesystem;

// lg-host's own codes for the node state byte of NODE.DAB.
enum NodeState : uint8_t {
    kNodeFree = 0,   // no caller on the node
    kNodeInUse = 3,  // a caller is on the node (logging in, in the door or on the board)
};

struct User {
    int level = 0;
    int number = 0;
    std::string name;
};

// The highest user number the door takes from the drop file.
inline constexpr int kMaxUserNumber = 20000;
// How long a user lg-host added keeps its number without a visit that got
// past the door, once every number is taken: a day.
inline constexpr long kNewUserExpiry = 24 * 3600;

// The drop file lg-host writes for a visit.
enum class DropFormat { xtrn, door32, doorsys };

// How a DOOR32.SYS or DOOR.SYS is written: its lines, its name's case, the
// time left's unit and the caller's socket (DOOR32.SYS line 2; -1 for the
// door's standard I/O).
struct DropStyle {
    DropFormat format = DropFormat::xtrn;
    bool lf_lines = false;
    bool lower_case = false;
    bool time_in_seconds = false;
    int socket = -1;
};

// What the host knows about one visit, for the drop file.
struct Visit {
    int node = 0;
    User user;
    int time_left = 3600;  // seconds
    bool local = false;    // the sysop at the console: port 0
    std::string token;     // the visit's token: only a KEEP with it lets the caller on
};

class Bbs {
  public:
    Bbs(const fs::path& dir, int nodes);

    const fs::path& dir() const { return dir_; }
    int nodes() const { return nodes_; }
    fs::path ctrl_dir() const { return dir_ / "ctrl"; }
    fs::path data_dir() const { return dir_ / "data"; }
    fs::path exec_dir() const { return dir_ / "exec"; }
    fs::path home_dir() const { return dir_ / "lintelgard"; }
    fs::path node_dir(int node) const { return dir_ / ("node" + std::to_string(node)); }
    fs::path users_file() const { return dir_ / "users.txt"; }
    // The users lg-host added whom the door has not let through yet, with
    // the time of their latest visit: "number seconds-since-1970" lines.
    fs::path new_users_file() const { return dir_ / "newusers.txt"; }
    // Held while users.txt and USER/NAME.DAT are read and replaced.
    fs::path users_lock_file() const { return ctrl_dir() / "users.lock"; }
    fs::path log_file() const { return dir_ / "host.log"; }
    // Drive C for a door whose environment maps no drives: its
    // sbbs\data is the BBS folder's data directory, so the sysop's message
    // file c:\sbbs\data\msgs\0001.msg is data/MSGS/0001.MSG.
    fs::path drive_c() const { return dir_ / "drive-c"; }

    // Creates every file and directory of the layout that is missing (never
    // replacing one that exists) and links smbutil into the program
    // directory when smbutil is given and exec/ has none. Returns warnings.
    std::vector<std::string> prepare(const std::optional<fs::path>& smbutil);

    // The users in users.txt, in file order.
    std::vector<User> users() const;
    // The user called name (case-blind); a name not found is appended to
    // users.txt with new_level and a free number (after the highest, else
    // the lowest unused, else the number of the new user whose latest visit
    // is oldest, a day or more ago, and who never got past the door).
    // USER/NAME.DAT is brought up to date either way. Nothing, with what to
    // tell the caller in refusal, when no number up to kMaxUserNumber is
    // free or the user's own number lies beyond it.
    std::optional<User> user_for(const std::string& name, int new_level, std::string& refusal);
    // The door let user number through: the user is no new user any more.
    void let_through(int number);
    // The name of user number, or "" when there is none.
    std::string name_of(int number) const;

    nodewriter::NodeRecord node(int node) const;
    // Marks the node in use by user (0 while the caller logs in).
    void node_in_use(int node, int user_number);
    void node_free(int node);
    void free_all_nodes();
    // The first node whose record is free, or 0.
    int first_free_node() const;

    // Writes the node's XTRN.DAT for the visit.
    void write_drop_file(const Visit& v) const;
    // Writes the node's DOOR32.SYS or DOOR.SYS for the visit as style says
    // and returns its path (XTRN.DAT's for DropFormat::xtrn).
    fs::path write_drop_file(const Visit& v, const DropStyle& style) const;
    // The node's verdict file, LGVERDCT.DAT: the door leaves "KEEP" and the
    // visit's token in it only when it lets the caller through.
    fs::path verdict_file(int node) const { return node_dir(node) / verdict::kVerdictFile; }
    // Deletes the node's old verdict (and fault note) before a door starts,
    // unless a door still holds the node (its verdict is left alone; the door
    // started next tells the caller the node is busy). False when the old
    // verdict or the node's lock cannot be reached.
    bool clear_verdict(int node) const;
    // The door's note that the visit ended on a configuration fault,
    // LGFAULT.DAT: one line naming the fault.
    fs::path fault_file(int node) const { return node_dir(node) / "LGFAULT.DAT"; }
    // The fault the node's last visit ended on, or nothing when it ended
    // otherwise (the door deletes an old note when it starts, and
    // clear_verdict deletes it too).
    std::optional<std::string> door_fault(int node) const;
    // True when the node's verdict says keep the caller of the visit with
    // token: exactly "KEEP", a blank and the token, trailing blanks and line
    // ends allowed. Anything else, another visit's KEEP, a missing or
    // unreadable file included, means hang up.
    bool verdict_keeps(int node, const std::string& token) const;
    // Appends one line to host.log: `DATE TIME node N KIND ADDRESS "Name"
    // how` (node "-" for a busy answer), or with set_json_log a JSON object
    // with the same fields.
    void log_call(int node, const std::string& name, const std::string& how) const;
    // host.log lines as JSON objects, one a line, for log shippers and ban tools.
    void set_json_log(bool on) { json_log_ = on; }
    // The caller this process serves, for host.log: the address ("local"
    // for the sysop's console), the user number once known and the kind of
    // connection (telnet, ssh, web, local).
    void set_caller(const std::string& address, int user, const std::string& kind = "telnet") {
        caller_address_ = address;
        caller_user_ = user;
        caller_kind_ = kind;
    }

  private:
    bool json_log_ = false;
    std::string caller_address_;
    std::string caller_kind_ = "telnet";  // the kind of connection: telnet, ssh, web, local
    int caller_user_ = 0;

    void write_names(const std::vector<User>& users) const;
    // A free number for a new user, or 0; an expired new user it takes is
    // removed from users.txt (and all) and from pending.
    int free_number(std::vector<User>& all, std::map<int, long>& pending, long now);
    // A host directory as the drop file names it, short enough for the
    // door to read it whole.
    std::string drop_dir(const fs::path& p, size_t limit) const;

    fs::path dir_;
    int nodes_;
};

// Parses one users.txt line "level number name"; nothing for a comment, a
// blank or a malformed line.
std::optional<User> parse_user_line(const std::string& line);

}  // namespace lg::lghost
