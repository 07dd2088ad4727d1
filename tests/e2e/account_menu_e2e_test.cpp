// End to end through the account menu: the real phone window and menu
// against the reference service, over HTTP and over HTTPS with the
// certificate checked, the engine against Kamailio.
//   - after a change of password the client registers with the new password
//     and the old one is refused;
//   - after a change of number the account signs in with the new number only;
//   - a recharge with a seeded card raises the balance the phone window shows.
#include <gtest/gtest.h>
#include <linphone/core.h>
#include <sodium.h>

#include "engine.h"
#include "kamailio_process.h"
#include "main_meun.h"
#include "off_thread.h"
#include "service_fixture.h"
#include "signed_in_client.h"
#include "ui_driver.h"

using namespace corvid;
using namespace corvid::e2etest;
using namespace corvid::testkit;
using namespace std::chrono_literals;

namespace {

bool waitForRegistration(LinphoneRegistrationState wanted)
{
    return waitFor([&] { return registrationState() == wanted; }, 30s);
}

// Accounts of their own at a service without demo data; the one test that
// registers starts its SIP server itself. The parameter: over HTTPS.
class MenuEndToEnd : public SignedInClient, public ::testing::WithParamInterface<bool> {
protected:
    MenuEndToEnd() : SignedInClient(Options{.demoService = false, .sipServer = false, .https = GetParam()}) {}

