// Change of the bound mobile number and of the password: one signed request
// each; on success the account in memory, the settings file and the SIP
// registration follow, and the menu closes.
#include "main_meun.h"

#include "account_service.h"
#include "deployment.h"
#include "engine.h"
#include "messagebox.h"
#include "ovui.h"
#include "storage.h"

namespace corvid {

namespace {

void notice(const QString& text)
{
    messageBox(noWindow, text, QStringLiteral("提示"), MessageButtons::Ok);
}

QString changePhoneMessage(const QString& result)
{
    static const struct {
        const char* code;
        const char* text;
    } table[] = {
        {"-2", "密码错误"},       {"-3", "新手机号错误"}, {"-4", "新手机号已被注册绑定"},
        {"-5", "账户余额不足，不允许改绑"}, {"-6", "Sign错误"}, {"-10", "后台程序错误"},
    };
    for (const auto& row : table)
        if (result == QLatin1String(row.code)) return QString::fromUtf8(row.text);
    return QStringLiteral("未知错误，请联系客服");
}

QString changePwdMessage(const QString& result)
{
    static const struct {
        const char* code;
        const char* text;
    } table[] = {
        {"-2", "旧密码错误"}, {"-3", "参数错误"}, {"-4", "密码修改失败"},
        {"-6", "Sign错误"},   {"-10", "后台程序错误"},
    };
    for (const auto& row : table)
        if (result == QLatin1String(row.code)) return QString::fromUtf8(row.text);
    return QStringLiteral("未知错误");
}

} // namespace

void MainMeun::changeMobile()
{
    if (!m_phoneWindow) return;
    OVUI& phone = *m_phoneWindow;
    const QString newMobile = controlText(QStringLiteral("newmobile"));
    if (newMobile.isEmpty()) {
        notice(QStringLiteral("请输入新手机号码"));
        return;
    }
    Query query;
    query.add(QStringLiteral("old_phone"), phone.m_mobile)
        .add(QStringLiteral("new_phone"), newMobile)
        .add(QStringLiteral("pwd"), passwordScramble(phone.m_password))
        .add(QStringLiteral("sign"), makeSign(phone.m_mobile, phone.m_signSalt));
    const QString reply =
        httpGetText(requestUrl(deployment().accountApi, QStringLiteral("/change_phone"), query), QString());
    const QString result = replyValue(reply, QStringLiteral("result"), ',', ':');
    if (result != QLatin1String("0")) {
        notice(changePhoneMessage(result));
        return;
    }
    notice(QStringLiteral("绑定成功"));
    phone.m_mobile = newMobile;
    engineRemoveAccount();
    setSetting(QStringLiteral("user"), newMobile);
    phone.startUserTypeTask();
    engineRegisterAccount(phone.m_mobile, phone.m_password, true);
    closeMenu();
}

void MainMeun::changePassword()
{
    if (!m_phoneWindow) return;
    OVUI& phone = *m_phoneWindow;
    const QString oldPwd = controlText(QStringLiteral("oldPwd"));
    const QString newPwd = controlText(QStringLiteral("newpwd1"));
    const QString confirmPwd = controlText(QStringLiteral("newpwd2"));

    const struct {
        bool failed;
        const char* message;
        CControlUI* focus;
    } checks[] = {
        {oldPwd.isEmpty(), "请输入旧的密码", m_oldPwdEdit},
        {oldPwd.size() < 5, "旧密码长度不能小于5位", m_oldPwdEdit},
        {newPwd.isEmpty(), "请输入新的密码", m_newPwdEdit},
        {newPwd.size() < 5, "新密码长度不能小于5位", m_newPwdEdit},
        {confirmPwd.isEmpty(), "请输入确认密码", m_confirmPwdEdit},
        {confirmPwd != newPwd, "输入的新密码不一相同，请重新输入", m_newPwdEdit},
    };
    for (const auto& check : checks) {
        if (!check.failed) continue;
        notice(QString::fromUtf8(check.message));
        if (check.focus) check.focus->SetFocus();
        return;
    }

    const QString scrambledNew = passwordScramble(newPwd);
    Query query;
    query.add(QStringLiteral("phone"), phone.m_mobile)
        .add(QStringLiteral("old_pwd"), passwordScramble(oldPwd))
        .add(QStringLiteral("new_pwd"), scrambledNew)
        .add(QStringLiteral("sign"), makeSign(phone.m_mobile, phone.m_signSalt));
    const QString reply =
        httpGetText(requestUrl(deployment().accountApi, QStringLiteral("/change_pwd"), query), QString());
    const QString result = replyValue(reply, QStringLiteral("result"), ',', ':');
    if (result != QLatin1String("0")) {
        notice(changePwdMessage(result));
        return;
    }
    notice(QStringLiteral("密码修改成功"));
    setSetting(QStringLiteral("pwd"), scrambledNew);
    phone.m_password = newPwd;
    engineRemoveAccount();
    engineRegisterAccount(phone.m_mobile, phone.m_password, true);
    closeMenu();
}

} // namespace corvid
