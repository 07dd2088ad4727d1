// Change of the bound mobile number and of the password from the account
// menu: local checks, the exact requests, every result, and what a success
// changes (memory, settings file, SIP registration, the menu closes).
#include <gtest/gtest.h>
#include <linphone/core.h>

#include <memory>

#include "account_service.h"
#include "deployment.h"
#include "engine.h"
#include "menu_fixture.h"
#include "storage.h"

using namespace corvid;
using namespace corvid::menutest;
using namespace corvid::phonetest;
using namespace corvid::testkit;

namespace {

// Expected form of a scrambled password inside a raw request target. The tests compare the query
// undecoded, so reserved characters have to be escaped here too.
QByteArray enc(const QString& value)
{
    return percentEncode(value).toUtf8();
}

const QString kNewMobile = QStringLiteral("13900139000");

// The engine's default proxy configuration of the moment, held, so that it
// can be asked afterwards whether the engine still uses it.
struct ProxyUnref {
    void operator()(LinphoneProxyConfig* config) const { linphone_proxy_config_unref(config); }
};
using HeldProxy = std::unique_ptr<LinphoneProxyConfig, ProxyUnref>;

// Takes a reference of its own under the engine lock. The pointer thus outlives the account's
// removal, and its address cannot be reused by a new configuration, which would give
// engineStillUses a false match. Empty without a core or a default account.
HeldProxy holdDefaultProxy()
{
    std::lock_guard<std::recursive_mutex> lock(engineLock);
    LinphoneProxyConfig* config = core ? linphone_core_get_default_proxy_config(core) : nullptr;
    return HeldProxy(config ? linphone_proxy_config_ref(config) : nullptr);
}

// True while the engine lists the configuration among its accounts.
bool engineStillUses(const HeldProxy& held)
{
    std::lock_guard<std::recursive_mutex> lock(engineLock);
    if (!core || !held) return false;
    // Compares addresses, not contents: an account removed and registered again for the same
    // number counts as another one.
    for (const bctbx_list_t* item = linphone_core_get_proxy_config_list(core); item; item = item->next)
        if (item->data == held.get()) return true;
    return false;
}

// Zero without a core. After a successful change the tests expect 1: the new credentials replaced
// the old ones instead of joining them.
int authRecordCount()
{
    std::lock_guard<std::recursive_mutex> lock(engineLock);
    return core ? static_cast<int>(bctbx_list_size(linphone_core_get_auth_info_list(core))) : 0;
}

} // namespace

// ---- Change of mobile number ------------------------------------------------------------------

TEST_F(AccountMenuTest, EmptyNewNumberNeverReachesTheServer)
{
    // The number field stays as the menu opened it, so the click has to end at the local check
    // with one message.
    MainMeun* m = openMenu();
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(selectOption(*m, "changMobil"));
    ASSERT_TRUE(click(*m, "save_changeBtn"));
    EXPECT_EQ(boxes.texts(), QStringList({"请输入新手机号码"}));
    EXPECT_EQ(boxes.last().caption, "提示");
    EXPECT_EQ(boxes.last().owner, noWindow);
    EXPECT_EQ(server().requestCount("/change_phone"), 0);
    EXPECT_NE(menu(), nullptr);
}

