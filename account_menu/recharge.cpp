// Recharge: by card (checked here, then one signed request to the payment
// site, made off the interface thread) or online (the payment page opens in
// the browser).
#include "main_meun.h"

#include "account_client.h"
#include "deployment.h"
#include "desktop.h"
#include "messagebox.h"
#include "ovui.h"
#include "text.h"

namespace corvid {

namespace {

// submitRecharge compares the rechargeNum text with this, so a field that still holds the hint
// counts as having no amount.
const QString kAmountHint = QStringLiteral("请输入充值金额");

void notice(const QString& text, HWND owner = noWindow)
{
    messageBox(owner, text, QStringLiteral("提示"), MessageButtons::Ok);
}

// Lengths and messages of each card type.
struct CardRule {
    // Compared with m_cardType, which submitRecharge takes from the user data of the selected card
    // option.
    const char* type;
    int numberLength;
    int passwordLength;
    const char* numberMessage;
    const char* passwordMessage;
};

// Each length is also written out in its message, so the two must be changed together. The texts
// are UTF-8 and are read back with QString::fromUtf8.
const CardRule kCardRules[] = {
    {"29", 17, 18, "移动卡的卡号长度为17位数，请重新输入!", "移动卡的密码长度为18位数，请重新输入!"},
    {"36", 15, 19, "联通卡的卡号长度为15位数，请重新输入!", "联通卡的密码长度为19位数，请重新输入!"},
    {"98", 21, 6, "禾音卡的卡号长度为21位数，请重新输入!", "禾音卡的密码长度为6位数，请重新输入!"},
};

// The result points into the static table, so nobody frees it. An unknown or empty type gives
// null.
const CardRule* cardRule(const QString& type)
{
    for (const CardRule& rule : kCardRules)
        if (type == QLatin1String(rule.type)) return &rule;
    return nullptr;
}

QString cardResultMessage(const Result<codes::CardRecharge>& result)
{
    using C = codes::CardRecharge;
    static const struct {
        C code;
        const char* text;
    } table[] = {
        {C::Ok, "提交成功正在处理中，请在2分钟以后查询余额！如果查询未到帐，请联系客服"},
        {C::BadAccount, "充值帐号错误！"},
        {C::Refused, "提交失败！"},
        {C::BadAmount, "充值金额错误！"},
        {C::BadCardNumber, "充值卡号格式错误！"},
        {C::BadCardPassword, "充值密码格式错误！"},
        {C::CardRefused, "充值卡号或者密码错误！"},
    };
    // A code without a row falls through to the general failure text below, so a new code still
    // shows something.
    for (const auto& row : table)
        if (result.is(row.code)) return QString::fromUtf8(row.text);
    return QStringLiteral("提交失败，请核实后再提交！");
}

} // namespace

// Settles the pay type first, then the goods type and amount, and only then splits into the card
// path or the browser. Each failed check shows one notice and ends the attempt.
void MainMeun::submitRecharge()
{
    // While a card request is running, a second press does nothing, so the same card is not sent
    // twice at once.
    if (m_rechargeRequest.busy()) return;
    const QString cardNumber = controlText(QStringLiteral("cardNum"));
    const QString cardPassword = controlText(QStringLiteral("cardpwd"));

    if (COptionGroupUI* group = m_PaintManager.GetOptionGroup(QStringLiteral("carts"))) {
        for (int i = 0; i < group->GetSize(); ++i) {
            COptionUI* option = group->GetAt(i);
            if (!option || !option->IsSelected()) continue;
            const QString name = option->GetName();
            if (name == QLatin1String("mobileCard") || name == QLatin1String("unicomCard")
                || name == QLatin1String("orvoCard")) {
                // The three card options share the pay type "car"; their user data, such as "29",
                // tells them apart and picks the row in kCardRules.
                m_cardType = option->GetUserData();
                m_payType = QStringLiteral("car");
            } else {
                // An online option's name is itself the payType value sent in the query. An
                // m_cardType left from earlier does no harm, as only the card path reads it.
                m_payType = name;
            }
            break;
        }
    }

    QString amount;
    if (m_accountOption && m_accountOption->IsSelected()) {
        m_goodsType = QStringLiteral("2");
        amount = controlText(QStringLiteral("rechargeNum"));
    } else if (m_monthOption && m_monthOption->IsSelected()) {
        m_goodsType = QStringLiteral("1");
        if (m_monthAmount.isEmpty()) {
            notice(QStringLiteral("请选择充值金额"));
            return;
        }
        amount = m_monthAmount;
    } else {
        notice(QStringLiteral("请选择充值方式"));
        return;
    }
    // Tested before the digits, since the hint text would otherwise be reported as illegal
    // characters.
    if (amount.isEmpty() || amount == kAmountHint) {
        notice(QStringLiteral("请输入充值金额!"));
        return;
    }
    if (!isAllDigits(amount)) {
        notice(QStringLiteral("您输入的充值金额有非法字符!"));
        return;
    }

    if (m_payType == QLatin1String("car")) {
        submitCardRecharge(cardNumber, cardPassword, amount);
        return;
    }
    if (m_payType.isEmpty()) {
        notice(QStringLiteral("请选择充值类型!"));
        return;
    }
    Query query;
    query.add(QStringLiteral("recharge_type"), m_goodsType)
        .add(QStringLiteral("money"), amount)
        .add(QStringLiteral("phone"), m_phoneWindow ? m_phoneWindow->m_mobile : QString())
        .add(QStringLiteral("payType"), m_payType);
    openUrl(requestUrl(deployment().userCenter, QStringLiteral("/pay/paycenter.php"), query));
}

void MainMeun::submitCardRecharge(const QString& cardNumber, const QString& cardPassword,
                                  const QString& amount)
{
    // An empty type finds no row either, so both cases end in the same notice, and rule is not
    // null from here on.
    const CardRule* rule = cardRule(m_cardType);
    if (m_cardType.isEmpty() || !rule) {
        notice(QStringLiteral("请选择充值卡类型"));
        return;
    }
    // Type "98" goes only with goods type "2", the typed account amount; with "1", the monthly
    // choice, it stops here.
    if (m_cardType == QLatin1String("98") && m_goodsType != QLatin1String("2")) {
        notice(QStringLiteral("禾音卡只能用于帐户充值！"), GetHWND());
        return;
    }
    if (cardNumber.isEmpty() || !isAllDigits(cardNumber)) {
        notice(QStringLiteral("请输入充值卡卡号"));
        return;
    }
    // For type "29", a number of 16 digits passes the check above and stops here, because the row
    // asks for 17.
    if (cardNumber.size() != rule->numberLength) {
        notice(QString::fromUtf8(rule->numberMessage));
        return;
    }
    if (cardPassword.isEmpty()) {
        notice(QStringLiteral("请输入充值卡密码"));
        return;
    }
    // Length comes before digits: for type "98", "12a45" gets the length message, while "12a456"
    // has the right six characters and gets the one about illegal characters.
    if (cardPassword.size() != rule->passwordLength) {
        notice(QString::fromUtf8(rule->passwordMessage));
        return;
    }
    if (!isAllDigits(cardPassword)) {
        notice(QStringLiteral("充值卡密码含有非法字符!"));
        return;
    }
    // The session below is read through m_phoneWindow, so the pointer must be checked first;
    // without a uid nothing is sent.
    if (!m_phoneWindow || m_phoneWindow->m_uid.isEmpty()) return;

    // The answer changes nothing but its box: the credit comes later (the
    // box asks to look at the balance after two minutes).
    const Session session = m_phoneWindow->session();
    // Filled by position, so the order of the values matters. The work lambda holds its own copies
    // of card and session and does not capture this, because it runs off the interface thread
    // after these locals are gone.
    const Card card{m_cardType, m_goodsType, amount, cardNumber, cardPassword};
    m_rechargeRequest.start(
        GetHWND(), m_PaintManager.FindControl(QStringLiteral("submitToRechargeNum")), submittingText(),
        [session, card] { return rechargeCard(session, card); },
        [](const Reply<CardRechargeAnswer>& reply) {
            // reply->result is read only when the reply is ok; a failed one shows its error first
            // and then passes an empty result to cardResultMessage.
            if (!reply.ok()) showRequestError(reply.error());
            notice(cardResultMessage(reply.ok() ? reply->result : Result<codes::CardRecharge>{}));
        });
}

} // namespace corvid
