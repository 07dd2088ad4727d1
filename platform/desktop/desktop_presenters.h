#pragma once
// The desktop's presenters behind the core's message-box function and sound
// player (installed by installDesktopPresenters, desktop.h).
#include <QString>

#include "messagebox.h"
#include "sound.h"

namespace corvid {

// A Qt message box on the interface thread (marshalled there from a worker
// thread); without a QApplication, the answer of a box closed without a button.
MessageAnswer desktopMessageBox(const MessageBoxRequest& request);
// Shows a box with show on the interface thread and returns its answer, from
// any thread: at once on the interface thread, else through a queued call
// that this thread waits for. Without a QApplication, or when the queued call
// is dropped unrun (the application ending first), the answer is that of a
// box closed without a button.
MessageAnswer presentOnInterfaceThread(const MessageBoxRequest& request,
                                       MessageAnswer (*show)(const MessageBoxRequest&));
// Plays a wave file with QSoundEffect, cutting off the one still playing.
void desktopPlaySound(const QString& path);

} // namespace corvid
