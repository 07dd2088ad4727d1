// Change of the bound mobile number and of the password: one signed request
// each, made off the interface thread; on success the account in memory, the
// settings file and the SIP registration follow (also when the menu was
// closed while the request ran: the server has changed the account), and the
// menu, if still open, says so and closes.
#include "main_meun.h"

#include <future>
#include <optional>
#include <utility>

#include "account_client.h"
#include "engine.h"
#include "messagebox.h"
#include "off_thread.h"
#include "ovui.h"
#include "storage.h"

namespace corvid {

namespace {

// Gives the box no owner window, so it does not depend on the menu's window being there.
void notice(const QString& text)
{
    messageBox(noWindow, text, QStringLiteral("提示"), MessageButtons::Ok);
}

template <class Code>
struct CodeMessage {
    Code code;
    const char* text;
};

// Takes the table by reference so that N comes from the array itself and a row added to a table
// needs no count changed. Rows are tried from the top and the first match wins; a code without a
// row gives the unknown text.
template <class Code, std::size_t N>
QString messageOf(const Result<Code>& result, const CodeMessage<Code> (&table)[N], const char* unknown)
{
    for (const auto& row : table)
        if (result.is(row.code)) return QString::fromUtf8(row.text);
    return QString::fromUtf8(unknown);
}

QString changePhoneMessage(const Result<codes::ChangePhone>& result)
{
    using C = codes::ChangePhone;
    // Static, so the rows are set up once; they hold only codes and pointers to string literals,
    // which last as long as the program.
    static const CodeMessage<C> table[] = {
        {C::WrongPassword, "密码错误"},         {C::BadNewNumber, "新手机号错误"},
        {C::NumberTaken, "新手机号已被注册绑定"}, {C::NoBalance, "账户余额不足，不允许改绑"},
        {C::BadSign, "Sign错误"},               {C::ServerError, "后台程序错误"},
    };
    return messageOf(result, table, "未知错误，请联系客服");
}

QString changePwdMessage(const Result<codes::ChangePassword>& result)
{
    using C = codes::ChangePassword;
    static const CodeMessage<C> table[] = {
        {C::WrongPassword, "旧密码错误"}, {C::BadRequest, "参数错误"}, {C::NotChanged, "密码修改失败"},
        {C::BadSign, "Sign错误"},         {C::ServerError, "后台程序错误"},
    };
    return messageOf(result, table, "未知错误");
}

// Two things have to hold: the exchange gave an answer, and the code in that answer is Ok. The
// order of the test matters, since the result may be read only from a reply that is ok.
template <class Code>
bool succeeded(const Reply<CodeAnswer<Code>>& reply)
{
    return reply.ok() && reply->result.is(Code::Ok);
}

} // namespace

// Runs one request as two linked halves. The first is tied to the phone window's lifetime and
// applies a success to it; the second is tied to the menu's window and reports the outcome. A
// promise carries the reply from one to the other, so closing the menu drops only the second half.
template <class Code, class Request, class Apply>
void MainMeun::startAccountChange(WindowRequest& inFlight, const QString& buttonName, Request request,
                                  Apply apply, QString (*failureText)(const Result<Code>&),
                                  const QString& successText)
{
    using Answer = Reply<CodeAnswer<Code>>;
    OVUI* phone = m_phoneWindow;
    if (!phone || inFlight.busy()) return;

    // The phone window's part: the request, and a success applied to it.
    // Its answer then goes on to the menu's part.
    auto handover = std::make_shared<std::promise<Answer>>();
    // Shared, because the waiting lambda copies the future and calls get() on a const capture; a
    // std::future can only be moved, and its get() is not const.
    std::shared_future<Answer> answer = handover->get_future().share();
    const bool started = runOffThread(phone->lifetime(), std::move(request),
                                      [phone, apply, handover](Answer reply) {
                                          // Applied before the promise is fulfilled, so the new
                                          // value is already in place when the menu announces
                                          // success.
                                          if (succeeded(reply)) apply(*phone);
                                          // Comes last because it moves the reply away, and it
                                          // ends the wait in the menu's half.
                                          handover->set_value(std::move(reply));
                                      });
    // Leaves before the button is made busy, as no answer would come to free it.
    if (!started) return;

    // The menu's part: busy until the answer has been applied, then its boxes.
    // Without the phone window there is no answer (and no menu to show it).
    inFlight.start(
        GetHWND(), m_PaintManager.FindControl(buttonName), submittingText(),
        [answer]() -> std::optional<Answer> {
            // Blocks until the first half sets the value. If its callback is dropped without
            // running, the last copy of the promise goes with it, get() throws a broken promise
            // error, and the wait ends with nullopt instead of lasting for ever.
            try {
                return answer.get();
            } catch (const std::future_error&) {
                return std::nullopt;
            }
        },
        [this, failureText, successText](std::optional<Answer> reply) {
            if (!reply) return;
            if (succeeded(*reply)) {
                notice(successText);
                closeMenu();
                return;
            }
            // Without an answer there is no result to read, so the request error is shown first
            // and the failure text is then made from a default Result.
            if (!reply->ok()) showRequestError(reply->error());
            notice(failureText(reply->ok() ? reply->answer().result : Result<Code>{}));
        });
}

void MainMeun::changeMobile()
{
    // startAccountChange tests this too; testing it first keeps a press during a running request
    // from bringing up the empty-number box.
    if (!m_phoneWindow || m_mobileRequest.busy()) return;
    const QString newMobile = controlText(QStringLiteral("newmobile"));
    if (newMobile.isEmpty()) {
        notice(QStringLiteral("请输入新手机号码"));
        return;
    }
    // Copied on the interface thread, so the request works on its own values and does not touch
    // the window.
    const Session session = m_phoneWindow->session();
    startAccountChange<codes::ChangePhone>(
        m_mobileRequest, QStringLiteral("save_changeBtn"),
        [session, newMobile] { return changePhone(session, newMobile); },
        [newMobile](OVUI& phone) {
            // Set first, because the registration at the end reads it. The old account leaves the
            // engine before the new number is registered, with the password unchanged.
            phone.m_mobile = newMobile;
            engineRemoveAccount();
            setSetting(QStringLiteral("user"), newMobile);
            phone.startUserTypeTask();
            engineRegisterAccount(phone.m_mobile, phone.m_password, true);
        },
        changePhoneMessage, QStringLiteral("绑定成功"));
}

void MainMeun::changePassword()
{
    if (!m_phoneWindow || m_passwordRequest.busy()) return;
    const QString oldPwd = controlText(QStringLiteral("oldPwd"));
    const QString newPwd = controlText(QStringLiteral("newpwd1"));
    const QString confirmPwd = controlText(QStringLiteral("newpwd2"));

    // Every condition is worked out beforehand, and the first failed row in this order is the one
    // reported. An empty text also has fewer than 5 characters, so its row has to stand before the
    // length row. Old "abc" stops at the second row; new "abcde" confirmed as "abcdf" gets as far
    // as the last.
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
        // The edit pointer is null when its control was not found at set-up; the message is shown
        // all the same.
        if (check.focus) check.focus->SetFocus();
        return;
    }

    const Session session = m_phoneWindow->session();
    startAccountChange<codes::ChangePassword>(
        m_passwordRequest, QStringLiteral("submitChangepwdBtn"),
        [session, oldPwd, newPwd] { return corvid::changePassword(session, oldPwd, newPwd); },
        [newPwd](OVUI& phone) {
            // The settings get the scrambled form, while the window and the registration keep the
            // password as typed.
            setSetting(QStringLiteral("pwd"), passwordScramble(newPwd));
            phone.m_password = newPwd;
            engineRemoveAccount();
            engineRegisterAccount(phone.m_mobile, phone.m_password, true);
        },
        changePwdMessage, QStringLiteral("密码修改成功"));
}

} // namespace corvid
