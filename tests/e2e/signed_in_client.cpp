/*
 * Sets up a signed-in client for a test and undoes it afterwards. The fixture's constructor
 * creates the service; SetUp checks it, starts the SIP server if the options ask for one, and
 * fills the work folder and environment before any engine starts. signIn then starts the engine,
 * registers the account and opens the phone window, in that order. The later helpers type into
 * that window or read it, so they need signIn or openPhone first.
 */
#include "signed_in_client.h"

#include <QFile>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include "engine.h"
#include "phone_windows.h"
#include "ports.h"
#include "text.h"
#include "ui_driver.h"

namespace corvid::e2etest {

using namespace std::chrono_literals;
using testkit::waitFor;

namespace {

servicetest::ServiceProcess::Options serviceOptions(bool demo, bool https)
{
    servicetest::ServiceProcess::Options options;
    options.demo = demo;
    options.https = https;
    return options;
}

} // namespace

LinphoneRegistrationState registrationState()
{
    // The lock covers both the test of core and its use, so the core cannot go away in between
    // under a holder of the same lock.
    std::lock_guard<std::recursive_mutex> lock(engineLock);
    LinphoneProxyConfig* config = core ? linphone_core_get_default_proxy_config(core) : nullptr;
    return config ? linphone_proxy_config_get_state(config) : LinphoneRegistrationNone;
}

// Needs a running engine. The engine keeps the bare pointer, so the counter must outlive the core.
void countAcceptedRegistrations(std::atomic<int>* counter)
{
    std::lock_guard<std::recursive_mutex> lock(engineLock);
    *counter = 0;
    LinphoneCoreCbs* cbs = linphone_factory_create_core_cbs(linphone_factory_get());
    linphone_core_cbs_set_user_data(cbs, counter);
    linphone_core_cbs_set_registration_state_changed(
        cbs, [](LinphoneCore* lc, LinphoneProxyConfig*, LinphoneRegistrationState state, const char*) {
            if (state != LinphoneRegistrationOk) return;
            // The lambda becomes a C function pointer and can capture nothing, so the counter
            // travels as user data of the callbacks object being called.
            LinphoneCoreCbs* current = linphone_core_get_current_callbacks(lc);
            if (auto* count = static_cast<std::atomic<int>*>(current ? linphone_core_cbs_get_user_data(current) : nullptr))
                ++*count;
        });
    linphone_core_add_callbacks(core, cbs);
    // The core holds its own reference once the callbacks are added; this drops the one from
    // creation.
    linphone_core_cbs_unref(cbs);
}

bool Sipp::start(const QString& scenario, const QStringList& args, const QString& remote)
{
    Options options;
    options.remote = remote;
    options.timeoutSeconds = m_timeoutSeconds;
    // Makes sipp fail when its global time-out is reached, so a stalled scenario cannot exit with
    // 0.
    options.args = QStringList{"-timeout_error"} + args;
    return SippProcess::start(QStringLiteral(CORVID_SIP_SCENARIOS "/") + scenario, options);
}

SignedInClient::SignedInClient() : SignedInClient(Options{}) {}

SignedInClient::SignedInClient(const Options& options)
    : m_options(options), m_service(serviceOptions(options.demoService, options.https))
{
}

void SignedInClient::SetUp()
{
    ASSERT_TRUE(m_service.running()) << m_service.log();
    if (m_options.sipServer) {
        m_sip = std::make_unique<KamailioProcess>(CORVID_KAMAILIO_CFG, servicetest::kRealm, m_service.dbPath());
        ASSERT_TRUE(m_sip->running()) << "kamailio (package kamailio) is not running\n" << m_sip->log();
        // The socket stays open for the whole test, so no other process can be given the port that
        // callees announce for media.
        m_media = testkit::bindReservedPort(SOCK_DGRAM, &m_mediaPort);
        ASSERT_GE(m_media, 0);
    }

    phonetest::useProgramLook();
    work.makeDataFolder();
    // The client's deployment: the service's, with its ports.
    ASSERT_TRUE(m_service.pointClientAt(work));
    if (m_sip) {
        work.setDeploymentValue("sip_domain", "127.0.0.1");
        work.setDeploymentValue("sip_port", QString::number(m_sip->port()));
    }
    for (const char* var : {"XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "HOME"}) {
        m_saved.emplace_back(var, qgetenv(var));
        qputenv(var, work.path().toUtf8());
    }
    QFile factory(QStringLiteral(CORVID_SOURCE_DIR "/deploy/corvidrc.factory"));
    ASSERT_TRUE(factory.open(QIODevice::ReadOnly));
    ASSERT_TRUE(work.writeFile("corvidrc.factory", engineDefaults(factory.readAll())));
}

// GoogleTest runs this even after SetUp failed, so each step must cope with what was never
// created: m_media may be -1 and m_saved empty.
void SignedInClient::TearDown()
{
    phonetest::closePhoneWindow(m_phone);
    engineShutdown(0);
    if (m_media >= 0) ::close(m_media);
    m_media = -1;
    for (const auto& [name, value] : m_saved) {
        // A null value means the variable was unset before, unlike one set to an empty string, so
        // it is removed again.
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    m_saved.clear();
}

std::string SignedInClient::uidOf(const QString& phone)
{
    std::string uid;
    EXPECT_TRUE(m_service.sql("SELECT uid FROM account WHERE phone = '" + phone.toStdString() + "'", &uid));
    EXPECT_FALSE(uid.empty()) << m_service.log();
    return uid;
}

OVUI& SignedInClient::openPhone(const QString& mobile, const QString& uid, const QString& password)
{
    m_phone = phonetest::createPhoneWindow(mobile, uid, password);
    // The text is empty until the first answer arrives, and a failed query does not count as one.
    // After 20 seconds the test is marked failed, but the window is still returned.
    EXPECT_TRUE(waitFor([&] { return !balanceShown().isEmpty() && balanceShown() != "查询失败"; }, 20s))
        << m_service.log();
    return *m_phone;
}

OVUI& SignedInClient::signIn()
{
    const std::string uid = uidOf(kRegular);
    EXPECT_EQ(engineStart(), 0);
    // Runs before registration, so a counter installed by an override sees the first accepted one
    // too.
    engineStarted();
    engineRegisterAccount(kRegular, kDemoPassword, true);
    EXPECT_TRUE(waitFor([] { return registrationState() == LinphoneRegistrationOk; }, 30s))
        << (m_sip ? m_sip->log() : std::string());
    return openPhone(kRegular, QString::fromStdString(uid), kDemoPassword);
}

QString SignedInClient::serverAddress() const
{
    return QStringLiteral("127.0.0.1:%1").arg(m_sip ? m_sip->port() : 0);
}

// The callee starts first because its port goes into the registration as the contact. Waiting for
// exit code 0 means the server has accepted that contact before a test dials.
void SignedInClient::startTrialCallee(Sipp& callee, const char* scenario, const QStringList& args)
{
    ASSERT_TRUE(m_sip);
    ASSERT_TRUE(callee.start(scenario, QStringList{"-key", "rtpport", QString::number(m_mediaPort)} + args));
    Sipp registration(m_options.sippTimeoutSeconds);
    ASSERT_TRUE(registration.start("register.xml",
                                   {"-s", kTrial, "-au", kTrial, "-ap", kDemoPassword, "-key", "contact_port",
                                    QString::number(callee.port())},
                                   serverAddress()));
    ASSERT_EQ(registration.waitExit(), 0) << registration.log() << m_sip->log();
}

void SignedInClient::dial(const QString& number)
{
    ASSERT_TRUE(testkit::typeText(*m_phone, "input_phoneText", number));
    ASSERT_TRUE(testkit::click(*m_phone, "CalledBtn"));
}

QString SignedInClient::status()
{
    return shownText("callstatus");
}

QString SignedInClient::shownText(const QString& name)
{
    CControlUI* c = m_phone ? testkit::findControl(*m_phone, name) : nullptr;
    return c ? c->GetText() : QString();
}

int SignedInClient::openTabs()
{
    COptionGroupUI* group = m_phone->GetPaintManagerRef().GetOptionGroup("callingoption");
    return group ? group->GetSize() : 0;
}

QString SignedInClient::balanceShown()
{
    CControlUI* c = testkit::findControl(*m_phone, "RemainderMoney");
    return c ? c->GetText() : QString();
}

std::vector<CallRecord> SignedInClient::records()
{
    // Reads the file named after the regular account, calledLog13800138000.called, so calls of a
    // window opened for another number are not found here.
    return splitCallRecords(fromAnsi(work.readFile("OVPhone/calledLog" + kRegular + ".called")));
}

} // namespace corvid::e2etest
