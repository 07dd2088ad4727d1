// The menu's three requests (change of number, change of password, card
// recharge) while they run: the window goes on, the button shows it is busy,
// nothing is sent twice, a closed menu gets no box while the account still
// follows what the server changed, and a request without an answer shows the
// same boxes as always.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "account_service.h"
#include "deployment.h"
#include "engine.h"
#include "held_answer.h"
#include "menu_fixture.h"
#include "storage.h"
#include "test_certs.h"

using namespace corvid;
using namespace corvid::menutest;
using namespace corvid::phonetest;
using namespace corvid::testkit;

namespace {

// Runs the menu's submissions through one table of actions, so that each test can apply the same
// steps to them: show the page, fill it, click, then hold, break or release the answer. HeldAnswer
// keeps the stub server's reply back until release(), which gives a test a stretch of time in
// which the request is surely under way. waitForRequests() marks its start and waitForAnswers()
// its end. The recorded boxes add up over a whole test, so a loop either clears them each round or
// compares them with a list that grows.
const QString kNewMobile = QStringLiteral("13900139000");
const QString kNewPassword = QStringLiteral("fresh-pass");

// One of the menu's submissions, from its page to its answer.
struct Action {
    // Key for action(), which returns the first match, so it has to be unique in the table; it
    // also labels failures through SCOPED_TRACE.
    const char* name;
    const char* page;                      // the option that shows the page
    std::function<bool(MainMeun&)> fill;   // the page's fields, filled to pass the local checks
    const char* button;
    const char* buttonText;
    QByteArray path;
    // Calls the menu's handler without the button. A disabled button already swallows clicks, so
    // only this way shows that the menu itself refuses a second submission.
    std::function<void(MainMeun&)> submit; // the submission as the click makes it
    // An answer with a code the page knows and that leaves the menu open, so the next action can
    // go on in the same window.
    QByteArray refusal;
    const char* refusalMessage;
    const char* unknownMessage;            // what an answer without a known code shows
};

// Builds a new table on each call. The lambdas capture nothing and get the menu as an argument, so
// an entry works with whichever menu is open at the moment.
std::vector<Action> actions()
{
    return {
        {"change of number", "changMobil",
         [](MainMeun& m) { return typeText(m, "newmobile", kNewMobile); }, "save_changeBtn", "确认更换",
         "/change_phone", [](MainMeun& m) { m.changeMobile(); }, "result:-4", "新手机号已被注册绑定",
         "未知错误，请联系客服"},
        {"change of password", "changePwd",
         [](MainMeun& m) {
             // "abcde" only has to pass the local checks: whether the old password is accepted is
             // decided by the reply the stub server was given.
             return typeText(m, "oldPwd", "abcde") && typeText(m, "newpwd1", kNewPassword)
                    && typeText(m, "newpwd2", kNewPassword);
         },
         "submitChangepwdBtn", "确认修改", "/change_pwd", [](MainMeun& m) { m.changePassword(); }, "result:-2",
         "旧密码错误", "未知错误"},
        {"card recharge", "rechargeOption",
         [](MainMeun& m) {
             // Seventeen ones as card number and eighteen twos as its password. The && chain stops
             // at the first control that cannot be set, so the caller's ASSERT_TRUE ends the test
             // before a half-filled page is sent.
             return selectOption(m, "mobileCard") && selectOption(m, "rechargeForAccount")
                    && typeText(m, "cardNum", QString(17, u'1')) && typeText(m, "cardpwd", QString(18, u'2'))
                    && typeText(m, "rechargeNum", "50");
         },
         "submitToRechargeNum", "立即充值", "/recharge/service/pay.php", [](MainMeun& m) { m.submitRecharge(); },
         "result:-8", "充值卡号或者密码错误！", "提交失败，请核实后再提交！"},
    };
}

const Action& action(const char* name)
{
    // Static because callers keep the returned reference; an entry of a local table would be gone
    // on return.
    static const std::vector<Action> all = actions();
    for (const Action& a : all)
        if (QLatin1String(a.name) == QLatin1String(name)) return a;
    // ADD_FAILURE marks the test as failed but lets it run on, so a valid entry still has to be
    // returned below.
    ADD_FAILURE() << "no action " << name;
    return all.front();
}

} // namespace

