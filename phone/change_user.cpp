// Change of user: back to a fresh sign-in window; the next sign-in creates a
// new phone window object.
#include "engine.h"
#include "messagebox.h"
#include "ovui.h"
#include "signin_hook.h"

namespace corvid {

void OVUI::changeUser()
{
    m_callOptionGroup = m_PaintManager.GetOptionGroup(QStringLiteral("callingoption"));
    if (m_callOptionGroup && !m_callOptionGroup->IsEmpty()) {
        messageBox(noWindow, QStringLiteral("正在通话中，无法切换"), QStringLiteral("提示"),
                   MessageButtons::Ok);
        return;
    }
    // The sign-in library installs the opener; it creates, centres and shows
    // the window with its account-changed flag set.
    if (!openSignInWindow()) {
        // Without a sign-in window to go back to, the phone window stays, and
        // so does its SIP account: the account is removed only once the
        // sign-in window is there.
        messageBox(noWindow, QStringLiteral("程序运行错误，请联系客服反馈"), QStringLiteral("错误"),
                   MessageButtons::Ok);
        return;
    }
    engineRemoveAccount();
    removeTrayIcon(m_hWnd, trayIconId);
    phoneWindow = nullptr;
    Close(IDOK);
}

} // namespace corvid
