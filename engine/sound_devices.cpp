// The engine's sound devices: which cards exist, which ones the engine uses
// for the microphone, the speaker and the ring, and a test sound. The choice
// is kept in the engine's own configuration file ([sound] capture_dev_id,
// playback_dev_id, ringer_dev_id), which liblinphone reads back at start.
#include "engine_handlers.h"

#include <QFile>

namespace corvid {

namespace {

QByteArray currentOf(const char* id)
{
    return id ? QByteArray(id) : QByteArray();
}

// Index of the device with this id in the list, -1 when it is not there.
int indexOf(const std::vector<EngineSoundDevice>& devices, const QByteArray& id)
{
    for (size_t i = 0; i < devices.size(); ++i)
        if (devices[i].id == id) return static_cast<int>(i);
    return -1;
}

} // namespace

EngineSoundDevices engineSoundDevices()
{
    EngineSoundDevices result;
    std::lock_guard<std::recursive_mutex> lock(engineLock);
    if (!core) return result;
    result.running = true;
    bctbx_list_t* names = linphone_core_get_sound_devices_list(core);
    for (const bctbx_list_t* item = names; item; item = item->next) {
        const char* id = static_cast<const char*>(item->data);
        if (!id || !*id) continue;
        EngineSoundDevice device;
        device.id = QByteArray(id);
        // Card names come from the sound system in UTF-8.
        device.name = QString::fromUtf8(device.id);
        device.canCapture = linphone_core_sound_device_can_capture(core, id);
        device.canPlay = linphone_core_sound_device_can_playback(core, id);
        result.devices.push_back(device);
    }
    // The list is the caller's; its strings stay the engine's.
    bctbx_list_free(names);
    result.capture = currentOf(linphone_core_get_capture_device(core));
    result.playback = currentOf(linphone_core_get_playback_device(core));
    result.ringer = currentOf(linphone_core_get_ringer_device(core));
    return result;
}

bool engineSetSoundDevices(const QByteArray& capture, const QByteArray& playback,
                           const QByteArray& ringer)
{
    std::lock_guard<std::recursive_mutex> lock(engineLock);
    if (!core) return false;
    // Only cards the engine lists, each for what it can do: a name that is
    // not there (unplugged meanwhile) changes nothing.
    const EngineSoundDevices known = engineSoundDevices();
    const int c = indexOf(known.devices, capture);
    const int p = indexOf(known.devices, playback);
    const int r = indexOf(known.devices, ringer);
    if (c < 0 || p < 0 || r < 0) return false;
    if (!known.devices[size_t(c)].canCapture || !known.devices[size_t(p)].canPlay
        || !known.devices[size_t(r)].canPlay)
        return false;
    linphone_core_set_capture_device(core, capture.constData());
    linphone_core_set_playback_device(core, playback.constData());
    linphone_core_set_ringer_device(core, ringer.constData());
    // Written now, not only at shutdown: a crash must not lose the choice.
    linphone_config_sync(linphone_core_get_config(core));
    return true;
}

bool enginePlayTestSound(const QString& wavPath)
{
    const QByteArray path = QFile::encodeName(wavPath);
    if (path.isEmpty() || !QFile::exists(wavPath)) return false;
    std::lock_guard<std::recursive_mutex> lock(engineLock);
    if (!core) return false;
    return linphone_core_play_local(core, path.constData()) == 0;
}

} // namespace corvid
