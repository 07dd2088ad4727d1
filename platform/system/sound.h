#pragma once
// Asynchronous playback of short wave files behind a replaceable player.
// The desktop library installs the default player (QSoundEffect; a missing
// file or no sound device plays nothing); without one nothing is played.
#include <QString>
#include <functional>

namespace corvid {

using SoundPlayer = std::function<void(const QString& path)>;

void playSound(const QString& path);

// Installs a player; an empty one restores the default. Returns the previous one.
SoundPlayer setSoundPlayer(SoundPlayer player);

// Installs the default player (the desktop library's); an empty one leaves
// none. Returns the previous one.
SoundPlayer setDefaultSoundPlayer(SoundPlayer player);

} // namespace corvid
