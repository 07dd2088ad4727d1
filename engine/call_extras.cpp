// In-call extras: DTMF keys, microphone mute, the call's quality, the ring
// and ringback files, and the test hook that writes a line's text.
#include "engine_handlers.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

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

// States in which the call's audio stream exists: running, held either way,
// or on its way through a re-INVITE (the stream goes on meanwhile).
bool carriesMedia(LinphoneCall* call)
{
    switch (linphone_call_get_state(call)) {
    case LinphoneCallStateStreamsRunning:
    case LinphoneCallStatePausing:
    case LinphoneCallStatePaused:
    case LinphoneCallStatePausedByRemote:
    case LinphoneCallStateResuming:
    case LinphoneCallStateUpdating:
    case LinphoneCallStateUpdatedByRemote:
        return true;
    default:
        return false;
    }
}

// A figure the engine computed, kept within its range (0 when it is none).
float bounded(float value, float high)
{
    if (!std::isfinite(value)) return 0;
    return std::clamp(value, 0.0f, high);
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

EngineCallQuality engineCallQuality(int slot)
{
    std::lock_guard<std::recursive_mutex> lock(engineLock);
    LinphoneCall* call = lineCall(slot);
    if (!call || !carriesMedia(call)) return {};
    // -1: no audio stream (yet), so nothing is rated.
    const float rating = linphone_call_get_current_quality(call);
    if (!(rating >= 0)) return {};
    EngineCallQuality quality;
    quality.hasMedia = true;
    quality.rating = bounded(rating, 5);
    // The figures of the received direction are the ones this side reports
    // in its own RTCP (fraction lost since the last report, jitter in
    // seconds); both are 0 until the first report went out.
    if (LinphoneCallStats* stats = linphone_call_get_audio_stats(call)) {
        quality.lossPercent = bounded(linphone_call_stats_get_sender_loss_rate(stats), 100);
        quality.jitterMs = bounded(linphone_call_stats_get_sender_interarrival_jitter(stats) * 1000.0f, 60000);
        linphone_call_stats_unref(stats);
    }
    return quality;
}

EngineCallSecurity engineCallSecurity(int slot)
{
    std::lock_guard<std::recursive_mutex> lock(engineLock);
    EngineCallSecurity security;
    LinphoneCall* call = lineCall(slot);
    if (!call) return security;
    security.hasCall = true;
    // Until the media is agreed the call's parameters name no encryption.
    const LinphoneCallParams* params = linphone_call_get_current_params(call);
    switch (params ? linphone_call_params_get_media_encryption(params) : LinphoneMediaEncryptionNone) {
    case LinphoneMediaEncryptionSRTP:
        security.media = QStringLiteral("SRTP");
        break;
    case LinphoneMediaEncryptionZRTP:
        security.media = QStringLiteral("ZRTP");
        break;
    case LinphoneMediaEncryptionDTLS:
        security.media = QStringLiteral("DTLS");
        break;
    default:
        break;
    }
    // The engine has no other SIP transport than TLS when the deployment
    // asks for it, so each of its calls travels over TLS then.
    security.signallingTls = engineSignallingTls();
    if (security.media == QLatin1String("ZRTP")) {
        const char* token = linphone_call_get_authentication_token(call);
        security.sas = token ? QString::fromLatin1(token).left(16) : QString();
        security.sasVerified = linphone_call_get_authentication_token_verified(call);
    }
    return security;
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
    // A call hung up from this line ends a moment later; its end is not
    // reported on the line any more.
    letGoOfHungUpCall(callSlots[slot]);
    callSlots[slot] = nullptr;
}

void engineSetLineText(int slot, const QString& text)
{
    if (slot < 0 || slot >= engineCallSlotCount) return;
    std::lock_guard<std::recursive_mutex> lock(engineLock);
    linMsg[slot] = text;
}

} // namespace corvid
