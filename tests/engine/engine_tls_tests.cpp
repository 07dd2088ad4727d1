// The engine over TLS against a second engine of the test's own that listens
// for TLS on a reserved loopback port with the test certificates: which
// certificates the client accepts, what it says of one it refuses, and the
// encryption of a call's media. Also the credentials the engine stores.
#include "deployment.h"
#include "engine_handlers.h"
#include "engine_testkit.h"
#include "test_certs.h"
#include "tls_relay.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cstdio>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace corvid;
using namespace corvid::enginetest;
using corvid::testkit::CertificateFiles;
using corvid::testkit::TestCertificates;

namespace {

// A second engine in this process that listens on TCP (a TlsRelay in front
// of it stands for its TLS), answers every call and never registers. Driven
// from the test's thread under engineLock (the client engine's steps take it
// too), so the two never run at once.
class TlsPeer {
public:
    // The defaults are the media settings the client takes over TLS: SRTP offered, and a call
    // without it refused.
    struct Options {
        LinphoneMediaEncryption encryption = LinphoneMediaEncryptionSRTP;
        bool mandatory = true;
    };

    // A failed linphone_core_new leaves core_ null and port_ at 0, which ok() reports, so a test
    // checks ok() first. The constructor takes no step of the engine. Those come from waitUntil(),
    // which must run until started() holds before a call is placed.
    explicit TlsPeer(const Options& options) {
        std::lock_guard<std::recursive_mutex> lock(engineLock);
        // The empty braces null every handler of the table, so the engine calls back for call
        // states alone.
        LinphoneCoreVTable handlers{};
        handlers.call_state_changed = onCallState;
        // Its own file in the working folder, and the client's factory
        // settings (no database files, no video).
        const QByteArray factory = findFactoryConfig();
        // A null QByteArray means no factory file was found and is passed on as a null path.
        // "peerrc" is a relative name, so a TestFolder has to exist before the peer is made.
        core_ = linphone_core_new(&handlers, "peerrc", factory.isNull() ? nullptr : factory.constData(), nullptr);
        if (!core_)
            return;
        // onCallState is a plain C callback and finds its object through this pointer. Until it is
        // set the callback returns at its null check.
        linphone_core_set_user_data(core_, this);
        port_ = testkit::reservePort(testkit::PortKind::Tcp);
        LinphoneTransports* transports = linphone_factory_create_transports(linphone_factory_get());
        // Port 0 switches a transport off in liblinphone. Only TCP stays on, which is what the
        // relay connects to once it has taken the TLS away.
        linphone_transports_set_udp_port(transports, 0);
        linphone_transports_set_tcp_port(transports, port_);
        linphone_transports_set_tls_port(transports, 0);
        linphone_core_set_transports(core_, transports);
        // The transports object is reference counted. The engine has been given the settings, so
        // the reference from the factory is dropped here.
        linphone_transports_unref(transports);
        // Sound comes from and goes to files instead of a sound card, so the test needs no audio
        // device.
        linphone_core_set_use_files(core_, TRUE);
        linphone_core_enable_video_capture(core_, FALSE);
        linphone_core_enable_video_display(core_, FALSE);
        linphone_core_set_media_encryption(core_, options.encryption);
        linphone_core_set_media_encryption_mandatory(core_, options.mandatory ? TRUE : FALSE);
    }
    // The engine takes calls once its first steps have run.
    bool started() const { return linphone_core_get_global_state(core_) == LinphoneGlobalOn; }
    ~TlsPeer() {
        // The engine may still report call states while it is being destroyed. The members are
        // whole until this body ends, so onCallState can write to them.
        std::lock_guard<std::recursive_mutex> lock(engineLock);
        if (core_)
            linphone_core_destroy(core_);
    }
    TlsPeer(const TlsPeer&) = delete;
    TlsPeer& operator=(const TlsPeer&) = delete;

