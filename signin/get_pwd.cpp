/*
 * Creates the password retrieval window, centres it, and leaves its clicks to the shared
 * caption-button handler.
 */
#include "get_pwd.h"

namespace corvid {

getPwd* getPwd::open()
{
    auto* window = new getPwd;
    if (window->Create(noWindow, QStringLiteral("找回密码"), UI_WNDSTYLE_FRAME, 0, 0, 0, 300, 150) ==
        noWindow) {
        // Without a window no final message comes to release the object, so it is deleted here.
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
    // Swallowed because the default handling would maximize or restore the window.
    if (uMsg == WM_NCLBUTTONDBLCLK) return 0;
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}

void getPwd::onControlEvent(TNotifyUI& msg)
{
    handleCaptionButton(msg);
}

} // namespace corvid
