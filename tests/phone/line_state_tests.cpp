// The telephone line's registration in the phone window: the header's word,
// dot and tooltip, the tray icon's image and tooltip, and the one box for a
// wrong SIP password, with the engine's answer set by the test.
#include <QRect>

#include <gtest/gtest.h>

#include "engine.h"
#include "phone_window_fixture.h"

using namespace corvid;
using namespace corvid::phonetest;
using namespace corvid::testkit;

namespace {

class LineStateTest : public PhoneWindowTest {
protected:
    void TearDown() override
    {
        engineOverrideRegistration(nullptr);
        PhoneWindowTest::TearDown();
    }
    // The engine answers `registration` and the window's one-second tick runs.
    void poll(const EngineRegistration& registration)
    {
        m_registration = registration;
        engineOverrideRegistration(&m_registration);
        EXPECT_TRUE(fireTimer(control("calledTimer_Container"), callTimerId));
        processEvents();
    }
    QRect rectOf(const char* name)
    {
        CControlUI* c = control(name);
        return c ? c->GetPos() : QRect();
    }

private:
    EngineRegistration m_registration;
};

EngineRegistration registration(EngineLineState state, EngineLineProblem problem, int status = 0,
                                unsigned account = 1, unsigned wrongPasswordStreak = 0)
{
    return EngineRegistration{state, problem, status, account, wrongPasswordStreak};
}

const QString kTrayName = QStringLiteral("禾音网络电话 ") + kMobile + QStringLiteral("\n");

} // namespace

TEST_F(LineStateTest, HeaderAndTrayFollowTheRegistration)
{
    answerSetUpRequests();
    OVUI& w = openWindow();
    using S = EngineLineState;
    using P = EngineLineProblem;
    const struct {
        const char* what;
        EngineRegistration registration;
        QString text, tip, trayTip;
    } cases[] = {
        {"registered", registration(S::Registered, P::None), "在线", "已注册，可以接听来电", "在线"},
        {"first register", registration(S::Registering, P::None), "连接中", "正在连接服务器", "连接中"},
        {"retry after no answer", registration(S::Registering, P::Unreachable), "连接中",
         "正在重新连接：无法连接服务器", "连接中：无法连接服务器"},
        {"wrong password", registration(S::Offline, P::WrongPassword, 403), "离线", "SIP 密码错误",
         "离线：SIP 密码错误"},
        {"server down", registration(S::Offline, P::Unreachable), "离线", "无法连接服务器",
         "离线：无法连接服务器"},
        {"refused with a status", registration(S::Offline, P::Refused, 503), "离线", "服务器拒绝注册（503）",
         "离线：服务器拒绝注册（503）"},
        // A code that is no SIP final status is not shown as one.
        {"refused without a status", registration(S::Offline, P::Refused, 0), "离线", "服务器拒绝注册",
         "离线：服务器拒绝注册"},
        {"refused with a bogus status", registration(S::Offline, P::Refused, 70000), "离线", "服务器拒绝注册",
         "离线：服务器拒绝注册"},
        {"no account", registration(S::Offline, P::NoAccount, 0, 0), "离线", "未登录账号", "离线：未登录账号"},
        {"offline without a reason", registration(S::Offline, P::None), "离线", "未注册，无法接听来电", "离线"},
    };
    // Each case comes after a different one, so every change is seen.
    for (int round = 0; round < 2; ++round) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            poll(c.registration);
            EXPECT_EQ(textOf("lineState"), c.text);
            EXPECT_EQ(control("lineState")->GetToolTip(), c.tip);
            EXPECT_EQ(control("lineStateDot")->GetToolTip(), c.tip);
            ASSERT_EQ(trayIcons().size(), 1u);
            const TrayIconSpec icon = trayIcons()[0];
            EXPECT_EQ(icon.tip, kTrayName + c.trayTip);
            EXPECT_EQ(icon.offline, c.registration.state != S::Registered);
            // Changed in place: still the window's icon with its callback.
            EXPECT_EQ(icon.owner, w.GetHWND());
            EXPECT_EQ(icon.id, trayIconId);
            EXPECT_EQ(icon.callbackMessage, trayCallbackMessage);
            EXPECT_TRUE(icon.iconPath.isEmpty());
        }
    }
    // Three states, three colours of the dot.
    poll(registration(S::Registered, P::None));
    const ARGB up = control("lineStateDot")->GetBkColor();
    poll(registration(S::Registering, P::None));
    const ARGB coming = control("lineStateDot")->GetBkColor();
    poll(registration(S::Offline, P::Unreachable));
    const ARGB down = control("lineStateDot")->GetBkColor();
    EXPECT_NE(up, coming);
    EXPECT_NE(up, down);
    EXPECT_NE(coming, down);
}

