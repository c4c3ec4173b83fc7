// The ways a visit ends, beneath every subsystem, and the two verdicts it leaves for the host: the
// shared hang-up signal file hangup.bin (a copy of blank.bin, keep the
// caller, or of tnt.bin, hang up) and this node's own LGVERDCT.DAT
// ("KEEP" or "HANGUP"). The gate fails closed: every end hangs the caller
// up except the deliberate let-throughs, which call let_caller_through.
#pragma once

#include <string>

namespace lg::visit {

// The per-node verdict file in the node directory.
inline constexpr const char* kNodeVerdictFile = "LGVERDCT.DAT";
// The node directory's note that the last visit ended on a configuration
// fault (a missing or unreadable file, a setting beyond its bound): one line
// naming the fault. The verdict says hang up as for every other end; the
// note lets a host tell a broken installation from a caller hung up.
inline constexpr const char* kNodeFaultFile = "LGFAULT.DAT";
// The node lock the visit holds in the node directory from start-up on.
inline constexpr const char* kNodeLockFile = "LGNODE.LCK";
// The environment variable that carries the host's token of the visit.
inline constexpr const char* kVisitTokenVariable = "LG_VISIT_TOKEN";

// Start-up's first step: takes the host's token of this visit from the
// environment (and out of it, so that no program the door runs sees it).
void take_visit_token();

// Tidies the terminal, deletes this node's settings copy and ends the
// program with status 0.
[[noreturn]] void lgexit();
// Sets hangup.bin in signal_dir (data.cfg line 2) to tnt.bin: hang up.
// hangup.bin is only ever written in a directory within the folders the
// door was given (visit/signal_dir.h); another gets nothing.
void signal_hangup(const std::string& signal_dir);
// Makes finish_visit the work of every way out of the program.
void install_exit_hook();
// Start-up's first step once the node directory is known: this node's
// verdict says hang up.
void write_node_verdict_hangup();
// Start-up's step with it: an old configuration-fault note goes.
void clear_configuration_fault();
// Leaves this node's configuration-fault note: what (one line, no text of
// a settings file) and the advice to run lintelgard check.
void note_configuration_fault(const std::string& what);
// Start-up's step once it found the signal directory usable: remembers it
// (data.cfg line 2, kept for later visits in the node directory's
// LGSIGDIR.DAT) and sets hangup.bin to tnt.bin. An unusable one is not
// taken.
void arm_hangup_signal(const std::string& signal_dir);
// A deliberate let-through, just before its end: hangup.bin in signal_dir
// becomes a copy of blank.bin and this node's verdict says keep the caller
// ("KEEP", followed by the visit's token when the host gave one).
// False when the verdict cannot be written (errno tells why; EINVAL for a
// token that cannot be written on the verdict's one line, EACCES when
// signal_dir lies outside the given folders): the visit then stays a
// hang-up, and the exit sets hangup.bin back to tnt.bin, so that both
// verdicts agree.
bool let_caller_through(const std::string& signal_dir);
// The exit hook: deletes this node's settings copy if it is still there and,
// unless the caller was let through, sets hangup.bin to tnt.bin once more
// (where the last visit found it, when this one could not read its settings).
void finish_visit();
// The error tone: a short high note on the node's speaker.
void error_tone();
// A missing required file: leaves the fault's trace, clears the screen,
// prints message (a format with one %s for the path), sounds the error tone
// and ends through lgexit.
[[noreturn]] void fatal_missing_file(const char* message, const std::string& path);

// Where a fault that ends the visit leaves its trace (the activity log, which
// lies above this layer and installs itself): given the fault's message as
// the caller sees it, without its line ends.
using FaultTrace = void (*)(const std::string& message);
void set_fault_trace(FaultTrace trace);

}  // namespace lg::visit
