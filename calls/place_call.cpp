// Placing calls: the six ways a call starts (typed number, contact, history
// entry, redial, answering, an incoming call), the checks (call_lines.h), the
// call line and its tab, and the callback order of trial accounts.
#include <QStringView>

#include "account_client.h"
#include "calls_internal.h"
#include "engine.h"
#include "messagebox.h"
#include "text.h"

namespace corvid {

using namespace calls;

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

// ---- The steps of placeCall ---------------------------------------------------------

// The number to call and the other party's name, by mode (a redial keeps
// both). The incoming call's number is parsed from its engine text.
void takeNumberAndName(CallWindowParts& w, CallMode mode)
{
    switch (mode) {
    case CallMode::Typed:
        w.m_lastDialled = w.m_numberEdit ? w.m_numberEdit->GetText() : QString();
        w.m_contactName = w.window.lookUpContactName(w.m_lastDialled);
        break;
    case CallMode::Contact:
        w.m_lastDialled = w.m_contactPhone;
        break;
    case CallMode::History:
        w.m_lastDialled = w.m_historyNumber;
        w.m_contactName = w.m_historyName;
        break;
    case CallMode::Incoming: {
        CallSlot& line = w.m_callLines.at(CallLines::incomingLine);
        QString number = incomingNumber(line.engineText);
        if (number.isEmpty()) number = incomingAddress(line.engineText);
        w.m_lastDialled = number;
        line.callType = QStringLiteral("callIn");
        w.m_contactName = w.window.lookUpContactName(number);
        break;
    }
    case CallMode::Answer:
    case CallMode::Redial:
        break;
    }
}

// The dial page, the answer button and the window come to the front for the
// incoming call; from the tray, a notice tells who calls.
void presentIncomingCall(CallWindowParts& w)
{
    if (w.m_dialTabOption) w.m_dialTabOption->Selected(true);
    if (w.m_tabs) w.m_tabs->SelectItem(0);
    if (w.m_answerButton) w.m_answerButton->SetVisible(true);
    if (!w.m_windowShown) {
        w.frame.ShowWindow(SW_SHOWNORMAL);
        w.m_windowShown = true;
        w.window.showTrayNotice(QStringLiteral("来电"), w.m_contactName.isEmpty()
                                                          ? w.m_lastDialled
                                                          : w.m_contactName + QStringLiteral("  ") + w.m_lastDialled);
    } else if (w.frame.IsIconic()) {
        // Minimised to the task bar (a desktop without a notification
        // area): bringing it to the front alone would leave it there.
        w.frame.ShowWindow(SW_RESTORE);
    }
    w.frame.SetForegroundWindow();
}

// Answers the incoming call on line 6, whose tab was opened when it was
// presented.
void answerIncomingCall(CallWindowParts& w)
{
    const int lineNumber = CallLines::incomingLine;
    CallSlot& line = w.m_callLines.at(lineNumber);
    w.m_callLines.show(lineNumber);
    // The line keeps the caller it presented, also when another call was
    // placed (and m_lastDialled changed) while it rang.
    if (line.number.isEmpty()) {
        line.number = w.m_lastDialled;
        line.contactName = w.m_contactName;
    }
    line.statusText = kInCall;
    line.callType = QStringLiteral("callIn");
    line.answered = true;
    if (w.m_answerButton) w.m_answerButton->SetVisible(false);
    if (COptionUI* tab = tabOfLine(w.frame.GetPaintManagerRef().GetOptionGroup(kCallGroup), lineNumber))
        tab->Selected(true);
    w.window.startLocationLookup(lineNumber, line.number);
    engineAnswerCall();
}

// The callback order of a trial account, after its notice. The request goes
// out once the notice is closed, off the interface thread, with the call
// button busy; the answer's box follows. A second order while one is on its
// way is ignored, notice and all.
void orderCallbackInstead(CallWindowParts& w, const QString& notice)
{
    if (w.m_callbackRequest.busy()) return;
    messageBox(w.m_hWnd, notice, kNotice, MessageButtons::Ok);
    w.m_callbackRequest.start(
        w.m_hWnd, w.m_callButton, kSubmitting,
        [account = w.window.session(), called = w.m_lastDialled] { return orderCallback(account, called); },
        [](const Reply<CallbackAnswer>& reply) {
            const QString message = reply.ok() ? callbackMessage(reply->result) : requestErrorNotice(reply.error());
            if (!message.isEmpty()) showMessage(message);
        });
}

// Shows a check's refusal in a box owned by the window; true when there was one.
bool refused(CallWindowParts& w, const QString& message)
{
    if (message.isEmpty()) return false;
    messageBox(w.m_hWnd, message, kNotice, MessageButtons::Ok);
    return true;
}

// The call panel on the dial page, with the hang-up button.
void showCallPanel(CallWindowParts& w)
{
    if (w.m_callTimerBox) w.m_callTimerBox->SetVisible(true);
    if (w.m_dialTabOption) w.m_dialTabOption->Selected(true);
    if (w.m_tabs) w.m_tabs->SelectItem(0);
    if (w.m_hangupButton) w.m_hangupButton->SetEnabled(true);
}

// The line becomes the shown one and is busy from here on. An outgoing call
// is handed to the engine (with the dial prefix when "whetherShowPhoen" is
// selected) and its number's location looked up; the engine already holds
// an incoming one.
void startLine(CallWindowParts& w, int lineNumber, CallMode mode)
{
    CallSlot& line = w.m_callLines.at(lineNumber);
    w.m_callLines.show(lineNumber);
    if (mode == CallMode::Incoming) {
        line.statusText = kIncoming;
        if (w.m_callTypeIcon)
            w.m_callTypeIcon->SetAttribute(QStringLiteral("bkimage"), QStringLiteral("Skins/calledIn.png"));
    } else {
        line.callType = QStringLiteral("callOut");
        line.statusText = kCalling;
        if (w.m_callTypeIcon)
            w.m_callTypeIcon->SetAttribute(QStringLiteral("bkimage"), QStringLiteral("Skins/calledOut.png"));
        w.window.startLocationLookup(lineNumber, w.m_lastDialled);
        const bool prefix = w.m_prefixOption && w.m_prefixOption->IsSelected();
        enginePlaceCall(lineNumber, prefix ? QStringLiteral("512") + w.m_lastDialled : w.m_lastDialled);
    }
    line.number = w.m_lastDialled;
    line.contactName = w.m_contactName;
}

// The line's tab in "callingListLayoutForOption", selected, with the other
// party's name or "通话<n>"; the fifth tab disables "CalledBtn".
void openCallTab(CallWindowParts& w, int line)
{
    auto* tab = new COptionUI;
    tab->ApplyAttributeList(QStringLiteral("style=\"calltab\""));
    tab->SetAttribute(QStringLiteral("name"), QString::number(line));
    tab->SetAttribute(QStringLiteral("group"), kCallGroup);
    tab->SetAttribute(QStringLiteral("selectedimage"), QStringLiteral("calling_op_bk.png"));
    tab->SetFixedWidth(40);
    tab->SetFixedHeight(25);
    tab->SetUserData(QString::number(line));
    if (w.m_callInfoLayout) w.m_callInfoLayout->SetVisible(true);
    if (!w.m_callTabsLayout || !w.m_callTabsLayout->Add(tab)) {
        delete tab;
        return;
    }
    w.m_callOptionGroup = w.frame.GetPaintManagerRef().GetOptionGroup(kCallGroup);
    COptionGroupUI* group = w.m_callOptionGroup;
    if (!group || group->IsEmpty()) return;
    COptionUI* last = group->GetAt(group->GetSize() - 1);
    last->SetText(w.m_contactName.isEmpty() ? QStringLiteral("通话%1").arg(group->GetSize()) : w.m_contactName);
    last->SetToolTip(w.m_contactName.isEmpty() ? w.m_lastDialled
                                               : w.m_contactName + QStringLiteral(" ") + w.m_lastDialled);
    last->Selected(true);
    if (group->GetSize() == kMaxCallTabs && w.m_callButton) w.m_callButton->SetEnabled(false);
}

} // namespace

void CallPanel::placeCall(const QString& modeText)
{
    trackNumberField(w);
    const std::optional<CallMode> mode = callModeOf(modeText);
    if (!mode) return;
    if (*mode == CallMode::Answer) return answerIncomingCall(w);
    if (*mode == CallMode::Redial && w.m_lastDialled.isEmpty()) return;

    takeNumberAndName(w, *mode);
    if (*mode == CallMode::Incoming) presentIncomingCall(w);

    const QString callbackOrder = callbackNotice(*mode, w.m_userType);
    if (!callbackOrder.isEmpty()) return orderCallbackInstead(w, callbackOrder);
    if (refused(w, numberRefusal(*mode, w.m_lastDialled, w.m_callLines))) return;
    if (w.m_numberEdit) w.m_numberEdit->SetText(QString()); // the number passed its checks
    if (refused(w, inCallRefusal(*mode, w.m_lastDialled, w.m_callLines))) return;

    const int line = w.m_callLines.lineFor(*mode);
    showCallPanel(w);
    startLine(w, line, *mode);
    openCallTab(w, line);
}

} // namespace corvid
