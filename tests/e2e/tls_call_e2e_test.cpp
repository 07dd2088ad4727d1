// Encrypted calls end to end: the reference service, Kamailio listening on
// TLS as well (a certificate of the test authority, which the clients'
// ca_file names), this process's phone window and engine signed in as the
// regular demo account, and a corvid program signed in as the trial demo
// account with a sound server of its own.
//   - over TLS both register and the call connects; the line reports SRTP
//     media and TLS signalling;
//   - a known signal played into the callee's microphone (PCMA only) does
//     not show in the RTP captured on the loopback: decoded as A-law, the
//     payloads are not alike to it. The same call over UDP is the control:
//     there they are, so the check can fail;
//   - a SIP server whose certificate comes from an authority nobody trusts
//     gets no registration.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "audio_signal.h"
#include "client_process.h"
#include "deployment.h"
#include "engine.h"
#include "ports.h"
#include "rtp_capture.h"
#include "signed_in_client.h"
#include "sound_server.h"
#include "test_certs.h"
#include "wait.h"

using namespace corvid;
using namespace corvid::e2etest;
using namespace corvid::testkit;
using namespace std::chrono_literals;

namespace {

// As in the voice tests: at least this alike to the signal is heard; noise
// scores below 0.04, a clear PCMA path well above 0.5.
constexpr double kHeard = 0.3;
constexpr double kLongestDelay = 2.5;
constexpr double kSignalSeconds = 4.0;
// A-law payload type.
constexpr int kPcma = 8;

// What a stream of PCMA packets carries, decoded, at 48 kHz.
AudioClip decodedPcma(const std::vector<RtpPacket>& packets)
{
    AudioClip clip;
    clip.rate = 8000;
    for (const RtpPacket& p : packets)
        for (uint8_t code : p.payload) clip.samples.push_back(alawDecode(code));
    return resampled(clip, 48000);
}

// The PCMA packets captured, one list per stream (SSRC), in arrival order.
std::map<uint32_t, std::vector<RtpPacket>> pcmaStreams(const UdpCapture& capture)
{
    std::map<uint32_t, std::vector<RtpPacket>> streams;
    for (RtpPacket& p : capture.rtpPackets())
        if (p.payloadType == kPcma) streams[p.ssrc].push_back(std::move(p));
    return streams;
}

class TlsCall : public SignedInClient {
protected:
    // Kamailio is started here, on TLS as well; the signed-in kit starts none.
    TlsCall() : SignedInClient(Options{true, false, 40}) {}

    virtual CertificateFiles serverCertificate() const { return TestCertificates::instance().server(); }

    // This process's engine on reserved RTP and RTCP ports: the capture
    // looks at them only, so the media of tests running alongside stays out.
    QByteArray engineDefaults(QByteArray factory) const override
    {
        return factory.replace("audio_rtp_port=-1", "audio_rtp_port=" + QByteArray::number(m_rtpPort));
    }

    void SetUp() override
    {
        SignedInClient::SetUp();
        if (HasFatalFailure()) return;
        m_sip = std::make_unique<KamailioProcess>(CORVID_KAMAILIO_CFG, servicetest::kRealm, m_service.dbPath(),
                                                  std::vector<std::string>{}, serverCertificate());
        ASSERT_TRUE(m_sip->running()) << "kamailio (packages kamailio, kamailio-tls-modules)\n" << m_sip->log();
        ASSERT_GT(m_sip->tlsPort(), 0);
    }

    void TearDown() override
    {
        if (m_callee) m_callee->quit();
        m_callee.reset();
        m_calleeSound.reset();
        SignedInClient::TearDown();
    }

    // The SIP server's address, transport and authority as a deployment names them.
    std::vector<std::pair<QString, QString>> sipDeployment(bool tls) const
    {
        return {{"sip_domain", "127.0.0.1"},
                {"sip_port", QString::number(tls ? m_sip->tlsPort() : m_sip->port())},
                {"sip_transport", tls ? "tls" : "udp"},
                {"ca_file", TestCertificates::instance().caFile()},
                {"audio_codecs", "PCMA"}};
    }

