// The engine's audio settings: the codecs it offers and answers with (from
// the deployment's audio_codecs), Opus with in-band FEC, the playback level,
// and the properties of its streams on a sound server of the test's own.
#include "engine_handlers.h"
#include "engine_testkit.h"

#include "audio_signal.h"
#include "deployment.h"
#include "sound_server.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSoundEffect>
#include <QStandardPaths>
#include <QUrl>

#include <chrono>
#include <optional>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace corvid;
using namespace corvid::enginetest;

namespace {

// Starts the engine under different deployment and user settings and checks the audio it ends up
// with, in the core, in the SDP on the wire and in the streams of a sound server. Tests on
// `EngineAudio` go through `startWith`, which writes the settings before the engine starts, and
// `sdpAudio` reads the offer or answer out of sipp's message log. Tests on `EngineAudioSound` give
// this process and a linphonec peer a sound server each, so what is recorded on one is the far
// side's speech and not a local echo. The core and `callSlots` are read under `engineLock`, while
// waits for a call to move on are made without it.
const QStringList defaultCodecs = {"opus", "G722", "PCMA", "PCMU"};

// The enabled audio codecs of the running engine, in the order it offers them.
QStringList enabledCodecs()
{
    std::lock_guard<std::recursive_mutex> lock(engineLock);
    QStringList names;
    bctbx_list_t* all = linphone_core_get_audio_payload_types(core);
    for (const bctbx_list_t* item = all; item; item = item->next) {
        auto* type = static_cast<LinphonePayloadType*>(item->data);
        if (linphone_payload_type_enabled(type)) names << linphone_payload_type_get_mime_type(type);
    }
    // Frees the list nodes alone, not the payload types they point to; the names are already
    // copied into `names`.
    bctbx_list_free(all);
    return names;
}

// The format parameters the engine asks the far side to send Opus with. The result is empty when
// the core has no Opus at 48000 Hz; the -1 leaves the channel count out of the match.
QByteArray opusReceiveFmtp()
{
    std::lock_guard<std::recursive_mutex> lock(engineLock);
    LinphonePayloadType* opus = linphone_core_get_payload_type(core, "opus", 48000, -1);
    if (!opus) return {};
    // The byte array copies the text here, before the unref, because the returned pointer belongs
    // to the payload type.
    const QByteArray fmtp = linphone_payload_type_get_recv_fmtp(opus);
    linphone_payload_type_unref(opus);
    return fmtp;
}

// The audio part of the first SDP body after `after` in a sipp message log:
// codec names in the order of the m= line, the fmtp of each, the ptime.
struct SdpAudio {
    QStringList codecs;
    // Keyed by codec name as spelled in the SDP. Each listed codec has an entry, empty when it has
    // no fmtp line.
    QMap<QString, QByteArray> fmtp;
    QByteArray ptime;
};

// Gives nothing when the marker or a later audio line is missing. The marker chooses the message:
// "SIP/2.0 200" skips the gateway's own offer, which stands earlier in the same log.
std::optional<SdpAudio> sdpAudio(const QByteArray& log, const QByteArray& after)
{
    const qsizetype start = log.indexOf(after);
    if (start < 0) return std::nullopt;
    const qsizetype mline = log.indexOf("m=audio ", start);
    if (mline < 0) return std::nullopt;
    const qsizetype end = log.indexOf("\n\n", mline); // sipp separates messages with blank lines
    // A length of -1 takes the rest of the log, for a message with no blank line after it.
    const QList<QByteArray> lines = log.mid(mline, end < 0 ? -1 : end - mline).split('\n');
    // Drops the media type, port and profile: "m=audio 7078 RTP/AVP 96 8 0" leaves 96, 8 and 0.
    // Trimming first takes the carriage return off the last number.
    QList<QByteArray> numbers = lines.value(0).trimmed().split(' ').mid(3);
    // Static payload types need no rtpmap line.
    QMap<QByteArray, QString> names = {{"0", "PCMU"}, {"3", "GSM"}, {"8", "PCMA"}, {"9", "G722"}, {"18", "G729"}};
    // Kept by payload number until all lines are read, since the rtpmap and fmtp lines follow the
    // m= line and may come in any order.
    QMap<QByteArray, QByteArray> fmtps;
    SdpAudio sdp;
    for (const QByteArray& raw : lines) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith("a=rtpmap:")) {
            const qsizetype space = line.indexOf(' ');
            // "a=rtpmap:96 opus/48000/2" has its space at 11, so the number is the two characters
            // from 9, "96", and the name is what stands before the first slash, "opus". An rtpmap
            // line overrides a static name for the same number.
            names[line.mid(9, space - 9)] = QString::fromLatin1(line.mid(space + 1).split('/').value(0));
        } else if (line.startsWith("a=fmtp:")) {
            const qsizetype space = line.indexOf(' ');
            fmtps[line.mid(7, space - 7)] = line.mid(space + 1);
        } else if (line.startsWith("a=ptime:")) {
            sdp.ptime = line.mid(8);
        }
    }
    for (const QByteArray& number : numbers) {
        const QString name = names.value(number);
        // A number with neither an rtpmap line nor a static name is left out as well.
        if (name.isEmpty() || name == "telephone-event") continue; // DTMF, not a voice codec
        sdp.codecs << name;
        sdp.fmtp[name] = fmtps.value(number);
    }
    return sdp;
}

