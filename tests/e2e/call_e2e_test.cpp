// End to end, as a user of the local set-up places a call: the reference
// service with its demo accounts, Kamailio (deploy/kamailio.cfg) relaying,
// the real phone window and engine signed in as the regular demo account,
// and a sipp callee registered as the trial demo account.
//   - a call to the trial number rings, is answered and hung up by the
//     user; it is recorded, listed and the balance is asked for again;
//   - a call to a number nobody registered gets the server's 404 and ends
//     with its record.
#include <QDir>
#include <QFile>
#include <QProcess>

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
#include "sipp_process.h"
#include "service_process.h"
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

// One sipp run against the SIP server (or, without a remote, as a callee
// on its own reserved port), with a scenario of this folder.
class Sipp : public SippProcess {
public:
    bool start(const QString& scenario, const QStringList& args, const QString& remote = {})
    {
        Options options;
        options.remote = remote;
        options.timeoutSeconds = 40;
        options.args = QStringList{"-timeout_error"} + args;
        return SippProcess::start(QStringLiteral(CORVID_SIP_SCENARIOS "/") + scenario, options);
    }
};

class CallEndToEnd : public WorkFolderTest {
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
        // The client's deployment: the service's, with its ports.
        ASSERT_TRUE(m_service.pointClientAt(work));
        work.setDeploymentValue("sip_domain", "127.0.0.1");
        work.setDeploymentValue("sip_port", QString::number(m_sip->port()));
        for (const char* var : {"XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "HOME"}) {
            m_saved.emplace_back(var, qgetenv(var));
            qputenv(var, work.path().toUtf8());
        }
        QFile::copy(QStringLiteral(CORVID_SOURCE_DIR "/deploy/corvidrc.factory"), work.filePath("corvidrc.factory"));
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

    // The regular demo account signed in: registered with the SIP server,
    // its phone window open with the balance shown.
    OVUI& signIn()
    {
        std::string uid;
        EXPECT_TRUE(m_service.sql("SELECT uid FROM account WHERE phone = '" + kRegular.toStdString() + "'", &uid));
        EXPECT_FALSE(uid.empty()) << m_service.log();
        EXPECT_EQ(engineStart(), 0);
        engineRegisterAccount(kRegular, kDemoPassword, true);
        EXPECT_TRUE(waitFor([] { return registrationState() == LinphoneRegistrationOk; }, 30s)) << m_sip->log();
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
    void startTrialCallee(Sipp& callee, const char* scenario = "uas_answer.xml")
    {
        ASSERT_TRUE(callee.start(scenario, {"-key", "rtpport", QString::number(m_mediaPort)}));
        Sipp registration;
        ASSERT_TRUE(registration.start("register.xml",
                                       {"-s", kTrial, "-au", kTrial, "-ap", kDemoPassword, "-key", "contact_port",
                                        QString::number(callee.port())},
                                       serverAddress()));
        ASSERT_EQ(registration.waitExit(), 0) << registration.log() << m_sip->log();
    }
    QString serverAddress() const { return QStringLiteral("127.0.0.1:%1").arg(m_sip->port()); }

    void dial(const QString& number)
    {
        ASSERT_TRUE(typeText(*m_phone, "input_phoneText", number));
        ASSERT_TRUE(click(*m_phone, "CalledBtn"));
    }
    QString status() { return m_phone->m_callStatusLabel ? m_phone->m_callStatusLabel->GetText() : QString(); }
    // Follows the shown status until `until` holds; the distinct statuses seen.
    template <typename Until>
    QStringList followStatus(Until until, std::chrono::milliseconds bound = 20s)
    {
        QStringList seen;
        waitFor(
            [&] {
                const QString s = status();
                if (!s.isEmpty() && (seen.isEmpty() || seen.last() != s)) seen << s;
                return until();
            },
            bound);
        return seen;
    }
    int openTabs()
    {
        COptionGroupUI* group = m_phone->GetPaintManagerRef().GetOptionGroup("callingoption");
        return group ? group->GetSize() : 0;
    }
    std::vector<CallRecord> records()
    {
        return splitCallRecords(fromAnsi(work.readFile("OVPhone/calledLog" + kRegular + ".called")));
    }
    QString talkTime()
    {
        auto text = [&](const char* name) {
            CControlUI* c = findControl(*m_phone, name);
            return c ? c->GetText() : QString();
        };
        return text("calledTimer_h") + ":" + text("calledTimer_m") + ":" + text("calledTimer_s");
    }
    QString balanceShown()
    {
        CControlUI* c = findControl(*m_phone, "RemainderMoney");
        return c ? c->GetText() : QString();
    }

    ServiceProcess m_service{demoService()};
    std::unique_ptr<e2etest::KamailioProcess> m_sip;
    std::unique_ptr<OVUI> m_phone;
    int m_media = -1, m_mediaPort = 0;
    std::vector<std::pair<const char*, QByteArray>> m_saved;
    static inline std::atomic<LinphoneReason> s_lastReason{LinphoneReasonNone};
};

} // namespace

TEST_F(CallEndToEnd, CallToTheTrialAccountIsRelayedAnsweredEndedRecordedAndListed)
{
    Sipp callee;
    startTrialCallee(callee);
    OVUI& w = signIn();
    ASSERT_FALSE(balanceShown().isEmpty());
    ASSERT_NE(balanceShown(), "查询失败");

    dial(kTrial);
    const QStringList seen = followStatus([&] { return status() == "通话中"; });
    ASSERT_EQ(status(), "通话中") << seen.join(",").toStdString() << "\n" << callee.log() << m_sip->log();
    EXPECT_TRUE(seen.contains("响铃")) << seen.join(",").toStdString(); // the callee's 180, relayed
    EXPECT_EQ(w.m_callSlots[0].number, kTrial);
    // the balance changes meanwhile: the one shown after the call is fetched anew
    ASSERT_TRUE(m_service.sql("UPDATE account SET balance_cents = 7777 WHERE phone = '" + kRegular.toStdString() + "'"));

    // the talk time counts, then the user hangs up
    EXPECT_TRUE(waitFor([&] { return talkTime() != "00:00:00"; }, 10s));
    ASSERT_TRUE(click(w, "hangupBtn"));
    EXPECT_EQ(callee.waitExit(), 0) << callee.log() << m_sip->log(); // the BYE reached it through the server
    EXPECT_TRUE(waitFor([&] { return openTabs() == 0; }, 10s));
    const std::vector<CallRecord> r = records();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].phone, kTrial);
    EXPECT_EQ(r[0].calledType, "callOut");
    EXPECT_EQ(r[0].state, ""); // ended here
    EXPECT_FALSE(r[0].timeLen.isEmpty());
    ASSERT_NE(w.m_historyList, nullptr);
    EXPECT_EQ(w.m_historyList->GetCount(), 2); // its header and its entry
    EXPECT_TRUE(waitFor([&] { return balanceShown() == "77.77"; }, 20s)) << balanceShown().toStdString();
    EXPECT_EQ(registrationState(), LinphoneRegistrationOk);
}

