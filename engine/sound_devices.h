#pragma once
// Where the voice of the calls in progress belongs, for the sound server's
// own tools: liblinphone's PulseAudio streams stay on the device they were
// opened on, so a call moves to another card only when the sound server
// moves its streams. engineReloadSoundDevices and engineSetSoundDevices have
// the running sound watch (platform/system/sound_watch.h) move them there.
//
// Threads: any; takes engineLock.
#include <QString>

namespace corvid {

struct EngineCallSoundTargets {
    // The sound server's names (descriptions) of the speaker and microphone
    // cards in use; empty when no call has voice, or a card is not one of
    // the sound server's.
    QString sink, source;
};
EngineCallSoundTargets engineCallSoundTargets();

} // namespace corvid
