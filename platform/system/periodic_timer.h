#pragma once
// Periodic timer on its own thread, with the start and kill calls of a
// multimedia timer. The callback runs on the timer's thread at a fixed
// period measured from the start (each wake-up is start + n * period, so
// the callback's own duration does not shift later ticks). When a callback
// overruns one or more periods, the missed ticks are skipped, not bunched.
#include <cstdint>

namespace corvid {

using PeriodicTimerId = unsigned;
// Callback with the timer's id and the user value given at start.
using PeriodicTimerCallback = void (*)(PeriodicTimerId id, std::uintptr_t user);

// Starts a periodic timer; the first call comes one period after the start.
// resolutionMs is accepted for the multimedia timer's signature; the thread
// always sleeps to an absolute deadline. Returns the timer id, never 0 or 1,
// or 0 when the period is 0 or the thread cannot be started.
PeriodicTimerId periodicTimerStart(unsigned periodMs, unsigned resolutionMs,
                                   PeriodicTimerCallback callback, std::uintptr_t user);

// Stops a timer. When it returns, the callback is not running and is not
// called again (called from inside the callback itself, the running call
// finishes after the return). Returns false for an unknown id.
// Do not call it while holding a lock the callback waits for.
bool periodicTimerKill(PeriodicTimerId id);

} // namespace corvid