TEST_F(AccountMenuTest, WhileTheServerHoldsTheAnswerTheButtonIsBusyAndNothingIsSentTwice)
{
    MainMeun* m = openMenu();
    ASSERT_NE(m, nullptr);
    for (const Action& a : actions()) {
        SCOPED_TRACE(a.name);
        ASSERT_TRUE(selectOption(*m, a.page));
        ASSERT_TRUE(a.fill(*m));
        CControlUI* button = menuControl(a.button);
        ASSERT_NE(button, nullptr);
        ASSERT_EQ(button->GetText(), QString::fromUtf8(a.buttonText));
        boxes.clear();
        // Has to be in place before the click, or the server could answer at once and the busy
        // state would be over before it is checked.
        HeldAnswer held(server(), a.path, StubReply::text(a.refusal));

        // The click comes back while the server still holds the answer.
        ASSERT_TRUE(click(button));
        ASSERT_TRUE(server().waitForRequests(a.path, 1));
        EXPECT_FALSE(button->IsEnabled());
        EXPECT_EQ(button->GetText(), "正在提交…");
        // A click, a double click, the submission made again: nothing more is sent.
        EXPECT_FALSE(click(button));
        EXPECT_FALSE(doubleClick(button));
        a.submit(*m);
        // The repeated submission is dropped silently: no box tells the user that one is already
        // running.
        EXPECT_EQ(boxes.count(), 0);

        held.release();
        ASSERT_TRUE(waitForAnswers());
        // Counted only after all answers are in, since a second request would also leave from
        // another thread and could reach the server late.
        EXPECT_EQ(server().requestCount(a.path), 1);
        EXPECT_EQ(boxes.texts(), QStringList({QString::fromUtf8(a.refusalMessage)}));
        EXPECT_TRUE(button->IsEnabled());
        EXPECT_EQ(button->GetText(), QString::fromUtf8(a.buttonText));
        EXPECT_EQ(menu(), m);
    }
}

TEST_F(AccountMenuTest, WhileOneRequestRunsTheOtherPagesSendAndAnswerTheirOwn)
{
    MainMeun* m = openMenu();
    ASSERT_NE(m, nullptr);
    const Action& number = action("change of number");
    HeldAnswer held(server(), number.path, StubReply::text(number.refusal));
    ASSERT_TRUE(selectOption(*m, number.page));
    ASSERT_TRUE(number.fill(*m));
    ASSERT_TRUE(click(*m, number.button));
    ASSERT_TRUE(server().waitForRequests(number.path, 1));

    // The same code reads differently by page: the password page has a message of its own for -10,
    // while the recharge page falls back to its unknown message.
    const struct {
        const char* action;
        const char* message; // for "result:-10"
    } others[] = {{"change of password", "后台程序错误"}, {"card recharge", "提交失败，请核实后再提交！"}};
    QStringList shown;
    for (const auto& other : others) {
        SCOPED_TRACE(other.action);
        const Action& a = action(other.action);
        server().setReply(a.path, StubReply::text("result:-10"));
        ASSERT_TRUE(selectOption(*m, a.page));
        ASSERT_TRUE(a.fill(*m));
        ASSERT_TRUE(click(*m, a.button));
        shown << QString::fromUtf8(other.message);
        // Waits for the boxes and not with waitForAnswers(), which would also wait for the number
        // change that is still held. The list is never cleared here, so the first round expects
        // one box and the second two.
        ASSERT_TRUE(boxes.waitForBoxes(shown.size()));
        EXPECT_EQ(boxes.texts(), shown);
        EXPECT_TRUE(menuControl(a.button)->IsEnabled());
        // The busy state belongs to one request: the answer to another page must not enable this
        // button.
        EXPECT_FALSE(menuControl(number.button)->IsEnabled());
    }
    held.release();
    ASSERT_TRUE(waitForAnswers());
    EXPECT_EQ(boxes.texts(), shown << QString::fromUtf8(number.refusalMessage));
    EXPECT_TRUE(menuControl(number.button)->IsEnabled());
}

