// The registration mode of the sign-in window and the update notice.
#include "account_service.h"
#include "deployment.h"
#include "login_win.h"
#include "messagebox.h"
#include "text.h"

namespace corvid {
namespace {

QString registrationMessage(const QString& result)
{
    if (result == QLatin1String("0")) return QStringLiteral("注册成功");
    if (result == QLatin1String("-1")) return QStringLiteral("注册失败");
    if (result == QLatin1String("-2")) return QStringLiteral("密码错误");
    if (result == QLatin1String("-3")) return QStringLiteral("手机号码错误");
    if (result == QLatin1String("-6")) return QStringLiteral("签名错误");
    if (result == QLatin1String("-10") || result == QLatin1String("-13"))
        return QStringLiteral("后台程序错误");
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

void LoginWin::enterRegisterMode()
{
    m_mode = QStringLiteral("2");
    setCaption(QStringLiteral("login_btn"), QStringLiteral("返回登录"));
    setCaption(QStringLiteral("registerBtn"), QStringLiteral("提交注册"));
    showActionButton(m_PaintManager, true);
    if (m_password2Box) m_password2Box->SetVisible(true);
}

void LoginWin::leaveRegisterMode()
{
    m_mode = QStringLiteral("1");
    setCaption(QStringLiteral("login_btn"), QStringLiteral("登  录"));
    setCaption(QStringLiteral("registerBtn"), QStringLiteral("注  册"));
    showActionButton(m_PaintManager, false);
    if (m_password2Box) m_password2Box->SetVisible(false);
}

void LoginWin::submitRegistration()
{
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

    // One blocking request on the interface thread.
    const QString url = requestUrl(deployment().accountApi, QStringLiteral("/reg"),
                                   Query()
                                       .add(QStringLiteral("phone"), user)
                                       .add(QStringLiteral("pwd"), passwordScramble(password))
                                       .add(QStringLiteral("agent_id"), QString())
                                       .add(QStringLiteral("sign"), makeSign(user, m_signSalt))
                                       .add(QStringLiteral("pv"), QStringLiteral("pc"))
                                       .add(QStringLiteral("v"), QStringLiteral("1.2")));
    const QString reply = httpGetText(url, QString());
    const QString result = replyValue(reply, QStringLiteral("result"), QChar(','), QChar(':'));
    showMessage(registrationMessage(result));
    if (result == QLatin1String("0")) {
        m_accountChanged = true;
        startSignIn();
    }
}

void LoginWin::checkForUpdate(std::shared_ptr<SignInShared> shared)
{
    const Deployment& settings = deployment();
    const QString url = requestUrl(settings.messageServer, QStringLiteral("/msglist"),
                                   Query()
                                       .add(QStringLiteral("sc"), settings.clientCode)
                                       .add(QStringLiteral("pv"), QStringLiteral("PC"))
                                       .add(QStringLiteral("v"), QStringLiteral("1.2")));
    const QString reply = httpGetText(url, QString());
    QString address = replyValue(reply, QStringLiteral("update_addr"), QChar(','), QChar(':'));
    removeChar(address, QLatin1Char(' '));
    if (address.isEmpty()) return;
    if (messageBox(noWindow, QStringLiteral("有最新版本，是否升级!"), QStringLiteral("提示"),
                   MessageButtons::YesNo) == MessageAnswer::Yes)
        shared->updateAccepted.store(true, std::memory_order_release);
}

} // namespace corvid
