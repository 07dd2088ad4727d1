// Change of user: back to a fresh sign-in window; the next sign-in creates a
// new phone window object.
#include "engine.h"
#include "messagebox.h"
#include "ovui.h"
#include "window_openers.h"

namespace corvid {

void OVUI::changeUser()
{
    m_callOptionGroup = m_PaintManager.GetOptionGroup(QStringLiteral("callingoption"));
    if (m_callOptionGroup && !m_callOptionGroup->IsEmpty()) {
        messageBox(noWindow, QStringLiteral("正在通话中，无法切换"), QStringLiteral("提示"),
                   MessageButtons::Ok);
        return;
    }
    // A fresh sign-in window, centred, shown and in front, whose next sign-in
    // registers the SIP account again.
    if (!windowOpeners().signIn || !windowOpeners().signIn()) {
        // Without a sign-in window to go back to, the phone window stays, and
        // so does its SIP account: the account is removed only once the
        // sign-in window is there.
        messageBox(noWindow, QStringLiteral("程序运行错误，请联系客服反馈"), QStringLiteral("错误"),
                   MessageButtons::Ok);
        return;
    }
    engineRemoveAccount();
    removeTrayIcon(m_hWnd, trayIconId);
    // The next sign-in makes a new phone window object; nothing refers to
    // this one any more, so it goes with its window.
    if (phoneWindow == this) phoneWindow = nullptr;
    m_handedBack = true;
    Close(IDOK);
}

bool OVUI::releaseAfterFinalMessage() const
{
    return m_handedBack && phoneWindow != this;
}

} // namespace corvid