TEST_F(LineStateTest, SetUpShowsTheStateBeforeTheFirstTick)
{
    const EngineRegistration down = registration(EngineLineState::Offline, EngineLineProblem::Unreachable);
    engineOverrideRegistration(&down);
    answerSetUpRequests();
    openWindow();
    EXPECT_EQ(textOf("lineState"), "离线");
    ASSERT_EQ(trayIcons().size(), 1u);
    EXPECT_TRUE(trayIcons()[0].offline);
    EXPECT_EQ(trayIcons()[0].tip, kTrayName + "离线：无法连接服务器");
}

TEST_F(LineStateTest, TheStateFitsTheHeaderWithAndWithoutANotificationArea)
{
    using S = EngineLineState;
    for (const bool tray : {true, false}) {
        SCOPED_TRACE(tray ? "notification area" : "no notification area");
        reportTray(tray);
        // A long package name fills its chip as far as it goes.
        answerSetUpRequests("result:0,type:1", "result:0,balance:123456.78,package:product:1,month_left_time:200");
        OVUI& w = openWindow();
        for (const EngineLineState state : {S::Registered, S::Registering, S::Offline}) {
            poll(registration(state, EngineLineProblem::Unreachable));
            w.GetPaintManagerRef().UpdateLayout();
            processEvents();
            const QRect label = rectOf("lineState");
            const QRect dot = rectOf("lineStateDot");
            SCOPED_TRACE(textOf("lineState").toStdString());
            ASSERT_TRUE(label.isValid());
            ASSERT_TRUE(dot.isValid());
            // Its whole text is shown, inside its row.
            EXPECT_GE(label.width(), control("lineState")->EstimateSize(QSize(300, 18)).width());
            EXPECT_TRUE(rectOf("lineStateLayout").contains(label));
            EXPECT_TRUE(rectOf("lineStateLayout").contains(dot));
            for (const char* other : {"userNameLayout", "RemainderMoney", "packageLayout", "rechargeBtn",
                                      "mainTitle", "closebtn", "minbtn", "programMenuBtn"}) {
                SCOPED_TRACE(other);
                EXPECT_FALSE(label.intersects(rectOf(other)));
                EXPECT_FALSE(dot.intersects(rectOf(other)));
            }
            EXPECT_LE(label.right(), 300);
        }
        closeWindow();
    }
}

TEST_F(LineStateTest, AWrongPasswordIsToldOncePerAccount)
{
    answerSetUpRequests();
    openWindow();
    using S = EngineLineState;
    using P = EngineLineProblem;
    // The engine retries: the streak rises, the state goes back and forth.
    for (unsigned streak = 1; streak <= 6; ++streak) {
        poll(registration(S::Registering, P::WrongPassword, 401, 4, streak));
        poll(registration(S::Offline, P::WrongPassword, 401, 4, streak));
    }
    ASSERT_TRUE(boxes.waitForBoxes(1));
    processEvents();
    EXPECT_EQ(boxes.count(), 1);
    EXPECT_TRUE(boxes.last().text.contains("SIP 密码错误"));
    EXPECT_EQ(boxes.last().caption, "提示");
    EXPECT_EQ(boxes.last().owner, window->GetHWND());

    // The streak ended (another failure) and began again: the same account
    // was told already.
    poll(registration(S::Offline, P::Unreachable, 0, 4, 0));
    poll(registration(S::Offline, P::WrongPassword, 403, 4, 1));
    processEvents();
    EXPECT_EQ(boxes.count(), 1);

    // A new account (a change of number) is told again, once.
    for (unsigned streak = 1; streak <= 3; ++streak) poll(registration(S::Offline, P::WrongPassword, 403, 5, streak));
    ASSERT_TRUE(boxes.waitForBoxes(2));
    processEvents();
    EXPECT_EQ(boxes.count(), 2);
}

TEST_F(LineStateTest, OtherFailuresAreNeverABox)
{
    answerSetUpRequests();
    openWindow();
    for (const EngineLineProblem problem : {EngineLineProblem::Unreachable, EngineLineProblem::Refused,
                                            EngineLineProblem::NoAccount, EngineLineProblem::WrongPassword}) {
        // WrongPassword with no streak: the engine has not seen a refusal of
        // the credentials for this account yet.
        for (int i = 0; i < 3; ++i) poll(registration(EngineLineState::Offline, problem, 403, 2, 0));
    }
    processEvents();
    EXPECT_EQ(boxes.count(), 0);
}

TEST_F(LineStateTest, AnotherWindowAfterAChangeOfUserTellsItsOwnAccount)
{
    const EngineRegistration refused =
        registration(EngineLineState::Offline, EngineLineProblem::WrongPassword, 401, 7, 1);
    engineOverrideRegistration(&refused);
    answerSetUpRequests();
    openWindow();
    ASSERT_TRUE(boxes.waitForBoxes(1));
    const EngineRegistration next =
        registration(EngineLineState::Offline, EngineLineProblem::WrongPassword, 401, 9, 1);
    engineOverrideRegistration(&next);
    openWindow();
    ASSERT_TRUE(boxes.waitForBoxes(2));
    processEvents();
    EXPECT_EQ(boxes.count(), 2);
}
