#include "get_pwd.h"

namespace corvid {

getPwd* getPwd::open()
{
    auto* window = new getPwd;
    if (window->Create(noWindow, QStringLiteral("找回密码"), UI_WNDSTYLE_FRAME, 0, 0, 0, 300, 150) ==
        noWindow) {
        delete window;
        return nullptr;
    }
    window->CenterWindow();
    return window;
}

void getPwd::setUpWindow()
{
    if (CControlUI* title = m_PaintManager.FindControl(QStringLiteral("mainTitle")))
        title->SetText(QStringLiteral("找回密码"));
}

LRESULT getPwd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    if (uMsg == WM_NCLBUTTONDBLCLK) return 0;
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}

void getPwd::onControlEvent(TNotifyUI& msg)
{
    if (msg.sType != DUI_MSGTYPE_CLICK || !msg.pSender) return;
    const QString name = msg.pSender->GetName();
    CControlUI* maxButton = m_PaintManager.FindControl(QStringLiteral("maxbtn"));
    CControlUI* restoreButton = m_PaintManager.FindControl(QStringLiteral("restorebtn"));
    if (name == QLatin1String("closebtn")) {
        Close(IDOK);
    } else if (name == QLatin1String("minbtn")) {
        SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
    } else if (name == QLatin1String("maxbtn")) {
        SendMessage(WM_SYSCOMMAND, SC_MAXIMIZE, 0);
        if (maxButton) maxButton->SetVisible(false);
        if (restoreButton) restoreButton->SetVisible(true);
    } else if (name == QLatin1String("restorebtn")) {
        SendMessage(WM_SYSCOMMAND, SC_RESTORE, 0);
        if (maxButton) maxButton->SetVisible(true);
        if (restoreButton) restoreButton->SetVisible(false);
    }
}

} // namespace corvid
