// The engine's audio: the sound server's cards (or files when there is no
// sound server), the codecs a call offers and in which order, echo
// cancellation, the jitter buffer and the playback level.
//
// Echo cancellation and the adaptive jitter buffer are engine settings of the
// factory file ([sound] echocancellation, [rtp] audio_jitt_comp and
// audio_adaptive_jitt_comp_enabled); the codecs come from the deployment's
// audio_codecs. Everything here runs once at start, with engineLock held.
#include "engine_handlers.h"

#include "deployment.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace corvid {

namespace {

// Packets of 20 ms: what Opus and the G.711 gateways expect by default.
constexpr int audioPacketMs = 20;

bool isSoundServerCard(const char* id)
{
    return id && std::strncmp(id, "PulseAudio", 10) == 0;
}


// "a=1; useinbandfec=0" -> "a=1; useinbandfec=1": the fmtp with key set to
// value, kept in place when present, appended otherwise.
QByteArray fmtpWith(const char* fmtp, const QByteArray& key, const QByteArray& value)
{
    QList<QByteArray> parts;
    bool found = false;
    for (const QByteArray& raw : QByteArray(fmtp ? fmtp : "").split(';')) {
        const QByteArray part = raw.trimmed();
        if (part.isEmpty()) continue;
        const QByteArray name = part.left(part.indexOf('=')).trimmed();
        if (name.compare(key, Qt::CaseInsensitive) == 0) {
            parts.append(key + '=' + value);
            found = true;
        } else {
            parts.append(part);
        }
    }
    if (!found) parts.append(key + '=' + value);
    return parts.join("; ");
}

// The engine's payload types whose names are listed, in the list's order
// (every rate of a name, in the engine's own order); names it does not know
// add nothing.
std::vector<LinphonePayloadType*> payloadTypesNamed(const bctbx_list_t* all, const QStringList& names)
{
    std::vector<LinphonePayloadType*> chosen;
    for (const QString& name : names) {
        for (const bctbx_list_t* item = all; item; item = item->next) {
            auto* type = static_cast<LinphonePayloadType*>(item->data);
            const char* mime = linphone_payload_type_get_mime_type(type);
            if (!mime || name.compare(QLatin1String(mime), Qt::CaseInsensitive) != 0) continue;
            if (std::find(chosen.begin(), chosen.end(), type) == chosen.end()) chosen.push_back(type);
        }
    }
    return chosen;
}

} // namespace

PhoneStreamRole::PhoneStreamRole()
{
    const char* previous = std::getenv(variable);
    hadValue_ = previous != nullptr;
    if (previous) previous_ = previous;
    ::setenv(variable, "phone", 1);
}

PhoneStreamRole::~PhoneStreamRole()
{
    if (hadValue_)
        ::setenv(variable, previous_.c_str(), 1);
    else
        ::unsetenv(variable);
}

void engineSetAudioCodecs(const QStringList& names)
{
    bctbx_list_t* all = linphone_core_get_audio_payload_types(core);
    std::vector<LinphonePayloadType*> chosen = payloadTypesNamed(all, names);
    if (chosen.empty()) chosen = payloadTypesNamed(all, Deployment{}.audioCodecs);
    // The chosen ones first, in order and switched on; the rest after them, off.
    bctbx_list_t* ordered = nullptr;
    for (LinphonePayloadType* type : chosen) {
        linphone_payload_type_enable(type, TRUE);
        ordered = bctbx_list_append(ordered, type);
    }
    for (const bctbx_list_t* item = all; item; item = item->next) {
        auto* type = static_cast<LinphonePayloadType*>(item->data);
        if (std::find(chosen.begin(), chosen.end(), type) != chosen.end()) continue;
        linphone_payload_type_enable(type, FALSE);
        ordered = bctbx_list_append(ordered, type);
    }
    // Opus carries a copy of the previous packet at low rate, so a single
    // lost packet is rebuilt instead of concealed.
    for (LinphonePayloadType* type : chosen) {
        if (QByteArray(linphone_payload_type_get_mime_type(type)).compare("opus", Qt::CaseInsensitive) != 0)
            continue;
        const QByteArray fmtp = fmtpWith(linphone_payload_type_get_recv_fmtp(type), "useinbandfec", "1");
        linphone_payload_type_set_recv_fmtp(type, fmtp.constData());
    }
    linphone_core_set_audio_payload_types(core, ordered);
    bctbx_list_free(ordered);
    bctbx_list_free(all);
}

void engineSetUpAudio()
{
    // Speech is played at the level it was sent: a gain above 0 dB clips
    // every loud syllable. A value an earlier version stored is replaced.
    linphone_core_set_playback_gain_db(core, 0.0f);
    linphone_core_set_download_ptime(core, audioPacketMs);
    engineSetAudioCodecs(deployment().audioCodecs);

    // The sound server's cards whenever there is a sound server; without
    // one the machine's own cards; without any card calls still connect
    // and play to and record from files.
    bool soundServer = false;
    bctbx_list_t* devices = linphone_core_get_sound_devices_list(core);
    const bool anyCard = devices != nullptr;
    const char* firstCapture = nullptr;
    const char* firstPlayback = nullptr;
    for (const bctbx_list_t* item = devices; item; item = item->next) {
        const char* id = static_cast<const char*>(item->data);
        if (!isSoundServerCard(id)) continue;
        soundServer = true;
        if (!firstCapture && linphone_core_sound_device_can_capture(core, id)) firstCapture = id;
        if (!firstPlayback && linphone_core_sound_device_can_playback(core, id)) firstPlayback = id;
    }
    if (soundServer) {
        // A stored card that is no sound server card (or none) gives way to
        // the server's first one; a stored server card stays chosen.
        if (firstCapture && !isSoundServerCard(linphone_core_get_capture_device(core)))
            linphone_core_set_capture_device(core, firstCapture);
        if (firstPlayback && !isSoundServerCard(linphone_core_get_playback_device(core)))
            linphone_core_set_playback_device(core, firstPlayback);
        if (firstPlayback && !isSoundServerCard(linphone_core_get_ringer_device(core)))
            linphone_core_set_ringer_device(core, firstPlayback);
    }
    // The list is the caller's to free; its strings stay the engine's.
    bctbx_list_free(devices);
    if (!anyCard || linphone_config_get_int(linphone_core_get_config(core), "sound", "corvid_use_files", 0))
        linphone_core_set_use_files(core, TRUE);
}

} // namespace corvid
