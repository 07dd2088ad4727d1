// In-call extras: DTMF keys, microphone mute, the ring and ringback files,
// and the test hook that writes a line's text.
#include "engine_handlers.h"

#include <QFile>
#include <QFileInfo>

namespace corvid {

namespace {

bool isDtmfKey(char key)
{
    return (key >= '0' && key <= '9') || key == '*' || key == '#';
}

bool isConnected(LinphoneCall* call)
{
    switch (linphone_call_get_state(call)) {
    case LinphoneCallStateConnected:
    case LinphoneCallStateStreamsRunning:
    case LinphoneCallStateUpdating:
    case LinphoneCallStateUpdatedByRemote:
        return true;
    default:
        return false;
    }
}

LinphoneCall* lineCall(int slot)
{
    if (!core || slot < 0 || slot >= engineCallSlotCount) return nullptr;
    return callSlots[slot];
}

} // namespace

bool engineSendDtmf(int slot, char key)
{
    if (!isDtmfKey(key)) return false;
    std::lock_guard<std::recursive_mutex> lock(engineLock);
    LinphoneCall* call = lineCall(slot);
    if (!call || !isConnected(call)) return false;
    return linphone_call_send_dtmf(call, key) == 0;
}

bool engineSetMicrophoneMuted(int slot, bool muted)
{
    std::lock_guard<std::recursive_mutex> lock(engineLock);
    LinphoneCall* call = lineCall(slot);
    if (!call) return false;
    linphone_call_set_microphone_muted(call, muted ? TRUE : FALSE);
    return true;
}

bool engineMicrophoneMuted(int slot)
{
    std::lock_guard<std::recursive_mutex> lock(engineLock);
    LinphoneCall* call = lineCall(slot);
    return call && linphone_call_get_microphone_muted(call);
}

QByteArray engineRingPath()
{
    std::lock_guard<std::recursive_mutex> lock(engineLock);
    const char* path = core ? linphone_core_get_ring(core) : nullptr;
    return path ? QByteArray(path) : QByteArray();
}

QByteArray engineRingbackPath()
{
    std::lock_guard<std::recursive_mutex> lock(engineLock);
    const char* path = core ? linphone_core_get_ringback(core) : nullptr;
    return path ? QByteArray(path) : QByteArray();
}

// Called by engineStart with the lock held: the program's own ring and
// ringback, when they are shipped beside it.
void engineUseSounds(const QString& folder)
{
    std::lock_guard<std::recursive_mutex> lock(engineLock);
    engineSetSounds(folder);
}

void engineSetSounds(const QString& executableFolder)
{
    if (!core || executableFolder.isEmpty()) return;
    const QString ring = executableFolder + QStringLiteral("/sound/ring.wav");
    const QString ringback = executableFolder + QStringLiteral("/sound/ringback.wav");
    if (QFileInfo(ring).isFile()) linphone_core_set_ring(core, QFile::encodeName(ring).constData());
    if (QFileInfo(ringback).isFile()) linphone_core_set_ringback(core, QFile::encodeName(ringback).constData());
}

void engineReleaseLine(int slot)
{
    if (slot < 0 || slot >= engineCallSlotCount) return;
    std::lock_guard<std::recursive_mutex> lock(engineLock);
    linMsg[slot].clear();
    callSlots[slot] = nullptr;
}

void engineSetLineText(int slot, const QString& text)
{
    if (slot < 0 || slot >= engineCallSlotCount) return;
    std::lock_guard<std::recursive_mutex> lock(engineLock);
    linMsg[slot] = text;
}

} // namespace corvid
