#include "platform/breaks.h"

#include <atomic>
#include <csignal>
#include <cstring>

namespace lg::platform {
namespace {

std::atomic<uint32_t> g_breaks{0};
std::atomic<BreakHandler> g_handler{nullptr};
bool g_signal_installed = false;

// SIGINT handler: a local Ctrl-C is a local break.
extern "C" void on_sigint(int) {
    raise_local_break();
}

}  // namespace

void install_break_handler(BreakHandler handler) {
    g_handler.store(handler);
    if (!g_signal_installed) {
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = on_sigint;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;  // no SA_RESTART: a break interrupts a sleep
        sigaction(SIGINT, &sa, nullptr);
        g_signal_installed = true;
    }
}

void raise_local_break() {
    g_breaks.fetch_add(1);
    BreakHandler h = g_handler.load();
    if (h) h();
}

uint32_t break_count() {
    return g_breaks.load();
}

}  // namespace lg::platform
