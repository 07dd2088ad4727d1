// The registration mode of the sign-in window and the update notice.
#include <optional>

#include "deployment.h"
#include "login_win.h"
#include "messagebox.h"
#include "text.h"

namespace corvid {
namespace {

QString registrationMessage(std::optional<codes::Registration> code)
{
    using codes::Registration;
    if (!code) return QStringLiteral("未知错误");
    switch (*code) {
    case Registration::Ok: return QStringLiteral("注册成功");
    case Registration::Refused: return QStringLiteral("注册失败");
    case Registration::BadPassword: return QStringLiteral("密码错误");
    case Registration::BadNumber: return QStringLiteral("手机号码错误");
    case Registration::BadSign: return QStringLiteral("签名错误");
    case Registration::ServerError:
    case Registration::SipError: return QStringLiteral("后台程序错误");
    }
    return QStringLiteral("未知错误");
}

QString textOf(CControlUI* control)
{
    return control ? control->GetText() : QString();
}

// The filled look ("lg_action" of the skin) goes with the button that does
// the mode's action: "login_btn" while signing in, "registerBtn" while
// registering; the other one takes the outlined look ("lg_choice").
void showActionButton(CPaintManagerUI& pm, bool registering)
{
    const QString action = pm.GetStyle(QStringLiteral("lg_action"));
    const QString choice = pm.GetStyle(QStringLiteral("lg_choice"));
    if (action.isEmpty() || choice.isEmpty()) return; // a skin without the two looks keeps its own
    if (CControlUI* login = pm.FindControl(QStringLiteral("login_btn")))
        login->ApplyAttributeList(registering ? choice : action);
    if (CControlUI* reg = pm.FindControl(QStringLiteral("registerBtn")))
        reg->ApplyAttributeList(registering ? action : choice);
}

} // namespace

void LoginWin::setCaption(const QString& name, const QString& text)
{
    if (CControlUI* control = m_PaintManager.FindControl(name)) control->SetText(text);
}

void LoginWin::showModeCaptions()
{
    const bool registering = m_mode == QLatin1String("2");
    setCaption(QStringLiteral("login_btn"), registering ? QStringLiteral("返回登录") : QStringLiteral("登  录"));
    setCaption(QStringLiteral("registerBtn"), registering ? QStringLiteral("提交注册") : QStringLiteral("注  册"));
}

void LoginWin::enterRegisterMode()
{
    m_mode = QStringLiteral("2");
    showModeCaptions();
    showActionButton(m_PaintManager, true);
    if (m_password2Box) m_password2Box->SetVisible(true);
}

void LoginWin::leaveRegisterMode()
{
    m_mode = QStringLiteral("1");
    showModeCaptions();
    showActionButton(m_PaintManager, false);
    if (m_password2Box) m_password2Box->SetVisible(false);
}

void LoginWin::submitRegistration()
{
    if (m_registrationRequest.busy()) return; // the first one's answer decides
    const QString user = textOf(m_PaintManager.FindControl(QStringLiteral("user")));
    const QString password = textOf(m_PaintManager.FindControl(QStringLiteral("password")));
    const QString password2 = textOf(m_PaintManager.FindControl(QStringLiteral("password2")));

    if (!isAllDigits(user)) {
        messageBox(noWindow, QStringLiteral("用户名有非法字符！只能是数字组成"), QStringLiteral("提示"),
                   MessageButtons::Ok);
        return;
    }
    if (user.isEmpty()) {
        messageBox(noWindow, QStringLiteral("请输入用户名"), QStringLiteral("提示"), MessageButtons::Ok);
        return;
    }
    if (password.isEmpty() || password2.isEmpty()) {
        showMessage(QStringLiteral("请输入密码"));
        return;
    }
    if (password != password2) {
        showMessage(QStringLiteral("输入的两次密码不一样，请重新输入"));
        return;
    }

    const bool started = m_registrationRequest.start(
        GetHWND(), m_PaintManager.FindControl(QStringLiteral("registerBtn")), QStringLiteral("正在提交…"),
        [user, password, salt = m_signSalt] { return registerAccount(user, password, salt); },
        [this, pending = pendingAnswer()](const Reply<RegistrationAnswer>& reply) {
            onRegistrationAnswer(reply);
        });
    // No worker could be started: told as a request that brought nothing.
    if (!started) onRegistrationAnswer(RequestError::NoClient);
}

void LoginWin::onRegistrationAnswer(const Reply<RegistrationAnswer>& reply)
{
    if (!takesAnswers()) return;
    // The button got its caption back from before the request; the mode may
    // have changed meanwhile.
    showModeCaptions();
    const std::weak_ptr<int> alive = m_lifetime;
    std::optional<codes::Registration> code;
    if (reply.ok()) {
        code = reply->result.code;
    } else {
        showRequestError(reply.error());
        if (alive.expired() || !takesAnswers()) return;
    }
    showMessage(registrationMessage(code));
    if (alive.expired() || !takesAnswers()) return;
    if (code == codes::Registration::Ok) {
        // The new subscriber is signed in from the same fields; the button
        // that submitted stays busy until that answer too.
        m_accountChanged = true;
        startSignIn(m_PaintManager.FindControl(QStringLiteral("registerBtn")), QStringLiteral("正在提交…"));
    }
}

void LoginWin::checkForUpdate()
{
    runOffThread(
        m_lifetime, [clientCode = deployment().clientCode] { return messageList(clientCode); },
        [this, pending = pendingAnswer()](const Reply<MessageListAnswer>& reply) {
            onMessageListAnswer(reply);
        });
}

void LoginWin::onMessageListAnswer(const Reply<MessageListAnswer>& reply)
{
    if (!takesAnswers()) return;
    if (!reply.ok()) {
        showRequestError(reply.error());
        return;
    }
    // An empty address (or one of spaces only) offers nothing.
    if (reply->updateAddress.isEmpty()) return;
    const std::weak_ptr<int> alive = m_lifetime;
    const MessageAnswer answer = messageBox(noWindow, QStringLiteral("有最新版本，是否升级!"),
                                            QStringLiteral("提示"), MessageButtons::YesNo);
    // The window may have handed over (or gone) while the question was open.
    if (alive.expired() || !takesAnswers()) return;
    if (answer == MessageAnswer::Yes) m_updateAccepted = true;
}

} // namespace corvid