class EngineAudio : public ::testing::Test {
protected:
    void TearDown() override { engineShutdown(0); }

    // A deployment with this audio_codecs line (none when null) and a fresh engine.
    void startWith(const char* audioCodecs, const QByteArray& userConfig = {})
    {
        // The engine of the previous case goes first, so a test can call this in a loop and each
        // case gets a start of its own.
        engineShutdown(0);
        QByteArray deployment = "sip_domain=corvid.test\n";
        // An empty string still writes the line, with no value; only null leaves it out. The two
        // are separate cases in the codec test.
        if (audioCodecs) deployment += QByteArray("audio_codecs=") + audioCodecs + "\n";
        folder.writeFile("deployment.conf", deployment);
        reloadDeployment();
        // The default argument is a null array, which leaves alone any user file from an earlier
        // start in this folder.
        if (!userConfig.isNull()) folder.writeFile("config/Linphone/corvidrc", userConfig);
        ASSERT_EQ(engineStart(), 0);
    }
    QString engineAddress() const { return QString("127.0.0.1:%1").arg(engineSipPort()); }

    TestFolder folder;
};

TEST_F(EngineAudio, CodecsFollowTheDeploymentsListInItsOrderAndNothingElseIsOn)
{
    // Entries are trimmed and matched without regard to case, and come back in the engine's
    // spelling: " pcmu , OPUS " gives PCMU, then opus. Unknown entries drop out one by one, and
    // "G729;x" counts as unknown as a whole. When nothing usable is left, as with "nosuch,other"
    // or ",,", the default list applies.
    struct Case {
        const char* audioCodecs; // null: no audio_codecs line
        QStringList expected;
    } cases[] = {
        {nullptr, defaultCodecs},
        {"opus,G722,PCMA,PCMU", defaultCodecs},
        {"PCMA", {"PCMA"}},
        {" pcmu , OPUS ", {"PCMU", "opus"}},
        {"opus,nosuch,PCMA", {"opus", "PCMA"}},
        {"G729;x,PCMU", {"PCMU"}},
        {"nosuch,other", defaultCodecs},
        {"", defaultCodecs},
        {",,", defaultCodecs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.audioCodecs ? c.audioCodecs : "(no line)");
        startWith(c.audioCodecs);
        EXPECT_EQ(enabledCodecs(), c.expected);
    }
}

TEST_F(EngineAudio, StoredSettingsOfAnEarlierVersionGiveWayAtStart)
{
    // What an earlier version left in the user's file: +5 dB, Opus without
    // FEC and switched off, and speex first.
    startWith(nullptr, "[sound]\nplayback_gain_db=5.000000\n"
                       "[audio_codec_0]\nmime=speex\nrate=16000\nchannels=1\nenabled=1\n"
                       "[audio_codec_1]\nmime=opus\nrate=48000\nchannels=2\nenabled=0\n"
                       "recv_fmtp=maxplaybackrate=16000; useinbandfec=0\n");
    // Comparing the whole list shows three things at once: speex is off, Opus is on again, and the
    // order is no longer that of the file.
    EXPECT_EQ(enabledCodecs(), defaultCodecs);
    const QByteArray fmtp = opusReceiveFmtp();
    EXPECT_TRUE(fmtp.contains("useinbandfec=1")) << fmtp.constData();
    // Checked besides the line above because a value merely appended would leave both settings in
    // the string. The stored playback rate has to survive the change.
    EXPECT_FALSE(fmtp.contains("useinbandfec=0")) << fmtp.constData();
    EXPECT_TRUE(fmtp.contains("maxplaybackrate=16000")) << fmtp.constData();
    std::lock_guard<std::recursive_mutex> lock(engineLock);
    EXPECT_FLOAT_EQ(linphone_core_get_playback_gain_db(core), 0.0f);
    EXPECT_TRUE(linphone_core_echo_cancellation_enabled(core));
    EXPECT_TRUE(linphone_core_audio_adaptive_jittcomp_enabled(core));
}

