// The sysop's notify program (notify_program in lintelgard.conf): run after
// a page the caller was allowed to make and nobody answered, and after a
// message to the sysop is saved, so the page reaches a sysop away from the
// console. It is started directly, never through a shell, with four
// arguments: the event ("page" or "message"), the node number, the caller's
// name and the message's file (empty for a page).
#pragma once

#include <string>

namespace lg::sysop {

// The most runs of the notify program in one visit.
inline constexpr int kNotifyRuns = 5;

// Runs the notify program, if there is one, for event with file, within its
// time limit (notify_time_limit; 0 means 10 seconds). Its failure is logged
// and changes nothing for the caller.
void notify_program(const std::string& event, const std::string& file);
// Forgets the runs of the last visit.
void reset_notify();

}  // namespace lg::sysop