TEST_F(CallEndToEnd, ACalleeThatHangsUpEndsTheCallHere)
{
    // Its BYE follows the server's Record-Route back to this client.
    Sipp callee;
    startTrialCallee(callee, "uas_answer_bye.xml");
    OVUI& w = signIn();
    dial(kTrial);
    const QStringList seen = followStatus([&] { return status() == "通话中"; });
    ASSERT_EQ(status(), "通话中") << seen.join(",").toStdString() << "\n" << callee.log() << m_sip->log();
    EXPECT_EQ(callee.waitExit(), 0) << callee.log() << m_sip->log(); // its BYE was answered
    EXPECT_TRUE(waitFor([&] { return openTabs() == 0; }, 20s)) << m_sip->log();
    const std::vector<CallRecord> r = records();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].phone, kTrial);
    EXPECT_EQ(r[0].calledType, "callOut");
    EXPECT_FALSE(r[0].timeLen.isEmpty());
    ASSERT_NE(w.m_historyList, nullptr);
    EXPECT_EQ(w.m_historyList->GetCount(), 2);
}

TEST_F(CallEndToEnd, CallToANumberNobodyRegisteredGetsNotFoundAndIsRecorded)
{
    OVUI& w = signIn();
    // Why the engine's calls ended, as it reports them.
    {
        std::lock_guard<std::recursive_mutex> lock(engineLock);
        LinphoneCoreCbs* cbs = linphone_factory_create_core_cbs(linphone_factory_get());
        linphone_core_cbs_set_call_state_changed(cbs, [](LinphoneCore*, LinphoneCall* call, LinphoneCallState state,
                                                         const char*) {
            if (state == LinphoneCallError || state == LinphoneCallEnd) s_lastReason = linphone_call_get_reason(call);
        });
        linphone_core_add_callbacks(core, cbs);
        linphone_core_cbs_unref(cbs);
    }
    const QString nobody = QStringLiteral("13712345678");
    dial(nobody);
    const QStringList seen = followStatus([&] { return openTabs() == 0 && !records().empty(); });
    EXPECT_FALSE(seen.contains("通话中")) << seen.join(",").toStdString();
    const std::vector<CallRecord> r = records();
    ASSERT_EQ(r.size(), 1u) << seen.join(",").toStdString() << "\n" << m_sip->log();
    EXPECT_EQ(r[0].phone, nobody);
    EXPECT_EQ(r[0].calledType, "callOut");
    EXPECT_EQ(r[0].state, "Call failed") << seen.join(",").toStdString();
    // the engine ended it on the server's answer
    EXPECT_EQ(s_lastReason.load(), LinphoneReasonNotFound) << linphone_reason_to_string(s_lastReason.load());
    ASSERT_NE(w.m_historyList, nullptr);
    EXPECT_EQ(w.m_historyList->GetCount(), 2);
}