TEST_F(EngineAudio, OfferCarriesTheListedCodecsInOrderWithOpusFec)
{
    struct Case {
        const char* audioCodecs;
        QStringList offered;
    } cases[] = {
        {nullptr, defaultCodecs},
        {"PCMA", {"PCMA"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.audioCodecs ? c.audioCodecs : "(no line)");
        startWith(c.audioCodecs);
        Sipp callee;
        // With "-m 1" sipp exits after one call, which is what `waitExit` waits for before the log
        // is read.
        ASSERT_TRUE(callee.start("uas_answer.xml", {"-m", "1"}));
        enginePlaceCall(2, QString("sip:13912345678@127.0.0.1:%1").arg(callee.port()));
        EXPECT_EQ(callee.waitExit(15s), 0);
        const std::optional<SdpAudio> offer = sdpAudio(callee.messages(), "INVITE sip:");
        ASSERT_TRUE(offer.has_value()) << callee.messages().constData();
        EXPECT_EQ(offer->codecs, c.offered);
        EXPECT_EQ(offer->ptime, "20");
        if (c.offered.contains("opus")) {
            EXPECT_TRUE(offer->fmtp.value("opus").contains("useinbandfec=1")) << offer->fmtp.value("opus").constData();
        }
    }
}

TEST_F(EngineAudio, AGatewaysOfferIsAnsweredWithListedCodecsOnly)
{
    // The answer keeps the gateway's order, not the deployment's: the default list has PCMA before
    // PCMU, yet "0 8 18" is answered PCMU, PCMA. Number 18 (G729) is in none of the lists and is
    // never answered.
    struct Case {
        const char* audioCodecs;
        const char* offered; // payload numbers of the gateway's m= line
        QStringList answered;
    } cases[] = {
        {nullptr, "8 0", {"PCMA", "PCMU"}},
        {nullptr, "0 8 18", {"PCMU", "PCMA"}},
        {"PCMU", "8 0 18", {"PCMU"}},
        {"G722,PCMA", "18 8", {"PCMA"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.audioCodecs ? c.audioCodecs : "(no line)") + " / " + c.offered);
        startWith(c.audioCodecs);
        Sipp gateway;
        ASSERT_TRUE(gateway.start(scenarioWith("uac_offer.xml", "payloads", c.offered),
                                  {"-m", "1", "-s", "100", "-key", "caller", "13911112222"}, engineAddress()));
        // The call has to be on its line first, as answering without an incoming call does
        // nothing.
        ASSERT_TRUE(waitFor([] { return lineText(incomingCallSlot).startsWith("Incoming call "); }, 10s));
        engineAnswerCall();
        ASSERT_TRUE(waitForText(incomingCallSlot, "Call answered", 10s));
        {
            std::lock_guard<std::recursive_mutex> lock(engineLock);
            ASSERT_NE(callSlots[incomingCallSlot], nullptr);
            const LinphonePayloadType* used = linphone_call_params_get_used_audio_payload_type(
                linphone_call_get_current_params(callSlots[incomingCallSlot]));
            ASSERT_NE(used, nullptr);
            // The call runs on the first codec of the answer.
            EXPECT_EQ(QString(linphone_payload_type_get_mime_type(used)), c.answered.value(0));
        }
        EXPECT_EQ(gateway.waitExit(15s), 0);
        const std::optional<SdpAudio> answer = sdpAudio(gateway.messages(), "SIP/2.0 200");
        ASSERT_TRUE(answer.has_value()) << gateway.messages().constData();
        EXPECT_EQ(answer->codecs, c.answered);
    }
}

// ---- With a sound server ---------------------------------------------------------------

// linphonec on a sound server of its own: answers every call at once.
class LinphonecPeer {
public:
    ~LinphonecPeer()
    {
        // Null when `start` gave up before creating the process. The wait lets the killed process
        // finish before its object goes.
        if (process_) {
            process_->kill();
            process_->waitForFinished(5000);
        }
    }
    bool start(const testkit::SoundServer& server, const QString& folder)
    {
        sipPort_ = testkit::reservePort(testkit::PortKind::Udp);
        // Two ports because RTCP by convention uses the one above RTP.
        const int rtpPort = testkit::reservePorts(testkit::PortKind::Udp, 2);
        if (!sipPort_ || !rtpPort) return false;
        QDir().mkpath(folder + "/.local/share/linphone");
        QFile config(folder + "/linphonerc");
        if (!config.open(QIODevice::WriteOnly)) return false;
        config.write(QString("[sip]\nsip_port=%1\nsip_tcp_port=0\nsip_tls_port=0\n"
                             "[rtp]\naudio_rtp_port=%2\n[video]\nenabled=0\ncapture=0\ndisplay=0\n"
                             "[sound]\nplayback_dev_id=PulseAudio Unknown: Speaker\n"
                             "ringer_dev_id=PulseAudio Unknown: Speaker\n"
                             "capture_dev_id=PulseAudio Unknown: Microphone\n")
                         .arg(sipPort_)
                         .arg(rtpPort)
                         .toUtf8());
        config.close();
        log_ = folder + "/linphonec.log";
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", folder);
        // Splits at the first equals sign only, so a value may contain more of them. The insert
        // replaces variables inherited from this process, which by then point at the test's own
        // server.
        for (const QString& assignment : server.clientEnvironment())
            environment.insert(assignment.section('=', 0, 0), assignment.section('=', 1));
        process_ = std::make_unique<QProcess>();
        process_->setProcessEnvironment(environment);
        process_->setWorkingDirectory(folder);
        process_->setProgram(QStandardPaths::findExecutable("linphonec"));
        process_->setArguments({"-a", "-d", "6", "-l", log_, "-c", folder + "/linphonerc"});
        process_->start();
        if (!process_->waitForStarted(5000)) return false;
        // Listening once its log says so.
        const QByteArray bound = QString(":%1;transport=UDP").arg(sipPort_).toUtf8();
        // Opened anew at each try: the log may not exist yet, and it grows while linphonec starts.
        return waitFor([&] {
            QFile file(log_);
            return file.open(QIODevice::ReadOnly) && file.readAll().contains(bound);
        }, 15s);
    }
    QString address() const { return QString("sip:bob@127.0.0.1:%1").arg(sipPort_); }

private:
    std::unique_ptr<QProcess> process_;
    int sipPort_ = 0;
    QString log_;
};

QString property(const std::vector<std::pair<QString, QString>>& stream, const QString& key)
{
    for (const auto& [name, value] : stream)
        if (name == key) return value;
    // A missing property reads as empty, so a stream without a role fails a comparison with
    // "phone".
    return {};
}

// The engine's call streams on a server: this process's streams that the
// engine names "phone" (the kit's own player and recorder run here too).
std::vector<std::vector<std::pair<QString, QString>>> engineStreams(
    const std::vector<std::vector<std::pair<QString, QString>>>& streams)
{
    std::vector<std::vector<std::pair<QString, QString>>> own;
    const QString pid = QString::number(::getpid());
    for (const auto& stream : streams)
        if (property(stream, "application.process.id") == pid && property(stream, "media.name") == "phone")
            own.push_back(stream);
    return own;
}

class EngineAudioSound : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip ends `SetUp` and the test body is not run, but `TearDown` still is, with no
        // engine started.
        if (!testkit::soundServerAvailable()) GTEST_SKIP() << "pulseaudio is not installed";
        if (QStandardPaths::findExecutable("linphonec").isEmpty()) GTEST_SKIP() << "linphonec is not installed";
        ours = std::make_unique<testkit::SoundServer>(folder.path() + "/pulse-ours", "ours");
        theirs = std::make_unique<testkit::SoundServer>(folder.path() + "/pulse-theirs", "theirs");
        ASSERT_TRUE(ours->start()) << ours->lastError();
        ASSERT_TRUE(theirs->start()) << theirs->lastError();
        // Has to come before `engineStart`, so that the engine's sound client finds this server.
        for (const QString& assignment : ours->clientEnvironment())
            qputenv(assignment.section('=', 0, 0).toLocal8Bit(), assignment.section('=', 1).toLocal8Bit());
        QDir().mkpath(folder.path() + "/peer");
        ASSERT_TRUE(peer.start(*theirs, folder.path() + "/peer"));
        ASSERT_EQ(engineStart(), 0);
    }
    void TearDown() override
    {
        engineShutdown(0);
        // The environment belongs to the whole process and would otherwise lead later tests to a
        // server that is gone.
        for (const char* name : {"PULSE_SERVER", "PULSE_COOKIE", "PULSE_CLIENTCONFIG"}) qunsetenv(name);
    }

    // Members are destroyed in reverse order: linphonec is killed before the servers stop, and the
    // folder they all use goes last.
    TestFolder folder;
    std::unique_ptr<testkit::SoundServer> ours, theirs;
    LinphonecPeer peer;
};