TEST_F(AccountMenuTest, ChangeOfNumberRefusalsShowTheirMessageAndChangeNothing)
{
    MainMeun* m = openMenu();
    ASSERT_NE(m, nullptr);
    // The stored number and a registered account give a refusal something to damage; the loop
    // checks both after every row.
    setSetting("user", kMobile);
    engineRegisterAccount(kMobile, kPassword, true);
    // The last three rows share a message: a code without a text of its own (-1), a reply that is
    // no result at all, and an empty body.
    const struct {
        QByteArray reply;
        const char* message;
    } rows[] = {
        {"result:-2", "密码错误"},
        {"result:-3", "新手机号错误"},
        {"result:-4", "新手机号已被注册绑定"},
        {"result:-5", "账户余额不足，不允许改绑"},
        {"result:-6", "Sign错误"},
        {"result:-10", "后台程序错误"},
        {"result:-1", "未知错误，请联系客服"},
        {"<html>busy</html>", "未知错误，请联系客服"},
        {"", "未知错误，请联系客服"},
    };
    // Held once for all rows, so that even a new registration for the same number, which leaves
    // the identity text equal, would be noticed.
    const HeldProxy before = holdDefaultProxy();
    ASSERT_TRUE(before);
    ASSERT_TRUE(selectOption(*m, "changMobil"));
    // Typed once only: each row submits the same field again, which works only if the refusal
    // before it left the text in place.
    ASSERT_TRUE(typeText(*m, "newmobile", kNewMobile));
    int requests = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.reply.toStdString());
        boxes.clear();
        server().setReply("/change_phone", StubReply::text(row.reply));
        ASSERT_TRUE(click(*m, "save_changeBtn"));
        // The reply is handled off this thread first. Boxes, settings and engine are read only
        // when no such work is left, or they could still show the state before the answer.
        ASSERT_TRUE(waitForAnswers());
        // The count runs on over the rows: 1 after the first, 9 after the last. A click that sends
        // nothing, or sends twice, fails in its own row.
        EXPECT_EQ(server().requestCount("/change_phone"), ++requests);
        EXPECT_EQ(boxes.texts(), QStringList({QString::fromUtf8(row.message)}));
        EXPECT_EQ(menu(), m);
        EXPECT_EQ(menuText("newmobile"), kNewMobile);
        // each next attempt still comes from the old number
        EXPECT_EQ(server().lastRequest("/change_phone").queryItem("old_phone"), kMobile.toUtf8());
        EXPECT_EQ(readSetting("user"), kMobile);
        EXPECT_EQ(proxyIdentity(), identityOf(kMobile));
        EXPECT_TRUE(engineStillUses(before));
    }
    // The one request dates from opening the window; a refusal must not ask for the type again.
    // This has to be read before accountInRequests, which sends another.
    EXPECT_EQ(server().requestCount("/user_type"), 1);
    EXPECT_EQ(accountInRequests().mobile, kMobile);
}

TEST_F(AccountMenuTest, ChangeOfNumberRequestAndSuccess)
{
    MainMeun* m = openMenu();
    ASSERT_NE(m, nullptr);
    setSetting("user", kMobile);
    setSetting("pwd", passwordScramble(kPassword));
    engineRegisterAccount(kMobile, kPassword, true);
    ASSERT_EQ(proxyIdentity(), identityOf(kMobile));
    const HeldProxy before = holdDefaultProxy();
    ASSERT_TRUE(before);
    // A JSON object with a quoted code, where the refusals use the bare "result:-2" form: both
    // have to be understood.
    server().setReply("/change_phone", StubReply::text("{\"result\":\"0\"}"));
    // Replaces the type 1 that openMenu set, so the answer after the change differs from the one
    // at opening.
    server().setReply("/user_type", StubReply::text("result:0,type:0"));

    ASSERT_TRUE(selectOption(*m, "changMobil"));
    ASSERT_TRUE(typeText(*m, "newmobile", kNewMobile));
    ASSERT_TRUE(click(*m, "save_changeBtn"));
    ASSERT_TRUE(waitForAnswers());

    // The old number signs this request. Comparing the whole target also catches an extra, missing
    // or reordered parameter.
    EXPECT_EQ(server().lastRequest("/change_phone").target,
              "/change_phone?old_phone=" + kMobile.toUtf8() + "&new_phone=" + kNewMobile.toUtf8()
                  + "&pwd=" + enc(passwordScramble(kPassword))
                  + "&sign=" + makeSign(kMobile, deployment().signSalt).toUtf8());
    EXPECT_EQ(boxes.texts(), QStringList({"绑定成功"}));
    EXPECT_EQ(readSetting("user"), kNewMobile);
    EXPECT_EQ(readSetting("pwd"), passwordScramble(kPassword)); // the other items stay
    // the old account removed from the engine and registered again, for the new number
    EXPECT_FALSE(engineStillUses(before));
    // An empty secret alone could also mean a record without a password; together with the count
    // of 1 below it shows that the old number's record is gone.
    EXPECT_EQ(authSecret(kMobile), "");
    EXPECT_EQ(authRecordCount(), 1);
    EXPECT_EQ(proxyIdentity(), identityOf(kNewMobile));
    EXPECT_EQ(authSecret(kNewMobile), digest(kNewMobile, kPassword));
    // the account type asked for the new number, and its label rewritten
    ASSERT_TRUE(server().waitForRequests("/user_type", 2));
    // Here the new number signs, unlike the change request itself, which the old one signed.
    EXPECT_EQ(server().lastRequest("/user_type").target,
              "/user_type?phone=" + kNewMobile.toUtf8() + "&sign="
                  + makeSign(kNewMobile, deployment().signSalt).toUtf8());
    // The request has reached the server by now, but its answer still has to come back and be
    // written, so the label is waited for.
    EXPECT_TRUE(waitFor([&] { return textOf("userNameLayout") == kNewMobile + "体验用户"; }));
    // the menu closed, and opens again
    EXPECT_TRUE(waitForMenuGone());
    EXPECT_TRUE(menuButtonOpensAMenu());
    // the window's next requests: the new number; uid and its sign as they were
    const AccountInRequests account = accountInRequests();
    EXPECT_EQ(account.mobile, kNewMobile);
    EXPECT_EQ(account.uid, kUid);
    EXPECT_EQ(account.uidSign, makeSign(kUid, deployment().signSalt));
    EXPECT_EQ(account.password, kPassword);
}