    bool ok() const { return core_ && port_ > 0; }
    int port() const { return port_; }
    // One step of the peer; true once the predicate (run under engineLock) holds.
    bool waitUntil(const std::function<bool()>& predicate, std::chrono::milliseconds bound = 10s) {
        // The lock is taken anew for each step and not held across the wait, or the client engine
        // could never take its own steps in between. It is recursive, so a predicate may call
        // functions that lock it again.
        return waitFor(
            [&] {
                std::lock_guard<std::recursive_mutex> lock(engineLock);
                // Nothing else drives the peer: while no waitUntil() runs, it neither answers nor
                // notices a hang-up. The step comes before the predicate, so the predicate sees
                // what this step changed.
                linphone_core_iterate(core_);
                return predicate();
            },
            bound);
    }
    // Keeps the peer running for a while (the client's answers need it).
    void runFor(std::chrono::milliseconds span) {
        waitUntil([] { return false; }, span);
    }
    // Null before the first call and again once that call is released, so a test can wait for null
    // as the sign that the call is over. Read it under engineLock, as predicates of waitUntil()
    // do.
    LinphoneCall* call() const { return call_; }
    int incomingCalls() const { return incoming_; }

private:
    static void onCallState(LinphoneCore* lc, LinphoneCall* call, LinphoneCallState state, const char*) {
        auto* self = static_cast<TlsPeer*>(linphone_core_get_user_data(lc));
        if (!self)
            return;
        if (state == LinphoneCallStateIncomingReceived) {
            ++self->incoming_;
            // The pointer is kept without a reference of its own, so it must be dropped at
            // Released, after which the engine may free the call. If a second call came in, it
            // would replace the first here, and the later release of the first would leave call_
            // alone because of the comparison below.
            self->call_ = call;
            linphone_call_accept(call);
        } else if (state == LinphoneCallStateReleased && call == self->call_) {
            self->call_ = nullptr;
        }
    }

