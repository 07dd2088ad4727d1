// Balance and monthly package of the account ("/search_balance").
#include <array>

#include "account_service.h"
#include "deployment.h"
#include "ovui.h"

namespace corvid {

namespace {

const std::array<ProductInfo, 4>& products()
{
    static const std::array<ProductInfo, 4> table = {{
        {QStringLiteral("product:1"), QStringLiteral("30"), QStringLiteral("30元包月 【250分钟】")},
        {QStringLiteral("product:18"), QStringLiteral("50"), QStringLiteral("50元包月 【590分钟】")},
        {QStringLiteral("product:12"), QStringLiteral("100"), QStringLiteral("100元包月 【1430分钟】")},
        {QStringLiteral("product:13"), QStringLiteral("300"), QStringLiteral("300元包月 【4616分钟】")},
    }};
    return table;
}

} // namespace

const ProductInfo* findProduct(const QString& code)
{
    for (const ProductInfo& product : products())
        if (product.code == code) return &product;
    return nullptr;
}

void OVUI::updateBalance(const QString& reply)
{
    if (reply.isEmpty()) {
        // The balance query carries the plain password: the service checks it
        // against the account as typed at sign-in.
        Query query;
        query.add(QStringLiteral("sign"), m_uidSign)
            .add(QStringLiteral("uid"), m_uid)
            .add(QStringLiteral("pwd"), m_password);
        startWorkerTask(newWorkerTask(
            QStringLiteral("updateRemainderMoney"),
            requestUrl(deployment().accountApi, QStringLiteral("/search_balance"), query)));
        return;
    }

    CControlUI* money = m_PaintManager.FindControl(QStringLiteral("RemainderMoney"));
    CControlUI* package = m_PaintManager.FindControl(QStringLiteral("packageLayout"));
    m_expTime.clear();
    m_effTime.clear();
    m_validate.clear();

    QString text = reply;
    text.remove(QChar(' '));
    auto value = [&text](const char* key) {
        return replyValue(text, QString::fromLatin1(key), ',', ':');
    };

    if (value("result") != QLatin1String("0")) {
        if (money) money->SetText(QStringLiteral("查询失败"));
        return;
    }
    m_balance = value("balance");
    const QString code = value("package");
    m_validate = value("validate");
    m_effTime = value("eff_time");
    m_expTime = value("exp_time");

    if (!code.isEmpty()) {
        m_monthLeftMinutes = value("month_left_time");
        if (const ProductInfo* product = findProduct(code)) {
            m_packagePrice = product->price;
            m_packageName = product->name;
        }
        if (package) {
            package->SetText(QStringLiteral("包月剩") + m_monthLeftMinutes + QStringLiteral("分钟"));
            package->SetToolTip(m_packageName);
            package->SetVisible(true);
        }
    } else if (package) {
        package->SetText(QStringLiteral("无包月套餐"));
        package->SetVisible(true);
    }
    if (money) money->SetText(m_balance);
}

} // namespace corvid
