// End to end: the client stays reachable for incoming calls. The real engine
// is signed in as the regular demo account with Kamailio, over UDP and over
// TCP. Kamailio is killed and started again with an empty location table;
// the client must notice and register again by itself (over UDP the 3600 s
// period would leave it unreachable for up to an hour), and a call from a
// sipp caller through Kamailio must ring it. After a change of number the
// old number no longer reaches the client.
#include <gtest/gtest.h>
#include <linphone/core.h>

#include <QDir>
#include <QFile>
#include <QSet>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

#include "engine.h"
#include "engine_handlers.h"
#include "signed_in_client.h"
#include "ports.h"
#include "wait.h"

using namespace corvid;
using namespace corvid::e2etest;
using namespace corvid::testkit;
using namespace std::chrono_literals;

namespace {

std::atomic<int> acceptedRegistrations{0};

class RegistrationRecovery : public SignedInClient, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override
    {
        SignedInClient::SetUp();
        if (HasFatalFailure()) return;
        work.setDeploymentValue("sip_transport", GetParam());
    }
    // The product's defaults with its 3600 s registration period; only the
    // probe comes every 5 s instead of 30 s, so the test is short.
    QByteArray engineDefaults(QByteArray defaults) const override
    {
        defaults.replace("[sip]\n", "[sip]\ncorvid_probe_period=5\n");
        return defaults;
    }
    void engineStarted() override { countAcceptedRegistrations(&acceptedRegistrations); }
    bool tcp() const { return std::string(GetParam()) == "tcp"; }
    QStringList transportArgs() const { return tcp() ? QStringList{"-t", "t1"} : QStringList{}; }

    // The trial account calls `number` through Kamailio; the sipp exit code
    // (0 when the scenario ran to its end).
    int call(const char* scenario, const QString& number)
    {
        Sipp caller(30);
        if (!caller.start(scenario,
                          QStringList{"-s", number, "-au", kTrial, "-ap", kDemoPassword, "-key", "caller", kTrial} +
                              transportArgs(),
                          serverAddress())) {
            ADD_FAILURE() << "sipp did not start\n" << caller.log();
            return -1;
        }
        const int code = caller.waitExit(40s);
        if (code != 0) ADD_FAILURE() << scenario << " to " << number.toStdString() << "\n" << caller.log() << m_sip->log();
        return code;
    }
    bool incomingCallGone()
    {
        std::lock_guard<std::recursive_mutex> lock(engineLock);
        return linphone_core_get_calls_nb(core) == 0;
    }
};

// Local ports of the TCP sockets of this process that listen for connections.
QList<int> listeningTcpPorts()
{
    QSet<QByteArray> inodes;
    for (const QFileInfo& fd : QDir("/proc/self/fd").entryInfoList(QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = fd.symLinkTarget();
        if (target.contains("socket:[")) inodes << target.section('[', 1).chopped(1).toLatin1();
    }
    QList<int> ports;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(table);
        if (!file.open(QIODevice::ReadOnly)) continue;
        for (const QByteArray& line : file.readAll().split('\n')) {
            const QList<QByteArray> f = line.simplified().split(' ');
            // sl local remote state ... inode (the tenth field)
            if (f.size() > 9 && f[3] == "0A" && inodes.contains(f[9]))
                ports << QString::fromLatin1(f[1]).section(':', 1).toInt(nullptr, 16);
        }
    }
    return ports;
}

} // namespace

TEST_P(RegistrationRecovery, ServerRestartedWithoutBindingsThenAnIncomingCallRingsTheClient)
{
    signIn();
    ASSERT_EQ(call("call_rings.xml", kRegular), 0);
    ASSERT_TRUE(waitFor([&] { return incomingCallGone(); }, 20s));

    // Over either transport the engine accepts no TCP connection of anyone.
    EXPECT_TRUE(listeningTcpPorts().isEmpty()) << listeningTcpPorts().size();

    const int before = acceptedRegistrations;
    const unsigned long refreshesBefore = engineLivenessCounts().refreshes;
    m_sip->kill();
    // The lost connection is noticed at once; over UDP nothing tells.
    if (tcp()) {
        EXPECT_TRUE(waitFor([] { return registrationState() != LinphoneRegistrationOk; }, 5s));
    }
    ASSERT_TRUE(m_sip->start()) << m_sip->log();
    const auto restarted = std::chrono::steady_clock::now();
    // Over UDP the probe notices within its period (5 s here, 30 s in the
    // product); over TCP the lost connection is noticed at once.
    EXPECT_TRUE(waitFor([&] { return acceptedRegistrations > before; }, tcp() ? 15s : 30s))
        << "state " << linphone_registration_state_to_string(registrationState()) << "\n" << m_sip->log();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - restarted).count();
    std::printf("registered again %.1f s after the restart over %s\n", seconds, GetParam());
    if (!tcp()) {
        EXPECT_GT(engineLivenessCounts().refreshes, refreshesBefore); // the probe found the binding gone
    }

    EXPECT_EQ(call("call_rings.xml", kRegular), 0);
    EXPECT_TRUE(waitFor([&] { return incomingCallGone(); }, 20s));
}

