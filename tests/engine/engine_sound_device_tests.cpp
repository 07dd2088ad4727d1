// Sound cards that come and go while the engine runs, against a PulseAudio
// server of the test's own ("speaker" and "mic" its defaults): new cards are
// listed after a reload, a chosen card that goes falls back to the default
// (a call in progress too, whose voice then comes out of the default
// speaker) and is taken again once it is back, and the choice is kept in
// the engine's file all along, across a restart as well.
#include "audio_signal.h"
#include "engine_handlers.h"
#include "engine_testkit.h"
#include "sound_devices.h"
#include "sound_client.h"
#include "sound_watch.h"

#include <linphone/api/c-audio-device.h>

#include <gtest/gtest.h>

#include <QFile>

#include <chrono>
#include <thread>

// Under AddressSanitizer: full stacks for allocations, so the leak kept by
// mediastreamer's PulseAudio cards (libpulse has no frame pointers) is seen
// as mediastreamer's and matched by its entry in tests/sanitizers/lsan.supp.
extern "C" const char* __asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}

using namespace std::chrono_literals;
using namespace corvid;
using namespace corvid::enginetest;
using namespace corvid::testkit;

namespace {

// The engine's id of the card the sound server describes so; "" when the
// engine does not list it.
QByteArray cardNamed(const QString& description)
{
    for (const EngineSoundDevice& device : engineSoundDevices().devices)
        if (device.id.endsWith(": " + description.toUtf8())) return device.id;
    return {};
}

// Reloads until the condition holds: the server applies a module's removal
// a moment after pactl returns.
bool reloadUntil(const std::function<bool()>& condition)
{
    return waitFor([&] {
        engineReloadSoundDevices();
        return condition();
    }, 10s);
}

// The card kept in the engine's configuration: what the running engine
// holds (and writes at its shutdown), else what the file holds.
QByteArray storedCard(const char* key)
{
    {
        std::lock_guard<std::recursive_mutex> lock(engineLock);
        if (core) return linphone_config_get_string(linphone_core_get_config(core), "sound", key, "");
    }
    QFile file(QString::fromLocal8Bit(engineConfigPath));
    if (!file.open(QIODevice::ReadOnly)) return {};
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith(QByteArray(key) + "=")) return line.mid(int(qstrlen(key)) + 1).trimmed();
    return {};
}

struct InUse {
    QByteArray capture, playback, ringer;
    bool operator==(const InUse&) const = default;
};
InUse inUse()
{
    const EngineSoundDevices now = engineSoundDevices();
    return {now.capture, now.playback, now.ringer};
}
InUse stored()
{
    return {storedCard("capture_dev_id"), storedCard("playback_dev_id"), storedCard("ringer_dev_id")};
}
void PrintTo(const InUse& cards, std::ostream* out)
{
    *out << "{" << cards.capture.constData() << " | " << cards.playback.constData() << " | "
         << cards.ringer.constData() << "}";
}

// The id of the card a line's call plays to or records from ("" when none).
QByteArray callCard(int slot, bool output)
{
    std::lock_guard<std::recursive_mutex> lock(engineLock);
    LinphoneCall* call = core ? callSlots[slot] : nullptr;
    if (!call) return {};
    const LinphoneAudioDevice* device =
        output ? linphone_call_get_output_audio_device(call) : linphone_call_get_input_audio_device(call);
    const char* id = device ? linphone_audio_device_get_id(device) : nullptr;
    return id ? QByteArray(id) : QByteArray();
}

// What a sink plays: index of the sink named so in `pactl list short`.
QString sinkIndex(const SoundServer& server, const QString& name)
{
    for (const QString& line : server.pactl({"list", "short", "sinks"}).split('\n')) {
        const QStringList fields = line.split('\t');
        if (fields.size() > 1 && fields[1] == name) return fields[0];
    }
    return {};
}
// Streams that play on the sink (by index).
int streamsOn(const SoundServer& server, const QString& sink)
{
    int count = 0;
    for (const QString& line : server.pactl({"list", "short", "sink-inputs"}).split('\n')) {
        const QStringList fields = line.split('\t');
        if (fields.size() > 1 && fields[1] == sink) ++count;
    }
    return count;
}

