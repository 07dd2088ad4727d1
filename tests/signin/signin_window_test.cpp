// The sign-in window against a stub account service with the real engine:
// request lines, replies, the settings file, the hand-over to the phone
// window, registration, requests whose answer is held back (busy buttons,
// one request per submission, windows closed meanwhile), the update notice,
// the password window and the change of user.
#include "signin_fixture.h"

#include <QFile>
#include <QTemporaryDir>

#include <future>

#include "account_service.h"
#include "engine.h"
#include "off_thread.h"
#include "storage.h"

using namespace std::chrono_literals;

namespace corvid::signintest {
namespace {

using testkit::StubReply;

// "abc123" under the default scramble table (letters shifted by 13, digits by 5).
const QString plainPassword = QStringLiteral("abc123");
// Worked through: a, b, c become n, o, p and 1, 2, 3 become 6, 7, 8. Shifts of 13 in 26 letters
// and 5 in 10 digits undo themselves, so scrambling this value again gives "abc123"; a password
// scrambled twice would go out plain.
const QString scrambledPassword = QStringLiteral("nop678");
const QString mobile = QStringLiteral("13800138000");

// Holds back the reply to one path until release() (at the latest until it
// goes out of scope, so the server's thread never stays waiting). Other
// paths without a reply of their own get 404.
class HeldReply {
public:
    // Installs the handler at once, so construct it before the window or click whose request it is
    // to hold. A request still counts as received while its answer is held: tests wait with
    // waitForRequests first and call release() afterwards.
    HeldReply(testkit::StubHttpServer& server, const QByteArray& path, const StubReply& reply)
    {
        // Everything is captured by value. The copied shared_future refers to the same state as
        // m_opened, so the handler stays usable on the server's thread even after this object has
        // gone.
        server.setHandler([path, reply, opened = m_opened](const testkit::StubRequest& request) {
            if (request.path != path) return StubReply::withStatus(404);
            opened.wait();
            return reply;
        });
    }
    // Covers the early returns too: a failed ASSERT_ leaves the test before its own release()
    // call, and the handler would otherwise wait for good.
    ~HeldReply() { release(); }
    void release()
    {
        // The exchange makes a second call harmless. Tests release by hand and the destructor
        // releases again; a second set_value() would throw std::future_error, which from a
        // destructor ends the program.
        if (!std::exchange(m_released, true)) m_gate.set_value();
    }

private:
    // Must stay declared before m_opened, whose initialiser takes the future from it. get_future()
    // may be called just once per promise, hence the shared future that each copy of the handler
    // can wait on.
    std::promise<void> m_gate;
    std::shared_future<void> m_opened = m_gate.get_future().share();
    bool m_released = false;
};

// The complete target of a sign-in, compared as one string, so the order of the parameters and the
// case of "pc" count. The sign is the MD5 of number and salt joined without a separator. The
// arguments go in without percent-encoding, so pass plain letters and digits; a registration
// differs in having an empty agent_id.
QByteArray signInTarget(const QString& phone, const QString& scrambled)
{
    return ("/reg?phone=" + phone + "&pwd=" + scrambled + "&agent_id=-1&sign=" + md5(phone + salt) +
            "&pv=pc&v=1.2")
        .toUtf8();
}

// A control that is not found counts as disabled, so a wait for the button runs into its timeout
// instead of dereferencing null. An EXPECT_FALSE on this therefore does not prove that the button
// exists.
bool buttonEnabled(LoginWin& login, const QString& name)
{
    CControlUI* control = testkit::findControl(login, name);
    return control && control->IsEnabled();
}

// As with buttonEnabled, a missing box reads as unticked.
bool checkBoxTicked(LoginWin& login)
{
    auto* box = testkit::findControlAs<COptionUI>(login, "check_pwd");
    return box && box->IsSelected();
}

// Returns void because the ASSERT_ macros need that. A failure in here leaves just this helper:
// the test is marked failed, but the calling test carries on.
void setRemember(LoginWin& login, bool remember)
{
    auto* box = testkit::findControlAs<COptionUI>(login, "check_pwd");
    ASSERT_NE(box, nullptr);
    // A click toggles the box, so it is made only when the state differs; the last assertion
    // checks that the click took effect.
    if (box->IsSelected() != remember) {
        ASSERT_TRUE(testkit::click(box));
    }
    ASSERT_EQ(box->IsSelected(), remember);
}

// ---- Program-entry look of the window ----------------------------------------------------

TEST_F(SignInTest, OpensWithTitleControlsAndUpdateCheck)
{
    LoginWin* login = openLogin();
    ASSERT_NE(login, nullptr);
    EXPECT_TRUE(login->IsWindowVisible());
    EXPECT_EQ(login->GetWindowText(), QStringLiteral("登录"));
    CControlUI* title = testkit::findControl(*login, "mainTitle");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->GetText(), QStringLiteral("禾音电话-登录1.2"));
    for (const char* name : {"user", "password", "password2", "ContainerPwd2", "login_btn", "registerBtn",
                             "check_pwd", "reset_password", "closebtn", "minbtn", "maxbtn", "restorebtn"})
        EXPECT_NE(testkit::findControl(*login, name), nullptr) << name;
    // The second password field is part of the window from the start and merely hidden until
    // registration mode, which is why it is in the list of controls found above.
    EXPECT_FALSE(testkit::isShown(testkit::findControl(*login, "ContainerPwd2")));
    EXPECT_TRUE(work.exists("OVPhone"));
    EXPECT_TRUE(login->GetPaintManagerRef().HasTimer(login->m_userEdit, signInWatchTimer));

