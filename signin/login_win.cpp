#include "login_win.h"

#include <QDir>

#include <atomic>
#include <utility>

#include "deployment.h"
#include "desktop.h"
#include "engine.h"
#include "get_pwd.h"
#include "messagebox.h"
#include "ovui.h"
#include "storage.h"
#include "text.h"

namespace corvid {
namespace {

std::atomic<int> answersPending{0};

// Counts one request of a sign-in window from its start until its answer has
// been handed over or dropped: the answer's handler holds it.
class PendingAnswer {
public:
    PendingAnswer() { answersPending.fetch_add(1, std::memory_order_relaxed); }
    ~PendingAnswer() { answersPending.fetch_sub(1, std::memory_order_release); }
    PendingAnswer(const PendingAnswer&) = delete;
    PendingAnswer& operator=(const PendingAnswer&) = delete;
};

// Message of a refused sign-in, by the reply's "result".
QString signInRefusal(const Result<codes::SignIn>& result)
{
    if (result.is(codes::SignIn::Refused)) return QStringLiteral("登录失败");
    if (result.is(codes::SignIn::WrongPassword)) return QStringLiteral("密码错误");
    if (result.is(codes::SignIn::UnknownNumber)) return QStringLiteral("手机号码错误");
    return QStringLiteral("未知错误");
}

bool isCheckedBox(CControlUI* control)
{
    auto* option = dynamic_cast<COptionUI*>(control);
    return option ? option->IsSelected() : true; // no check box: remember
}

} // namespace

LoginWin::LoginWin() : m_signSalt(deployment().signSalt) {}

LoginWin::~LoginWin() = default;

int LoginWin::runningWorkers()
{
    return answersPending.load(std::memory_order_acquire);
}

std::shared_ptr<const void> LoginWin::pendingAnswer()
{
    return std::make_shared<PendingAnswer>();
}

bool LoginWin::takesAnswers() const
{
    return IsWindow() && !m_ending;
}

LoginWin* LoginWin::open(OVUI* phone, bool accountChanged)
{
    auto* window = new LoginWin;
    window->m_phoneWindow = phone;
    window->m_accountChanged = accountChanged;
    if (window->Create(noWindow, QStringLiteral("登录"), UI_WNDSTYLE_FRAME, 0, 0, 0, 300, 550) ==
        noWindow) {
        delete window;
        return nullptr;
    }
    window->CenterWindow();
    window->ShowWindow(SW_SHOW);
    return window;
}

LRESULT LoginWin::MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool&)
{
    if (uMsg == WM_KEYDOWN && wParam != VK_ESCAPE)
        WindowImplBase::HandleMessage(uMsg, wParam, lParam);
    return 0;
}

LRESULT LoginWin::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    if (uMsg == WM_NCLBUTTONDBLCLK) return 0;
    // Closed by the desktop (Close() gives a code): the program has no
    // other window, so it ends as with the close button.
    if (uMsg == WM_CLOSE && wParam == 0) endProgram();
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}

void LoginWin::OnFinalMessage(HWND)
{
    // Answers still on their way are dropped with the requests and the
    // lifetime guard: nothing to do before the object is released.
}

bool LoginWin::OnCreateWindow()
{
    m_PaintManager.SetSkinFolder(skinFolder());
    if (m_PaintManager.ResolveFile(skinFile()).isEmpty()) return false;
    return WindowImplBase::OnCreateWindow();
}