    // This process's engine on that transport.
    void useTransport(bool tls)
    {
        for (const auto& [key, value] : sipDeployment(tls)) work.setDeploymentValue(key, value);
        reloadDeployment();
    }

    // The trial account in a corvid program of its own, on its own sound
    // server, signed in and registered.
    void startCallee(bool tls)
    {
        if (!soundServerAvailable()) GTEST_SKIP() << "pulseaudio is not installed";
        m_calleeSound = std::make_unique<SoundServer>(m_folder.path() + "/pulse", "callee");
        ASSERT_TRUE(m_calleeSound->start()) << m_calleeSound->lastError();
        m_callee = std::make_unique<ClientProcess>("callee", m_service, tls ? m_sip->tlsPort() : m_sip->port());
        m_callee->addEnvironment(m_calleeSound->clientEnvironment());
        for (const auto& [key, value] : sipDeployment(tls)) ASSERT_TRUE(m_callee->addDeploymentValue(key, value));
        ClientProcess& c = *m_callee;
        ASSERT_TRUE(c.start()) << c.lastError().toStdString() << "\n" << c.log();
        ASSERT_TRUE(c.waitForWindow(program::kLogin)) << c.lastError().toStdString() << "\n" << c.log();
        ASSERT_TRUE(c.type(program::kLogin, "user", program::kTrial)) << c.lastError().toStdString();
        ASSERT_TRUE(c.type(program::kLogin, "password", program::kDemoPassword)) << c.lastError().toStdString();
        ASSERT_TRUE(c.click(program::kLogin, "login_btn")) << c.lastError().toStdString();
        ASSERT_TRUE(c.waitForWindow(program::kPhone, 30s)) << c.log() << m_service.log();
        ASSERT_TRUE(waitFor([&] { return c.probe("registration") == "LinphoneRegistrationOk"; }, 30s))
            << c.probe("registration").toStdString() << "\n" << m_sip->log() << c.log();
    }

    // The regular account (this process) calls the trial account, which answers.
    void connect()
    {
        dial(kTrial);
        ASSERT_FALSE(HasFatalFailure());
        ClientProcess& c = *m_callee;
        ASSERT_TRUE(c.waitForControl(program::kPhone, "answer_btn", [](const ClientControl& b) { return b.visible; }, 30s))
            << c.text(program::kPhone, "callstatus").toStdString() << "\n" << m_sip->log() << c.log();
        ASSERT_TRUE(c.click(program::kPhone, "answer_btn")) << c.lastError().toStdString();
        ASSERT_TRUE(c.waitForText(program::kPhone, "callstatus", QStringLiteral("通话中"), 30s))
            << c.text(program::kPhone, "callstatus").toStdString() << "\n" << c.log();
        ASSERT_TRUE(waitFor([&] { return status() == QStringLiteral("通话中"); }, 30s)) << status().toStdString();
    }

    // Plays `signal` once into the callee's microphone while capturing the
    // UDP to and from this process's media port, until it has had time to
    // arrive.
    void playCaptured(const AudioClip& signal, UdpCapture& capture)
    {
        ASSERT_TRUE(capture.start({{m_rtpPort}, {}})) << capture.lastError();
        ASSERT_TRUE(m_calleeSound->play(signal)) << m_calleeSound->lastError();
        waitFor([&] {
            const auto start = m_calleeSound->playStartedAt();
            return start != std::chrono::steady_clock::time_point{} &&
                   std::chrono::steady_clock::now() >
                       start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                   std::chrono::duration<double>(signal.seconds() + kLongestDelay));
        }, std::chrono::milliseconds(int((signal.seconds() + kLongestDelay) * 1000) + 10000));
        m_calleeSound->stopPlaying();
        capture.stop();
    }

    QTemporaryDir m_folder;
    std::unique_ptr<SoundServer> m_calleeSound;
    std::unique_ptr<ClientProcess> m_callee;
    const int m_rtpPort = reservePorts(PortKind::Udp, 2);
};

struct TransportCase {
    const char* name;
    bool tls;
    const char* media;  // engineCallSecurity's media
    bool signalInClear; // the played signal can be decoded from the captured RTP
    const char* lock;   // the callee's call panel lock
};
void PrintTo(const TransportCase& c, std::ostream* out)
{
    *out << c.name;
}