TEST_F(EngineAudioSound, CallStreamsArePhoneStreamsAndSpeechIsPlayedAtItsOwnLevel)
{
    {
        std::lock_guard<std::recursive_mutex> lock(engineLock);
        ASSERT_FALSE(linphone_core_get_use_files(core)) << "the sound server's cards are not used";
    }
    EXPECT_EQ(qgetenv(PhoneStreamRole::variable), QByteArray()) << "the role stays the engine's";
    // Cards read again (one came or went) before the call: still phone streams.
    engineReloadSoundDevices();
    // Recording from before the call keeps the speaker's latency low.
    ASSERT_TRUE(ours->startRecording());
    const testkit::AudioClip speech = testkit::speechLikeSignal(3.0, 48000, -6.0);
    ASSERT_TRUE(theirs->play(speech, true));
    enginePlaceCall(1, peer.address());
    ASSERT_TRUE(waitForText(1, "Call answered", 15s)) << lineText(1).toStdString();
    // The streams may appear after the line's text does. Waiting for one of each also keeps the
    // loops below from passing just because there was nothing to check yet.
    ASSERT_TRUE(waitFor([&] {
        return !engineStreams(ours->playbackStreams()).empty() && !engineStreams(ours->recordStreams()).empty();
    }, 10s));
    for (const auto& stream : engineStreams(ours->playbackStreams()))
        EXPECT_EQ(property(stream, "media.role"), "phone");
    for (const auto& stream : engineStreams(ours->recordStreams()))
        EXPECT_EQ(property(stream, "media.role"), "phone");
    // What is heard: four seconds of the far side's speech.
    std::this_thread::sleep_for(4s);
    // Stopped before the hang-up, so the end of the recording is speech and not the silence after
    // the call.
    const testkit::AudioClip heard = ours->stopRecording();
    theirs->stopPlaying();
    {
        std::lock_guard<std::recursive_mutex> lock(engineLock);
        if (callSlots[1]) linphone_call_terminate(callSlots[1]);
    }
    // Judged by the mean level: a codec's peaks overshoot its source's by a
    // dB or two, and more on a loaded machine, while a playback gain raises
    // the mean by all of its decibels.
    const testkit::AudioClip tail = testkit::slice(heard, heard.seconds() - 3.0, 3.0);
    const double sent = testkit::rmsDbfs(speech), played = testkit::rmsDbfs(tail);
    // With speech sent at -20 dBFS, the level heard must lie between -26 and -17.5. Silence falls
    // below that, and a gain of 5 dB, giving -15, lies above it.
    EXPECT_GT(played, sent - 6.0) << "the far side's speech is not heard: " << played << " dBFS";
    EXPECT_LT(played, sent + 2.5) << "speech at " << sent << " dBFS is played at " << played << " dBFS";
}

