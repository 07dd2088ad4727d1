// End to end, as a user of the local set-up places a call: the reference
// service with its demo accounts, Kamailio (deploy/kamailio.cfg) relaying,
// the real phone window and engine signed in as the regular demo account,
// and a sipp callee registered as the trial demo account.
//   - a call to the trial number rings, is answered and hung up by the
//     user; it is recorded, listed and the balance is asked for again;
//   - a call to a number nobody registered gets the server's 404 and ends
//     with its record.
#include <gtest/gtest.h>
#include <linphone/core.h>

#include <atomic>

#include "engine.h"
#include "signed_in_client.h"
#include "ui_driver.h"

using namespace corvid;
using namespace corvid::e2etest;
using namespace corvid::testkit;
using namespace std::chrono_literals;

namespace {

class CallEndToEnd : public SignedInClient {
protected:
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
    QString talkTime()
    {
        auto text = [&](const char* name) {
            CControlUI* c = findControl(*m_phone, name);
            return c ? c->GetText() : QString();
        };
        return text("calledTimer_h") + ":" + text("calledTimer_m") + ":" + text("calledTimer_s");
    }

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
    EXPECT_EQ(shownText("calledUserName"), kTrial);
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
    ASSERT_NE(findControlAs<CListUI>(w, "calledListUI"), nullptr);
    EXPECT_EQ(findControlAs<CListUI>(w, "calledListUI")->GetCount(), 2); // its header and its entry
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
    ASSERT_NE(findControlAs<CListUI>(w, "calledListUI"), nullptr);
    EXPECT_EQ(findControlAs<CListUI>(w, "calledListUI")->GetCount(), 2);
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
    ASSERT_NE(findControlAs<CListUI>(w, "calledListUI"), nullptr);
    EXPECT_EQ(findControlAs<CListUI>(w, "calledListUI")->GetCount(), 2);
}
