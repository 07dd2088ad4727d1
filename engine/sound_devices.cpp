// The engine's sound devices: which cards exist, which ones the engine uses
// for the microphone, the speaker and the ring, a test sound, and cards that
// come and go while the program runs.
//
// The choice is kept in the engine's own configuration file ([sound]
// capture_dev_id, playback_dev_id, ringer_dev_id), which liblinphone reads
// back at start. liblinphone writes the card it falls back to into those keys
// when a chosen card is missing (at start and at a reload), so the user's
// choice is kept a second time in corvid_capture_dev_id, corvid_playback_dev_id
// and corvid_ringer_dev_id, and written back over the fallback.
#include "engine_handlers.h"
#include "sound_devices.h"
#include "sound_watch.h"

#include <linphone/api/c-audio-device.h>

#include <QFile>

#include <algorithm>
#include <array>
#include <iterator>

namespace corvid {

namespace {

// One of the three parts a card plays, with its keys in the file.
enum class SoundPart { Capture, Playback, Ringer };
struct SoundRole {
    SoundPart part;
    const char* key;       // liblinphone's own key
    const char* choiceKey; // the user's choice, kept over a fallback
    bool capture;          // records (microphone) rather than plays
};
constexpr SoundRole captureRole{SoundPart::Capture, "capture_dev_id", "corvid_capture_dev_id", true};
constexpr SoundRole playbackRole{SoundPart::Playback, "playback_dev_id", "corvid_playback_dev_id", false};
constexpr SoundRole ringerRole{SoundPart::Ringer, "ringer_dev_id", "corvid_ringer_dev_id", false};
constexpr const SoundRole* soundRoles[] = {&captureRole, &playbackRole, &ringerRole};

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

bool canDo(const EngineSoundDevice& device, const SoundRole& role)
{
    return role.capture ? device.canCapture : device.canPlay;
}

std::vector<EngineSoundDevice> listedDevices()
{
    std::vector<EngineSoundDevice> devices;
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
        // The same card may be listed twice (two sinks of one description).
        if (indexOf(devices, device.id) < 0) devices.push_back(device);
    }
    // The list is the caller's; its strings stay the engine's.
    bctbx_list_free(names);
    return devices;
}

// The card the user chose for a part ("" when none was ever chosen).
QByteArray chosenCard(LinphoneConfig* file, const SoundRole& role)
{
    const char* kept = linphone_config_get_string(file, "sound", role.choiceKey, nullptr);
    if (kept && *kept) return QByteArray(kept);
    return currentOf(linphone_config_get_string(file, "sound", role.key, nullptr));
}

// Writes the choice into both keys; true when the file changed.
bool keepChoice(LinphoneConfig* file, const SoundRole& role, const QByteArray& id)
{
    if (id.isEmpty()) return false;
    bool changed = false;
    for (const char* key : {role.key, role.choiceKey}) {
        if (currentOf(linphone_config_get_string(file, "sound", key, nullptr)) == id) continue;
        linphone_config_set_string(file, "sound", key, id.constData());
        changed = true;
    }
    return changed;
}

QByteArray inUse(const SoundRole& role)
{
    switch (role.part) {
    case SoundPart::Capture:
        return currentOf(linphone_core_get_capture_device(core));
    case SoundPart::Playback:
        return currentOf(linphone_core_get_playback_device(core));
    case SoundPart::Ringer:
        return currentOf(linphone_core_get_ringer_device(core));
    }
    return {};
}

// Hands the card to the engine; one that is not listed (or cannot do the
// part) gives the engine's default card for it, the system's default.
void use(const SoundRole& role, const QByteArray& id)
{
    const char* name = id.isEmpty() ? nullptr : id.constData();
    switch (role.part) {
    case SoundPart::Capture:
        linphone_core_set_capture_device(core, name);
        break;
    case SoundPart::Playback:
        linphone_core_set_playback_device(core, name);
        break;
    case SoundPart::Ringer:
        linphone_core_set_ringer_device(core, name);
        break;
    }
}

// engineLock held, engine running.
EngineCallSoundTargets callSoundTargets()
{
    EngineCallSoundTargets targets;
    bool voice = false;
    for (const bctbx_list_t* item = linphone_core_get_calls(core); item; item = item->next) {
        const LinphoneCallState state = linphone_call_get_state(static_cast<LinphoneCall*>(item->data));
        voice |= state == LinphoneCallStreamsRunning || state == LinphoneCallConnected
            || state == LinphoneCallUpdating || state == LinphoneCallUpdatedByRemote;
    }
    if (!voice) return targets;
    const QByteArray capture = inUse(captureRole);
    const QByteArray playback = inUse(playbackRole);
    bctbx_list_t* devices = linphone_core_get_extended_audio_devices(core);
    for (bctbx_list_t* item = devices; item; item = item->next) {
        auto* device = static_cast<LinphoneAudioDevice*>(item->data);
        if (qstrcmp(linphone_audio_device_get_driver_name(device), "PulseAudio") != 0) continue;
        const QByteArray id = currentOf(linphone_audio_device_get_id(device));
        const QString name = QString::fromUtf8(linphone_audio_device_get_device_name(device));
        if (id == playback && linphone_audio_device_has_capability(device, LinphoneAudioDeviceCapabilityPlay))
            targets.sink = name;
        if (id == capture && linphone_audio_device_has_capability(device, LinphoneAudioDeviceCapabilityRecord))
            targets.source = name;
    }
    bctbx_list_free_with_data(devices, reinterpret_cast<bctbx_list_free_func>(linphone_audio_device_unref));
    return targets;
}

// Moves every call's microphone and speaker to the cards the engine uses now
// when they are elsewhere (a card that went away, or one that came back):
// the engine's own record of them, and the sound server's streams.
void moveCallsToCardsInUse()
{
    if (SoundWatch* watch = SoundWatch::current()) {
        const EngineCallSoundTargets targets = callSoundTargets();
        watch->moveVoiceStreams(targets.sink, targets.source);
    }
    const QByteArray capture = inUse(captureRole);
    const QByteArray playback = inUse(playbackRole);
    bctbx_list_t* devices = linphone_core_get_extended_audio_devices(core);
    auto find = [devices](const QByteArray& id, LinphoneAudioDeviceCapabilities capability) {
        for (bctbx_list_t* item = devices; item; item = item->next) {
            auto* device = static_cast<LinphoneAudioDevice*>(item->data);
            if (id == linphone_audio_device_get_id(device) && linphone_audio_device_has_capability(device, capability))
                return device;
        }
        return static_cast<LinphoneAudioDevice*>(nullptr);
    };
    auto idOf = [](const LinphoneAudioDevice* device) {
        return device ? currentOf(linphone_audio_device_get_id(device)) : QByteArray();
    };
    LinphoneAudioDevice* input = find(capture, LinphoneAudioDeviceCapabilityRecord);
    LinphoneAudioDevice* output = find(playback, LinphoneAudioDeviceCapabilityPlay);
    for (const bctbx_list_t* item = linphone_core_get_calls(core); item; item = item->next) {
        auto* call = static_cast<LinphoneCall*>(item->data);
        // A call's card that is no longer listed has no device any more (null).
        if (input && idOf(linphone_call_get_input_audio_device(call)) != capture)
            linphone_call_set_input_audio_device(call, input);
        if (output && idOf(linphone_call_get_output_audio_device(call)) != playback)
            linphone_call_set_output_audio_device(call, output);
    }
    bctbx_list_free_with_data(devices, reinterpret_cast<bctbx_list_free_func>(linphone_audio_device_unref));
}

// The user's cards for the three parts, in the order of soundRoles.
using SoundChoice = std::array<QByteArray, std::size(soundRoles)>;

SoundChoice chosenCards(LinphoneConfig* file)
{
    SoundChoice choice;
    for (size_t i = 0; i < choice.size(); ++i) choice[i] = chosenCard(file, *soundRoles[i]);
    return choice;
}

// Takes the chosen cards where they are listed, the default ones elsewhere,
// and leaves the choice in the file as it was.
void useChosenCards(const SoundChoice& choice)
{
    LinphoneConfig* file = linphone_core_get_config(core);
    bool changed = false;
    for (size_t i = 0; i < choice.size(); ++i) {
        use(*soundRoles[i], choice[i]);
        changed |= keepChoice(file, *soundRoles[i], choice[i]);
    }
    moveCallsToCardsInUse();
    if (changed) linphone_config_sync(file);
}

} // namespace

