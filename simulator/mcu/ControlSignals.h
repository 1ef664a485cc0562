#pragma once

#include <csignal>

class McuSimulator;

// The signals the simulator programs are driven by: SIGINT and SIGTERM stop
// them, SIGUSR1 presses the instrument's power switch, SIGUSR2 restarts the
// microcontroller: once, or as the restart plan under the root says when it
// is there, so a test can raise restarts a few milliseconds apart without
// timing its signals.
namespace controlsignals {

// The restart plan, "key=value" lines: "count=2" restarts, "apart-ms=3"
// between one and the next (0: back to back), the first "at-frame=1" as the
// first command frame after the signal is taken (0: at once). It stays until
// removed; a missing or unreadable key keeps one restart, 0 ms, at once.
constexpr char kRestartPlan[] = "/run/kova-sim/restart-plan";

struct RestartPlan
{
    int count = 1;
    int apartMs = 0;
    int atFrame = 0;  // 0: at once
};
// The plan at the logical path under the current root (the default without one).
RestartPlan readRestartPlan(const char* logicalPath = kRestartPlan);

// Blocks the signals for this thread and every thread started after it, so
// that only serve() sees them. Call before any thread starts.
sigset_t block();

// Acts on the signals until SIGINT or SIGTERM arrives.
void serve(const sigset_t& handled, McuSimulator& simulator);

}  // namespace controlsignals
