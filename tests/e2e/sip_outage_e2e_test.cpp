// End to end: the SIP server goes away during a call and comes back. The
// real phone window and engine are signed in as the regular demo account
// and in a call, through Kamailio, with a sipp callee registered as the trial
// demo account. Kamailio is killed (it forgets every registration) and
// started again on the same port; meanwhile the user hangs up, or the callee
// hangs up once the server is back. The call ends without a stuck line, the
// client registers again by itself, and a new call goes through.
#include <QFile>

#include <gtest/gtest.h>
#include <linphone/core.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>

#include "account_service.h"
#include "call_records.h"
#include "deployment.h"
#include "engine.h"
#include "kamailio_process.h"
#include "ovui.h"
#include "ports.h"
#include "service_process.h"
#include "sipp_process.h"
#include "text.h"
#include "toolkit.h"
#include "ui_driver.h"
#include "work_folder.h"

using namespace corvid;
using namespace corvid::testkit;
using namespace std::chrono_literals;
using servicetest::ServiceProcess;

namespace {

const QString kRegular = QStringLiteral("13800138000");
const QString kTrial = QStringLiteral("13900139000");
const char* const kDemoPassword = "Demo12345";

ServiceProcess::Options demoService()
{
    ServiceProcess::Options options;
    options.demo = true;
    return options;
}

LinphoneRegistrationState registrationState()
{
    std::lock_guard<std::recursive_mutex> lock(engineLock);
    LinphoneProxyConfig* config = core ? linphone_core_get_default_proxy_config(core) : nullptr;
    return config ? linphone_proxy_config_get_state(config) : LinphoneRegistrationNone;
}

// Registrations the server accepted, as the engine reports them.
std::atomic<int> acceptedRegistrations{0};

class Sipp : public SippProcess {
public:
    bool start(const QString& scenario, const QStringList& args, const QString& remote = {})
    {
        Options options;
        options.remote = remote;
        options.timeoutSeconds = 60;
        options.args = QStringList{"-timeout_error"} + args;
        return SippProcess::start(QStringLiteral(CORVID_SIP_SCENARIOS "/") + scenario, options);
    }
};

// How the call of an outage ends.
struct OutageCase {
    const char* scenario;
    QStringList args;
    bool userHangsUp; // while the server is down; otherwise the callee, once it is back
};

class SipServerOutage : public WorkFolderTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_service.running()) << m_service.log();
        m_sip = std::make_unique<e2etest::KamailioProcess>(CORVID_KAMAILIO_CFG, servicetest::kRealm,
                                                           m_service.dbPath());
        ASSERT_TRUE(m_sip->running()) << "kamailio (package kamailio) is not running\n" << m_sip->log();
        m_media = bindReservedPort(SOCK_DGRAM, &m_mediaPort);
        ASSERT_GE(m_media, 0);

        applyToolkitStyle();
        CPaintManagerUI::SetInstancePath(QStringLiteral(CORVID_BIN_DIR "/"));
        work.makeDataFolder();
        ASSERT_TRUE(m_service.pointClientAt(work));
        work.setDeploymentValue("sip_domain", "127.0.0.1");
        work.setDeploymentValue("sip_port", QString::number(m_sip->port()));
        for (const char* var : {"XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "HOME"}) {
            m_saved.emplace_back(var, qgetenv(var));
            qputenv(var, work.path().toUtf8());
        }
        // The product's engine defaults, with a registration period as short
        // as the server allows and quick retries, so the registration the
        // restarted server lost comes back within the test.
        QFile factory(QStringLiteral(CORVID_SOURCE_DIR "/deploy/corvidrc.factory"));
        ASSERT_TRUE(factory.open(QIODevice::ReadOnly));
        QByteArray defaults = factory.readAll();
        defaults.replace("[sip]\n", "[sip]\nrefresher_retry_after=1000\n");
        defaults += "\n[proxy_default_values]\nreg_expires=30\n";
        ASSERT_TRUE(work.writeFile("corvidrc.factory", defaults));
    }
    void TearDown() override
    {
        if (m_phone && m_phone->IsWindow()) {
            removeTrayIcon(m_phone->GetHWND(), trayIconId);
            m_phone->Close(IDOK);
            waitForClosed(*m_phone);
        }
        m_phone.reset();
        engineShutdown(0);
        if (m_media >= 0) ::close(m_media);
        for (const auto& [name, value] : m_saved) {
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
    }

    OVUI& signIn()
    {
        std::string uid;
        EXPECT_TRUE(m_service.sql("SELECT uid FROM account WHERE phone = '" + kRegular.toStdString() + "'", &uid));
        EXPECT_EQ(engineStart(), 0);
        {
            std::lock_guard<std::recursive_mutex> lock(engineLock);
            LinphoneCoreCbs* cbs = linphone_factory_create_core_cbs(linphone_factory_get());
            linphone_core_cbs_set_registration_state_changed(
                cbs, [](LinphoneCore*, LinphoneProxyConfig*, LinphoneRegistrationState state, const char*) {
                    if (state == LinphoneRegistrationOk) ++acceptedRegistrations;
                });
            linphone_core_add_callbacks(core, cbs);
            linphone_core_cbs_unref(cbs);
        }
        acceptedRegistrations = 0;
        engineRegisterAccount(kRegular, kDemoPassword, true);
        EXPECT_TRUE(waitFor([] { return acceptedRegistrations > 0; }, 30s)) << m_sip->log();
        m_phone = std::make_unique<OVUI>();
        m_phone->m_mobile = kRegular;
        m_phone->m_uid = QString::fromStdString(uid);
        m_phone->m_password = kDemoPassword;
        m_phone->m_uidSign = makeSign(m_phone->m_uid, deployment().signSalt);
        EXPECT_NE(m_phone->Create(noWindow, "禾音网络电话", UI_WNDSTYLE_FRAME, 0, 0, 0, 300, 550), noWindow);
        EXPECT_TRUE(waitFor([&] { return !m_phone->m_balance.isEmpty(); }, 20s)) << m_service.log();
        return *m_phone;
    }
    // A sipp callee on its own port, registered as the trial demo account.
    void startTrialCallee(Sipp& callee, const char* scenario = "uas_answer.xml", const QStringList& args = {})
    {
        ASSERT_TRUE(callee.start(scenario, QStringList{"-key", "rtpport", QString::number(m_mediaPort)} + args));
        Sipp registration;
        ASSERT_TRUE(registration.start("register.xml",
                                       {"-s", kTrial, "-au", kTrial, "-ap", kDemoPassword, "-key", "contact_port",
                                        QString::number(callee.port())},
                                       QStringLiteral("127.0.0.1:%1").arg(m_sip->port())));
        ASSERT_EQ(registration.waitExit(), 0) << registration.log() << m_sip->log();
    }
    void dial(const QString& number)
    {
        ASSERT_TRUE(typeText(*m_phone, "input_phoneText", number));
        ASSERT_TRUE(click(*m_phone, "CalledBtn"));
    }
    QString status() { return m_phone->m_callStatusLabel ? m_phone->m_callStatusLabel->GetText() : QString(); }
    bool inCall() { return waitFor([&] { return status() == "通话中"; }, 20s); }
    int openTabs()
    {
        COptionGroupUI* group = m_phone->GetPaintManagerRef().GetOptionGroup("callingoption");
        return group ? group->GetSize() : 0;
    }
    bool linesFree()
    {
        for (const CallSlot& slot : m_phone->m_callSlots)
            if (!slot.number.isEmpty()) return false;
        std::lock_guard<std::recursive_mutex> lock(engineLock);
        return linphone_core_get_calls_nb(core) == 0;
    }
    void runCase(const OutageCase& c);
    std::vector<CallRecord> records()
    {
        return splitCallRecords(fromAnsi(work.readFile("OVPhone/calledLog" + kRegular + ".called")));
    }

    ServiceProcess m_service{demoService()};
    std::unique_ptr<e2etest::KamailioProcess> m_sip;
    std::unique_ptr<OVUI> m_phone;
    int m_media = -1, m_mediaPort = 0;
    std::vector<std::pair<const char*, QByteArray>> m_saved;
};

} // namespace

