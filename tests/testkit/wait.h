#pragma once
// Bounded waiting for a condition. Tests never sleep a fixed time: they wait
// for what they expect, with a limit.
#include <chrono>
#include <functional>

namespace corvid::testkit {

// Polls predicate until it holds or timeout passes; returns its last value.
// On the thread of a QCoreApplication, Qt events (posted messages, timers,
// queued calls) are processed between polls so the code under test can run.
bool waitFor(const std::function<bool()>& predicate,
             std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Processes pending Qt events once (no-op without an application or off its thread).
void processEvents();

} // namespace corvid::testkit