    LinphoneCore* core_ = nullptr;
    int port_ = 0;
    LinphoneCall* call_ = nullptr;
    int incoming_ = 0;
};

// Writes the deployment: sip_domain "localhost" (the name the test server
// certificate is made for), the transport, the port and ca_file.
void useDeployment(TestFolder& folder, const QString& transport, int port, const QString& caFile) {
    // For "tls" and 5061 the text is sip_domain=localhost, sip_port=5061 and sip_transport=tls,
    // one to a line. Call this before engineStart(), since it replaces the settings of any earlier
    // call.
    QByteArray text = "sip_domain=localhost\nsip_port=" + QByteArray::number(port) +
                      "\nsip_transport=" + transport.toUtf8() + "\n";
    // An empty caFile leaves the whole ca_file line out instead of writing an empty value. The
    // path is written in the file system's encoding, not always UTF-8.
    if (!caFile.isEmpty())
        text += "ca_file=" + QFile::encodeName(caFile) + "\n";
    folder.writeFile("deployment.conf", text);
    reloadDeployment();
}

// Gives 32 lowercase hex digits, the form in which SIP digest authentication writes its HA1, the
// MD5 of "user:realm:password".
QByteArray md5Hex(const QByteArray& text) { return QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex(); }

struct CredentialView {
    int count = 0;
    QByteArray ha1, password, algorithm;
};

// The strings are those of the last entry in the list while count covers them all, so the strings
// speak for the whole store only when count is 1. The tests check that as well. Without an engine
// the view stays empty with count 0.
CredentialView credentials() {
    std::lock_guard<std::recursive_mutex> lock(engineLock);
    CredentialView view;
    for (const bctbx_list_t* it = core ? linphone_core_get_auth_info_list(core) : nullptr; it; it = it->next) {
        auto* auth = static_cast<const LinphoneAuthInfo*>(it->data);
        ++view.count;
        // The engine returns null for a part it does not hold. A QByteArray set from null is
        // empty, so a missing password shows as isEmpty().
        view.ha1 = linphone_auth_info_get_ha1(auth);
        view.password = linphone_auth_info_get_password(auth);
        view.algorithm = linphone_auth_info_get_algorithm(auth);
    }
    return view;
}

QByteArray readFile(const QString& path) {
    // A file that cannot be opened gives the same empty bytes as an empty one.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

mode_t fileMode(const QString& path) {
    struct stat info {};
    // The mask drops the file type bits: a regular file with st_mode 0100600 gives 0600. A failed
    // stat gives 0, which cannot pass for 0600.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

// ---- What the engine is told at start ------------------------------------------------

struct SettingsCase {
    // Becomes the last part of the test's name, so it must be unique in the suite and use only
    // letters, digits and underscores.
    const char* name;
    const char* transport;
    bool testAuthority; // ca_file names the test authority; else none (the system's)
    LinphoneMediaEncryption encryption;
    bool mandatory;
};

// GoogleTest finds this by the argument's type and prints the case by name; without it a failure
// would show the raw bytes of the struct.
void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

class EngineSecuritySettings : public ::testing::TestWithParam<SettingsCase> {};

// No server is started: the test only asks the running engine for the settings it was given, so
// port 5061 need not answer.
TEST_P(EngineSecuritySettings, CertificatesAreCheckedAndMediaFollowsTheTransport) {
    const SettingsCase& c = GetParam();
    TestFolder folder{"localhost"};
    const QString authority = TestCertificates::instance().caFile();
    useDeployment(folder, c.transport, 5061, c.testAuthority ? authority : QString());
    ASSERT_EQ(engineStart(), 0);
    {
        std::lock_guard<std::recursive_mutex> lock(engineLock);
        const char* root = linphone_core_get_root_ca(core);
        EXPECT_EQ(QString::fromLocal8Bit(root ? root : ""),
                  c.testAuthority ? authority : QString("/etc/ssl/certs/ca-certificates.crt"));
        // Both checks are expected for udp and tcp as well, so certificate checking does not
        // depend on the transport.
        EXPECT_TRUE(linphone_core_is_verify_server_certificates(core));
        EXPECT_TRUE(linphone_core_is_verify_server_cn(core));
        EXPECT_EQ(linphone_core_get_media_encryption(core), c.encryption);
        EXPECT_EQ(bool(linphone_core_is_media_encryption_mandatory(core)), c.mandatory);
        LinphoneTransports* transports = linphone_core_get_transports(core);
        const bool tls = std::string(c.transport) == "tls";
        // Over TLS the engine connects out only: no UDP or TCP at all.
        EXPECT_EQ(linphone_transports_get_tls_port(transports) != 0, tls);
        if (tls) {
            EXPECT_EQ(linphone_transports_get_udp_port(transports), 0);
            EXPECT_EQ(linphone_transports_get_tcp_port(transports), 0);
            EXPECT_LT(linphone_transports_get_tls_port(transports), 0); // bound to no port
        }
        // linphone_core_get_transports hands out a reference that the caller has to give back.
        linphone_transports_unref(transports);
    }
    engineShutdown(0);
}

// TcpKeepsClearMedia names a ca_file and still expects clear media, while
// TlsWithTheSystemAuthorities names none and expects SRTP. So the transport decides on encryption,
// not the authority.
INSTANTIATE_TEST_SUITE_P(
    Cases, EngineSecuritySettings,
    ::testing::Values(SettingsCase{"TlsWithCaFile", "tls", true, LinphoneMediaEncryptionSRTP, true},
                      SettingsCase{"TlsWithTheSystemAuthorities", "tls", false, LinphoneMediaEncryptionSRTP, true},
                      SettingsCase{"UdpKeepsClearMedia", "udp", false, LinphoneMediaEncryptionNone, false},
                      SettingsCase{"TcpKeepsClearMedia", "tcp", true, LinphoneMediaEncryptionNone, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A start over udp after one over tls: the engine's file remembers the
// encryption it was given, which must not carry over.
TEST(EngineSecuritySettingsOverStarts, ClearTransportAfterTlsTurnsMandatoryEncryptionOff) {
    // Both starts share this folder. With a fresh one for the second start there would be no
    // remembered setting to overcome, and the test would prove nothing.
    TestFolder folder{"localhost"};
    useDeployment(folder, "tls", 5061, {});
    ASSERT_EQ(engineStart(), 0);
    engineShutdown(0);
    useDeployment(folder, "udp", 5060, {});
    ASSERT_EQ(engineStart(), 0);
    {
        std::lock_guard<std::recursive_mutex> lock(engineLock);
        EXPECT_EQ(linphone_core_get_media_encryption(core), LinphoneMediaEncryptionNone);
        EXPECT_FALSE(linphone_core_is_media_encryption_mandatory(core));
    }
    engineShutdown(0);
}

struct AddressCase {
    const char* transport;
    const char* address;
    const char* expected;
};

TEST(EngineRegistrarAddress, NamesTheTransportUnlessUdpOrAlreadyNamed) {
    // UDP stays unnamed because it is what SIP assumes for such an address. The last row keeps its
    // port 5070 although the deployment says 5061: the port comes from the address, and an
    // existing transport parameter is not added twice.
    const AddressCase cases[] = {
        {"udp", "sip:localhost:5060", "sip:localhost:5060"},
        {"tcp", "sip:localhost:5060", "sip:localhost:5060;transport=tcp"},
        {"tls", "sip:localhost:5061", "sip:localhost:5061;transport=tls"},
        {"tls", "sip:13800138000@localhost:5061", "sip:13800138000@localhost:5061;transport=tls"},
        {"tls", "sip:127.0.0.1:5070;transport=tls", "sip:127.0.0.1:5070;transport=tls"},
    };
    TestFolder folder{"localhost"};
    for (const AddressCase& c : cases) {
        useDeployment(folder, c.transport, 5061, {});
        EXPECT_EQ(engineRegistrarAddress(c.address), QByteArray(c.expected)) << c.transport << " " << c.address;
    }
}

// ---- Certificates of the server ------------------------------------------------------

struct CertificateCase {
    const char* name;
    // A pointer to the method and not the files themselves, so TestCertificates is first asked
    // when the test runs and not while the case table is built at program start.
    CertificateFiles (TestCertificates::*server)() const;
    bool trustTestAuthority; // else ca_file is empty: the system's authorities
    bool accepted;
    // Empty for the accepted case, where the test returns before it looks at the reason.
    const char* reason; // in the refusal's line
};

void PrintTo(const CertificateCase& c, std::ostream* os) { *os << c.name; }

class EngineTlsCertificate : public ::testing::TestWithParam<CertificateCase> {};

// The client speaks TLS to the relay, which passes the plain text on to sipp over TCP. Each part
// needs the port of the one behind it, hence the order: registrar, relay, deployment, engine.
TEST_P(EngineTlsCertificate, RegistersOnlyWithACertificateThatChecks) {
    const CertificateCase& c = GetParam();
    TestFolder folder{"localhost"};
    Sipp registrar;
    registrar.useTcp();
    ASSERT_TRUE(registrar.start("registrar.xml", {"-key", "realm", "localhost", "-key", "password", "s3cret"}));
    TlsRelay relay;
    const CertificateFiles files = (TestCertificates::instance().*c.server)();
    ASSERT_TRUE(relay.start(files.cert, files.key, registrar.port()));
    useDeployment(folder, "tls", relay.port(), c.trustTestAuthority ? TestCertificates::instance().caFile() : QString());

    ::testing::internal::CaptureStderr();
    ASSERT_EQ(engineStart(), 0);
    engineRegisterAccount("13800138000", "s3cret", true);
    bool settled;
    if (c.accepted) {
        settled = waitFor([] { return engineRegistration().state == EngineLineState::Registered; }, 10s);
    } else {
        // Two refusals in a row: the second one is not said again.
        settled = waitFor([&] { return relay.failedHandshakes() >= 2; }, 10s);
    }
    // Taken before the shutdown, so that it shows the state the handshakes led to and not that of
    // a stopped engine.
    const EngineRegistration registration = engineRegistration();
    engineShutdown(0);
    const QString said = QString::fromStdString(::testing::internal::GetCapturedStderr());
    const QByteArray trace = registrar.messages();
    // Checked only now, after the engine is stopped and stderr is given back, because a failing
    // ASSERT leaves the test at once and would skip both.
    ASSERT_TRUE(settled) << said.toStdString() << trace.left(3000).toStdString();

    const QString refusal = QString("corvid: SIP server certificate of localhost:%1 not accepted: ").arg(relay.port());
    if (c.accepted) {
        EXPECT_EQ(relay.failedHandshakes(), 0);
        EXPECT_FALSE(said.contains("certificate")) << said.toStdString();
        // The request names the relay's port, not the registrar's own, since the relay's is the
        // only one the deployment knows.
        EXPECT_TRUE(trace.contains("REGISTER sip:localhost:" + QByteArray::number(relay.port()) + " SIP/2.0"))
            << trace.left(2000).toStdString();
        // sipp itself is reached over plain TCP, so this TLS is what the client wrote into its
        // request, which the relay passed on.
        EXPECT_TRUE(trace.contains("Via: SIP/2.0/TLS "));
        return;
    }
    // Nothing went over the connection the client refused; the line is
    // offline as for a server it cannot reach.
    EXPECT_EQ(relay.handshakes(), 0);
    EXPECT_FALSE(trace.contains("REGISTER")) << trace.left(2000).toStdString();
    EXPECT_EQ(registration.state, EngineLineState::Offline);
    EXPECT_EQ(registration.problem, EngineLineProblem::Unreachable);
    // At least two handshakes have failed by now, so a count of 1 shows that the repeated refusal
    // was kept quiet.
    EXPECT_EQ(said.count(refusal), 1) << said.toStdString();
    const qsizetype at = said.indexOf(refusal);
    // Cuts out the refusal's own line up to its newline, so a reason that appears elsewhere in the
    // engine's output does not count.
    const QString line = said.mid(at, said.indexOf('\n', at) - at);
    EXPECT_TRUE(line.contains(c.reason)) << line.toStdString();
    EXPECT_FALSE(line.contains("s3cret"));
}

// The first and the last case use the same server certificate and differ only in the trusted
// authority, so the refusal in the last one follows from ca_file alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, EngineTlsCertificate,
    ::testing::Values(
        CertificateCase{"TrustedAuthority", &TestCertificates::server, true, true, ""},
        CertificateCase{"UnknownAuthority", &TestCertificates::otherCa, true, false, "not-trusted"},
        CertificateCase{"Expired", &TestCertificates::expired, true, false, "expired"},
        CertificateCase{"OtherHost", &TestCertificates::otherHost, true, false, "CN-mismatch"},
        // An empty ca_file means the system's authorities, never "anything".
        CertificateCase{"TestAuthorityNotInTheSystemStore", &TestCertificates::server, false, false, "not-trusted"}),
    [](const auto& info) { return std::string(info.param.name); });

// A server that closes each connection before any TLS: unreachable, and no
// word of a certificate, since none was shown.
TEST(EngineTlsWithoutTls, ServerThatClosesIsUnreachableWithoutACertificateLine) {
    TestFolder folder{"localhost"};
    const int port = testkit::reservePort(testkit::PortKind::Tcp);
    // Non-blocking, so that accept4 below returns -1 when no connection waits. A blocking socket
    // would hold up the wait past its bound.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    useDeployment(folder, "tls", port, TestCertificates::instance().caFile());
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(engineStart(), 0);
    engineRegisterAccount("13800138000", "s3cret", true);
    int closed = 0;
    const bool offline = waitFor([&] {
        // Takes every connection that is waiting now, closes it at once and counts it; the -1 of
        // an empty queue ends the loop.
        for (int fd; (fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; ++closed)
            ::close(fd);
        const EngineRegistration r = engineRegistration();
        // Two closed connections mean the engine has tried again, so a certificate line from the
        // retry would be in the captured output too.
        return closed >= 2 && r.state == EngineLineState::Offline && r.problem == EngineLineProblem::Unreachable;
    }, 15s);
    engineShutdown(0);
    ::close(listener);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(offline) << closed;
    EXPECT_EQ(said.find("certificate"), std::string::npos) << said;
}

// ---- Credentials the engine stores ---------------------------------------------------

TEST(EngineCredentials, EngineHoldsTheDigestHashAndItsFileNeitherPasswordNorOthersAccess) {
    TestFolder folder{"localhost"};
    useDeployment(folder, "tls", 5061, {});
    const QString file = folder.configFolder() + "/corvidrc";
    ASSERT_EQ(engineStart(), 0);
    engineRegisterAccount("13800138000", "s3cret", true);
    const CredentialView view = credentials();
    EXPECT_EQ(view.count, 1);
    // This test starts no server that could send a challenge, so the realm in the hash is the
    // deployment's own sip_domain: the text hashed is "13800138000:localhost:s3cret".
    EXPECT_EQ(view.ha1, md5Hex("13800138000:localhost:s3cret"));
    EXPECT_TRUE(view.password.isEmpty());
    EXPECT_EQ(view.algorithm, "MD5");
    EXPECT_EQ(fileMode(file), 0600u);
    engineShutdown(0);

    // Read after the shutdown, so that whatever the engine saves on its way out is covered too.
    const QByteArray text = readFile(file);
    EXPECT_TRUE(text.contains("ha1=" + md5Hex("13800138000:localhost:s3cret"))) << text.toStdString();
    EXPECT_FALSE(text.contains("passwd"));
    EXPECT_FALSE(text.contains("s3cret"));
    // Asked again because a save during the shutdown could have written the file anew with other
    // rights.
    EXPECT_EQ(fileMode(file), 0600u);
}

TEST(EngineCredentials, StoredPasswordOfAnEarlierVersionIsReplacedByItsHashAtStart) {
    TestFolder folder{"localhost"};
    useDeployment(folder, "udp", 5060, {});
    const QString file = folder.configFolder() + "/corvidrc";
    // The file starts out wrong in both respects: it holds passwd and no ha1, and the chmod below
    // lets others read it. What the test finds later is therefore the engine's work.
    folder.writeFile("config/Linphone/corvidrc",
                     "[proxy_0]\nreg_proxy=<sip:localhost:9;transport=udp>\nreg_identity=sip:13800138000@localhost:9\n"
                     "reg_expires=3600\nreg_sendregister=0\n\n"
                     "[auth_info_0]\nusername=13800138000\npasswd=s3cret\nrealm=localhost\ndomain=localhost\n");
    ::chmod(QFile::encodeName(file).constData(), 0644);
    ASSERT_EQ(engineStart(), 0);
    const CredentialView view = credentials();
    EXPECT_EQ(fileMode(file), 0600u);
    // Copied while the engine still runs. A copy taken after engineShutdown() could not tell a
    // rewrite at start from a save at exit.
    const QByteArray atStart = readFile(file);
    engineShutdown(0);
    EXPECT_EQ(view.count, 1);
    EXPECT_EQ(view.ha1, md5Hex("13800138000:localhost:s3cret"));
    EXPECT_TRUE(view.password.isEmpty());
    // Rewritten at once, not only when the engine next saves.
    EXPECT_FALSE(atStart.contains("passwd")) << atStart.toStdString();
    EXPECT_TRUE(atStart.contains("ha1=" + md5Hex("13800138000:localhost:s3cret"))) << atStart.toStdString();
    // The save at exit must not bring the password back either.
    EXPECT_FALSE(readFile(file).contains("s3cret"));
}

// ---- Calls -----------------------------------------------------------------------------

TEST(EngineCallSecurityPlain, ClearCallOverUdpHasNoEncryption) {
    TestFolder folder;
    ASSERT_EQ(engineStart(), 0);
    // No call yet, then one slot below and one above the valid range of 0 to engineCallSlotCount -
    // 1: each is answered with "no call".
    EXPECT_FALSE(engineCallSecurity(0).hasCall);
    EXPECT_FALSE(engineCallSecurity(-1).hasCall);
    EXPECT_FALSE(engineCallSecurity(engineCallSlotCount).hasCall);
    Sipp callee;
    ASSERT_TRUE(callee.start("uas_answer.xml", {"-m", "1"}));
    enginePlaceCall(0, QString("sip:13912345678@127.0.0.1:%1").arg(callee.port()));
    EXPECT_TRUE(waitForText(0, "Call answered", 15s));
    // Taken between the answer and the end, while slot 0 still holds the call. The callee hangs up
    // by itself, so the values are kept here and checked after the shutdown.
    const EngineCallSecurity security = engineCallSecurity(0);
    EXPECT_TRUE(waitForText(0, "Call ended", 15s));
    engineShutdown(0);
    EXPECT_TRUE(security.hasCall);
    EXPECT_EQ(security.media, "");
    EXPECT_FALSE(security.signallingTls);
    EXPECT_EQ(security.sas, "");
    EXPECT_FALSE(callee.messages().contains("a=crypto:"));
}

// sipp replaces [$tag] with a variable of the scenario. In SDES the answer has to repeat the tag
// of the offered crypto line it accepts, so the tag cannot be fixed here.
const char* const answerKey = "a=crypto:[$tag] AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz";

// Calls over TLS to a callee that only knows SDES (keys in the SDP): sipp
// over TCP behind the relay, as a SIP server relays the calls of phones
// that speak SRTP. The callee's Contact names the relay, so the client's
// ACK and BYE take the same TLS connection.
class EngineTlsCall : public ::testing::Test {
protected:
    // The callee must name the relay's port in its Contact before the relay runs, and the relay
    // needs the callee's port to start. Reserving the relay's port first breaks this circle.
    // ASSERT macros require a function that returns void, and a failure here leaves only start(),
    // not the test that called it.
    void start(const QString& profile, const QString& keyLine) {
        const int relayPort = testkit::reservePort(testkit::PortKind::Tcp);
        ASSERT_GT(relayPort, 0);
        relay.usePort(relayPort);
        callee.useTcp();
        ASSERT_TRUE(callee.start(scenarioWith("uas_answer_srtp.xml", "key", keyLine),
                                 {"-m", "1", "-key", "profile", profile, "-key", "contact",
                                  QString("sip:callee@localhost:%1;transport=tls").arg(relayPort)}));
        ASSERT_TRUE(relay.start(files.cert, files.key, callee.port()));
        useDeployment(folder, "tls", relayPort, TestCertificates::instance().caFile());
        ASSERT_EQ(engineStart(), 0);
        enginePlaceCall(0, QString("sip:13912345678@localhost:%1").arg(relayPort));
    }
    // Runs after a failed ASSERT too, and before the members are destroyed, so the engine stops
    // while the folder and the relay still exist.
    void TearDown() override { engineShutdown(0); }
    void hangUp() {
        // The check and the hang-up share one lock, so the engine cannot empty the slot between
        // them.
        std::lock_guard<std::recursive_mutex> lock(engineLock);
        if (callSlots[0])
            linphone_core_terminate_call(core, callSlots[0]);
    }

    // Declared first and so destroyed last: the folder outlives the callee and the relay.
    TestFolder folder{"localhost"};
    Sipp callee;
    TlsRelay relay;
    CertificateFiles files = TestCertificates::instance().server();
};

TEST_F(EngineTlsCall, SdesAnswerGivesAnSrtpCallOverTls) {
    start("RTP/SAVP", answerKey);
    ASSERT_TRUE(waitFor([] { return engineCallSecurity(0).media == "SRTP"; }, 10s))
        << callee.messages().left(3000).toStdString();
    const EngineCallSecurity security = engineCallSecurity(0);
    EXPECT_TRUE(security.hasCall);
    EXPECT_TRUE(security.signallingTls);
    // A string for the two speakers to compare belongs to ZRTP. SDES sends the keys in the
    // signalling, so there is none and nothing to verify.
    EXPECT_EQ(security.sas, "");
    EXPECT_FALSE(security.sasVerified);
    hangUp();
    // sipp ends with 0 only if its one call ran through the scenario as written, which shows that
    // the client's BYE reached it through the relay.
    EXPECT_EQ(callee.waitExit(10s), 0) << callee.messages().left(3000).toStdString();
    const QByteArray trace = callee.messages();
    EXPECT_TRUE(trace.contains("RTP/SAVP")) << trace.left(3000).toStdString();
    EXPECT_TRUE(trace.contains("a=crypto:"));
}

// Over TLS the client never talks in clear RTP: an answer without keys ends
// the call.
TEST_F(EngineTlsCall, AnswerWithoutKeysEndsTheCall) {
    // An ordinary attribute fills the place of the key line, so the answer is well formed and
    // lacks nothing but the encryption.
    start("RTP/AVP", "a=sendrecv");
    // Once set it stays set: clear media seen at a single poll fails the test even if the call
    // ends right after.
    bool clear = false;
    const bool ended = waitFor(
        [&] {
            const EngineCallSecurity security = engineCallSecurity(0);
            std::lock_guard<std::recursive_mutex> lock(engineLock);
            if (callSlots[0] && linphone_call_get_state(callSlots[0]) == LinphoneCallStateStreamsRunning &&
                security.media.isEmpty())
                clear = true;
            // The slot may already be empty when the poll looks, so a missing call counts as ended
            // just like the three final states.
            return !callSlots[0] || linphone_call_get_state(callSlots[0]) == LinphoneCallStateEnd ||
                   linphone_call_get_state(callSlots[0]) == LinphoneCallStateError ||
                   linphone_call_get_state(callSlots[0]) == LinphoneCallStateReleased;
        },
        10s);
    EXPECT_TRUE(ended) << lineText(0).toStdString() << callee.messages().left(3000).toStdString();
    EXPECT_FALSE(clear);
    // Tells a refused call from one that was hung up in the ordinary way, which shows "Call
    // ended".
    EXPECT_EQ(lineText(0), "Call failed");
}

} // namespace

namespace {

// Two engines set up as the client sets itself up over TLS (SRTP offered
// and required): the call is SRTP on both sides, with no string to compare.
TEST(EngineTlsCallBetweenEngines, BothSidesAgreeOnSrtp) {
    // Made before the peer, whose settings file goes into the working folder.
    TestFolder folder{"localhost"};
    TlsPeer peer({LinphoneMediaEncryptionSRTP, true});
    ASSERT_TRUE(peer.ok());
    TlsRelay relay;
    relay.rewriteForEnginePeer();
    const CertificateFiles files = TestCertificates::instance().server();
    ASSERT_TRUE(relay.start(files.cert, files.key, peer.port()));
    useDeployment(folder, "tls", relay.port(), TestCertificates::instance().caFile());
    ASSERT_EQ(engineStart(), 0);
    // From here on the waits go through the peer and not through plain waitFor(), because each
    // pass also gives the peer the step it needs to answer.
    ASSERT_TRUE(peer.waitUntil([&] { return peer.started(); }));
    enginePlaceCall(0, QString("sip:peer@localhost:%1").arg(relay.port()));
    const bool running = peer.waitUntil([&] {
        // Both sides have to be there in the same pass: the peer's streams run and the client
        // reports SRTP. peer.call() is null until the call arrives, so it is tested first.
        return peer.call() && linphone_call_get_state(peer.call()) == LinphoneCallStateStreamsRunning &&
               engineCallSecurity(0).media == "SRTP";
    });
    const EngineCallSecurity security = engineCallSecurity(0);
    LinphoneMediaEncryption peerMedia = LinphoneMediaEncryptionNone;
    {
        std::lock_guard<std::recursive_mutex> lock(engineLock);
        // The current parameters tell what the call really uses, whereas the engine's own setting
        // would only tell what was asked for.
        if (peer.call())
            peerMedia = linphone_call_params_get_media_encryption(linphone_call_get_current_params(peer.call()));
        if (callSlots[0])
            linphone_core_terminate_call(core, callSlots[0]);
    }
    // The client hung up above, but the peer learns of it only in its own steps. They go on until
    // Released clears its call, before the client engine is shut down.
    EXPECT_TRUE(peer.waitUntil([&] { return !peer.call(); }));
    engineShutdown(0);
    ASSERT_TRUE(running) << lineText(0).toStdString();
    // The counter never goes down, so it still holds after the release and shows that the client
    // placed the call once.
    EXPECT_EQ(peer.incomingCalls(), 1);
    EXPECT_EQ(peerMedia, LinphoneMediaEncryptionSRTP);
    EXPECT_TRUE(security.signallingTls);
    EXPECT_EQ(security.sas, "");
}

} // namespace