    MainMeun* openMenu()
    {
        m_phone->openAccountMenu(QString());
        processEvents();
        return MainMeun::menuOf(m_phone.get());
    }
    // The menu is gone, and the phone window's menu button opens a new one
    // (closed again).
    bool menuGoneAndOpensAgain()
    {
        if (!waitFor([] { return findWindows("MainMeun").empty(); })) return false;
        if (!click(*m_phone, "mainuneuBtn") || findWindows("MainMeun").size() != 1) return false;
        return click(*findWindow("MainMeun"), "closebtn") && waitFor([] { return findWindows("MainMeun").empty(); });
    }
    // Whether the service takes the password of the phone window's next
    // balance query: it shows the balance the account has now.
    bool balanceQueryAccepted(const std::string& uid)
    {
        if (!m_service.sql("UPDATE account SET balance_cents = 1234 WHERE uid = " + uid)) return false;
        m_phone->updateBalance(QString());
        return waitFor([&] { return balanceShown() == "12.34"; }, 20s);
    }
};

INSTANTIATE_TEST_SUITE_P(Schemes, MenuEndToEnd, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Https" : "Http"; });

} // namespace

TEST_P(MenuEndToEnd, AfterAChangeOfPasswordTheNewOneRegistersAndTheOldOneIsRefused)
{
    KamailioProcess sip(CORVID_KAMAILIO_CFG, servicetest::kRealm, m_service.dbPath());
    ASSERT_TRUE(sip.running()) << "kamailio (package kamailio) is not running\n" << sip.log();
    work.setDeploymentValue("sip_port", QString::number(sip.port()));

    const std::string phone = servicetest::freshPhone();
    const std::string uid = m_service.registerAccount(phone, "first-pass");
    ASSERT_FALSE(uid.empty()) << m_service.log();
    const QString mobile = QString::fromStdString(phone);

    ASSERT_EQ(engineStart(), 0);
    engineRegisterAccount(mobile, "first-pass", true);
    ASSERT_TRUE(waitForRegistration(LinphoneRegistrationOk)) << sip.log();

    openPhone(mobile, QString::fromStdString(uid), "first-pass");
    MainMeun* m = openMenu();
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(selectOption(*m, "changePwd"));
    ASSERT_TRUE(typeText(*m, "oldPwd", "first-pass"));
    ASSERT_TRUE(typeText(*m, "newpwd1", "second-pass"));
    ASSERT_TRUE(typeText(*m, "newpwd2", "second-pass"));
    ASSERT_TRUE(click(*m, "submitChangepwdBtn"));
    // The answer comes back on a worker.
    ASSERT_TRUE(waitFor([] { return offThreadRunning() == 0; }, 20s));
    EXPECT_EQ(boxes.texts(), QStringList({"密码修改成功"})) << m_service.log();
    EXPECT_TRUE(menuGoneAndOpensAgain());
    // the window's own requests carry the new password
    EXPECT_TRUE(balanceQueryAccepted(uid)) << balanceShown().toStdString();

    // registered again, with the new password
    ASSERT_TRUE(waitForRegistration(LinphoneRegistrationOk)) << sip.log();
    // the engine answers the server's challenges with the new password: a
    // refresh of the registration it holds now is accepted
    {
        std::lock_guard<std::recursive_mutex> lock(engineLock);
        LinphoneProxyConfig* config = linphone_core_get_default_proxy_config(core);
        ASSERT_NE(config, nullptr);
        linphone_proxy_config_refresh_register(config);
        ASSERT_EQ(linphone_proxy_config_get_state(config), LinphoneRegistrationProgress);
    }
    ASSERT_TRUE(waitForRegistration(LinphoneRegistrationOk)) << sip.log();

    // the old password no longer registers
    engineRemoveAccount();
    engineRegisterAccount(mobile, "first-pass", true);
    EXPECT_TRUE(waitForRegistration(LinphoneRegistrationFailed)) << sip.log();
    // and the new one does, in a fresh registration
    engineRemoveAccount();
    engineRegisterAccount(mobile, "second-pass", true);
    EXPECT_TRUE(waitForRegistration(LinphoneRegistrationOk)) << sip.log();
}

TEST_P(MenuEndToEnd, AfterAChangeOfNumberTheAccountSignsInWithTheNewNumberOnly)
{
    const std::string phone = servicetest::freshPhone(), newPhone = servicetest::freshPhone();
    const std::string uid = m_service.registerAccount(phone, "number-pass");
    ASSERT_FALSE(uid.empty()) << m_service.log();
    ASSERT_TRUE(m_service.sql("UPDATE account SET balance_cents = 1000 WHERE uid = " + uid));
    ASSERT_EQ(engineStart(), 0);

    OVUI& w = openPhone(QString::fromStdString(phone), QString::fromStdString(uid), "number-pass");
    MainMeun* m = openMenu();
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(selectOption(*m, "changMobil"));
    ASSERT_TRUE(typeText(*m, "newmobile", QString::fromStdString(newPhone)));
    boxes.clear();
    ASSERT_TRUE(click(*m, "save_changeBtn"));
    // The answer comes back on a worker.
    ASSERT_TRUE(waitFor([] { return offThreadRunning() == 0; }, 20s));
    EXPECT_EQ(boxes.texts(), QStringList({"绑定成功"})) << m_service.log();
    EXPECT_EQ(trayNumberOf(w), QString::fromStdString(newPhone));
    EXPECT_TRUE(menuGoneAndOpensAgain());

    std::string stored;
    ASSERT_TRUE(m_service.sql("SELECT phone FROM account WHERE uid = " + uid, &stored));
    EXPECT_EQ(stored, newPhone);
    EXPECT_EQ(m_service.api("/reg", servicetest::signInQuery(newPhone, "number-pass")).value("uid"), uid);
    EXPECT_NE(m_service.api("/reg", servicetest::signInQuery(phone, "number-pass")).value("result"), "0");
    // The phone window still reads the account's balance.
    w.updateBalance(QString());
    EXPECT_TRUE(waitFor([&] { return balanceShown().toDouble() == 10.0; }, 20s)) << balanceShown().toStdString();
}

TEST_P(MenuEndToEnd, CardRechargeRaisesTheBalanceThePhoneWindowShows)
{
    ASSERT_GE(sodium_init(), 0);
    const std::string phone = servicetest::freshPhone();
    const std::string uid = m_service.registerAccount(phone, "card-pass");
    ASSERT_FALSE(uid.empty()) << m_service.log();
    // A 禾音 card worth 50 yuan.
    const std::string cardNo = "123456789012345678901", cardPwd = "654321";
    char hash[crypto_pwhash_STRBYTES];
    ASSERT_EQ(crypto_pwhash_str(hash, cardPwd.data(), cardPwd.size(), crypto_pwhash_OPSLIMIT_MIN,
                                crypto_pwhash_MEMLIMIT_MIN),
              0);
    ASSERT_TRUE(m_service.sql("INSERT INTO card (card_type, card_no, pwd_hash, value_yuan) VALUES ('98', '" + cardNo
                              + "', '" + hash + "', 50)"));
    ASSERT_EQ(engineStart(), 0);

    OVUI& w = openPhone(QString::fromStdString(phone), QString::fromStdString(uid), "card-pass");
    const QString before = balanceShown();
    ASSERT_FALSE(before.isEmpty());
    ASSERT_NE(before, "查询失败");
    MainMeun* m = openMenu();
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(selectOption(*m, "rechargeOption"));
    ASSERT_TRUE(selectOption(*m, "orvoCard"));
    ASSERT_TRUE(selectOption(*m, "rechargeForAccount"));
    ASSERT_TRUE(typeText(*m, "cardNum", QString::fromStdString(cardNo)));
    ASSERT_TRUE(typeText(*m, "cardpwd", QString::fromStdString(cardPwd)));
    ASSERT_TRUE(typeText(*m, "rechargeNum", "50"));
    boxes.clear();
    ASSERT_TRUE(click(*m, "submitToRechargeNum"));
    // The answer comes back on a worker.
    ASSERT_TRUE(waitFor([] { return offThreadRunning() == 0; }, 20s));
    ASSERT_EQ(boxes.texts(), QStringList({"提交成功正在处理中，请在2分钟以后查询余额！如果查询未到帐，请联系客服"}))
        << m_service.log();

    // the phone window asks for the balance again (as after a call)
    w.updateBalance(QString());
    EXPECT_TRUE(waitFor([&] { return balanceShown() != before; }, 20s));
    EXPECT_DOUBLE_EQ(balanceShown().toDouble(), before.toDouble() + 50.0) << balanceShown().toStdString();
}