void SipServerOutage::runCase(const OutageCase& c)
{
    Sipp callee;
    startTrialCallee(callee, c.scenario, c.args);
    OVUI& w = signIn();
    dial(kTrial);
    ASSERT_TRUE(inCall()) << status().toStdString() << "\n" << callee.log() << m_sip->log();

    m_sip->kill();
    ASSERT_FALSE(m_sip->running());
    const int registrationsBefore = acceptedRegistrations;
    if (c.userHangsUp) {
        ASSERT_TRUE(click(w, "hangupBtn"));
        EXPECT_TRUE(waitFor([&] { return openTabs() == 0 && linesFree(); }, 40s)) << status().toStdString();
        callee.stop(); // its BYE never came: the server was gone
    }

    ASSERT_TRUE(m_sip->start()) << m_sip->log();
    if (!c.userHangsUp) {
        // its BYE, sent again until answered, is relayed by the new server
        EXPECT_EQ(callee.waitExit(40s), 0) << callee.log() << m_sip->log();
        EXPECT_TRUE(waitFor([&] { return openTabs() == 0 && linesFree(); }, 20s)) << status().toStdString();
    }
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(records()[0].phone, kTrial);

    // Nobody is registered with the new server until the client sends a
    // REGISTER of its own.
    EXPECT_TRUE(waitFor([&] { return acceptedRegistrations > registrationsBefore; }, 60s))
        << "state " << linphone_registration_state_to_string(registrationState()) << "\n" << m_sip->log();
    EXPECT_EQ(registrationState(), LinphoneRegistrationOk);

    Sipp second;
    startTrialCallee(second);
    dial(kTrial);
    ASSERT_TRUE(inCall()) << status().toStdString() << "\n" << second.log() << m_sip->log();
    ASSERT_TRUE(click(w, "hangupBtn"));
    EXPECT_EQ(second.waitExit(), 0) << second.log() << m_sip->log(); // the BYE went through the new server
    EXPECT_TRUE(waitFor([&] { return openTabs() == 0 && linesFree(); }, 20s));
    EXPECT_EQ(records().size(), 2u);
}

TEST_F(SipServerOutage, UserHangsUpWhileTheServerIsDownThenTheClientRegistersAgainAndCallsAgain)
{
    runCase({"uas_answer.xml", {}, true});
}

TEST_F(SipServerOutage, CalleeHangsUpOnceTheServerIsBackThenTheClientRegistersAgainAndCallsAgain)
{
    // the callee talks long enough for the server to be killed and started
    runCase({"uas_answer_bye_later.xml", {"-d", "8000"}, false});
}