class EngineSoundDevices : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!soundServerAvailable()) GTEST_SKIP() << "pulseaudio is not installed";
        ASSERT_TRUE(server.start()) << server.lastError();
        useSoundServer(server);
        ASSERT_EQ(engineStart(), 0);
        speaker = cardNamed("Speaker");
        microphone = cardNamed("Microphone");
        ASSERT_FALSE(speaker.isEmpty());
        ASSERT_FALSE(microphone.isEmpty());
    }
    void TearDown() override
    {
        engineShutdown(0);
        forgetSoundServer(server);
    }
    // A headset: a sink "Headset" and a microphone "Headmic" on its own sink.
    void plugHeadset()
    {
        ASSERT_TRUE(server.addSink("headset", "Headset"));
        ASSERT_TRUE(server.addSink("headmouth", "Headmouth"));
        ASSERT_TRUE(server.addSource("headmic", "headmouth", "Headmic"));
        ASSERT_TRUE(reloadUntil([] { return !cardNamed("Headset").isEmpty() && !cardNamed("Headmic").isEmpty(); }));
    }
    void unplugHeadset()
    {
        ASSERT_TRUE(server.removeSource("headmic"));
        ASSERT_TRUE(server.removeSink("headmouth"));
        ASSERT_TRUE(server.removeSink("headset"));
        ASSERT_TRUE(reloadUntil([] { return cardNamed("Headset").isEmpty() && cardNamed("Headmic").isEmpty(); }));
    }
    QString sippTarget(const Sipp& sipp) const { return QString("sip:13912345678@127.0.0.1:%1").arg(sipp.port()); }

    TestFolder folder;
    SoundServer server{folder.path() + "/pulse", "engine"};
    QByteArray speaker, microphone;
};

TEST_F(EngineSoundDevices, CardsThatComeAndGoAreListedAfterAReload)
{
    const struct {
        const char* description;
        bool capture, play;
        std::function<bool(SoundServer&)> add, remove;
    } cases[] = {
        {"Headset", false, true, [](SoundServer& s) { return s.addSink("headset", "Headset"); },
         [](SoundServer& s) { return s.removeSink("headset"); }},
        {"Webcam", true, false, [](SoundServer& s) { return s.addSource("webcam", "mouth", "Webcam"); },
         [](SoundServer& s) { return s.removeSource("webcam"); }},
    };
    for (const auto& card : cases) {
        SCOPED_TRACE(card.description);
        // nothing changed: nothing to report
        EXPECT_FALSE(engineReloadSoundDevices());
        ASSERT_TRUE(card.add(server));
        ASSERT_TRUE(reloadUntil([&] { return !cardNamed(card.description).isEmpty(); }));
        for (const EngineSoundDevice& device : engineSoundDevices().devices) {
            if (device.id != cardNamed(card.description)) continue;
            EXPECT_EQ(device.canCapture, card.capture);
            EXPECT_EQ(device.canPlay, card.play);
        }
        ASSERT_TRUE(card.remove(server));
        ASSERT_TRUE(reloadUntil([&] { return cardNamed(card.description).isEmpty(); }));
        // the defaults were never touched
        EXPECT_EQ(inUse(), (InUse{microphone, speaker, speaker}));
    }
}

TEST_F(EngineSoundDevices, ChosenCardsThatGoFallBackToTheDefaultsAndAreTakenAgain)
{
    plugHeadset();
    const InUse chosen{cardNamed("Headmic"), cardNamed("Headset"), cardNamed("Headset")};
    ASSERT_TRUE(engineSetSoundDevices(chosen.capture, chosen.playback, chosen.ringer));
    EXPECT_EQ(inUse(), chosen);
    EXPECT_EQ(stored(), chosen);

    unplugHeadset();
    EXPECT_EQ(inUse(), (InUse{microphone, speaker, speaker}));
    // the fallback is not written over the choice
    EXPECT_EQ(stored(), chosen);
    // a card that is gone cannot be chosen
    EXPECT_FALSE(engineSetSoundDevices(chosen.capture, speaker, speaker));
    EXPECT_EQ(stored(), chosen);

    plugHeadset();
    EXPECT_EQ(inUse(), chosen);
    EXPECT_EQ(stored(), chosen);
}

TEST_F(EngineSoundDevices, ChoiceOutlastsARunWithoutTheCard)
{
    plugHeadset();
    const InUse chosen{cardNamed("Headmic"), cardNamed("Headset"), speaker};
    ASSERT_TRUE(engineSetSoundDevices(chosen.capture, chosen.playback, chosen.ringer));
    engineShutdown(0);
    ASSERT_TRUE(server.removeSource("headmic"));
    ASSERT_TRUE(server.removeSink("headmouth"));
    ASSERT_TRUE(server.removeSink("headset"));
    ASSERT_TRUE(waitFor([&] { return sinkIndex(server, "headset").isEmpty(); }, 10s));

    // a run without the headset: the defaults, as long as it lasts (the
    // program reloads once its watch is connected)
    ASSERT_EQ(engineStart(), 0);
    engineReloadSoundDevices();
    EXPECT_EQ(inUse(), (InUse{microphone, speaker, speaker}));
    engineShutdown(0);
    EXPECT_EQ(stored(), chosen);

    // the next run with the headset takes it again
    ASSERT_TRUE(server.addSink("headset", "Headset"));
    ASSERT_TRUE(server.addSink("headmouth", "Headmouth"));
    ASSERT_TRUE(server.addSource("headmic", "headmouth", "Headmic"));
    ASSERT_EQ(engineStart(), 0);
    engineReloadSoundDevices();
    EXPECT_EQ(inUse(), chosen);
}

