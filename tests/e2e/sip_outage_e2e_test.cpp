// End to end: the SIP server goes away during a call and comes back. The
// real phone window and engine are signed in as the regular demo account
// and in a call, through Kamailio, with a sipp callee registered as the trial
// demo account. Kamailio is killed (it forgets every registration) and
// started again on the same port; meanwhile the user hangs up, or the callee
// hangs up once the server is back. The call ends without a stuck line, the
// client registers again by itself, and a new call goes through.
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

// Registrations the server accepted, as the engine reports them.
std::atomic<int> acceptedRegistrations{0};

// Long enough for a callee to outlive the server's restart.
const int kSippTimeoutSeconds = 60;

// How the call of an outage ends.
struct OutageCase {
    const char* scenario;
    QStringList args;
    bool userHangsUp; // while the server is down; otherwise the callee, once it is back
};

class SipServerOutage : public SignedInClient {
protected:
    SipServerOutage() : SignedInClient(Options{.sippTimeoutSeconds = kSippTimeoutSeconds}) {}

    // The product's engine defaults, with a registration period as short
    // as the server allows and quick retries, so the registration the
    // restarted server lost comes back within the test.
    QByteArray engineDefaults(QByteArray defaults) const override
    {
        defaults.replace("[sip]\n", "[sip]\nrefresher_retry_after=1000\n");
        defaults += "\n[proxy_default_values]\nreg_expires=30\n";
        return defaults;
    }
    void engineStarted() override { countAcceptedRegistrations(&acceptedRegistrations); }
    bool inCall() { return waitFor([&] { return status() == "通话中"; }, 20s); }
    bool linesFree()
    {
        if (openTabs() != 0) return false;
        std::lock_guard<std::recursive_mutex> lock(engineLock);
        return linphone_core_get_calls_nb(core) == 0;
    }
    void runCase(const OutageCase& c);
};

} // namespace

void SipServerOutage::runCase(const OutageCase& c)
{
    Sipp callee(kSippTimeoutSeconds);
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

    Sipp second(kSippTimeoutSeconds);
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
