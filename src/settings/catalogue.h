// The settings catalogue: every line the door reads from a line-addressed
// file, with its kind, reader line and bound. Every read of the door goes
// through one of these entries (settings::value, settings::text), and
// `lintelgard check` walks the same entries, so the checker and a visit can
// never disagree about a bound.
#pragma once

#include <cstdint>
#include <string>

// Lintelgard's own settings are set by name, not by line: lintelgard.conf.
#include "settings/own_settings.h"

namespace lg::settings {

// Where a setting's file is found.
enum class Source {
    settings_copy,  // this node's copy of data.cfg (through the encryption wrapper)
    node,           // xtrn.dat in the node directory
    home,           // a file of the home directory
};

enum class Kind { number, text };

struct Setting {
    Source source;
    const char* file;  // the file's name; nullptr when each read names it (menus)
    Kind kind;
    int line;        // the reader line n; 0 when each read names it (users.dat, .xy)
    int bound;       // a number's highest value; a text line's length with its line end
    bool concealed;  // a report shows no text of the file
    const char* meaning;

    // The physical line the value stands on: text n is line n, number n
    // (n >= 2) line n + 1, number 1 the first number of the file.
    constexpr int physical_line() const {
        return kind == Kind::text || line <= 1 ? line : line + 1;
    }
};

constexpr Setting number_cfg(int n, int bound, const char* meaning, bool concealed = false) {
    return {Source::settings_copy, "data.cfg", Kind::number, n, bound, concealed, meaning};
}
constexpr Setting text_cfg(int n, int bound, const char* meaning, bool concealed = false) {
    return {Source::settings_copy, "data.cfg", Kind::text, n, bound, concealed, meaning};
}
constexpr Setting number_node(int n, int bound, const char* meaning) {
    return {Source::node, "xtrn.dat", Kind::number, n, bound, false, meaning};
}
constexpr Setting text_node(int n, int bound, const char* meaning) {
    return {Source::node, "xtrn.dat", Kind::text, n, bound, false, meaning};
}

// data.cfg, by reader line.
inline constexpr Setting kReturnCommand = text_cfg(1, 25, "the command run after every program");
inline constexpr Setting kSignalDir = text_cfg(2, 100, "the host's program directory (hangup.bin)");
inline constexpr Setting kMailProgramDir =
    text_cfg(2, 80, "the host's program directory, as the e-mail to the sysop reads it");
inline constexpr Setting kInputTimeout = number_cfg(3, 10000, "the idle time-out of line input");
inline constexpr Setting kPauseTimeout = number_cfg(4, 10000, "the idle time-out of the key pause");
inline constexpr Setting kHelpTimeout =
    number_cfg(5, 10000, "the idle time-out of the pause after help");
inline constexpr Setting kTimeLimit = number_cfg(6, 20000, "the time limit in seconds");
inline constexpr Setting kPagesAllowed = number_cfg(7, 10000, "pages allowed per visit");
inline constexpr Setting kChatColour = number_cfg(8, 100, "the chat echo colour");
inline constexpr Setting kSystemPassword = text_cfg(10, 25, "the system password", true);
inline constexpr Setting kPasswordTries =
    number_cfg(10, 10000, "password attempts per visit", true);
inline constexpr Setting kValidLevel = number_cfg(11, 10000, "the lowest validated level");
inline constexpr Setting kLogDir = text_cfg(13, 80, "the activity log directory");
inline constexpr Setting kLogScreens = number_cfg(13, 10, "log every screen shown");
inline constexpr Setting kMessagesOpen = number_cfg(14, 10, "messages to the sysop are open");
inline constexpr Setting kMessageDir = text_cfg(16, 100, "the directory for message files");
inline constexpr Setting kMessagesAllowed = number_cfg(16, 10000, "messages allowed per visit");
inline constexpr Setting kCarrierWatch = number_cfg(18, 100, "the waits check the carrier");
inline constexpr Setting kChatPassword = text_cfg(20, 100, "the chat password", true);
inline constexpr Setting kExactCase = number_cfg(20, 100, "passwords compared exactly", true);
inline constexpr Setting kPassThroughOff = number_cfg(21, 10000, "0: pass high levels through");
inline constexpr Setting kPassThroughLevel = number_cfg(22, 10000, "the pass-through level");
inline constexpr Setting kPasswordList = number_cfg(23, 100, "the password request keeps a list");
inline constexpr Setting kMenuDir = text_cfg(26, 25, "the menu directory");
inline constexpr Setting kRings = number_cfg(26, 10, "rings per page");
inline constexpr Setting kPageWhenAway = number_cfg(28, 10, "page while Scroll Lock is off");
inline constexpr Setting kQuietWhenOn = number_cfg(29, 10, "quiet rings while Scroll Lock is on");
inline constexpr Setting kQuietWhenOff = number_cfg(30, 10, "quiet rings while Scroll Lock is off");
inline constexpr Setting kPageStyle = number_cfg(31, 100, "the page style");
inline constexpr Setting kToneArgument = text_cfg(33, 25, "the tone program's argument");
inline constexpr Setting kOfferMessage = number_cfg(33, 10, "offer a message after a page");
inline constexpr Setting kShellCommand = number_cfg(35, 10, "COMMAND opens a shell");
inline constexpr Setting kCtrlBBoots = number_cfg(36, 10, "Ctrl-B boots the caller");
inline constexpr Setting kBellPause = number_cfg(37, 10000, "the pause after each bell");
inline constexpr Setting kExtraTime = number_cfg(38, 100, "extra time after an unanswered page");
inline constexpr Setting kExtraSteps = number_cfg(39, 100, "the length of the extra time");
inline constexpr Setting kLoginWithoutPassword =
    number_cfg(40, 10000, "0: LOGIN needs no password");
inline constexpr Setting kRootDir = text_cfg(42, 80, "the host's root directory");
inline constexpr Setting kDelivery = number_cfg(42, 10000, "how messages reach the sysop");

// The last physical line of data.cfg the door reads: the lines after it
// are the sysop's own (Lintelgard's own settings are in lintelgard.conf).
inline constexpr int kLastCfgLine = 43;

// xtrn.dat, the host's drop file, as the door reads it directly.
inline constexpr Setting kCallerName = text_node(1, 26, "the caller's name");
inline constexpr Setting kCallerNameForLog = text_node(1, 80, "the caller's name in the log");
inline constexpr Setting kNodeNumber = number_node(7, 5000, "the node number");
inline constexpr Setting kSecurityLevel = number_node(12, 10000, "the caller's security level");
inline constexpr Setting kCallerNumber = number_node(16, 20000, "the caller's user number");
inline constexpr Setting kStatusText = text_node(18, 13, "the status line's text");
inline constexpr Setting kComPort = text_node(19, 10, "the COM port");
inline constexpr Setting kIrq = text_node(20, 10, "the interrupt line");
inline constexpr Setting kPortAddress = text_node(21, 10, "the port base address");
inline constexpr Setting kRate = text_node(22, 20, "the rate");

// Files of the home directory.
inline constexpr Setting kUseCrypt{Source::home, "USECRYPT.DAT", Kind::number,           1,
                                   100,          false,          "data.cfg is encrypted"};
inline constexpr Setting kUserCount{Source::home, "usercnt.dat",           Kind::number, 1, 20000,
                                    false,        "the names in users.dat"};
inline constexpr Setting kUsersName{
    Source::home, "users.dat", Kind::text, 0, 100, false, "a caller given the system password"};
inline constexpr Setting kMenuEntryCount{
    Source::home, nullptr, Kind::number, 1, 100, false, "the menu's number of entries"};
inline constexpr Setting kMenuEntry{Source::home, nullptr, Kind::text,    0,
                                    200,          true,    "a menu entry"};
inline constexpr Setting kMenuLayout{
    Source::home, nullptr, Kind::text, 0, 200, false, "a line of a highlight menu's layout"};

// Every setting of data.cfg, in the order of its lines.
inline constexpr const Setting* kDataCfg[] = {
    &kReturnCommand,
    &kSignalDir,
    &kMailProgramDir,
    &kInputTimeout,
    &kPauseTimeout,
    &kHelpTimeout,
    &kTimeLimit,
    &kPagesAllowed,
    &kChatColour,
    &kSystemPassword,
    &kPasswordTries,
    &kValidLevel,
    &kLogDir,
    &kLogScreens,
    &kMessagesOpen,
    &kMessageDir,
    &kMessagesAllowed,
    &kCarrierWatch,
    &kChatPassword,
    &kExactCase,
    &kPassThroughOff,
    &kPassThroughLevel,
    &kPasswordList,
    &kMenuDir,
    &kRings,
    &kPageWhenAway,
    &kQuietWhenOn,
    &kQuietWhenOff,
    &kPageStyle,
    &kToneArgument,
    &kOfferMessage,
    &kShellCommand,
    &kCtrlBBoots,
    &kBellPause,
    &kExtraTime,
    &kExtraSteps,
    &kLoginWithoutPassword,
    &kRootDir,
    &kDelivery,
};

// Reads a number setting through its reader. file names the file when the
// entry leaves it open (a menu's .cmd); line overrides the entry's line.
int16_t value(const Setting& s, const std::string& file = {}, int line = 0);
// Reads a text setting through its reader, the same way.
std::string text(const Setting& s, const std::string& file = {}, int line = 0);
// The first of lines 1 to count of a text setting's file that is exactly
// wanted, or 0: what reading each line with text() would find, in one read
// of the file.
int find_text(const Setting& s, const std::string& wanted, int count, const std::string& file = {});

}  // namespace lg::settings
