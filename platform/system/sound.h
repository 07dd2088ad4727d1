#pragma once
// Asynchronous playback of short wave files behind a replaceable player.
// The default player uses QSoundEffect; a missing file or no sound device
// plays nothing.
#include <QString>
#include <functional>

namespace corvid {

using SoundPlayer = std::function<void(const QString& path)>;

void playSound(const QString& path);

// Installs a player; an empty one restores the default. Returns the previous one.
SoundPlayer setSoundPlayer(SoundPlayer player);

} // namespace corvid