    // The update check runs on a worker, so its request has to be waited for before it can be
    // looked at. Its line carries pv=PC in capitals, whereas the sign-in line has pv=pc; both are
    // compared exactly.
    ASSERT_TRUE(server().waitForRequests("/msglist", 1));
    EXPECT_EQ(server().lastRequest("/msglist").target, "/msglist?sc=10000001&pv=PC&v=1.2");
    EXPECT_EQ(boxes.count(), 0);
}

TEST_F(SignInTest, CaptionDoubleClickAndEscapeLeaveTheWindowAlone)
{
    LoginWin* login = openLogin();
    ASSERT_NE(login, nullptr);
    // The size is taken beforehand so that a double click that zoomed the window would show up
    // even if IsZoomed() did not report it.
    const QRect before = login->GetWindowRect();
    EXPECT_TRUE(testkit::doubleClickCaption(*login));
    testkit::processEvents();
    EXPECT_FALSE(login->IsZoomed());
    EXPECT_EQ(login->GetWindowRect().size(), before.size());
    EXPECT_TRUE(testkit::pressKey(*login, Qt::Key_Escape));
    testkit::processEvents();
    EXPECT_TRUE(login->IsWindow());
    EXPECT_EQ(quits.count(), 0);
}

TEST_F(SignInTest, CloseButtonShutsTheEngineDownAndQuits)
{
    LoginWin* login = openLogin();
    ASSERT_NE(login, nullptr);
    // There is no wait after the click: the engine has to be shut down and the quit requested by
    // the time the click handler returns.
    ASSERT_TRUE(testkit::click(*login, "closebtn"));
    EXPECT_EQ(core, nullptr);
    ASSERT_EQ(quits.count(), 1);
    EXPECT_EQ(quits.exitCodes().front(), 0);
}

TEST_F(SignInTest, DesktopCloseEndsTheProgramLikeTheCloseButton)
{
    LoginWin* login = openLogin();
    ASSERT_NE(login, nullptr);
    // Closing through the widget skips the button's handler, so this covers the other way out.
    // Here the object is released with its window, and after waitForGone the login pointer may no
    // longer be used.
    login->GetWidget()->window()->close(); // what the window manager's close does
    ASSERT_TRUE(waitForGone(*login));
    EXPECT_EQ(core, nullptr);
    // Comparing the whole list also catches a second quit request, which the button path and the
    // closing of the window could otherwise both make.
    EXPECT_EQ(quits.exitCodes(), QList<int>{0});
}

// ---- Sign-in request and replies --------------------------------------------------------

TEST_F(SignInTest, SignInSendsTheExactRequestLine)
{
    // Held, so that a fast answer cannot enable the button before it is looked at.
    HeldReply held(server(), "/reg", StubReply::text("result:-1"));
    LoginWin* login = openLogin();
    ASSERT_NE(login, nullptr);
    ASSERT_TRUE(signIn(*login, mobile, plainPassword));
    ASSERT_TRUE(server().waitForRequests("/reg", 1));
    EXPECT_FALSE(buttonEnabled(*login, "login_btn")); // disabled while the worker runs
    const testkit::StubRequest request = server().lastRequest("/reg");
    // With the number 13800138000 and the password abc123 this is
    // /reg?phone=13800138000&pwd=nop678&agent_id=-1, followed by the sign and the two version
    // parameters.
    EXPECT_EQ(request.target, signInTarget(mobile, scrambledPassword));
    EXPECT_EQ(request.queryKeys(), (QList<QByteArray>{"phone", "pwd", "agent_id", "sign", "pv", "v"}));
    EXPECT_TRUE(login->GetPaintManagerRef().HasTimer(login->m_userEdit, signInAttemptTimer));
}

// One answer of the service and the boxes it must lead to. The list is compared as a whole, so a
// missing, extra or reordered box fails the case.
struct RefusalCase {
    const char* name;
    StubReply reply;
    QStringList messages; // in order
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages;
// without it the struct would be shown as raw bytes.
void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.name;
}

class SignInRefusal : public SignInTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(SignInRefusal, ShowsTheMessageAndEnablesTheButtonAgain)
{
    const RefusalCase& c = GetParam();
    server().setReply("/reg", c.reply);
    LoginWin* login = openLogin();
    ASSERT_NE(login, nullptr);
    ASSERT_TRUE(signIn(*login, mobile, plainPassword));
    ASSERT_TRUE(boxes.waitForBoxes(c.messages.size()));
    // The button gets its own wait, because a recorded box does not yet say that the button has
    // been enabled again.
    ASSERT_TRUE(testkit::waitFor([&] { return buttonEnabled(*login, "login_btn"); }));
    EXPECT_EQ(boxes.texts(), c.messages);
    for (const testkit::RecordedBox& box : boxes.boxes()) {
        EXPECT_EQ(box.caption, QStringLiteral("提示"));
        EXPECT_EQ(box.owner, noWindow);
    }
    // Ticks after a refusal hand nothing over; the typed account stays stored.
    ASSERT_TRUE(testkit::fireTimer(login->m_userEdit, signInWatchTimer));
    EXPECT_TRUE(login->IsWindow());
    EXPECT_FALSE(phoneWindow->IsWindow());
    EXPECT_EQ(readSetting("user"), mobile);
}

StubReply refusedConnection()
{
    return StubReply::dropped();
}

// The cases also pin what is ignored and what counts as missing: a uid beside result -2 changes
// nothing, an answer without a result is an unknown error, and an empty answer is a failed
// sign-in. A dropped connection gives two boxes, the network message first. The lambda turns each
// name into part of the test's name, so names must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Replies, SignInRefusal,
    ::testing::Values(
        RefusalCase{"failed", StubReply::text("result:-1"), {QStringLiteral("登录失败")}},
        RefusalCase{"wrongPassword", StubReply::text("result:-2,uid:9"), {QStringLiteral("密码错误")}},
        RefusalCase{"wrongMobile", StubReply::text("result:-3"), {QStringLiteral("手机号码错误")}},
        RefusalCase{"otherCode", StubReply::text("result:-7"), {QStringLiteral("未知错误")}},
        RefusalCase{"noResult", StubReply::text("uid:12"), {QStringLiteral("未知错误")}},
        RefusalCase{"emptyReply", StubReply::text(""), {QStringLiteral("登录失败")}},
        RefusalCase{"noConnection", refusedConnection(),
                    {QStringLiteral("网络连接失败"), QStringLiteral("登录失败")}}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST_F(SignInTest, EmptyUserOrPasswordSendsAndStoresNothing)
{
    LoginWin* login = openLogin();
    ASSERT_NE(login, nullptr);
    // Lets the update check come in first, so that it is not still on its way while the boxes of
    // the cases are counted.
    ASSERT_TRUE(server().waitForRequests("/msglist", 1));
    // The third case fixes the order of the checks: with both fields empty, the one message is the
    // one about the user name.
    const struct {
        QString user, password, message;
    } cases[] = {
        {"", plainPassword, QStringLiteral("请输入用户名")},
        {mobile, "", QStringLiteral("请输入密码")},
        {"", "", QStringLiteral("请输入用户名")},
    };
    for (const auto& c : cases) {
        boxes.clear();
        ASSERT_TRUE(testkit::typeText(*login, "user", c.user));
        ASSERT_TRUE(testkit::typeText(*login, "password", c.password));
        ASSERT_TRUE(testkit::click(*login, "login_btn"));
        // Read straight after the click without waiting, because these checks happen inside the
        // click handler, before a worker is started. The list is cleared per case, so exactly one
        // box is expected.
        EXPECT_EQ(boxes.texts(), QStringList{c.message}) << c.user.toStdString();
        EXPECT_TRUE(buttonEnabled(*login, "login_btn"));
    }
    EXPECT_EQ(server().requestCount("/reg"), 0);
    EXPECT_TRUE(work.settingsBytes().isEmpty());
}

// ---- Remembering the account ---------------------------------------------------------------

TEST_F(SignInTest, RememberOnStoresTheSealedScrambledPassword)
{
    // A refusal keeps the sign-in window open, with no hand-over to follow, while the account is
    // still written to the settings. That makes it the convenient answer for tests that look at
    // the file.
    server().setReply("/reg", StubReply::text("result:-2"));
    LoginWin* login = openLogin();
    ASSERT_NE(login, nullptr);
    setRemember(*login, true);
    ASSERT_TRUE(signIn(*login, mobile, plainPassword));
    ASSERT_TRUE(testkit::waitFor([&] { return buttonEnabled(*login, "login_btn"); }));

    // The raw file is checked first: the number is readable in it, but the password appears
    // neither plain nor scrambled. readSetting then has to give the scrambled form back, which
    // shows that sealing can be undone.
    const QByteArray bytes = work.settingsBytes();
    EXPECT_TRUE(bytes.startsWith("user=" + mobile.toUtf8() + ",pwd=")) << bytes.constData();
    EXPECT_FALSE(bytes.contains(scrambledPassword.toUtf8()));
    EXPECT_FALSE(bytes.contains(plainPassword.toUtf8()));
    EXPECT_EQ(readSetting("pwd"), scrambledPassword);

    // The next window shows the remembered account, the box ticked.
    LoginWin* next = openLogin();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(testkit::findControl(*next, "user")->GetText(), mobile);
    // The field is filled with the scrambled password, not the plain one. The next sign-in has to
    // recognise that and must not scramble it a second time.
    EXPECT_EQ(testkit::findControl(*next, "password")->GetText(), scrambledPassword);
    EXPECT_TRUE(checkBoxTicked(*next));
}

TEST_F(SignInTest, RememberOffStoresAnEmptyPassword)
{
    server().setReply("/reg", StubReply::text("result:-2"));
    LoginWin* login = openLogin();
    ASSERT_NE(login, nullptr);
    setRemember(*login, false);
    ASSERT_TRUE(signIn(*login, mobile, plainPassword));
    ASSERT_TRUE(testkit::waitFor([&] { return buttonEnabled(*login, "login_btn"); }));
    // The pwd key is written with nothing after the equals sign, so the file is exactly
    // user=13800138000,pwd= and an earlier password would not survive in it.
    EXPECT_EQ(work.settingsBytes(), "user=" + mobile.toUtf8() + ",pwd=");

    LoginWin* next = openLogin();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(testkit::findControl(*next, "user")->GetText(), mobile);
    EXPECT_EQ(testkit::findControl(*next, "password")->GetText(), QString());
    EXPECT_FALSE(checkBoxTicked(*next)); // as the skin gives it
}

TEST_F(SignInTest, RememberedPasswordIsSentUnchangedAndPlainForTheEngine)
{
    // The settings are put in place before openLogin(), because the window fills its fields and
    // ticks its box from them while opening.
    work.makeDataFolder();
    setSetting("user", mobile);
    setSetting("pwd", scrambledPassword);
    server().setReply("/reg", StubReply::text("result:0,uid:4711"));
    LoginWin* login = openLogin();
    ASSERT_NE(login, nullptr);
    EXPECT_TRUE(checkBoxTicked(*login));
    // Clicks without typing. signIn() would replace both fields, and the point here is that the
    // remembered password is left as the window filled it in.
    ASSERT_TRUE(testkit::click(*login, "login_btn"));
    // The members are read in the callback because the object is gone once waitForHandOver
    // returns.
    ASSERT_TRUE(waitForHandOver(*login, [](LoginWin& handedOver) {
        EXPECT_EQ(handedOver.m_password, plainPassword);
        EXPECT_FALSE(handedOver.m_accountChanged);
    }));
    ASSERT_EQ(server().requestCount("/reg"), 1);
    EXPECT_EQ(server().lastRequest("/reg").target, signInTarget(mobile, scrambledPassword));
    EXPECT_EQ(engineAuthSecret(mobile), expectedSecret(mobile, plainPassword));
    EXPECT_EQ(readSetting("pwd"), scrambledPassword);
    // the phone window's requests carry it plain
    EXPECT_EQ(startUpAccount().password, plainPassword);
}

TEST_F(SignInTest, NewPasswordTypedOverARememberedOneIsScrambled)
{
    work.makeDataFolder();
    setSetting("user", mobile);
    setSetting("pwd", scrambledPassword);
    server().setReply("/reg", StubReply::text("result:-2"));
    LoginWin* login = openLogin();
    ASSERT_NE(login, nullptr);
    // Zz9 exercises the wrap-around: Z is letter 25 counting from 0, and 25 + 13 - 26 = 12 is M; 9
    // + 5 - 10 = 4. Upper and lower case stay apart, giving Mm4.
    ASSERT_TRUE(signIn(*login, mobile, QStringLiteral("Zz9")));
    ASSERT_TRUE(server().waitForRequests("/reg", 1));
    EXPECT_EQ(server().lastRequest("/reg").target, signInTarget(mobile, QStringLiteral("Mm4")));
    ASSERT_TRUE(testkit::waitFor([&] { return buttonEnabled(*login, "login_btn"); }));
    EXPECT_EQ(readSetting("pwd"), QStringLiteral("Mm4"));
}

TEST_F(SignInTest, AccountChangedOnlyForAnotherNumber)
{
    // No remembered number counts as a change, the same number does not, and a different one does.
    const struct {
        const char* stored; // "" = no settings file
        QString typed;
        bool changed;
    } cases[] = {
        {"", mobile, true},
        {"user=13800138000", mobile, false},
        {"user=13900139000", mobile, true},
    };
    server().setReply("/reg", StubReply::text("result:-1"));
    for (const auto& c : cases) {
        boxes.clear();
        // Each round sets the file up afresh, since a submission stores the typed number. Left
        // alone, the second and third rounds would find what the round before had written.
        if (*c.stored) work.writeSettingsBytes(c.stored);
        else QFile::remove(settingsPath());
        LoginWin* login = openLogin();
        ASSERT_NE(login, nullptr);
        ASSERT_TRUE(signIn(*login, c.typed, plainPassword));
        ASSERT_TRUE(testkit::waitFor([&] { return buttonEnabled(*login, "login_btn"); }));
        // The refusal set up above keeps the window open, so the member can still be read here;
        // after a successful sign-in the object would be gone.
        EXPECT_EQ(login->m_accountChanged, c.changed) << c.stored;
        login->Close(IDOK);
        ASSERT_TRUE(waitForGone(*login));
    }
}

TEST_F(SignInTest, NumberWithSettingSeparatorsIsNotStored)
{
    server().setReply("/reg", StubReply::text("result:-3"));
    LoginWin* login = openLogin();
    ASSERT_NE(login, nullptr);
    // Comma and equals sign separate the entries of the settings file. Stored as typed, this
    // number would read user=1,pwd=x and so plant a password entry of its own.
    ASSERT_TRUE(signIn(*login, QStringLiteral("1,pwd=x"), plainPassword));
    ASSERT_TRUE(testkit::waitFor([&] { return buttonEnabled(*login, "login_btn"); }));
    // The number still goes to the service, percent-encoded: the comma as %2C and the equals sign
    // as %3D, so it stays a single query parameter.
    EXPECT_EQ(server().lastRequest("/reg").queryItem("phone"), "1%2Cpwd%3Dx");
    EXPECT_EQ(readSetting("user"), QString());
    EXPECT_EQ(readSetting("pwd"), QString()); // the box is unticked
}

// ---- Hand-over --------------------------------------------------------------------------------

TEST_F(SignInTest, HandOverCreatesThePhoneWindowAtTheSignInWindowsCorner)
{
    server().setReply("/reg", StubReply::text("result:0,uid:4711"));
    LoginWin* login = openLogin();
    ASSERT_NE(login, nullptr);
    // Moves the window to an unusual corner, so that a phone window opening at some default place
    // cannot match by chance. SWP_NOSIZE makes the call ignore the two zeros given as the size.
    login->SetWindowPos(37, 41, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    // Taken now, because the sign-in window no longer exists when the corners are compared.
    const QRect signInRect = login->GetWindowRect();
    // Remembered to show that the hand-over creates a window for the existing object and does not
    // replace the object.
    OVUI* phone = phoneWindow;
    ASSERT_TRUE(signIn(*login, mobile, plainPassword));
    ASSERT_TRUE(waitForHandOver(*login, [](LoginWin& handedOver) {
        EXPECT_EQ(handedOver.GetCloseCode(), IDOK);
        EXPECT_FALSE(handedOver.GetPaintManagerRef().HasTimer(handedOver.m_userEdit, signInWatchTimer));
    }));

    EXPECT_EQ(phoneWindow, phone);
    ASSERT_TRUE(phone->IsWindow());
    EXPECT_EQ(phone->GetWindowRect().topLeft(), signInRect.topLeft());
    EXPECT_EQ(phone->GetWindowText(), QStringLiteral("禾音网络电话"));
    EXPECT_TRUE(engineHasAccount());
    EXPECT_EQ(engineAuthSecret(mobile), expectedSecret(mobile, plainPassword));
    EXPECT_EQ(quits.count(), 0);
    // the account as its requests carry it
    const HandedAccount account = startUpAccount();
    EXPECT_EQ(account.mobile, mobile);
    EXPECT_EQ(account.uid, QStringLiteral("4711"));
    EXPECT_EQ(account.password, plainPassword);
    // The sign of the uid follows the same pattern as that of the number: the text 4711 with the
    // salt appended, then MD5.
    EXPECT_EQ(account.uidSign, md5(QStringLiteral("4711") + salt));
    // the windows it opens are its own
    ASSERT_TRUE(testkit::click(*phone, "mainuneuBtn"));
    // Looked up by its window class, as the click hands no pointer back. The parent has to be the
    // phone window, since the sign-in window is already gone.
    CWindowWnd* menu = testkit::findWindow("MainMeun");
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->GetParentHWND(), phone->GetHWND());
    ASSERT_TRUE(testkit::click(*menu, "closebtn"));
    // Compares by class and not through the menu pointer, which may no longer be valid once its
    // close button has been clicked.
    EXPECT_TRUE(testkit::waitFor([] { return testkit::findWindows("MainMeun").empty(); }));
}

TEST_F(SignInTest, SuccessWithoutUidSignsWithTheSaltAlone)
{
    server().setReply("/reg", StubReply::text("result:0"));
    LoginWin* login = openLogin();
    ASSERT_NE(login, nullptr);
    ASSERT_TRUE(signIn(*login, mobile, plainPassword));
    ASSERT_TRUE(waitForHandOver(*login));
    const HandedAccount account = startUpAccount();
    EXPECT_EQ(account.uid, QString());
    // With an empty uid the signed text shrinks to the salt itself. Success depends on result:0
    // alone, so a missing uid does not stop the hand-over.
    EXPECT_EQ(account.uidSign, md5(salt));
}

TEST_F(SignInTest, SlowServerHandsOverAsSoonAsTheReplyArrivesWithoutATimerTick)
{
    HeldReply held(server(), "/reg", StubReply::text("result:0,uid:8"));
    LoginWin* login = openLogin();
    ASSERT_NE(login, nullptr);
    ASSERT_TRUE(signIn(*login, mobile, plainPassword));
    ASSERT_TRUE(server().waitForRequests("/reg", 1));
    // Ticks while the reply is outstanding do nothing.
    ASSERT_TRUE(testkit::fireTimer(login->m_userEdit, signInWatchTimer));
    ASSERT_TRUE(testkit::fireTimer(login->m_userEdit, signInAttemptTimer));
    EXPECT_TRUE(login->IsWindow());
    EXPECT_FALSE(phoneWindow->IsWindow());

    // With no timer left to tick, the reply alone carries the hand-over out.
    login->GetPaintManagerRef().KillTimer(login->m_userEdit);
    ASSERT_FALSE(login->GetPaintManagerRef().HasTimer(login->m_userEdit, signInWatchTimer));
    ASSERT_FALSE(login->GetPaintManagerRef().HasTimer(login->m_userEdit, signInAttemptTimer));
    held.release();
    ASSERT_TRUE(waitForHandOver(*login));
    EXPECT_TRUE(phoneWindow->IsWindow());
    EXPECT_EQ(startUpAccount().uid, QStringLiteral("8"));
}

TEST_F(SignInTest, WithoutAPhoneObjectTheHandOverMakesOne)
{
    server().setReply("/reg", StubReply::text("result:0,uid:5"));
    LoginWin* login = openLogin(false);
    ASSERT_NE(login, nullptr);
    ASSERT_TRUE(signIn(*login, mobile, plainPassword));
    OVUI* handedTo = nullptr;
    // The pointer is copied out while the sign-in object still exists, to be compared afterwards
    // with the global phoneWindow. Both have to name the one object that the hand-over made.
    ASSERT_TRUE(waitForHandOver(*login, [&](LoginWin& handedOver) { handedTo = handedOver.m_phoneWindow; }));
    ASSERT_NE(phoneWindow, nullptr);
    EXPECT_EQ(handedTo, phoneWindow);
    EXPECT_TRUE(phoneWindow->IsWindow());
    EXPECT_EQ(startUpAccount().uid, QStringLiteral("5"));
}

TEST_F(SignInTest, ReplyAfterTheCloseButtonQuitsBeforeAnyHandOver)
{
    HeldReply held(server(), "/reg", StubReply::text("result:0,uid:5"));
    LoginWin* login = openLogin();
    ASSERT_NE(login, nullptr);
    ASSERT_TRUE(signIn(*login, mobile, plainPassword));
    ASSERT_TRUE(server().waitForRequests("/reg", 1));
    ASSERT_TRUE(testkit::click(*login, "closebtn"));
    ASSERT_EQ(quits.exitCodes(), QList<int>{0});
    // The engine is already gone while the worker is still waiting for its answer, so the handling
    // of that answer must not reach for it.
    EXPECT_EQ(core, nullptr);

    // The program is ending: the answer that comes meanwhile changes nothing.
    held.release();
    // The answer counts as dealt with once the worker count is zero; checking earlier would pass
    // simply because nothing had arrived yet.
    ASSERT_TRUE(testkit::waitFor([] { return LoginWin::runningWorkers() == 0; }));
    EXPECT_FALSE(phoneWindow->IsWindow());
    // After the close button the window stays until the event loop ends. The quit is merely
    // recorded in these tests, so the login pointer remains usable here.
    EXPECT_TRUE(login->IsWindow());
    EXPECT_EQ(boxes.count(), 0);
}

// ---- Registration ------------------------------------------------------------------------------

TEST_F(SignInTest, RegistrationModeSwapsCaptionsAndShowsTheSecondPassword)
{
    LoginWin* login = openLogin();
    ASSERT_NE(login, nullptr);
    // The filled (primary) look goes with the mode's action: a button is
    // filled when the inside of its left end is painted in a dark colour.
    auto filled = [&](const char* name) {
        // Grabs the window anew on each call, so the lambda sees the look after the latest click.
        // The sample lies 8 pixels in from the button's left edge at half its height, and a grey
        // value below 200 counts as filled.
        const QImage image = testkit::grabWindow(*login);
        const QRect r = testkit::findControl(*login, name)->GetPos();
        return qGray(image.pixel(r.left() + 8, r.center().y())) < 200;
    };
    EXPECT_TRUE(filled("login_btn"));
    EXPECT_FALSE(filled("registerBtn"));
    ASSERT_TRUE(testkit::typeText(*login, "user", mobile));
    ASSERT_TRUE(testkit::click(*login, "registerBtn"));
    // The mode is kept as text: "2" is registration and "1" is sign-in. Both buttons change their
    // meaning with it: login_btn then leads back, and registerBtn submits.
    EXPECT_EQ(login->m_mode, QStringLiteral("2"));
    EXPECT_EQ(testkit::findControl(*login, "login_btn")->GetText(), QStringLiteral("返回登录"));
    EXPECT_EQ(testkit::findControl(*login, "registerBtn")->GetText(), QStringLiteral("提交注册"));
    EXPECT_TRUE(testkit::isShown(testkit::findControl(*login, "ContainerPwd2")));
    EXPECT_TRUE(filled("registerBtn"));
    EXPECT_FALSE(filled("login_btn"));

    ASSERT_TRUE(testkit::click(*login, "login_btn"));
    EXPECT_EQ(login->m_mode, QStringLiteral("1"));
    EXPECT_EQ(testkit::findControl(*login, "login_btn")->GetText(), QStringLiteral("登  录"));
    EXPECT_EQ(testkit::findControl(*login, "registerBtn")->GetText(), QStringLiteral("注  册"));
    EXPECT_TRUE(filled("login_btn"));
    EXPECT_FALSE(filled("registerBtn"));
    EXPECT_FALSE(testkit::isShown(testkit::findControl(*login, "ContainerPwd2")));
    EXPECT_EQ(testkit::findControl(*login, "user")->GetText(), mobile);
    // In registration mode the click on login_btn merely switched back; it must not have submitted
    // the number that was still in the field.
    EXPECT_EQ(server().requestCount("/reg"), 0);
}

TEST_F(SignInTest, RegistrationChecksInTheirOrder)
{
    LoginWin* login = openLogin();
    ASSERT_NE(login, nullptr);
    // The first click enters registration mode; the clicks in the loop are the ones that submit.
    ASSERT_TRUE(testkit::click(*login, "registerBtn"));
    // The rows show the order of the checks. The characters of the number come first, as the first
    // row has empty passwords too and still gets that message; spaces are refused like letters. An
    // empty number passes that check and gets its own message. Empty passwords are reported before
    // differing ones, so an empty field beside "x" is not called a mismatch.
    const struct {
        QString user, password, password2, message;
    } cases[] = {
        {"138 0013 8000", "", "", QStringLiteral("用户名有非法字符！只能是数字组成")},
        {"13a", "x", "x", QStringLiteral("用户名有非法字符！只能是数字组成")},
        {"", "", "", QStringLiteral("请输入用户名")},
        {mobile, "", "x", QStringLiteral("请输入密码")},
        {mobile, "x", "", QStringLiteral("请输入密码")},
        {mobile, "x", "y", QStringLiteral("输入的两次密码不一样，请重新输入")},
    };
    for (const auto& c : cases) {
        boxes.clear();
        ASSERT_TRUE(testkit::typeText(*login, "user", c.user));
        ASSERT_TRUE(testkit::typeText(*login, "password", c.password));
        ASSERT_TRUE(testkit::typeText(*login, "password2", c.password2));
        ASSERT_TRUE(testkit::click(*login, "registerBtn"));
        EXPECT_EQ(boxes.texts(), QStringList{c.message}) << c.user.toStdString();
        EXPECT_EQ(boxes.last().caption, QStringLiteral("提示"));
    }
    EXPECT_EQ(server().requestCount("/reg"), 0);
    EXPECT_TRUE(work.settingsBytes().isEmpty());
}

TEST_F(SignInTest, RegistrationResultMessages)
{
    LoginWin* login = openLogin();
    ASSERT_NE(login, nullptr);
    ASSERT_TRUE(server().waitForRequests("/msglist", 1));
    // The form is filled once. Each refusal leaves the mode and the fields as they were, so the
    // loop needs just one more click per answer.
    ASSERT_TRUE(testkit::click(*login, "registerBtn"));
    ASSERT_TRUE(testkit::typeText(*login, "user", mobile));
    ASSERT_TRUE(testkit::typeText(*login, "password", plainPassword));
    ASSERT_TRUE(testkit::typeText(*login, "password2", plainPassword));
    // Codes -10 and -13 share a message, and a positive code is as unknown as a missing one. An
    // empty answer is unknown here too, whereas a sign-in reports it as failed.
    const struct {
        QByteArray reply;
        QString message;
    } cases[] = {
        {"result:-1", QStringLiteral("注册失败")},      {"result:-2", QStringLiteral("密码错误")},
        {"result:-3", QStringLiteral("手机号码错误")},  {"result:-6", QStringLiteral("签名错误")},
        {"result:-10", QStringLiteral("后台程序错误")}, {"result:-13", QStringLiteral("后台程序错误")},
        {"result:5", QStringLiteral("未知错误")},       {"uid:3", QStringLiteral("未知错误")},
        {"", QStringLiteral("未知错误")},
    };
    for (const auto& c : cases) {
        boxes.clear();
        server().queueReply("/reg", StubReply::text(c.reply));
        ASSERT_TRUE(testkit::click(*login, "registerBtn"));
        ASSERT_TRUE(boxes.waitForBoxes(1));
        // The box may be recorded while the worker is still finishing. Waiting for the count to
        // reach zero lets the next round's click find the button enabled.
        ASSERT_TRUE(testkit::waitFor([] { return LoginWin::runningWorkers() == 0; }));
        EXPECT_EQ(boxes.texts(), QStringList{c.message}) << c.reply.constData();
        EXPECT_TRUE(buttonEnabled(*login, "registerBtn"));
        EXPECT_EQ(testkit::findControl(*login, "registerBtn")->GetText(), QStringLiteral("提交注册"));
        // Same form as a sign-in, except that agent_id is sent empty where a sign-in sends -1.
        EXPECT_EQ(server().lastRequest("/reg").target,
                  ("/reg?phone=" + mobile + "&pwd=" + scrambledPassword + "&agent_id=&sign=" +
                   md5(mobile + salt) + "&pv=pc&v=1.2")
                      .toUtf8());
    }
    // One request per click: a refused registration is neither repeated nor followed by a sign-in.
    EXPECT_EQ(server().requestCount("/reg"), int(std::size(cases)));
    EXPECT_EQ(login->m_mode, QStringLiteral("2"));
}

TEST_F(SignInTest, RegistrationWithoutServerReportsTheNetworkThenUnknown)
{
    LoginWin* login = openLogin();
    ASSERT_NE(login, nullptr);
    ASSERT_TRUE(server().waitForRequests("/msglist", 1));
    server().setReply("/reg", StubReply::dropped());
    ASSERT_TRUE(testkit::click(*login, "registerBtn"));
    ASSERT_TRUE(testkit::typeText(*login, "user", mobile));
    ASSERT_TRUE(testkit::typeText(*login, "password", plainPassword));
    ASSERT_TRUE(testkit::typeText(*login, "password2", plainPassword));
    ASSERT_TRUE(testkit::click(*login, "registerBtn"));
    ASSERT_TRUE(boxes.waitForBoxes(2));
    ASSERT_TRUE(testkit::waitFor([] { return LoginWin::runningWorkers() == 0; }));
    // The lost connection is reported first, and then the answer that never came is judged as
    // well, giving the unknown error. The same loss during a sign-in ends in the message for a
    // failed sign-in.
    EXPECT_EQ(boxes.texts(), (QStringList{QStringLiteral("网络连接失败"), QStringLiteral("未知错误")}));
}

TEST_F(SignInTest, SuccessfulRegistrationSignsTheNewSubscriberIn)
{
    work.writeSettingsBytes("user=" + mobile.toUtf8()); // the same number was remembered
    // Two answers in the order they will be used: the first goes to the registration, the second
    // to the sign-in that follows without another click.
    server().queueReply("/reg", StubReply::text("result:0"));
    server().queueReply("/reg", StubReply::text("result:0,uid:77"));
    LoginWin* login = openLogin();
    ASSERT_NE(login, nullptr);
    ASSERT_TRUE(server().waitForRequests("/msglist", 1));
    ASSERT_TRUE(testkit::click(*login, "registerBtn"));
    ASSERT_TRUE(testkit::typeText(*login, "user", mobile));
    ASSERT_TRUE(testkit::typeText(*login, "password", plainPassword));
    ASSERT_TRUE(testkit::typeText(*login, "password2", plainPassword));
    ASSERT_TRUE(testkit::click(*login, "registerBtn"));
    ASSERT_TRUE(boxes.waitForBoxes(1));
    EXPECT_EQ(boxes.texts(), QStringList{QStringLiteral("注册成功")});
    // Set although the settings already held this very number: a new registration counts as a
    // change of account, unlike a plain sign-in with the remembered number. It is read before the
    // hand-over, after which the object is gone.
    EXPECT_TRUE(login->m_accountChanged);
    EXPECT_EQ(login->m_mode, QStringLiteral("2"));

    ASSERT_TRUE(waitForHandOver(*login));
    const QList<testkit::StubRequest> requests = server().requestsTo("/reg");
    ASSERT_EQ(requests.size(), 2);
    // The empty agent_id identifies the first request as the registration; the second is an
    // ordinary sign-in down to the last character.
    EXPECT_EQ(requests[0].queryItem("agent_id"), "");
    EXPECT_EQ(requests[1].target, signInTarget(mobile, scrambledPassword));
    EXPECT_EQ(engineAuthSecret(mobile), expectedSecret(mobile, plainPassword));
    EXPECT_EQ(startUpAccount().uid, QStringLiteral("77"));
}

// ---- Requests that wait: busy buttons, one request, closed windows --------------------------

// Fills the registration form (entering the mode first).
bool fillRegistration(LoginWin& login)
{
    // The window must be in sign-in mode on entry, because in registration mode the first click
    // would submit. The && chain stops at the first step that fails. Nothing is submitted here;
    // the caller clicks registerBtn once more.
    return testkit::click(login, "registerBtn") && testkit::typeText(login, "user", mobile) &&
           testkit::typeText(login, "password", plainPassword) &&
           testkit::typeText(login, "password2", plainPassword);
}

// One case for each of the two ways to submit, so that a single test body can check the same busy
// behaviour for both.
struct SubmissionCase {
    const char* name;
    bool registration; // else a sign-in
    const char* button;  // the submitting button
    QString busyCaption; // its caption while the answer is held
    QString caption;     // its caption again after the answer
    QString refusal;     // the box for "result:-1"
};

void PrintTo(const SubmissionCase& c, std::ostream* os)
{
    *os << c.name;
}

class WaitingSubmission : public SignInTest, public ::testing::WithParamInterface<SubmissionCase> {};

TEST_P(WaitingSubmission, ButtonIsBusyUntilTheAnswerAndASecondSubmissionSendsNothing)
{
    const SubmissionCase& c = GetParam();
    HeldReply held(server(), "/reg", StubReply::text("result:-1"));
    LoginWin* login = openLogin();
    ASSERT_NE(login, nullptr);
    // The update check is a worker as well. With it out of the way, the later wait for a count of
    // zero is about the submission alone.
    ASSERT_TRUE(testkit::waitFor([] { return LoginWin::runningWorkers() == 0; })); // the update check
    if (c.registration) {
        ASSERT_TRUE(fillRegistration(*login));
        ASSERT_TRUE(testkit::click(*login, "registerBtn"));
    } else {
        ASSERT_TRUE(signIn(*login, mobile, plainPassword));
    }
    ASSERT_TRUE(server().waitForRequests("/reg", 1));

    CControlUI* button = testkit::findControl(*login, c.button);
    ASSERT_NE(button, nullptr);
    // The answer is held from here to release(), so the busy state is looked at without a race.
    EXPECT_FALSE(button->IsEnabled());
    EXPECT_EQ(button->GetText(), c.busyCaption);
    EXPECT_EQ(login->GetWidget()->cursor().shape(), Qt::BusyCursor);
    // The window still answers: the retrieval window opens meanwhile.
    ASSERT_TRUE(testkit::click(*login, "reset_password"));
    EXPECT_EQ(testkit::findShownWindows("getPwd").size(), 1u);
    // A second click does nothing, nor does a submission that gets past the button.
    EXPECT_FALSE(testkit::click(button));
    if (c.registration) login->submitRegistration();
    else login->startSignIn();
    EXPECT_EQ(boxes.count(), 0);

    held.release();
    ASSERT_TRUE(boxes.waitForBoxes(1));
    ASSERT_TRUE(testkit::waitFor([] { return LoginWin::runningWorkers() == 0; }));
    EXPECT_EQ(boxes.texts(), QStringList{c.refusal});
    // Counted after the worker has ended, so a request from the second attempt would have been
    // seen.
    EXPECT_EQ(server().requestCount("/reg"), 1);
    // Checked without another wait: the button, its caption and the cursor are expected to be
    // restored by the time the worker count reaches zero.
    EXPECT_TRUE(button->IsEnabled());
    EXPECT_EQ(button->GetText(), c.caption);
    EXPECT_NE(login->GetWidget()->cursor().shape(), Qt::BusyCursor);
}

// The sign-in button keeps its caption while it is busy, so its two captions are equal; the
// registration button changes its text for the wait and takes it back afterwards.
INSTANTIATE_TEST_SUITE_P(
    Submissions, WaitingSubmission,
    ::testing::Values(SubmissionCase{"registration", true, "registerBtn", QStringLiteral("正在提交…"),
                                     QStringLiteral("提交注册"), QStringLiteral("注册失败")},
                      SubmissionCase{"signIn", false, "login_btn", QStringLiteral("登  录"),
                                     QStringLiteral("登  录"), QStringLiteral("登录失败")}),
    [](const ::testing::TestParamInfo<SubmissionCase>& info) { return std::string(info.param.name); });

TEST_F(SignInTest, ReturningToSignInWhileARegistrationWaitsKeepsTheSignInCaptions)
{
    HeldReply held(server(), "/reg", StubReply::text("result:-3"));
    LoginWin* login = openLogin();
    ASSERT_NE(login, nullptr);
    ASSERT_TRUE(fillRegistration(*login));
    ASSERT_TRUE(testkit::click(*login, "registerBtn"));
    ASSERT_TRUE(server().waitForRequests("/reg", 1));
    // The way back stays open during the wait, because only the submitting button is disabled.
    ASSERT_TRUE(testkit::click(*login, "login_btn")); // "返回登录"
    held.release();
    ASSERT_TRUE(boxes.waitForBoxes(1));
    // The outcome is still reported after the change of mode, but restoring the button must go by
    // the current mode. Putting back the caption from before the submission would leave 提交注册 on a
    // window in sign-in mode.
    EXPECT_EQ(boxes.last().text, QStringLiteral("手机号码错误"));
    EXPECT_EQ(login->m_mode, QStringLiteral("1"));
    EXPECT_EQ(testkit::findControl(*login, "login_btn")->GetText(), QStringLiteral("登  录"));
    EXPECT_EQ(testkit::findControl(*login, "registerBtn")->GetText(), QStringLiteral("注  册"));
    EXPECT_TRUE(buttonEnabled(*login, "registerBtn"));
}

// What the test submits before closing; Nothing leaves the update check made on opening as the
// request in flight.
enum class Submit { Nothing, SignIn, Registration };

struct ClosedWindowCase {
    const char* name;
    QByteArray path;  // held until the window has been closed
    QByteArray reply; // what would show a box (or open the phone window)
    Submit submit;
    bool closeButton; // "closebtn" (the window stays until the loop ends), else the desktop's close
};

void PrintTo(const ClosedWindowCase& c, std::ostream* os)
{
    *os << c.name;
}

class AnswerAfterClosing : public SignInTest, public ::testing::WithParamInterface<ClosedWindowCase> {};

TEST_P(AnswerAfterClosing, ShowsNoBoxAndOpensNothing)
{
    const ClosedWindowCase& c = GetParam();
    // Installed before the window opens, since the update check is sent on opening and is itself
    // the held request in one of the cases.
    HeldReply held(server(), c.path, StubReply::text(c.reply));
    LoginWin* login = openLogin();
    ASSERT_NE(login, nullptr);
    if (c.submit == Submit::Registration) {
        ASSERT_TRUE(fillRegistration(*login));
        ASSERT_TRUE(testkit::click(*login, "registerBtn"));
    } else if (c.submit == Submit::SignIn) {
        ASSERT_TRUE(signIn(*login, mobile, plainPassword));
    }
    // The request has to be at the server before the window closes; otherwise the test would cover
    // a request that was never sent.
    ASSERT_TRUE(server().waitForRequests(c.path, 1));

    if (c.closeButton) {
        ASSERT_TRUE(testkit::click(*login, "closebtn"));
    } else {
        login->GetWidget()->window()->close();
        // On this branch the object has been released, so the checks below use static functions
        // and the recorders and leave login alone.
        ASSERT_TRUE(waitForGone(*login));
    }
    EXPECT_EQ(quits.exitCodes(), QList<int>{0});
    // Released after the closing, so the worker finishes with its window shut or gone and has to
    // drop what it learned.
    held.release();
    ASSERT_TRUE(testkit::waitFor([] { return LoginWin::runningWorkers() == 0; }));
    EXPECT_EQ(boxes.count(), 0);
    EXPECT_FALSE(phoneWindow->IsWindow());
    EXPECT_EQ(urls.count(), 0);
}

// Each answer would do something visible if the window were still in use: -1 and -2 show a
// refusal, result:0 reports a registration and starts a sign-in, a uid opens the phone window, and
// an update address asks a question.
INSTANTIATE_TEST_SUITE_P(
    Requests, AnswerAfterClosing,
    ::testing::Values(
        ClosedWindowCase{"registrationThenCloseButton", "/reg", "result:-1", Submit::Registration, true},
        ClosedWindowCase{"registrationThenDesktopClose", "/reg", "result:0", Submit::Registration, false},
        ClosedWindowCase{"signInThenDesktopClose", "/reg", "result:0,uid:3", Submit::SignIn, false},
        ClosedWindowCase{"signInRefusedThenCloseButton", "/reg", "result:-2", Submit::SignIn, true},
        ClosedWindowCase{"updateCheckThenDesktopClose", "/msglist", "result:0,update_addr:http://x/u.exe",
                         Submit::Nothing, false}),
    [](const ::testing::TestParamInfo<ClosedWindowCase>& info) { return std::string(info.param.name); });

// ---- Update notice -------------------------------------------------------------------------------

TEST_F(SignInTest, UpdateAcceptedOpensTheOfficialSiteAndQuits)
{
    // The site is set to a value different from the address in the answer, so the check on the
    // opened URL can tell which of the two was used.
    work.setDeploymentValue("official_site", "http://127.0.0.1:1");
    server().setReply("/msglist", StubReply::text("result:0,update_addr:http://dl.example/corvid.exe"));
    // Queued before the window opens, because the question can come as soon as the update check is
    // answered.
    boxes.queueAnswer(MessageAnswer::Yes);
    LoginWin* login = openLogin();
    ASSERT_NE(login, nullptr);
    ASSERT_TRUE(boxes.waitForBoxes(1));
    const testkit::RecordedBox box = boxes.last();
    EXPECT_EQ(box.text, QStringLiteral("有最新版本，是否升级!"));
    EXPECT_EQ(box.caption, QStringLiteral("提示"));
    EXPECT_EQ(box.buttons, MessageButtons::YesNo);
    EXPECT_EQ(box.owner, noWindow);
    // The worker has to finish first, so that the accepted answer is in place when the timer is
    // fired by hand.
    ASSERT_TRUE(testkit::waitFor([] { return LoginWin::runningWorkers() == 0; }));

    ASSERT_TRUE(testkit::fireTimer(login->m_userEdit, signInWatchTimer));
    // The tick acts on the acceptance: it opens the configured site, not the update_addr from the
    // service, and then asks to quit with code 0.
    EXPECT_EQ(urls.urls(), QStringList{"http://127.0.0.1:1"});
    EXPECT_EQ(quits.exitCodes(), QList<int>{0});
    EXPECT_NE(core, nullptr); // the engine is left to the end of the process
    // The flag was consumed: a later tick does it again only on a new answer.
    ASSERT_TRUE(testkit::fireTimer(login->m_userEdit, signInWatchTimer));
    EXPECT_EQ(urls.count(), 1);
}

TEST_F(SignInTest, UpdateDeclinedOrWithoutAddressDoesNothing)
{
    // An address made of blanks counts as none, just like an empty one, so no question is asked in
    // the last two cases.
    const struct {
        QByteArray reply;
        int questions;
    } cases[] = {
        {"result:0,update_addr:http://dl.example/corvid.exe", 1},
        {"result:0,update_addr:   ", 0},
        {"result:0,update_addr:", 0},
    };
    for (const auto& c : cases) {
        boxes.clear();
        // Without this the wait below would be satisfied by the request of the round before, and
        // the boxes could be counted too early.
        server().clearRequests();
        server().setReply("/msglist", StubReply::text(c.reply));
        boxes.queueAnswer(MessageAnswer::No);
        LoginWin* login = openLogin();
        ASSERT_NE(login, nullptr);
        ASSERT_TRUE(server().waitForRequests("/msglist", 1));
        ASSERT_TRUE(testkit::waitFor([] { return LoginWin::runningWorkers() == 0; }));
        EXPECT_EQ(boxes.count(), c.questions) << c.reply.constData();
        // Fires a tick after the worker has ended, since that is where an accepted update would be
        // carried out; a declined one must leave nothing behind for it.
        ASSERT_TRUE(testkit::fireTimer(login->m_userEdit, signInWatchTimer));
        EXPECT_EQ(urls.count(), 0);
        EXPECT_EQ(quits.count(), 0);
        EXPECT_TRUE(login->IsWindow());
        boxes.setDefaultAnswer(std::nullopt);
        login->Close(IDOK);
        ASSERT_TRUE(waitForGone(*login));
    }
}

TEST_F(SignInTest, CompletedSignInWinsOverAnAcceptedUpdate)
{
    // There is no result in this answer, and the update is still offered: the address alone
    // decides.
    server().setReply("/msglist", StubReply::text("update_addr:x"));
    server().setReply("/reg", StubReply::text("result:0,uid:1"));
    boxes.queueAnswer(MessageAnswer::Yes);
    LoginWin* login = openLogin();
    ASSERT_NE(login, nullptr);
    // Waits until the acceptance is recorded, so that both outcomes are pending together. The
    // hand-over has to win, leaving the site unopened and the program running.
    ASSERT_TRUE(testkit::waitFor([&] { return login->m_updateAccepted; }));
    ASSERT_TRUE(signIn(*login, mobile, plainPassword));
    ASSERT_TRUE(waitForHandOver(*login));
    EXPECT_TRUE(phoneWindow->IsWindow());
    EXPECT_EQ(urls.count(), 0);
    EXPECT_EQ(quits.count(), 0);
    // Keeps the test from ending before the new phone window has made its start-up requests.
    waitForPhoneStartUp();
}

// ---- Password window ----------------------------------------------------------------------------

TEST_F(SignInTest, EachClickOpensAnotherPasswordWindow)
{
    LoginWin* login = openLogin();
    ASSERT_NE(login, nullptr);
    ASSERT_TRUE(testkit::click(*login, "reset_password"));
    ASSERT_TRUE(testkit::click(*login, "reset_password"));
    // Two distinct windows are expected: a click opens a further one and does not bring an open
    // one to the front.
    const std::vector<CWindowWnd*> windows = testkit::findShownWindows("getPwd");
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_NE(windows[0], windows[1]);
    for (CWindowWnd* window : windows) {
        EXPECT_EQ(window->GetWindowText(), QStringLiteral("找回密码"));
        EXPECT_EQ(window->GetWidget()->size(), QSize(300, 150));
    }
    // Closing one (as the desktop does) leaves the other and the sign-in window.
    windows[0]->GetWidget()->close();
    // Closing takes effect through the event loop, so the count is waited for. From here
    // windows[0] may no longer be dereferenced.
    ASSERT_TRUE(testkit::waitFor([] { return testkit::findShownWindows("getPwd").size() == 1; }));
    EXPECT_EQ(testkit::findShownWindows("getPwd").front(), windows[1]);
    EXPECT_TRUE(login->IsWindowVisible());
    EXPECT_EQ(quits.count(), 0);
}

TEST_F(SignInTest, PasswordWindowTitleAndCaptionButtons)
{
    getPwd* window = getPwd::open();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(testkit::findControl(*window, "mainTitle")->GetText(), QStringLiteral("找回密码"));
    // Unlike the sign-in window, this one can be maximised by its button. The buttons maxbtn and
    // restorebtn take turns, with one of them shown at a time.
    ASSERT_TRUE(testkit::click(*window, "maxbtn"));
    EXPECT_TRUE(window->IsZoomed());
    EXPECT_TRUE(testkit::isShown(testkit::findControl(*window, "restorebtn")));
    EXPECT_FALSE(testkit::isShown(testkit::findControl(*window, "maxbtn")));
    ASSERT_TRUE(testkit::click(*window, "restorebtn"));
    EXPECT_FALSE(window->IsZoomed());
    EXPECT_TRUE(testkit::isShown(testkit::findControl(*window, "maxbtn")));
    // A double click on the caption must not zoom, even though the button does.
    ASSERT_TRUE(testkit::doubleClickCaption(*window));
    testkit::processEvents();
    EXPECT_FALSE(window->IsZoomed());
    ASSERT_TRUE(testkit::click(*window, "closebtn"));
    EXPECT_TRUE(waitForGone(*window)); // the object goes with its window
    EXPECT_EQ(quits.count(), 0);
}

// ---- Change of user --------------------------------------------------------------------------------

// A phone window object that counts its releases (the count outlives every
// test, like the phone window objects the tests leave to the process).
int phoneReleases = 0;
class CountedPhone : public OVUI {
public:
    // The count works through an OVUI pointer as well, since the override requires the base
    // destructor to be virtual.
    ~CountedPhone() override { ++phoneReleases; }
};

class ChangeUserTest : public SignInTest {
protected:
    // Signs in and returns the phone window (a CountedPhone).
    OVUI* signedIn()
    {
        // The counter is global and outlives the tests, so each sign-in starts it from zero.
        phoneReleases = 0;
        // Put in place before the window opens, so that the hand-over creates its window on this
        // counted object.
        phoneWindow = new CountedPhone;
        server().setReply("/reg", StubReply::text("result:0,uid:31"));
        LoginWin* login = openLogin();
        // Reports failure as null, because the ASSERT_ macros cannot be used in a function that
        // returns a value. The tests check the pointer before going on.
        if (!login || !signIn(*login, mobile, plainPassword) || !waitForHandOver(*login)) return nullptr;
        waitForPhoneStartUp();
        return phoneWindow;
    }
};

TEST_F(ChangeUserTest, RefusedDuringACall)
{
    OVUI* phone = signedIn();
    ASSERT_NE(phone, nullptr);
    // A call line is open: its option is in the group "callingoption".
    auto* line = new COptionUI;
    // Stands in for a call without placing one: an option in this group is enough for the change
    // of user to see a call in progress.
    line->SetName("0");
    line->SetGroup("callingoption");
    auto* root = dynamic_cast<CContainerUI*>(phone->GetPaintManagerRef().GetRoot());
    ASSERT_NE(root, nullptr);
    ASSERT_TRUE(root->Add(line));
    boxes.clear();
    ASSERT_TRUE(testkit::click(*phone, "changUserBtn"));
    EXPECT_EQ(boxes.texts(), QStringList{QStringLiteral("正在通话中，无法切换")});
    EXPECT_EQ(boxes.last().caption, QStringLiteral("提示"));
    EXPECT_TRUE(phone->IsWindow());
    EXPECT_EQ(phoneWindow, phone);
    // The refusal must come before anything is taken down, so the window, the global pointer and
    // the engine's account are all still as they were.
    EXPECT_TRUE(engineHasAccount());
    EXPECT_TRUE(testkit::findShownWindows("LoginWin").empty());
}

TEST_F(ChangeUserTest, OpensAFreshSignInWindowWhoseSignInMakesANewPhoneWindow)
{
    OVUI* phone = signedIn();
    ASSERT_NE(phone, nullptr);
    // Saved now, because the phone object is released with its window and cannot be asked for its
    // handle later.
    const HWND oldHandle = phone->GetHWND();
    // Makes sure that there is an icon to begin with; otherwise the later check that none belongs
    // to the old window would hold without proving anything.
    ASSERT_FALSE(trayIcons().empty());
    ASSERT_TRUE(testkit::click(*phone, "changUserBtn"));
    EXPECT_EQ(phoneWindow, nullptr);
    EXPECT_FALSE(engineHasAccount());
    // Nothing refers to the old phone window object: it goes with its window, once.
    ASSERT_TRUE(waitForGone(*phone));
    // Exactly one: zero would mean that the old object was kept, and two that it was released
    // twice.
    EXPECT_EQ(phoneReleases, 1);
    for (const TrayIconSpec& icon : trayIcons()) EXPECT_NE(icon.owner, oldHandle);

    // One sign-in window: the new one, shown.
    LoginWin* next = testkit::findWindowAs<LoginWin>("LoginWin");
    ASSERT_NE(next, nullptr);
    EXPECT_TRUE(next->IsWindowVisible());
    // Already set before anything is typed, so signing in again with the same number still counts
    // as a change of account.
    EXPECT_TRUE(next->m_accountChanged);
    // With no phone object attached, the next hand-over has to make a new one, as when a window is
    // opened without a phone.
    EXPECT_EQ(next->m_phoneWindow, nullptr);
    // This window was not opened by openLogin(), so its handle is added by hand for the fixture to
    // close at the end.
    m_logins.push_back(next->GetHWND());

    // The remembered number fills the new window; signing in again makes a new phone window.
    EXPECT_EQ(testkit::findControl(*next, "user")->GetText(), mobile);
    // A uid other than the first sign-in's 31 lets the last check tell the new window's requests
    // from the old one's.
    server().setReply("/reg", StubReply::text("result:0,uid:32"));
    ASSERT_TRUE(signIn(*next, mobile, plainPassword));
    ASSERT_TRUE(waitForHandOver(*next));
    ASSERT_NE(phoneWindow, nullptr);
    EXPECT_TRUE(phoneWindow->IsWindow());
    EXPECT_NE(phoneWindow->GetHWND(), oldHandle);
    EXPECT_TRUE(engineHasAccount());
    // Two phone windows have started up in this test. Passing 2 waits for the second set of
    // requests, so the uid read is the one from the new window.
    EXPECT_EQ(startUpAccount(2).uid, QStringLiteral("32"));
    // The process keeps the new phone window object.
    EXPECT_EQ(phoneReleases, 1);
}

TEST_F(ChangeUserTest, WithoutASignInWindowToGoBackToThePhoneWindowStays)
{
    OVUI* phone = signedIn();
    ASSERT_NE(phone, nullptr);
    // Without its skin the sign-in window cannot be opened.
    QTemporaryDir noSkins;
    ASSERT_TRUE(noSkins.isValid());
    // Points the toolkit at an empty folder, so that creating the sign-in window fails.
    CPaintManagerUI::SetInstancePath(noSkins.path() + "/");
    boxes.clear();
    // The result is kept and asserted after the path has been put back. An ASSERT_ here would
    // return early and leave the empty folder set for the tests that follow.
    const bool clicked = testkit::click(*phone, "changUserBtn");
    CPaintManagerUI::SetInstancePath(QStringLiteral(CORVID_BIN_DIR "/"));
    ASSERT_TRUE(clicked);
    EXPECT_EQ(boxes.texts(), QStringList{QStringLiteral("程序运行错误，请联系客服反馈")});
    EXPECT_EQ(boxes.last().caption, QStringLiteral("错误"));
    EXPECT_TRUE(phone->IsWindow());
    EXPECT_EQ(phoneWindow, phone);
    EXPECT_TRUE(testkit::findShownWindows("LoginWin").empty());
    EXPECT_FALSE(trayIcons().empty());
    // The phone window that stays keeps its SIP account.
    EXPECT_TRUE(engineHasAccount());
    // Having some account is not enough: the secret must still be the digest for this number and
    // password, so the failed change has not left an altered account behind.
    EXPECT_EQ(engineAuthSecret(mobile), expectedSecret(mobile, plainPassword));
    // Lets pending events run first, so that a release queued for later would show up in the
    // count.
    testkit::processEvents();
    EXPECT_EQ(phoneReleases, 0);
}

} // namespace
} // namespace corvid::signintest
