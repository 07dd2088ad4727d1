#pragma once
// Signals delivered through a self-pipe. The handler itself only writes the
// signal number (one byte) to the pipe, which is async-signal-safe; the
// interface thread reads the pipe and does the real work.
#include <functional>
#include <initializer_list>

class QObject;

namespace corvid {

// Creates the pipe once and installs the handler for each signal. Returns
// false when the pipe cannot be created (the signals keep their handlers).
bool signalPipeInstall(std::initializer_list<int> signalNumbers);
// Gives the signals back their default action (the pipe stays).
void signalPipeRelease(std::initializer_list<int> signalNumbers);
// Read end of the pipe (non-blocking), -1 before a successful install.
int signalPipeReadFd();
// Takes one pending signal number from the pipe; 0 when none is pending.
int signalPipeTake();
// Calls onSignal on the thread of parent's event loop for each signal that
// arrives (and for any already pending). The watcher is a child of parent.
// Returns null when the pipe is not installed.
QObject* signalPipeWatch(QObject* parent, std::function<void(int)> onSignal);

} // namespace corvid
