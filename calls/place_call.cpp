// Placing calls: the six ways a call starts (typed number, contact, history
// entry, redial, answering, an incoming call), the checks, the call line and
// its tab, the callback order of trial accounts, and the contact name of a
// number.
#include <QStringView>

#include "account_client.h"
#include "calls_internal.h"
#include "deployment.h"
#include "engine.h"
#include "messagebox.h"
#include "text.h"

namespace corvid {

using namespace calls;

namespace {

// The caller's number in "Incoming call <address>": after the first ":" up
// to the first "@" after it; "" when there is no "@".
QString incomingNumber(const QString& text)
{
    const qsizetype colon = text.indexOf(u':');
    if (colon < 0) return {};
    const qsizetype at = text.indexOf(u'@', colon + 1);
    if (at < 0) return {};
    return text.mid(colon + 1, at - colon - 1);
}

// The caller's address itself, for a caller whose address has no user part.
QString incomingAddress(const QString& text)
{
    static const QString prefix = QStringLiteral("Incoming call ");
    QString address = text.startsWith(prefix) ? text.mid(prefix.size()) : text;
    return address.trimmed();
}

// The box of the callback order's answer; "" for none.
QString callbackMessage(const Result<codes::Callback>& result)
{
    using codes::Callback;
    if (!result.code) return {};
    switch (*result.code) {
    case Callback::Ok:
        return QStringLiteral("提交成功！");
    case Callback::WrongPassword:
        return QStringLiteral("密码错误");
    case Callback::BadNumber:
        return QStringLiteral("号码错误，请注意本地外地固定电话号码须加区号！");
    case Callback::NoAccount:
    case Callback::BadUid:
        return QStringLiteral("账户不存在");
    case Callback::Expired:
        return QStringLiteral("号码已过期");
    case Callback::NoBalance:
        return QStringLiteral("您的余额不足，请充值！");
    case Callback::Frozen:
        return QStringLiteral("帐户已被冻结，请联系客服人员!");
    case Callback::Refused:
        break;
    }
    return {};
}

} // namespace

namespace calls {

int lineOfTab(const COptionUI* option)
{
    return option ? textToInt(option->GetUserData()) : -1;
}

COptionUI* tabOfLine(COptionGroupUI* group, int line)
{
    if (!group) return nullptr;
    for (int i = 0; i < group->GetSize(); ++i) {
        COptionUI* option = group->GetAt(i);
        if (option && lineOfTab(option) == line) return option;
    }
    return nullptr;
}

} // namespace calls

QString OVUI::lookUpContactName(const QString& number)
{
    if (!m_contactList || m_contactList->GetCount() == 0) updateContacts(QString());
    if (!m_contactList) return {};
    for (int i = 0; i < m_contactList->GetCount(); ++i) {
        CControlUI* row = m_contactList->GetItemAt(i);
        if (!row) continue;
        CControlUI* phone = row->FindSubControl(QStringLiteral("phoneText_Number"));
        if (!phone || phone->GetText() != number) continue;
        CControlUI* name = row->FindSubControl(QStringLiteral("user_text"));
        return name ? name->GetText() : QString();
    }
    return {};
}

void OVUI::placeCall(const QString& mode)
{
    const bool incoming = mode == QLatin1String("6");
    CallSlot& incomingLine = m_callSlots[incomingCallSlot];
    trackNumberField(*this);

    // 1. The number and the name, by mode.
    if (mode.isEmpty()) {
        m_lastDialled = m_numberEdit ? m_numberEdit->GetText() : QString();
        m_contactName = lookUpContactName(m_lastDialled);
    } else if (mode == QLatin1String("2")) {
        m_lastDialled = m_contactPhone;
    } else if (mode == QLatin1String("3")) {
        m_lastDialled = m_historyNumber;
        m_contactName = m_historyName;
    } else if (mode == QLatin1String("4")) {
        m_currentCallSlot = incomingCallSlot;
        // The line keeps the caller it presented, also when another call
        // was placed (and m_lastDialled changed) while it rang.
        if (incomingLine.number.isEmpty()) {
            incomingLine.number = m_lastDialled;
            incomingLine.contactName = m_contactName;
        }
        incomingLine.statusText = kInCall;
        incomingLine.callType = QStringLiteral("callIn");
        incomingLine.answered = true;
        if (m_answerButton) m_answerButton->SetVisible(false);
        if (COptionUI* tab = tabOfLine(m_PaintManager.GetOptionGroup(kCallGroup), incomingCallSlot))
            tab->Selected(true);
        Query query;
        query.add(QStringLiteral("type"), QStringLiteral("mobile")).add(QStringLiteral("q"), incomingLine.number);
        auto task = newWorkerTask(QStringLiteral("get_mobile_address"),
                                  requestUrl(deployment().locationService,
                                             QStringLiteral("/smartresult-xml/search.s"), query));
        task->slot = incomingCallSlot;
        startWorkerTask(std::move(task));
        engineAnswerCall();
        return;
    } else if (mode == QLatin1String("5")) {
        if (m_lastDialled.isEmpty()) return;
    } else if (incoming) {
        const QString text = incomingLine.engineText;
        QString number = incomingNumber(text);
        if (number.isEmpty()) number = incomingAddress(text);
        m_lastDialled = number;
        incomingLine.callType = QStringLiteral("callIn");
        m_contactName = lookUpContactName(number);
        if (m_dialTabOption) m_dialTabOption->Selected(true);
        if (m_tabs) m_tabs->SelectItem(0);
        if (m_answerButton) m_answerButton->SetVisible(true);
        if (!m_windowShown) {
            ShowWindow(SW_SHOWNORMAL);
            m_windowShown = true;
            showTrayMessage(m_hWnd, trayIconId, QStringLiteral("来电"),
                            m_contactName.isEmpty() ? number : m_contactName + QStringLiteral("  ") + number);
        } else if (IsIconic()) {
            // Minimised to the task bar (a desktop without a notification
            // area): bringing it to the front alone would leave it there.
            ShowWindow(SW_RESTORE);
        }
        SetForegroundWindow();
    } else {
        return; // not a mode
    }

    // 2. Trial accounts order a callback instead.
    if (!incoming && m_userType == QLatin1String("0")) {
        // An order on its way: this click is ignored, nothing is sent twice.
        if (m_callbackRequest.busy()) return;
        messageBox(m_hWnd, QStringLiteral("您当前是体验用户，只能使用回拨功能！"), kNotice, MessageButtons::Ok);
        // The request goes out once the box is closed, off the interface
        // thread; the call button shows it is on its way.
        m_callbackRequest.start(
            m_hWnd, m_callButton, kSubmitting,
            [account = session(), called = m_lastDialled] { return orderCallback(account, called); },
            [](const Reply<CallbackAnswer>& reply) {
                const QString message = reply.ok() ? callbackMessage(reply->result) : requestErrorNotice(reply.error());
                if (!message.isEmpty()) showMessage(message);
            });
        return;
    }

    // 3. Checks of an outgoing number. An incoming call is always presented,
    // whatever its caller's number looks like: refused, it would ring on
    // without a tab to answer or hang up.
    int line = incomingCallSlot;
    if (!incoming) {
        if (m_lastDialled.size() < kMinNumberLength) {
            messageBox(m_hWnd, QStringLiteral("电话不能小于6位号码"), kNotice, MessageButtons::Ok);
            return;
        }
        if (m_lastDialled.size() > kMaxNumberLength) {
            messageBox(m_hWnd, QStringLiteral("输入的号码不能大于22位数"), kNotice, MessageButtons::Ok);
            return;
        }
        if (!isAllDigits(m_lastDialled)) {
            messageBox(m_hWnd, QStringLiteral("拨打的电话号码有非法字符！请重新输入"), kNotice, MessageButtons::Ok);
            return;
        }
        // Outgoing calls use lines 0..5; line 6 stays free for incoming calls.
        // All six busy: refused before anything changes.
        line = -1;
        for (int i = 0; i < incomingCallSlot; ++i) {
            if (m_callSlots[static_cast<size_t>(i)].number.isEmpty()) {
                line = i;
                break;
            }
        }
        if (line < 0) {
            messageBox(m_hWnd, QStringLiteral("线路已满"), kNotice, MessageButtons::Ok);
            return;
        }
    }

    // 4. The number has passed its checks.
    if (m_numberEdit) m_numberEdit->SetText(QString());
    // 5.
    if (!incoming) {
        for (const CallSlot& slot : m_callSlots) {
            if (slot.number == m_lastDialled) {
                messageBox(m_hWnd, QStringLiteral("此号码已在通话中"), kNotice, MessageButtons::Ok);
                return;
            }
        }
    }

    // 6. The call panel.
    if (m_callTimerBox) m_callTimerBox->SetVisible(true);
    if (m_dialTabOption) m_dialTabOption->Selected(true);
    if (m_tabs) m_tabs->SelectItem(0);
    if (m_hangupButton) m_hangupButton->SetEnabled(true);

    // 7. The line.
    CallSlot& slot = m_callSlots[static_cast<size_t>(line)];
    m_currentCallSlot = line;
    if (incoming) {
        slot.statusText = kIncoming;
        if (m_callTypeIcon) m_callTypeIcon->SetAttribute(QStringLiteral("bkimage"), QStringLiteral("Skins/calledIn.png"));
    } else {
        slot.callType = QStringLiteral("callOut");
        slot.statusText = kCalling;
        if (m_callTypeIcon) m_callTypeIcon->SetAttribute(QStringLiteral("bkimage"), QStringLiteral("Skins/calledOut.png"));
        Query query;
        query.add(QStringLiteral("type"), QStringLiteral("mobile")).add(QStringLiteral("q"), m_lastDialled);
        auto task = newWorkerTask(QStringLiteral("get_mobile_address"),
                                  requestUrl(deployment().locationService,
                                             QStringLiteral("/smartresult-xml/search.s"), query));
        task->slot = line;
        startWorkerTask(std::move(task));
        const bool prefix = m_prefixOption && m_prefixOption->IsSelected();
        enginePlaceCall(line, prefix ? QStringLiteral("512") + m_lastDialled : m_lastDialled);
    }

    // 8. The line is busy from here on.
    slot.number = m_lastDialled;
    slot.contactName = m_contactName;

    // 9. Its tab.
    auto* tab = new COptionUI;
    tab->ApplyAttributeList(QStringLiteral("style=\"calltab\""));
    tab->SetAttribute(QStringLiteral("name"), QString::number(line));
    tab->SetAttribute(QStringLiteral("group"), kCallGroup);
    tab->SetAttribute(QStringLiteral("selectedimage"), QStringLiteral("calling_op_bk.png"));
    tab->SetFixedWidth(40);
    tab->SetFixedHeight(25);
    tab->SetUserData(QString::number(line));
    if (m_callInfoLayout) m_callInfoLayout->SetVisible(true);
    if (!m_callTabsLayout || !m_callTabsLayout->Add(tab)) {
        delete tab;
        return;
    }
    m_callOptionGroup = m_PaintManager.GetOptionGroup(kCallGroup);
    if (!m_callOptionGroup || m_callOptionGroup->IsEmpty()) return;
    COptionUI* last = m_callOptionGroup->GetAt(m_callOptionGroup->GetSize() - 1);
    last->SetText(m_contactName.isEmpty() ? QStringLiteral("通话%1").arg(m_callOptionGroup->GetSize())
                                          : m_contactName);
    last->SetToolTip(m_contactName.isEmpty() ? m_lastDialled : m_contactName + QStringLiteral(" ") + m_lastDialled);
    last->Selected(true);
    if (m_callOptionGroup->GetSize() == kMaxCallTabs && m_callButton) m_callButton->SetEnabled(false);
}

} // namespace corvid
