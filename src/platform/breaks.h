// The local break: Ctrl-C on the node's own terminal (SIGINT), or the break
// key of the sysop console, stands for the DOS Ctrl-Break.
#pragma once

#include <cstdint>

namespace lg::platform {

using BreakHandler = void (*)();

// Installs handler as the program's break handler, replacing any earlier one.
// It runs in signal context, so it may only set flags.
void install_break_handler(BreakHandler handler);
// Delivers a local break now: counts it and calls the installed handler.
void raise_local_break();
// Number of local breaks seen since the program started.
uint32_t break_count();

}  // namespace lg::platform
