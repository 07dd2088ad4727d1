// Voice end to end: real corvid program processes (and the command-line
// phones linphonec and baresip) calling each other through Kamailio, every
// phone with a PulseAudio server of its own. A known signal is played into
// one phone's microphone and recorded from the other phone's speaker, both
// ways at the same time; "heard" means the recording is alike enough to the
// signal that a silent, crossed or garbled call fails.
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "audio_signal.h"
#include "client_process.h"
#include "far_phone.h"
#include "kamailio_process.h"
#include "service_process.h"
#include "sound_server.h"
#include "wait.h"

using namespace corvid;
using namespace corvid::e2etest;
using namespace std::chrono_literals;
using servicetest::ServiceProcess;
using testkit::AudioClip;
using testkit::SoundServer;
using testkit::waitFor;
using namespace corvid::e2etest::program;

namespace {

// Seconds of signal each way: enough for the alignment to be unambiguous
// and for the start-up buffering of a call to have drained.
constexpr double kSignalSeconds = 5.0;
// Seconds of talk before the measured signal.
constexpr double kWarmUpSeconds = 3.0;
// The longest mouth-to-ear delay a call may have and still count as heard,
// also the margin recorded after the signal ended.
constexpr double kLongestDelay = 2.5;
// At least this alike to the signal: heard. Silence, noise, the other
// direction's signal and a call that drops every other moment score below
// 0.04; the signal through a clean narrow-band path about 0.98, real calls
// here 0.55 to 0.9 (the engine's jitter buffer and loss concealment move
// and reshape parts of what is played).
constexpr double kHeard = 0.3;

AudioClip mouthSignal()
{
    return testkit::speechLikeSignal(kSignalSeconds, 48000, -6.0, 11);
}
AudioClip earSignal()
{
    return testkit::speechLikeSignal(kSignalSeconds, 48000, -6.0, 23);
}

AudioClip whiteNoise(double seconds, double peakDbfs)
{
    AudioClip clip;
    clip.samples.resize(std::size_t(seconds * clip.rate));
    std::mt19937 random(5);
    const double peak = 32767.0 * std::pow(10.0, peakDbfs / 20.0);
    std::uniform_real_distribution<double> value(-peak, peak);
    for (int16_t& s : clip.samples) s = int16_t(value(random));
    return clip;
}

// The rates ("8000") of the playback streams open on a server, from the
// last column of `pactl list short sink-inputs` ("s16le 1ch 8000Hz").
QStringList playbackRates(const SoundServer& server)
{
    QStringList rates;
    static const QRegularExpression rate(QStringLiteral("\\S+ \\d+ch (\\d+)Hz\\s*$"));
    for (const QString& line :
         server.pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")}).split('\n')) {
        const QRegularExpressionMatch match = rate.match(line);
        if (match.hasMatch()) rates << match.captured(1);
    }
    return rates;
}

// True when a client's playback stream is on the named sink.
bool playsOn(const SoundServer& server, const QString& sink)
{
    QString index;
    for (const QString& line : server.pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks")}).split('\n'))
        if (line.section('\t', 1, 1) == sink) index = line.section('\t', 0, 0);
    if (index.isEmpty()) return false;
    for (const QString& line :
         server.pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")}).split('\n'))
        if (!line.isEmpty() && line.section('\t', 1, 1) == index) return true;
    return false;
}

std::string describe(double similarity, const AudioClip& recorded)
{
    return "similarity " + std::to_string(similarity) + ", recorded " + std::to_string(recorded.seconds()) +
           " s at " + std::to_string(testkit::rmsDbfs(recorded)) + " dBFS rms, " +
           std::to_string(testkit::peakDbfs(recorded)) + " dBFS peak";
}

// A call's sound as a silent, crossed or broken call delivers it must not
// pass for heard; what a good narrow-band call delivers must.
TEST(VoiceHeardThreshold, OnlyTheSignalItselfThroughACodecPassesForHeard)
{
    const AudioClip signal = mouthSignal();
    AudioClip throughPcma = testkit::resampled(testkit::resampled(signal, 8000), 48000);
    for (int16_t& s : throughPcma.samples) s = int16_t(s / 3); // 10 dB quieter
    AudioClip late = testkit::silence(1.5);
    late.samples.insert(late.samples.end(), throughPcma.samples.begin(), throughPcma.samples.end());
    // Every other 200 ms lost, as a call whose packets stop half the time.
    AudioClip choppy = signal;
    const std::size_t block = std::size_t(0.2 * choppy.rate);
    for (std::size_t i = 0; i < choppy.samples.size(); ++i)
        if ((i / block) % 2 == 1) choppy.samples[i] = 0;
    struct Case {
        const char* name;
        AudioClip recorded;
        bool heard;
    } cases[] = {
        {"through an 8 kHz codec, 10 dB down, 1.5 s late", late, true},
        {"silence", testkit::silence(kSignalSeconds), false},
        {"noise", whiteNoise(kSignalSeconds, -20.0), false},
        {"the other direction's signal", earSignal(), false},
        {"half of it lost", choppy, false},
    };
    for (const Case& c : cases) {
        const double value = testkit::similarity(signal, c.recorded, kLongestDelay);
        std::printf("  %s: %.3f\n", c.name, value);
        EXPECT_EQ(value >= kHeard, c.heard) << c.name << ": " << value;
    }
}

class Voice : public ::testing::Test {
protected:
    // One corvid program with its own sound server.
    struct Corvid {
        std::unique_ptr<SoundServer> sound;
        std::unique_ptr<ClientProcess> client;
    };

    void SetUp() override
    {
        if (!testkit::soundServerAvailable()) GTEST_SKIP() << "pulseaudio is not installed";
        ASSERT_TRUE(m_folder.isValid());
        ASSERT_TRUE(m_service->running()) << m_service->log();
        m_sip = std::make_unique<KamailioProcess>(CORVID_KAMAILIO_CFG, servicetest::kRealm, m_service->dbPath());
        ASSERT_TRUE(m_sip->running()) << "kamailio (package kamailio) is not running\n" << m_sip->log();
    }

    void TearDown() override
    {
        m_far.reset();
        for (Corvid* c : {&m_a, &m_b}) {
            if (c->client) c->client->quit();
            c->client.reset();
            c->sound.reset();
        }
        m_farSound.reset();
        m_sip.reset();
        m_service.reset();
    }

    std::unique_ptr<SoundServer> startSound(const std::string& name)
    {
        auto sound = std::make_unique<SoundServer>(m_folder.path() + "/pulse-" + QString::fromStdString(name), name);
        EXPECT_TRUE(sound->start()) << name << ": " << sound->lastError();
        return sound;
    }

    // Starts a corvid program on its own sound server and signs it in; the
    // phone window is up and the SIP account registered. `deployment` adds
    // key=value pairs to its deployment; `engineConfig` is the start of its
    // engine's configuration file.
    void startCorvid(Corvid& c, const std::string& name, const QString& mobile,
                     const std::vector<std::pair<QString, QString>>& deployment = {},
                     const QByteArray& engineConfig = {})
    {
        if (!c.sound) c.sound = startSound(name);
        ASSERT_TRUE(c.sound->running());
        c.client = std::make_unique<ClientProcess>(name, *m_service, m_sip->port());
        c.client->addEnvironment(c.sound->clientEnvironment());
        for (const auto& [key, value] : deployment) ASSERT_TRUE(c.client->addDeploymentValue(key, value));
        if (!engineConfig.isEmpty()) {
            QFile rc(c.client->workFolder() + "/corvidrc");
            ASSERT_TRUE(rc.open(QIODevice::WriteOnly) && rc.write(engineConfig) == engineConfig.size());
        }
        ClientProcess& client = *c.client;
        ASSERT_TRUE(client.start()) << client.lastError().toStdString() << "\n" << client.log();
        ASSERT_TRUE(client.waitForWindow(kLogin)) << client.lastError().toStdString() << "\n" << client.log();
        ASSERT_TRUE(client.type(kLogin, "user", mobile)) << client.lastError().toStdString();
        ASSERT_TRUE(client.type(kLogin, "password", kDemoPassword)) << client.lastError().toStdString();
        ASSERT_TRUE(client.click(kLogin, "login_btn")) << client.lastError().toStdString();
        ASSERT_TRUE(client.waitForWindow(kPhone, 30s)) << client.log() << m_service->log();
        ASSERT_TRUE(waitFor([&] { return client.probe("registration") == "LinphoneRegistrationOk"; }, 30s))
            << client.probe("registration").toStdString() << "\n" << m_sip->log() << client.log();
    }

    // The far phone on its own sound server, as a subscriber the test creates.
    void startFarPhone(FarPhoneKind kind)
    {
        if (!farPhoneAvailable(kind)) GTEST_SKIP() << farPhoneProgram(kind) << " is not installed";
        m_farSound = startSound(farPhoneProgram(kind));
        ASSERT_TRUE(m_farSound->running());
        const std::string phone = servicetest::freshPhone();
        const std::string password = "Far12345";
        ASSERT_FALSE(m_service->registerAccount(phone, password).empty()) << m_service->log();
        m_far = std::make_unique<FarPhone>(kind, m_folder.path() + "/" + farPhoneProgram(kind), m_sip->port(), phone,
                                           password, m_farSound->clientEnvironment());
        ASSERT_TRUE(m_far->start()) << m_far->lastError().toStdString() << "\n" << m_far->log() << m_sip->log();
    }

    static void dial(ClientProcess& client, const QString& number)
    {
        ASSERT_TRUE(client.type(kPhone, "input_phoneText", number)) << client.lastError().toStdString();
        ASSERT_TRUE(client.click(kPhone, "CalledBtn")) << client.lastError().toStdString();
    }
    static void waitForIncoming(ClientProcess& client)
    {
        ASSERT_TRUE(client.waitForControl(kPhone, "answer_btn", [](const ClientControl& c) { return c.visible; }, 30s))
            << client.text(kPhone, "callstatus").toStdString() << "\n" << client.log();
    }
    static void waitForTalking(ClientProcess& client)
    {
        ASSERT_TRUE(client.waitForText(kPhone, "callstatus", QStringLiteral("通话中"), 30s))
            << client.text(kPhone, "callstatus").toStdString() << "\n" << client.log();
    }

    // A (regular) calls B (trial), B answers; both are talking.
    void connectCorvids()
    {
        dial(*m_a.client, kTrial);
        waitForIncoming(*m_b.client);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(m_b.client->click(kPhone, "answer_btn")) << m_b.client->lastError().toStdString();
        waitForTalking(*m_a.client);
        waitForTalking(*m_b.client);
    }

    // Until `seconds` after the later of the two players started (the clip
    // takes its own time to play: this waits for its end on the clock).
    static void waitForPlayed(const SoundServer& one, const SoundServer& two, double seconds)
    {
        waitFor([&] {
            const auto start = std::max(one.playStartedAt(), two.playStartedAt());
            return start != std::chrono::steady_clock::time_point{} &&
                   std::chrono::steady_clock::now() >
                       start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                   std::chrono::duration<double>(seconds));
        }, std::chrono::milliseconds(int(seconds * 1000) + 10000));
    }

    // Plays `toOne` into one's microphone and `toTwo` into two's at the same
    // time and records both speakers until the longer signal has had time
    // to arrive. Returns what one's and two's speakers gave. Before, both
    // talk for a while with other signals: a call's first seconds carry the
    // start-up buffering of its streams, whose delay shrinks as it drains.
    static std::pair<AudioClip, AudioClip> talk(SoundServer& one, const AudioClip& toOne, SoundServer& two,
                                                const AudioClip& toTwo)
    {
        const AudioClip warmUp = testkit::speechLikeSignal(kWarmUpSeconds, 48000, -6.0, 99);
        EXPECT_TRUE(one.play(warmUp)) << one.lastError();
        EXPECT_TRUE(two.play(warmUp)) << two.lastError();
        waitForPlayed(one, two, kWarmUpSeconds);
        EXPECT_TRUE(one.startRecording()) << one.lastError();
        EXPECT_TRUE(two.startRecording()) << two.lastError();
        EXPECT_TRUE(one.play(toOne)) << one.lastError();
        EXPECT_TRUE(two.play(toTwo)) << two.lastError();
        waitForPlayed(one, two, std::max(toOne.seconds(), toTwo.seconds()) + kLongestDelay);
        one.stopPlaying();
        two.stopPlaying();
        return {one.stopRecording(), two.stopRecording()};
    }

    // That `sent`, played into one phone's microphone, came out of the
    // other's speaker as `recorded`.
    static void expectHeard(const char* direction, const AudioClip& sent, const AudioClip& recorded)
    {
        const double value = testkit::similarity(sent, recorded, kLongestDelay);
        std::printf("  %s: %s\n", direction, describe(value, recorded).c_str());
        // CORVID_VOICE_KEEP=<folder> keeps what was sent and heard, to listen to.
        if (const char* keep = std::getenv("CORVID_VOICE_KEEP")) {
            static int n = 0;
            const QString base = QStringLiteral("%1/%2-%3").arg(QString::fromLocal8Bit(keep)).arg(++n).arg(direction);
            testkit::writeWav(base + "-sent.wav", sent);
            testkit::writeWav(base + "-heard.wav", recorded);
        }
        EXPECT_GE(value, kHeard) << direction << ": " << describe(value, recorded);
    }
    static void expectSilent(const char* direction, const AudioClip& sent, const AudioClip& recorded)
    {
        const double value = testkit::similarity(sent, recorded, kLongestDelay);
        EXPECT_LT(value, kHeard) << direction << ": " << describe(value, recorded);
        EXPECT_LT(testkit::rmsDbfs(recorded), -45.0) << direction << ": " << describe(value, recorded);
    }

    QTemporaryDir m_folder;
    std::unique_ptr<ServiceProcess> m_service = std::make_unique<ServiceProcess>([] {
        ServiceProcess::Options options;
        options.demo = true;
        return options;
    }());
    std::unique_ptr<KamailioProcess> m_sip;
    Corvid m_a, m_b;
    std::unique_ptr<SoundServer> m_farSound;
    std::unique_ptr<FarPhone> m_far;
};

// ---- Two corvid programs ---------------------------------------------------------

struct CodecCase {
    const char* name;
    QString audioCodecs; // the deployment value; empty = the default list
    QString streamRate;  // of the call's playback stream: the codec's own rate
};
void PrintTo(const CodecCase& c, std::ostream* out)
{
    *out << c.name;
}

class VoiceBetweenCorvids : public Voice, public ::testing::WithParamInterface<CodecCase> {};

TEST_P(VoiceBetweenCorvids, EachHearsTheOtherAtTheSameTime)
{
    const CodecCase& codec = GetParam();
    std::vector<std::pair<QString, QString>> deployment;
    if (!codec.audioCodecs.isEmpty()) deployment.emplace_back(QStringLiteral("audio_codecs"), codec.audioCodecs);
    startCorvid(m_a, "a", kRegular, deployment);
    startCorvid(m_b, "b", kTrial, deployment);
    ASSERT_FALSE(HasFatalFailure());
    connectCorvids();
    ASSERT_FALSE(HasFatalFailure());

    // Both play their streams at the negotiated codec's rate.
    for (Corvid* c : {&m_a, &m_b}) {
        EXPECT_TRUE(waitFor([&] { return playbackRates(*c->sound).contains(codec.streamRate); }, 10s))
            << "playback streams at " << playbackRates(*c->sound).join(",").toStdString() << " Hz, wanted "
            << codec.streamRate.toStdString();
    }
    const AudioClip fromA = mouthSignal(), fromB = earSignal();
    const auto [atA, atB] = talk(*m_a.sound, fromA, *m_b.sound, fromB);
    expectHeard("A's microphone to B's speaker", fromA, atB);
    expectHeard("B's microphone to A's speaker", fromB, atA);

    ASSERT_TRUE(m_a.client->click(kPhone, "hangupBtn"));
    for (Corvid* c : {&m_a, &m_b})
        EXPECT_TRUE(c->client->waitForControl(kPhone, "hangupBtn", [](const ClientControl& b) { return !b.enabled; }, 30s));
    EXPECT_TRUE(m_a.client->running() && m_b.client->running());
}

INSTANTIATE_TEST_SUITE_P(Codecs, VoiceBetweenCorvids,
                         ::testing::Values(CodecCase{"Opus", {}, QStringLiteral("48000")},
                                           CodecCase{"PCMA", QStringLiteral("PCMA"), QStringLiteral("8000")}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Voice, WhileMutedTheOtherSideHearsSilenceAndTheMutedSideStillHears)
{
    startCorvid(m_a, "a", kRegular);
    startCorvid(m_b, "b", kTrial);
    ASSERT_FALSE(HasFatalFailure());
    connectCorvids();
    ASSERT_FALSE(HasFatalFailure());

    ASSERT_TRUE(m_a.client->click(kPhone, "muteBtn")) << m_a.client->lastError().toStdString();
    ASSERT_TRUE(m_a.client->waitForText(kPhone, "muteBtn", QStringLiteral("已静音")));
    const AudioClip fromA = mouthSignal(), fromB = earSignal();
    {
        SCOPED_TRACE("A muted");
        const auto [atA, atB] = talk(*m_a.sound, fromA, *m_b.sound, fromB);
        expectSilent("A's microphone to B's speaker", fromA, atB);
        expectHeard("B's microphone to A's speaker", fromB, atA);
    }
    ASSERT_TRUE(m_a.client->click(kPhone, "muteBtn"));
    ASSERT_TRUE(m_a.client->waitForText(kPhone, "muteBtn", QStringLiteral("静音")));
    {
        SCOPED_TRACE("A speaks again");
        const auto [atA, atB] = talk(*m_a.sound, fromA, *m_b.sound, fromB);
        expectHeard("A's microphone to B's speaker", fromA, atB);
    }
}

// ---- corvid with another telephone -------------------------------------------------

struct FarCase {
    FarPhoneKind kind;
    bool corvidCalls; // otherwise the far phone calls corvid
};
void PrintTo(const FarCase& c, std::ostream* out)
{
    *out << farPhoneProgram(c.kind) << (c.corvidCalls ? ", corvid calls" : ", corvid is called");
}

class VoiceWithFarPhone : public Voice, public ::testing::WithParamInterface<FarCase> {};

TEST_P(VoiceWithFarPhone, EachHearsTheOther)
{
    const FarCase& c = GetParam();
    startFarPhone(c.kind);
    if (IsSkipped() || HasFatalFailure()) return;
    startCorvid(m_a, "a", kRegular);
    ASSERT_FALSE(HasFatalFailure());
    ClientProcess& corvid = *m_a.client;
    if (c.corvidCalls) {
        dial(corvid, QString::fromStdString(m_far->phone()));
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(m_far->waitForIncoming(30s)) << m_far->lastError().toStdString() << "\n" << m_far->log() << corvid.log();
        ASSERT_TRUE(m_far->answer()) << m_far->lastError().toStdString();
    } else {
        ASSERT_TRUE(m_far->call(kRegular.toStdString())) << m_far->lastError().toStdString();
        waitForIncoming(corvid);
        ASSERT_FALSE(HasFatalFailure()) << m_far->log();
        ASSERT_TRUE(corvid.click(kPhone, "answer_btn")) << corvid.lastError().toStdString();
    }
    ASSERT_TRUE(m_far->waitForConnected(30s)) << m_far->lastError().toStdString() << "\n" << m_far->log();
    waitForTalking(corvid);
    ASSERT_FALSE(HasFatalFailure());

    const AudioClip fromCorvid = mouthSignal(), fromFar = earSignal();
    const auto [atCorvid, atFar] = talk(*m_a.sound, fromCorvid, *m_farSound, fromFar);
    expectHeard("corvid's microphone to the far speaker", fromCorvid, atFar);
    expectHeard("the far microphone to corvid's speaker", fromFar, atCorvid);

    // The far phone hangs up; corvid's call ends with it.
    ASSERT_TRUE(m_far->hangUp());
    EXPECT_TRUE(m_far->waitForEnded()) << m_far->log();
    EXPECT_TRUE(corvid.waitForControl(kPhone, "hangupBtn", [](const ClientControl& b) { return !b.enabled; }, 30s))
        << corvid.text(kPhone, "callstatus").toStdString();
    EXPECT_TRUE(corvid.running());
}

INSTANTIATE_TEST_SUITE_P(Phones, VoiceWithFarPhone,
                         ::testing::Values(FarCase{FarPhoneKind::Linphonec, true}, FarCase{FarPhoneKind::Linphonec, false},
                                           FarCase{FarPhoneKind::Baresip, true}, FarCase{FarPhoneKind::Baresip, false}),
                         [](const auto& info) {
                             return std::string(farPhoneProgram(info.param.kind)) +
                                    (info.param.corvidCalls ? "_CorvidCalls" : "_CorvidIsCalled");
                         });

// ---- A sound device going away during a call ---------------------------------------

// The [sound] section of a client's engine configuration file.
std::string engineSoundSection(const ClientProcess& client)
{
    QFile rc(client.workFolder() + "/corvidrc");
    if (!rc.open(QIODevice::ReadOnly)) return "(no corvidrc)";
    const QByteArray text = rc.readAll();
    const qsizetype start = text.indexOf("[sound]");
    if (start < 0) return "(no [sound] section)";
    const qsizetype end = text.indexOf("\n[", start + 1);
    return text.mid(start, end < 0 ? -1 : end - start).toStdString();
}

// Records what a further sink of a sound server plays, with parec.
class SinkRecorder {
public:
    SinkRecorder(const SoundServer& server, const QString& sink, const QString& wavPath) : m_path(wavPath)
    {
        std::vector<std::string> env;
        for (const QString& e : server.clientEnvironment()) env.push_back(e.toStdString());
        m_child.emplace(std::vector<std::string>{"parec", "-d", (sink + ".monitor").toStdString(), "--rate=48000",
                                                 "--channels=1", "--format=s16le", "--file-format=wav",
                                                 wavPath.toStdString()},
                        (wavPath + ".log").toStdString(), env);
    }
    // Stops recording; what it recorded (empty when nothing).
    AudioClip stop()
    {
        m_child.reset(); // SIGTERM: parec closes its file
        return testkit::readWav(m_path).value_or(AudioClip{});
    }

private:
    QString m_path;
    std::optional<ChildProcess> m_child;
};

TEST_F(Voice, ASpeakerUnpluggedDuringACallFallsBackToTheDefaultAndIsTakenAgainWhenBack)
{
    // A's chosen speaker is a headset, its default the kit's "speaker".
    m_a.sound = startSound("a");
    ASSERT_TRUE(m_a.sound->addSink(QStringLiteral("headset"), QStringLiteral("Headset")));
    const QByteArray chosen = "PulseAudio Unknown: Headset";
    startCorvid(m_a, "a", kRegular, {}, "[sound]\nplayback_dev_id=" + chosen + "\nringer_dev_id=" + chosen + "\n");
    startCorvid(m_b, "b", kTrial);
    ASSERT_FALSE(HasFatalFailure());
    connectCorvids();
    ASSERT_FALSE(HasFatalFailure());

    // B talks all along; each stage records A's speakers for a while.
    const AudioClip fromB = earSignal();
    ASSERT_TRUE(m_b.sound->play(fromB, true));
    const double stage = kSignalSeconds + kLongestDelay;
    // Records for a stage's length (the clock is the condition: what is
    // recorded is that much of the call).
    auto after = [](double seconds) {
        const auto until = std::chrono::steady_clock::now() +
                           std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
        return waitFor([&] { return std::chrono::steady_clock::now() > until; }, std::chrono::milliseconds(int(seconds * 1000) + 5000));
    };
    // Heard: loud enough and speech, not silence (the loop starts anywhere in
    // the signal, so the reference is the signal twice over).
    AudioClip twice = fromB;
    twice.samples.insert(twice.samples.end(), fromB.samples.begin(), fromB.samples.end());
    auto heard = [&](const AudioClip& recorded) { return testkit::rmsDbfs(recorded) > -40.0; };
    {
        SCOPED_TRACE("on the chosen headset");
        ASSERT_TRUE(waitFor([&] { return playsOn(*m_a.sound, QStringLiteral("headset")); }, 10s))
            << m_a.sound->pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks")}).toStdString()
            << m_a.sound->pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")}).toStdString()
            << "engine configuration:\n" << engineSoundSection(*m_a.client);
        SinkRecorder headset(*m_a.sound, QStringLiteral("headset"), m_folder.path() + "/headset-1.wav");
        ASSERT_TRUE(m_a.sound->startRecording());
        after(stage);
        const AudioClip onHeadset = headset.stop(), onSpeaker = m_a.sound->stopRecording();
        EXPECT_TRUE(heard(onHeadset)) << describe(testkit::similarity(twice, onHeadset, kSignalSeconds), onHeadset);
        EXPECT_FALSE(heard(onSpeaker)) << describe(0, onSpeaker);
    }
    {
        SCOPED_TRACE("headset unplugged: the default speaker");
        ASSERT_TRUE(m_a.sound->removeSink(QStringLiteral("headset")));
        EXPECT_TRUE(waitFor([&] { return playsOn(*m_a.sound, QStringLiteral("speaker")); }, 10s))
            << m_a.sound->pactl({QStringLiteral("list"), QStringLiteral("sink-inputs")}).toStdString();
        ASSERT_TRUE(m_a.sound->startRecording());
        after(stage);
        const AudioClip onSpeaker = m_a.sound->stopRecording();
        EXPECT_TRUE(heard(onSpeaker)) << describe(testkit::similarity(twice, onSpeaker, kSignalSeconds), onSpeaker);
        EXPECT_TRUE(m_a.client->running()) << m_a.client->log();
        EXPECT_TRUE(m_a.client->waitForText(kPhone, "callstatus", QStringLiteral("通话中"), 1s));
    }
    {
        SCOPED_TRACE("headset back: the chosen device again");
        ASSERT_TRUE(m_a.sound->addSink(QStringLiteral("headset"), QStringLiteral("Headset")));
        EXPECT_TRUE(waitFor([&] { return playsOn(*m_a.sound, QStringLiteral("headset")); }, 10s))
            << m_a.sound->pactl({QStringLiteral("list"), QStringLiteral("sink-inputs")}).toStdString();
        SinkRecorder headset(*m_a.sound, QStringLiteral("headset"), m_folder.path() + "/headset-2.wav");
        after(stage);
        const AudioClip onHeadset = headset.stop();
        EXPECT_TRUE(heard(onHeadset)) << describe(testkit::similarity(twice, onHeadset, kSignalSeconds), onHeadset);
        EXPECT_TRUE(m_a.client->running()) << m_a.client->log();
    }
    m_b.sound->stopPlaying();
}

} // namespace