EngineSoundDevices engineSoundDevices()
{
    EngineSoundDevices result;
    std::lock_guard<std::recursive_mutex> lock(engineLock);
    if (!core) return result;
    result.running = true;
    result.devices = listedDevices();
    result.capture = inUse(captureRole);
    result.playback = inUse(playbackRole);
    result.ringer = inUse(ringerRole);
    return result;
}

bool engineSetSoundDevices(const QByteArray& capture, const QByteArray& playback,
                           const QByteArray& ringer)
{
    std::lock_guard<std::recursive_mutex> lock(engineLock);
    if (!core) return false;
    // Only cards the engine lists, each for what it can do: a name that is
    // not there (unplugged meanwhile) changes nothing.
    const std::vector<EngineSoundDevice> known = listedDevices();
    const struct {
        const SoundRole& role;
        const QByteArray& id;
    } parts[] = {{captureRole, capture}, {playbackRole, playback}, {ringerRole, ringer}};
    for (const auto& part : parts) {
        const int i = indexOf(known, part.id);
        if (i < 0 || !canDo(known[size_t(i)], part.role)) return false;
    }
    LinphoneConfig* file = linphone_core_get_config(core);
    for (const auto& part : parts) {
        use(part.role, part.id);
        keepChoice(file, part.role, part.id);
    }
    // A call in progress moves to the new cards as well.
    moveCallsToCardsInUse();
    // Written now, not only at shutdown: a crash must not lose the choice.
    linphone_config_sync(file);
    return true;
}

bool engineReloadSoundDevices()
{
    std::lock_guard<std::recursive_mutex> lock(engineLock);
    if (!core) return false;
    const std::vector<EngineSoundDevice> before = listedDevices();
    // Read before the reload: liblinphone writes its fallback over it.
    const SoundChoice choice = chosenCards(linphone_core_get_config(core));
    // Asks the sound system again; the engine keeps the cards it had where
    // they are still there and falls back to its default card elsewhere.
    linphone_core_reload_sound_devices(core);
    useChosenCards(choice);
    const std::vector<EngineSoundDevice> after = listedDevices();
    auto sameCard = [](const EngineSoundDevice& a, const EngineSoundDevice& b) {
        return a.id == b.id && a.canCapture == b.canCapture && a.canPlay == b.canPlay;
    };
    return !std::equal(before.begin(), before.end(), after.begin(), after.end(), sameCard);
}

EngineCallSoundTargets engineCallSoundTargets()
{
    std::lock_guard<std::recursive_mutex> lock(engineLock);
    if (!core) return {};
    return callSoundTargets();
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