TEST_F(AccountMenuTest, AMenuClosedWhileItsRequestRunsShowsNoBoxButTheAccountFollowsTheServer)
{
    struct Case {
        // Looked up with action(). The change of number comes twice, once accepted and once
        // refused, to show that only success moves the account.
        const char* action;
        QByteArray reply;
        // What the phone window, its settings and the engine hold afterwards.
        std::function<void()> check;
    };
    const Case cases[] = {
        {"change of number", "result:0",
         [&] {
             EXPECT_EQ(readSetting("user"), kNewMobile);
             EXPECT_EQ(proxyIdentity(), identityOf(kNewMobile));
             // The digest is md5(user:realm:password), so a new number needs a new one even though
             // the password stayed the same.
             EXPECT_EQ(authSecret(kNewMobile), digest(kNewMobile, kPassword));
             // The window has to ask for the new number's type by itself. This is checked before
             // accountInRequests(), which sends an account-type query of its own and would hide a
             // missing one.
             ASSERT_TRUE(server().waitForRequests("/user_type", 1));
             EXPECT_TRUE(server().lastRequest("/user_type").target.contains("phone=" + kNewMobile.toUtf8()));
             EXPECT_EQ(accountInRequests().mobile, kNewMobile);
         }},
        {"change of password", "result:0",
         [&] {
             EXPECT_EQ(accountInRequests().password, kNewPassword);
             EXPECT_EQ(readSetting("pwd"), passwordScramble(kNewPassword));
             // Here the number stays and the password changes, so the digest is replaced under the
             // same user.
             EXPECT_EQ(authSecret(kMobile), digest(kMobile, kNewPassword));
             EXPECT_EQ(proxyIdentity(), identityOf(kMobile));
         }},
        {"change of number", "result:-4",
         [&] {
             EXPECT_EQ(readSetting("user"), kMobile);
             EXPECT_EQ(proxyIdentity(), identityOf(kMobile));
             // Must come before accountInRequests() too, because that call raises this count.
             EXPECT_EQ(server().requestCount("/user_type"), 0);
             EXPECT_EQ(accountInRequests().mobile, kMobile);
         }},
        {"card recharge", "result:0",
         [&] {
             const AccountInRequests account = accountInRequests();
             EXPECT_EQ(account.mobile, kMobile);
             EXPECT_EQ(account.password, kPassword);
         }},
    };
    for (const Case& c : cases) {
        const Action& a = action(c.action);
        SCOPED_TRACE(std::string(c.action) + " answered " + c.reply.toStdString());
        MainMeun* m = openMenu();
        ASSERT_NE(m, nullptr);
        setSetting("user", kMobile);
        setSetting("pwd", passwordScramble(kPassword));
        // The settings and the registration are put back each round, as an earlier case may have
        // left the new number or password behind.
        engineRemoveAccount();
        engineRegisterAccount(kMobile, kPassword, true);
        // Opening the window sent its set-up requests; without this they would count in the checks
        // for /user_type.
        server().clearRequests();
        ASSERT_TRUE(selectOption(*m, a.page));
        ASSERT_TRUE(a.fill(*m));
        boxes.clear();
        HeldAnswer held(server(), a.path, StubReply::text(c.reply));
        ASSERT_TRUE(click(*m, a.button));
        ASSERT_TRUE(server().waitForRequests(a.path, 1));

        // The menu can be closed meanwhile.
        ASSERT_TRUE(closeMenu());
        // and opened again while the request still runs
        EXPECT_TRUE(menuButtonOpensAMenu());
        held.release();
        ASSERT_TRUE(waitForAnswers());
        EXPECT_EQ(boxes.count(), 0) << boxes.texts().join(" | ").toStdString();
        c.check();
        // and after its answer
        window->openAccountMenu(QString());
        EXPECT_NE(menu(), nullptr);
    }
}