TEST_F(EngineAudioSound, TheKeySoundPlaysBesideTheEngineWithItsOwnRole)
{
    const QString wav = folder.path() + "/key.wav";
    ASSERT_TRUE(testkit::writeWav(wav, testkit::toneSignal(800, 2.0)));
    QSoundEffect key;
    key.setSource(QUrl::fromLocalFile(wav));
    // The source loads in the background. Error also ends the wait, so a broken load fails at the
    // next check instead of using up the ten seconds.
    ASSERT_TRUE(waitFor([&] { return key.status() == QSoundEffect::Ready || key.status() == QSoundEffect::Error; }, 10s));
    ASSERT_EQ(key.status(), QSoundEffect::Ready);
    key.play();
    const QString pid = QString::number(::getpid());
    std::vector<std::pair<QString, QString>> keyStream;
    ASSERT_TRUE(waitFor([&] {
        for (const auto& stream : ours->playbackStreams())
            if (property(stream, "application.process.id") == pid && property(stream, "media.name") != "phone") {
                // Copied out, because the list it comes from lasts only for this loop.
                keyStream = stream;
                return true;
            }
        return false;
    }, 10s)) << "the key sound reached no sound server stream";
    EXPECT_NE(property(keyStream, "media.role"), "phone");
}

} // namespace