void LoginWin::setUpWindow()
{
    if (CControlUI* title = m_PaintManager.FindControl(QStringLiteral("mainTitle")))
        title->SetText(QStringLiteral("禾音电话-登录1.2"));
    QDir().mkpath(appDataFolder());

    m_userEdit = m_PaintManager.FindControl(QStringLiteral("user"));
    m_passwordEdit = m_PaintManager.FindControl(QStringLiteral("password"));
    m_password2Edit = m_PaintManager.FindControl(QStringLiteral("password2"));
    m_loginButton = m_PaintManager.FindControl(QStringLiteral("login_btn"));
    m_registerButton = m_PaintManager.FindControl(QStringLiteral("registerBtn"));
    m_password2Box = m_PaintManager.FindControl(QStringLiteral("ContainerPwd2"));
    if (m_password2Box) m_password2Box->SetVisible(false);

    if (m_userEdit && !readSettingsText().isEmpty()) {
        m_userEdit->SetText(readSetting(QStringLiteral("user")));
        if (m_passwordEdit) {
            // The remembered value is the scrambled form; the field masks it.
            const QString remembered = readSetting(QStringLiteral("pwd"));
            if (!remembered.isEmpty()) {
                if (auto* box = m_PaintManager.FindControlAs<COptionUI>(QStringLiteral("check_pwd")))
                    box->Selected(true, false);
            }
            m_passwordEdit->SetText(remembered);
        }
    }

    checkForUpdate();
    if (m_userEdit) m_PaintManager.SetTimer(m_userEdit, signInWatchTimer, 1000);
}

void LoginWin::onControlEvent(TNotifyUI& msg)
{
    if (!msg.pSender) return;
    const QString name = msg.pSender->GetName();
    if (msg.sType == DUI_MSGTYPE_TIMER) {
        if (name == QLatin1String("user")) onTimerTick();
        return;
    }
    if (msg.sType != DUI_MSGTYPE_CLICK) return;
    if (handleCaptionButton(msg)) return;

    if (name == QLatin1String("reset_password")) {
        openPasswordWindow();
    } else if (name == QLatin1String("registerBtn")) {
        if (m_mode == QLatin1String("1")) enterRegisterMode();
        else if (m_mode == QLatin1String("2")) submitRegistration();
    } else if (name == QLatin1String("login_btn")) {
        if (m_mode == QLatin1String("1")) onSignInButton();
        else if (m_mode == QLatin1String("2")) leaveRegisterMode();
    }
}

void LoginWin::onCloseButton()
{
    // Closing the sign-in window ends the program.
    endProgram();
}

void LoginWin::endProgram()
{
    m_ending = true;
    engineShutdown(0);
    postQuitMessage(0);
}

void LoginWin::openPasswordWindow()
{
    getPwd::open();
}

void LoginWin::onSignInButton()
{
    // The button stays enabled through the checks: they answer at once, and
    // the request disables it while it waits.
    CControlUI* user = m_PaintManager.FindControl(QStringLiteral("user"));
    CControlUI* password = m_PaintManager.FindControl(QStringLiteral("password"));
    const QString userText = user ? user->GetText() : QString();
    const QString passwordText = password ? password->GetText() : QString();
    if (userText.isEmpty()) {
        showMessage(QStringLiteral("请输入用户名"));
        return;
    }
    if (passwordText.isEmpty()) {
        showMessage(QStringLiteral("请输入密码"));
        return;
    }
    startSignIn();
}