class TlsCallTransport : public TlsCall, public ::testing::WithParamInterface<TransportCase> {};

TEST_P(TlsCallTransport, CallConnectsAndItsAudioIsInTheClearOnlyWithoutTls)
{
    const TransportCase& c = GetParam();
    {
        UdpCapture probe;
        if (!probe.start()) GTEST_SKIP() << probe.lastError();
    }
    useTransport(c.tls);
    startCallee(c.tls);
    if (IsSkipped() || HasFatalFailure()) return;
    signIn();
    ASSERT_EQ(registrationState(), LinphoneRegistrationOk) << m_sip->log();
    connect();
    ASSERT_FALSE(HasFatalFailure());

    const EngineCallSecurity security = engineCallSecurity(0);
    EXPECT_TRUE(security.hasCall);
    EXPECT_EQ(security.media, QString::fromLatin1(c.media));
    EXPECT_EQ(security.signallingTls, c.tls);
    // The user at the far end sees it in the call panel.
    EXPECT_TRUE(m_callee->waitForControl(program::kPhone, "callLock", [&](const ClientControl& lock) {
        return lock.visible && lock.image == QString::fromLatin1(c.lock);
    }, 10s)) << m_callee->control(program::kPhone, "callLock").value_or(ClientControl{}).image.toStdString();

    // A warm-up first: a call's first moments carry the start-up buffering.
    UdpCapture warmUp, capture;
    playCaptured(speechLikeSignal(2.0, 48000, -6.0, 99), warmUp);
    const AudioClip signal = speechLikeSignal(kSignalSeconds, 48000, -6.0, 11);
    playCaptured(signal, capture);
    ASSERT_FALSE(HasFatalFailure());

    const auto streams = pcmaStreams(capture);
    size_t packets = 0;
    double best = 0;
    for (const auto& [ssrc, stream] : streams) {
        // The callee's stream, to this engine.
        if (stream.front().destinationPort != m_rtpPort) continue;
        packets += stream.size();
        const double value = similarity(signal, decodedPcma(stream), kLongestDelay);
        std::printf("  stream %08x: %zu packets, similarity %.3f\n", ssrc, stream.size(), value);
        best = std::max(best, value);
    }
    // The callee's media flowed the whole time (50 packets a second), so a
    // missing signal is no missing capture.
    EXPECT_GT(packets, size_t(40 * kSignalSeconds)) << packets << " PCMA packets";
    if (c.signalInClear)
        EXPECT_GE(best, kHeard) << "the played signal is not in the captured RTP";
    else
        EXPECT_LT(best, kHeard) << "the played signal can be decoded from the captured RTP";

    ASSERT_TRUE(m_callee->click(program::kPhone, "hangupBtn"));
    EXPECT_TRUE(waitFor([&] { return !engineCallSecurity(0).hasCall; }, 30s));
}

INSTANTIATE_TEST_SUITE_P(Transports, TlsCallTransport,
                         ::testing::Values(TransportCase{"Tls", true, "SRTP", false, "Skins/lock_closed.png"},
                                           TransportCase{"UdpWithoutEncryption", false, "", true,
                                                         "Skins/lock_open.png"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The server shows a certificate of an authority the deployment does not
// name: the engine refuses the connection and never registers.
class TlsCallUntrustedServer : public TlsCall {
protected:
    CertificateFiles serverCertificate() const override { return TestCertificates::instance().otherCa(); }
};

TEST_F(TlsCallUntrustedServer, NoRegistration)
{
    useTransport(true);
    ASSERT_EQ(engineStart(), 0);
    engineRegisterAccount(kRegular, kDemoPassword, true);
    // The attempt fails without the server ever refusing the account:
    // nothing of it went over the connection.
    EXPECT_TRUE(waitFor([] {
        const EngineRegistration r = engineRegistration();
        return r.state == EngineLineState::Offline && r.problem != EngineLineProblem::NoAccount;
    }, 30s)) << int(engineRegistration().problem) << "\n" << m_sip->log();
    EXPECT_EQ(engineRegistration().problem, EngineLineProblem::Unreachable);
    EXPECT_NE(registrationState(), LinphoneRegistrationOk);
}

} // namespace