// ---- Change of password ---------------------------------------------------------------------------

TEST_F(AccountMenuTest, PasswordChecksInOrderWithTheirFocus)
{
    MainMeun* m = openMenu();
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(selectOption(*m, "changePwd"));
    // The rows follow the order of the checks: old password present, then at least 5 characters,
    // the same two for the new one, confirmation present, both equal. In the first row all three
    // fields are empty, yet only the first check speaks. "ABCDEF" against "abcdef" shows that case
    // counts.
    const struct {
        const char* oldPwd;
        const char* newPwd;
        const char* confirm;
        const char* message;
        const char* focus;
    } rows[] = {
        {"", "", "", "请输入旧的密码", "oldPwd"},
        {"", "abcde", "abcde", "请输入旧的密码", "oldPwd"},
        {"abcd", "abcde", "abcde", "旧密码长度不能小于5位", "oldPwd"},
        {"abcde", "", "", "请输入新的密码", "newpwd1"},
        {"abcde", "abcd", "abcd", "新密码长度不能小于5位", "newpwd1"},
        {"abcde", "abcdef", "", "请输入确认密码", "newpwd2"},
        {"abcde", "abcdef", "ABCDEF", "输入的新密码不一相同，请重新输入", "newpwd1"},
        {"abcde", "abcdef", "abcdefg", "输入的新密码不一相同，请重新输入", "newpwd1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        boxes.clear();
        // All three fields are set in every row, so nothing typed for the row before can decide
        // this one.
        menuControl("oldPwd")->SetText(QString::fromUtf8(row.oldPwd));
        menuControl("newpwd1")->SetText(QString::fromUtf8(row.newPwd));
        menuControl("newpwd2")->SetText(QString::fromUtf8(row.confirm));
        // the focus starts elsewhere
        const char* elsewhere = QLatin1String(row.focus) == QLatin1String("newpwd2") ? "oldPwd" : "newpwd2";
        // If the expected field already had the focus, the check below would pass even though the
        // click moved nothing.
        ASSERT_TRUE(focusControl(menuControl(elsewhere)));
        ASSERT_TRUE(click(*m, "submitChangepwdBtn"));
        ASSERT_TRUE(waitForAnswers());
        EXPECT_EQ(boxes.texts(), QStringList({QString::fromUtf8(row.message)}));
        EXPECT_TRUE(waitFor([&] { return menuControl(row.focus)->IsFocused(); })) << row.focus;
    }
    // Asked once, after all eight rows: none of them may have sent a password.
    EXPECT_EQ(server().requestCount("/change_pwd"), 0);
}

TEST_F(AccountMenuTest, PasswordRefusalsShowTheirMessageAndChangeNothing)
{
    MainMeun* m = openMenu();
    ASSERT_NE(m, nullptr);
    setSetting("pwd", passwordScramble(kPassword));
    engineRegisterAccount(kMobile, kPassword, true);
    // The code -5 has no text of its own here and ends like an unreadable reply, while in the
    // change of number the same code reports too low a balance.
    const struct {
        QByteArray reply;
        const char* message;
    } rows[] = {
        {"result:-2", "旧密码错误"}, {"result:-3", "参数错误"},   {"result:-4", "密码修改失败"},
        {"result:-6", "Sign错误"},   {"result:-10", "后台程序错误"}, {"result:-5", "未知错误"},
        {"oops", "未知错误"},       {"", "未知错误"},
    };
    // Taken before the first attempt. The account would look the same after a needless new
    // registration; only the held object tells the two apart.
    const HeldProxy before = holdDefaultProxy();
    ASSERT_TRUE(before);
    ASSERT_TRUE(selectOption(*m, "changePwd"));
    // Exactly the 5 characters the local check asks for, so every row gets past it and the
    // server's reply decides.
    ASSERT_TRUE(typeText(*m, "oldPwd", "abcde"));
    ASSERT_TRUE(typeText(*m, "newpwd1", "fresh-pass"));
    ASSERT_TRUE(typeText(*m, "newpwd2", "fresh-pass"));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.reply.toStdString());
        boxes.clear();
        server().setReply("/change_pwd", StubReply::text(row.reply));
        ASSERT_TRUE(click(*m, "submitChangepwdBtn"));
        ASSERT_TRUE(waitForAnswers());
        EXPECT_EQ(boxes.texts(), QStringList({QString::fromUtf8(row.message)}));
        EXPECT_EQ(menu(), m);
        EXPECT_EQ(menuText("newpwd1"), "fresh-pass");
        // The password lives in three places: the window's memory, the settings file in scrambled
        // form, and the engine's record as a digest. A refusal has to leave each of them alone.
        EXPECT_EQ(accountInRequests().password, kPassword);
        EXPECT_EQ(readSetting("pwd"), passwordScramble(kPassword));
        EXPECT_EQ(authSecret(kMobile), digest(kMobile, kPassword));
        EXPECT_TRUE(engineStillUses(before));
    }
}

