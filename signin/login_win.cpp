#include "login_win.h"

#include <QDir>

#include <thread>
#include <utility>

#include "account_service.h"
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

std::atomic<int> workersRunning{0};

// Counts a worker from before its thread starts until it ends.
class WorkerCount {
public:
    WorkerCount() { workersRunning.fetch_add(1, std::memory_order_relaxed); }
    ~WorkerCount() { workersRunning.fetch_sub(1, std::memory_order_release); }
};

template <class Fn>
void startWorker(Fn fn)
{
    auto count = std::make_shared<WorkerCount>();
    std::thread([count, fn = std::move(fn)]() mutable { fn(); }).detach();
}

QString replyField(const QString& reply, const QString& key)
{
    return replyValue(reply, key, QChar(','), QChar(':'));
}

// Message of a refused sign-in, by the reply's "result".
QString signInRefusal(const QString& result)
{
    if (result == QLatin1String("-1")) return QStringLiteral("登录失败");
    if (result == QLatin1String("-2")) return QStringLiteral("密码错误");
    if (result == QLatin1String("-3")) return QStringLiteral("手机号码错误");
    return QStringLiteral("未知错误");
}

// The sign-in request on its own thread. It never touches a control: a
// refusal is posted to the window, success is published through loginDone.
void signInWorker(const std::shared_ptr<SignInShared>& shared, const QString& url)
{
    const QString reply = httpGetText(url, QString());
    if (reply.isEmpty()) {
        messageBox(noWindow, QStringLiteral("登录失败"), QStringLiteral("提示"), MessageButtons::Ok);
        postWindowMessage(shared->window.load(), signInRefusedMessage);
        return;
    }
    const QString result = replyField(reply, QStringLiteral("result"));
    {
        std::lock_guard<std::mutex> lock(shared->uidMutex);
        shared->uid = replyField(reply, QStringLiteral("uid"));
    }
    if (result == QLatin1String("0")) {
        shared->loginDone.store(true, std::memory_order_release);
        return;
    }
    showMessage(signInRefusal(result));
    postWindowMessage(shared->window.load(), signInRefusedMessage);
}

bool isCheckedBox(CControlUI* control)
{
    auto* option = dynamic_cast<COptionUI*>(control);
    return option ? option->IsSelected() : true; // no check box: remember
}

} // namespace

LoginWin::LoginWin() : m_signSalt(deployment().signSalt), m_shared(std::make_shared<SignInShared>()) {}

LoginWin::~LoginWin() = default;

int LoginWin::runningWorkers()
{
    return workersRunning.load(std::memory_order_acquire);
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
    if (uMsg == signInRefusedMessage) {
        if (CControlUI* button = m_PaintManager.FindControl(QStringLiteral("login_btn")))
            button->SetEnabled(true);
        return 0;
    }
    if (uMsg == WM_CLOSE && wParam == 0) {
        // Closed by the desktop (Close() gives a code): the program has no
        // other window, so it ends as with the close button.
        engineShutdown(0);
        postQuitMessage(0);
    }
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}

void LoginWin::OnFinalMessage(HWND)
{
    // The workers hold the shared record, not the window: nothing to do
    // before the object is released.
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

    startWorker([shared = m_shared] { checkForUpdate(shared); });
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
    engineShutdown(0);
    postQuitMessage(0);
}

void LoginWin::openPasswordWindow()
{
    getPwd::open();
}

void LoginWin::onSignInButton()
{
    CControlUI* button = m_PaintManager.FindControl(QStringLiteral("login_btn"));
    if (button) button->SetEnabled(false);
    CControlUI* user = m_PaintManager.FindControl(QStringLiteral("user"));
    CControlUI* password = m_PaintManager.FindControl(QStringLiteral("password"));
    const QString userText = user ? user->GetText() : QString();
    const QString passwordText = password ? password->GetText() : QString();
    if (userText.isEmpty()) {
        showMessage(QStringLiteral("请输入用户名"));
        if (button) button->SetEnabled(true);
        return;
    }
    if (passwordText.isEmpty()) {
        showMessage(QStringLiteral("请输入密码"));
        if (button) button->SetEnabled(true);
        return;
    }
    startSignIn();
}

void LoginWin::startSignIn()
{
    CControlUI* user = m_PaintManager.FindControl(QStringLiteral("user"));
    CControlUI* password = m_PaintManager.FindControl(QStringLiteral("password"));
    if (!user || !password) {
        messageBox(noWindow, QStringLiteral("程序运行错误，请联系客服反馈"), QStringLiteral("错误"),
                   MessageButtons::Ok);
        if (CControlUI* button = m_PaintManager.FindControl(QStringLiteral("login_btn")))
            button->SetEnabled(true);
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
    const QString url = requestUrl(deployment().accountApi, QStringLiteral("/reg"),
                                   Query()
                                       .add(QStringLiteral("phone"), m_mobile)
                                       .add(QStringLiteral("pwd"), m_password)
                                       .add(QStringLiteral("agent_id"), QStringLiteral("-1"))
                                       .add(QStringLiteral("sign"), m_loginSign)
                                       .add(QStringLiteral("pv"), QStringLiteral("pc"))
                                       .add(QStringLiteral("v"), QStringLiteral("1.2")));
    m_shared->window.store(GetHWND());
    startWorker([shared = m_shared, url] { signInWorker(shared, url); });
    m_PaintManager.SetTimer(user, signInAttemptTimer, 1000);
}

void LoginWin::onTimerTick()
{
    if (m_shared->loginDone.exchange(false, std::memory_order_acquire)) {
        {
            std::lock_guard<std::mutex> lock(m_shared->uidMutex);
            m_uid = m_shared->uid;
        }
        CControlUI* user = m_PaintManager.FindControl(QStringLiteral("user"));
        handOver();
        if (user) m_PaintManager.KillTimer(user);
        return;
    }
    if (m_shared->updateAccepted.exchange(false, std::memory_order_acquire)) {
        // The address in the reply only decides that an update is offered;
        // the page opened is the official site's own.
        openUrl(deployment().officialSite);
        postQuitMessage(0);
    }
}

void LoginWin::handOver()
{
    m_password = passwordScramble(m_password); // the scramble is its own inverse
    engineRegisterAccount(m_mobile, m_password, m_accountChanged);
    if (!phoneWindow) {
        phoneWindow = new OVUI;
        m_phoneWindow = phoneWindow;
    }
    if (!m_phoneWindow) return;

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
        if (CControlUI* button = m_PaintManager.FindControl(QStringLiteral("login_btn")))
            button->SetEnabled(true);
        return;
    }
    phone->m_hWnd = handle;
    phone->SetWindowPos(rect.left(), rect.top(), 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    Close(IDOK);
}

} // namespace corvid
