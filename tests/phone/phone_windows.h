#pragma once
// The phone window as the program shows it after a sign-in, for tests that
// open it against any server: the program's look, a window created for an
// account, and its closing.
#include <QString>

#include <memory>

#include "ovui.h"

namespace corvid::phonetest {

// The toolkit style and the skins folder of the program's build.
void useProgramLook();

// A phone window for a signed-in account, created: its set-up requests are
// on their way. The program's window openers are installed first. `object` replaces the plain OVUI (a subclass with another skin).
std::unique_ptr<OVUI> createPhoneWindow(const QString& mobile, const QString& uid, const QString& password,
                                        std::unique_ptr<OVUI> object = nullptr);

// Closes the window (its tray icon removed first) and waits until its handle
// is gone; then frees it. Nothing happens without a window.
void closePhoneWindow(std::unique_ptr<OVUI>& window);

} // namespace corvid::phonetest