TEST_F(AccountMenuTest, PasswordChangeRequestAndSuccess)
{
    MainMeun* m = openMenu();
    ASSERT_NE(m, nullptr);
    // the subscriber chose not to remember the password at sign-in
    setSetting("user", kMobile);
    // Starting from an empty item, a password found in the settings afterwards can only come from
    // the change.
    setSetting("pwd", QString());
    engineRegisterAccount(kMobile, kPassword, true);
    // Pins the secret the engine starts with, so that the other digest at the end proves a
    // replacement.
    ASSERT_EQ(authSecret(kMobile), digest(kMobile, kPassword));
    const HeldProxy before = holdDefaultProxy();
    ASSERT_TRUE(before);
    server().setReply("/change_pwd", StubReply::text("result:0"));
    // 40 characters: the request carries the first 32, scrambled
    const QString newPwd = QStringLiteral("Abcdefghij0123456789klmnopqrst_-XYZ98765");
    // Guards the literal above: with 32 characters or fewer the cut would not show, and the whole
    // and the cut password could not be told apart.
    ASSERT_EQ(newPwd.size(), 40);

    ASSERT_TRUE(selectOption(*m, "changePwd"));
    ASSERT_TRUE(typeText(*m, "oldPwd", "old12"));
    ASSERT_TRUE(typeText(*m, "newpwd1", newPwd));
    ASSERT_TRUE(typeText(*m, "newpwd2", newPwd));
    ASSERT_TRUE(click(*m, "submitChangepwdBtn"));
    ASSERT_TRUE(waitForAnswers());

    const QString scrambled = passwordScramble(newPwd);
    ASSERT_EQ(scrambled.size(), 32);
    EXPECT_EQ(server().lastRequest("/change_pwd").target,
              "/change_pwd?phone=" + kMobile.toUtf8() + "&old_pwd=" + enc(passwordScramble("old12"))
                  + "&new_pwd=" + enc(scrambled) + "&sign=" + makeSign(kMobile, deployment().signSalt).toUtf8());
    // The typed old password must not be readable anywhere in the query.
    EXPECT_FALSE(server().lastRequest("/change_pwd").target.contains("old12"));
    EXPECT_EQ(boxes.texts(), QStringList({"密码修改成功"}));
    // remembered from now on, sealed on disk
    EXPECT_EQ(readSetting("pwd"), scrambled);
    // readSetting gives the value back already opened, so only the raw bytes can show that the
    // disk holds another form of it.
    const QByteArray raw = work.settingsBytes();
    EXPECT_TRUE(raw.contains("pwd="));
    EXPECT_FALSE(raw.contains(scrambled.toLatin1()));
    EXPECT_EQ(readSetting("user"), kMobile);
    // the account removed from the engine and registered again, with the
    // plain password, whole
    EXPECT_FALSE(engineStillUses(before));
    EXPECT_EQ(authRecordCount(), 1);
    // The digest covers all 40 characters. An engine given only the 32 that the server and the
    // settings get would hold a different hash.
    EXPECT_EQ(authSecret(kMobile), digest(kMobile, newPwd));
    EXPECT_EQ(proxyIdentity(), identityOf(kMobile));
    EXPECT_TRUE(waitForMenuGone());
    EXPECT_TRUE(menuButtonOpensAMenu());
    // and the window's next requests carry it, whole, for the same number
    const AccountInRequests account = accountInRequests();
    EXPECT_EQ(account.password, newPwd);
    EXPECT_EQ(account.mobile, kMobile);
}