// Over UDP only: over TCP nothing is probed, the connection tells.
class UdpProbe : public RegistrationRecovery {};

TEST_P(UdpProbe, ServerThatKeptTheBindingCostsNoRegistration)
{
    signIn();
    const int before = acceptedRegistrations;
    // Three probes answered by the client through the server.
    const EngineLivenessCounts start = engineLivenessCounts();
    ASSERT_TRUE(waitFor([&] { return engineLivenessCounts().probes >= start.probes + 3; }, 30s));
    EXPECT_EQ(acceptedRegistrations, before);
    EXPECT_EQ(engineLivenessCounts().refreshes, start.refreshes);
    EXPECT_EQ(call("call_rings.xml", kRegular), 0);
}

INSTANTIATE_TEST_SUITE_P(Transports, UdpProbe, ::testing::Values("udp"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// The old number's un-REGISTER comes long after its last challenge: the
// server's nonces last 2 s here, so the un-REGISTER is challenged again and
// must be sent with the old account's credentials.
class NumberChange : public RegistrationRecovery {
protected:
    void SetUp() override
    {
        RegistrationRecovery::SetUp();
        if (HasFatalFailure()) return;
        m_sip = std::make_unique<KamailioProcess>(CORVID_KAMAILIO_CFG, servicetest::kRealm, m_service.dbPath(),
                                                  std::vector<std::string>{"NONCE_EXPIRE=2"});
        ASSERT_TRUE(m_sip->running()) << m_sip->log();
        work.setDeploymentValue("sip_port", QString::number(m_sip->port()));
    }
};

TEST_P(NumberChange, AnInviteToTheOldNumberNoLongerReachesTheClient)
{
    signIn();
    // The condition is the server's own clock: the nonce of the sign-in has expired.
    const auto signedIn = std::chrono::steady_clock::now();
    waitFor([&] { return std::chrono::steady_clock::now() - signedIn > 3s; }, 10s);
    engineRemoveAccount();
    engineRegisterAccount(kTrial, kDemoPassword, true);
    ASSERT_TRUE(waitFor([] { return registrationState() == LinphoneRegistrationOk; }, 30s)) << m_sip->log();
    // The new number rings the client; the old one is unknown to the server.
    EXPECT_EQ(call("call_rings.xml", kTrial), 0);
    EXPECT_TRUE(waitFor([&] { return incomingCallGone(); }, 20s));
    EXPECT_EQ(call("call_refused.xml", kRegular), 0);
}

INSTANTIATE_TEST_SUITE_P(Transports, NumberChange, ::testing::Values("udp", "tcp"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

INSTANTIATE_TEST_SUITE_P(Transports, RegistrationRecovery, ::testing::Values("udp", "tcp"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// TLS to a port where no TLS server listens, but something would take
// clear SIP over UDP: the client never falls back to a clear-text transport,
// it opens no SIP socket others can reach and the line goes offline.
class RegistrationOverTls : public SignedInClient {};

TEST_F(RegistrationOverTls, NoTlsServerMeansOfflineAndNothingSentInTheClear)
{
    int port = 0;
    const int udp = bindReservedPort(SOCK_DGRAM, &port);
    ASSERT_GE(udp, 0);
    work.setDeploymentValue("sip_transport", "tls");
    work.setDeploymentValue("sip_port", QString::number(port));
    ASSERT_EQ(engineStart(), 0);
    engineRegisterAccount(kRegular, kDemoPassword, true);
    EXPECT_TRUE(waitFor([] { return engineRegistration().problem == EngineLineProblem::Unreachable; }, 20s))
        << static_cast<int>(engineRegistration().problem);
    EXPECT_EQ(engineRegistration().state, EngineLineState::Offline);
    char datagram[2048];
    EXPECT_LT(::recv(udp, datagram, sizeof datagram, MSG_DONTWAIT), 0) << "a request went out over UDP";
    ::close(udp);
    {
        std::lock_guard<std::recursive_mutex> lock(engineLock);
        LinphoneTransports* used = linphone_core_get_transports_used(core);
        ASSERT_TRUE(used);
        EXPECT_EQ(linphone_transports_get_udp_port(used), 0);
        EXPECT_EQ(linphone_transports_get_tcp_port(used), 0);
        linphone_transports_unref(used);
    }
    EXPECT_TRUE(listeningTcpPorts().isEmpty());
}