TEST_F(AccountMenuTest, APhoneWindowClosedWhileTheMenusRequestRunsGetsNothingBack)
{
    for (const Action& a : actions()) {
        SCOPED_TRACE(a.name);
        MainMeun* m = openMenu();
        ASSERT_NE(m, nullptr);
        server().clearRequests();
        ASSERT_TRUE(selectOption(*m, a.page));
        ASSERT_TRUE(a.fill(*m));
        boxes.clear();
        // A success is the answer that would change the account, so it is the one to test once the
        // window is gone.
        HeldAnswer held(server(), a.path, StubReply::text("result:0"));
        ASSERT_TRUE(click(*m, a.button));
        ASSERT_TRUE(server().waitForRequests(a.path, 1));
        closeWindow(); // the menu goes with it
        held.release();
        // Also returns when an answer was dropped, which is what happens once its window no longer
        // exists.
        ASSERT_TRUE(waitForAnswers());
        EXPECT_EQ(boxes.count(), 0);
    }
}

TEST_F(AccountMenuTest, RequestsWithoutAnAnswerShowTheNetworkNoticeThenTheUnknownMessage)
{
    const TestCertificates& certs = TestCertificates::instance();
    const RefusedPort refused;
    StubHttpServer untrusted(certs.otherCa());
    // The body is 9 + 500 = 509 bytes, so a cut after 150 loses most of it. Code that read
    // "result:0" without noticing the missing rest would report success.
    StubReply cut = StubReply::text("result:0," + QByteArray(500, 'x'));
    cut.cutAfterBytes = 150; // inside the body: the success code came, the reply did not
    struct Failure {
        const char* name;
        // Runs before every single action, because each round ends with the endpoints pointing at
        // the working server again.
        std::function<void(const Action&)> prepare;
        const char* notice; // "" for none
    };
    const Failure failures[] = {
        {"nobody listens", [&](const Action&) { work.pointEndpointsAt(refused.baseUrl()); }, "网络连接失败"},
        {"reply cut off",
         [&](const Action& a) {
             work.pointEndpointsAt(server().baseUrl());
             server().setReply(a.path, cut);
         },
         ""},
        {"certificate not trusted",
         [&](const Action&) {
             // The window trusts this CA while the server's certificate comes from another one, so
             // the handshake fails. Nothing in the loop resets the value, and this row is the
             // last.
             work.setDeploymentValue("ca_file", certs.caFile());
             work.pointEndpointsAt(untrusted.baseUrl());
         },
         "服务器证书无效"},
    };
    MainMeun* m = openMenu();
    ASSERT_NE(m, nullptr);
    for (const Failure& f : failures) {
        for (const Action& a : actions()) {
            SCOPED_TRACE(std::string(f.name) + ", " + a.name);
            f.prepare(a);
            ASSERT_TRUE(selectOption(*m, a.page));
            ASSERT_TRUE(a.fill(*m));
            boxes.clear();
            ASSERT_TRUE(click(*m, a.button));
            ASSERT_TRUE(waitForAnswers());
            QStringList expected;
            // The notice comes first, then the page's own message; a cut reply has no notice, so a
            // single box is expected.
            if (*f.notice) expected << QString::fromUtf8(f.notice);
            expected << QString::fromUtf8(a.unknownMessage);
            EXPECT_EQ(boxes.texts(), expected);
            for (const RecordedBox& box : boxes.boxes()) {
                EXPECT_EQ(box.caption, "提示");
                EXPECT_EQ(box.owner, noWindow);
            }
            EXPECT_EQ(menu(), m);
            EXPECT_TRUE(menuControl(a.button)->IsEnabled());
            // the server back: the window's requests still carry the account as it was
            work.pointEndpointsAt(server().baseUrl());
            const AccountInRequests account = accountInRequests();
            EXPECT_EQ(account.mobile, kMobile);
            EXPECT_EQ(account.password, kPassword);
        }
    }
    // The handshake broke off before any HTTP request was sent, so neither passwords nor card
    // numbers reached this server.
    EXPECT_EQ(untrusted.requestCount(), 0);
}