void LoginWin::startSignIn(CControlUI* submitter, const QString& busyText)
{
    if (m_signInRequest.busy()) return; // the first one's answer decides
    CControlUI* user = m_PaintManager.FindControl(QStringLiteral("user"));
    CControlUI* password = m_PaintManager.FindControl(QStringLiteral("password"));
    if (!user || !password) {
        messageBox(noWindow, QStringLiteral("程序运行错误，请联系客服反馈"), QStringLiteral("错误"),
                   MessageButtons::Ok);
        return;
    }
    m_mobile = user->GetText();
    m_password = password->GetText();
    const bool remember = isCheckedBox(m_PaintManager.FindControl(QStringLiteral("check_pwd")));

    QString rememberedUser;
    QString rememberedPassword;
    if (readSettingsText().isEmpty()) {
        m_accountChanged = true;
    } else {
        rememberedPassword = readSetting(QStringLiteral("pwd"));
        rememberedUser = readSetting(QStringLiteral("user"));
    }
    // A field that still holds the remembered value holds the scrambled form.
    if (m_password != rememberedPassword) m_password = passwordScramble(m_password);
    if (m_mobile != rememberedUser) m_accountChanged = true;

    // The account is stored before the server is asked. A number holding the
    // settings file's separators cannot be stored without turning into other
    // items, so such a text (never a valid number) is not remembered.
    if (!m_mobile.contains(QLatin1Char(',')) && !m_mobile.contains(QLatin1Char('=')))
        setSetting(QStringLiteral("user"), m_mobile);
    setSetting(QStringLiteral("pwd"), remember ? m_password : QString());

    m_loginSign = makeSign(m_mobile, m_signSalt);
    if (!submitter) submitter = m_PaintManager.FindControl(QStringLiteral("login_btn"));
    const bool started = m_signInRequest.start(
        GetHWND(), submitter, busyText,
        [mobile = m_mobile, scrambled = m_password, salt = m_signSalt] {
            return signIn(mobile, scrambled, salt);
        },
        [this, pending = pendingAnswer()](const Reply<SignInAnswer>& reply) { onSignInAnswer(reply); });
    m_PaintManager.SetTimer(user, signInAttemptTimer, 1000);
    // No worker could be started: told as a request that brought nothing.
    if (!started) onSignInAnswer(RequestError::NoClient);
}

void LoginWin::onSignInAnswer(const Reply<SignInAnswer>& reply)
{
    if (!takesAnswers()) return;
    // A button that showed a busy text got its caption back from before the
    // request; the mode may have changed meanwhile.
    showModeCaptions();
    const std::weak_ptr<int> alive = m_lifetime;
    if (!reply.ok()) {
        showRequestError(reply.error());
        if (alive.expired() || !takesAnswers()) return;
        messageBox(noWindow, QStringLiteral("登录失败"), QStringLiteral("提示"), MessageButtons::Ok);
        return;
    }
    m_uid = reply->uid;
    if (!reply->result.is(codes::SignIn::Ok)) {
        showMessage(signInRefusal(reply->result));
        return;
    }
    m_loginDone = true;
    handOver();
    if (alive.expired()) return; // went during the hand-over's error box
    if (m_userEdit) m_PaintManager.KillTimer(m_userEdit);
}

void LoginWin::onTimerTick()
{
    if (!std::exchange(m_updateAccepted, false)) return;
    // The address in the reply only decides that an update is offered; the
    // page opened is the official site's own.
    openUrl(deployment().officialSite);
    postQuitMessage(0);
}

void LoginWin::handOver()
{
    m_password = passwordScramble(m_password); // the scramble is its own inverse
    engineRegisterAccount(m_mobile, m_password, m_accountChanged);
    if (!phoneWindow) {
        phoneWindow = new OVUI;
        m_phoneWindow = phoneWindow;
    }
    if (!m_phoneWindow) {
        // Nothing to hand over to: the window stays, its button disabled.
        if (CControlUI* button = m_PaintManager.FindControl(QStringLiteral("login_btn")))
            button->SetEnabled(false);
        return;
    }

    const QRect rect = GetWindowRect();
    OVUI* phone = m_phoneWindow;
    phone->m_mobile = m_mobile;
    phone->m_uid = m_uid;
    phone->m_password = m_password;
    phone->m_uidSign = makeSign(m_uid, phone->m_signSalt);
    const HWND handle =
        phone->Create(noWindow, QStringLiteral("禾音网络电话"), UI_WNDSTYLE_FRAME, 0, 0, 0, 300, 550);
    if (handle == noWindow) {
        // Without the phone window the sign-in window stays, so the program
        // never runs on without any window.
        messageBox(noWindow, QStringLiteral("程序运行错误，请联系客服反馈"), QStringLiteral("错误"),
                   MessageButtons::Ok);
        return;
    }
    phone->m_hWnd = handle;
    phone->SetWindowPos(rect.left(), rect.top(), 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    Close(IDOK);
}

} // namespace corvid
