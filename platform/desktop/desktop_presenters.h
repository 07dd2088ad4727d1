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
// Plays a wave file with QSoundEffect, cutting off the one still playing.
void desktopPlaySound(const QString& path);

} // namespace corvid