TEST_F(EngineSoundDevices, CallFollowsItsSpeakerAwayAndBackAndStaysUp)
{
    // The program's watch, through which a reload moves the call's voice.
    std::unique_ptr<SoundWatch> watch(SoundWatch::start(nullptr, {}));
    ASSERT_NE(watch, nullptr);
    ASSERT_TRUE(waitFor([&] { return watch->connected(); }, 10s));
    plugHeadset();
    const QByteArray headset = cardNamed("Headset");
    ASSERT_TRUE(engineSetSoundDevices(microphone, headset, headset));
    // The callee sends back what it hears: the tone played into the
    // microphone comes out of whatever speaker the call uses.
    Sipp callee;
    ASSERT_TRUE(callee.start("uas_wait_bye.xml", {"-rtp_echo"}));
    enginePlaceCall(1, sippTarget(callee));
    ASSERT_TRUE(waitForText(1, "Call answered", 15s)) << lineText(1).toStdString();
    ASSERT_TRUE(server.play(toneSignal(440, 2.0), true));
    ASSERT_TRUE(waitFor([] { return callCard(1, true) == cardNamed("Headset"); }, 10s)) << callCard(1, true).data();

    // on the headset, the default speaker hears nothing of the call
    ASSERT_TRUE(server.startRecording());
    ASSERT_TRUE(waitFor([&] { return streamsOn(server, sinkIndex(server, "headset")) > 0; }, 10s));
    std::this_thread::sleep_for(1500ms); // a recording of that length
    const AudioClip quiet = server.stopRecording();
    EXPECT_LT(rmsDbfs(quiet), -60.0);

    ASSERT_TRUE(server.startRecording());
    ASSERT_TRUE(server.removeSink("headset"));
    ASSERT_TRUE(reloadUntil([] { return cardNamed("Headset").isEmpty(); }));
    EXPECT_EQ(callCard(1, true), speaker);
    EXPECT_EQ(engineCallSoundTargets().sink, "Speaker");
    // the voice goes on, out of the default speaker
    std::this_thread::sleep_for(2s); // a recording of that length
    const AudioClip heard = server.stopRecording();
    EXPECT_GT(rmsDbfs(slice(heard, heard.seconds() - 1.0, 1.0)), -40.0);
    EXPECT_EQ(lineText(1), "Call answered"); // nothing ended or failed meanwhile
    {
        std::lock_guard<std::recursive_mutex> lock(engineLock);
        ASSERT_NE(callSlots[1], nullptr);
        EXPECT_EQ(linphone_call_get_state(callSlots[1]), LinphoneCallStreamsRunning);
    }

    ASSERT_TRUE(server.addSink("headset", "Headset"));
    ASSERT_TRUE(reloadUntil([] { return !cardNamed("Headset").isEmpty(); }));
    EXPECT_EQ(callCard(1, true), headset);
    const EngineCallSoundTargets back = engineCallSoundTargets();
    EXPECT_EQ(back.sink, "Headset");
    EXPECT_EQ(back.source, "Microphone");
    EXPECT_TRUE(waitFor([&] { return streamsOn(server, sinkIndex(server, "headset")) > 0; }, 10s))
        << server.pactl({"list", "short", "sink-inputs"}).toStdString() << server.pactl({"list", "short", "sinks"}).toStdString();
    // another speaker chosen during the call: the voice moves there at once
    ASSERT_TRUE(engineSetSoundDevices(microphone, speaker, headset));
    EXPECT_TRUE(waitFor([&] { return streamsOn(server, sinkIndex(server, "speaker")) > 0; }, 10s));
    EXPECT_EQ(streamsOn(server, sinkIndex(server, "headset")), 0);
    server.stopPlaying();
    engineTerminateCall(1);
    EXPECT_TRUE(waitForText(1, "Call ended", 10s)) << lineText(1).toStdString();
    // without a call there is nothing to move
    EXPECT_EQ(engineCallSoundTargets().sink, "");
}

TEST_F(EngineSoundDevices, RingPlaysOnTheChosenRingCard)
{
    plugHeadset();
    ASSERT_TRUE(engineSetSoundDevices(microphone, speaker, cardNamed("Headset")));
    const QString headset = sinkIndex(server, "headset");
    ASSERT_EQ(streamsOn(server, headset), 0);
    Sipp caller;
    ASSERT_TRUE(caller.start("uac_call.xml", {"-m", "1", "-key", "caller", "13911112222"},
                             QString("127.0.0.1:%1").arg(engineSipPort())));
    ASSERT_TRUE(waitFor([] { return lineText(incomingCallSlot).startsWith("Incoming call "); }, 10s));
    EXPECT_TRUE(waitFor([&] { return streamsOn(server, headset) > 0; }, 10s));
    EXPECT_EQ(streamsOn(server, sinkIndex(server, "speaker")), 0);
    caller.stop();
}

} // namespace
