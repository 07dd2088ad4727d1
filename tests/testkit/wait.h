#pragma once
// Bounded waiting for a condition. Tests never sleep a fixed time: they wait
// for what they expect, with a limit.
#include <chrono>
#include <functional>

namespace corvid::testkit {

// Factor for every bounded wait of the tests, from the environment variable
// CORVID_TEST_TIME_SCALE (default 1; sanitizer runs set it, their code runs
// several times slower). Values below 1 or unreadable ones count as 1.
double timeScale();

// timeout multiplied by timeScale().
std::chrono::milliseconds scaled(std::chrono::milliseconds timeout);

// Polls predicate until it holds or timeout (times timeScale()) passes;
// returns its last value.
// On the thread of a QCoreApplication, Qt events (posted messages, timers,
// queued calls) are processed between polls so the code under test can run.
bool waitFor(const std::function<bool()>& predicate,
             std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Processes pending Qt events once (no-op without an application or off its thread).
void processEvents();

} // namespace corvid::testkit
