// Balance and monthly package of the account ("/search_balance"): the
// summary words them, this binds them to "RemainderMoney" and "packageLayout".
#include "ovui.h"

namespace corvid {

void OVUI::updateBalance(const QString& reply)
{
    if (reply.isEmpty()) {
        startWorkerTask(newWorkerTask(QStringLiteral("updateRemainderMoney")));
        return;
    }
    showBalance(readBalance(reply));
}

void OVUI::showBalance(const BalanceAnswer& answer)
{
    CControlUI* money = m_PaintManager.FindControl(QStringLiteral("RemainderMoney"));
    CControlUI* package = m_PaintManager.FindControl(QStringLiteral("packageLayout"));
    const BalanceTexts texts = m_accountSummary.takeBalance(answer);
    if (package && texts.package) {
        package->SetText(*texts.package);
        if (texts.packageTip) package->SetToolTip(*texts.packageTip);
        // The package chip shows once it has something to say.
        package->SetVisible(true);
    }
    if (money) money->SetText(texts.money);
}

} // namespace corvid