TEST_F(AccountMenuTest, WithoutTheServerTheChangesReportTheNetworkAndAnUnknownError)
{
    const RefusedPort refused;
    MainMeun* m = openMenu();
    ASSERT_NE(m, nullptr);
    // Redirected only now, because opening the menu still needs the answers of the stub server.
    work.pointEndpointsAt(refused.baseUrl());
    ASSERT_TRUE(selectOption(*m, "changMobil"));
    ASSERT_TRUE(typeText(*m, "newmobile", kNewMobile));
    ASSERT_TRUE(click(*m, "save_changeBtn"));
    ASSERT_TRUE(waitForAnswers());
    // Two boxes for one attempt: first the failed connection, then the message for an answer that
    // brought no code.
    EXPECT_EQ(boxes.texts(), QStringList({"网络连接失败", "未知错误，请联系客服"}));
    // Without this the next comparison would also find the two boxes of the number change.
    boxes.clear();
    ASSERT_TRUE(selectOption(*m, "changePwd"));
    ASSERT_TRUE(typeText(*m, "oldPwd", "abcde"));
    ASSERT_TRUE(typeText(*m, "newpwd1", "fresh-pass"));
    ASSERT_TRUE(typeText(*m, "newpwd2", "fresh-pass"));
    ASSERT_TRUE(click(*m, "submitChangepwdBtn"));
    ASSERT_TRUE(waitForAnswers());
    EXPECT_EQ(boxes.texts(), QStringList({"网络连接失败", "未知错误"}));
    EXPECT_NE(menu(), nullptr);
    // the server back: the window's requests still carry the account as it was
    work.pointEndpointsAt(server().baseUrl());
    const AccountInRequests account = accountInRequests();
    EXPECT_EQ(account.mobile, kMobile);
    EXPECT_EQ(account.password, kPassword);
}
