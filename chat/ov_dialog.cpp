/*
 * Runs a chat window that only echoes what is typed into it. The opening step stores the texts and
 * creates the window, whose setup looks up the skin's controls and keeps the two that sending
 * needs. Clicks are then routed by control name, either to the caption buttons or to sending,
 * which moves the field's text into the conversation.
 */
#include "ov_dialog.h"

#include "text.h"

namespace corvid {

OVDialog* OVDialog::open(const QString& title, const QString& ownLabel, OVUI* phoneWindow)
{
    // The fields are filled before Create because setUpWindow reads m_title while the window is
    // being built.
    auto* dialog = new OVDialog;
    dialog->m_title = title;
    dialog->m_ownLabel = ownLabel;
    dialog->m_phoneWindow = phoneWindow;
    if (dialog->Create(noWindow, title, UI_WNDSTYLE_FRAME, 0, 0, 0, 600, 450) == noWindow) {
        delete dialog;
        return nullptr;
    }
    dialog->CenterWindow();
    return dialog;
}

void OVDialog::setUpWindow()
{
    // Either kept pointer may stay null; sendChatMessage checks both before using them.
    CPaintManagerUI& pm = m_PaintManager;
    if (CControlUI* title = pm.FindControl(QStringLiteral("mainTitle"))) title->SetText(m_title);
    m_wordEdit = pm.FindControlAs<CEditUI>(QStringLiteral("wordEdit"));
    m_chatContent = pm.FindControlAs<CRichEditUI>(QStringLiteral("chatContent"));
}

void OVDialog::onControlEvent(TNotifyUI& msg)
{
    if (msg.sType != DUI_MSGTYPE_CLICK || !msg.pSender) return;
    const QString name = msg.pSender->GetName();
    if (name == QLatin1String("closebtn") || name == QLatin1String("closeBtn2")
        || name == QLatin1String("minbtn") || name == QLatin1String("maxbtn")
        || name == QLatin1String("restorebtn")) {
        onCaptionButton(msg.pSender);
    } else if (name == QLatin1String("sendChatContentBtn")) {
        sendChatMessage();
    }
}

void OVDialog::onCaptionButton(CControlUI* sender)
{
    // A null sender gives an empty name, which matches no branch, so nothing happens.
    const QString name = sender ? sender->GetName() : QString();
    CControlUI* maxButton = m_PaintManager.FindControl(QStringLiteral("maxbtn"));
    CControlUI* restoreButton = m_PaintManager.FindControl(QStringLiteral("restorebtn"));
    if (name == QLatin1String("closebtn") || name == QLatin1String("closeBtn2")) {
        Close(IDOK);
    } else if (name == QLatin1String("minbtn")) {
        SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
    } else if (name == QLatin1String("maxbtn")) {
        SendMessage(WM_SYSCOMMAND, SC_MAXIMIZE, 0);
        // The two buttons swap visibility, so the one shown offers the opposite step.
        if (maxButton) maxButton->SetVisible(false);
        if (restoreButton) restoreButton->SetVisible(true);
    } else if (name == QLatin1String("restorebtn")) {
        SendMessage(WM_SYSCOMMAND, SC_RESTORE, 0);
        if (maxButton) maxButton->SetVisible(true);
        if (restoreButton) restoreButton->SetVisible(false);
    }
}

LRESULT OVDialog::MessageHandler(UINT, WPARAM, LPARAM, bool&)
{
    // Escape does not close the dialog; nothing is marked handled.
    return 0;
}

void OVDialog::sendChatMessage()
{
    if (!m_wordEdit || !m_chatContent) return;
    const QString message = m_wordEdit->GetText();
    if (message.isEmpty()) return;
    // With label "100" and message "hi" this adds "100", three spaces, the time, then "hi" on its
    // own line; the final line break starts the next entry on a fresh line.
    m_chatContent->AppendText(m_ownLabel + QStringLiteral("   ") + nowText() + QLatin1Char('\n') + message
                                  + QLatin1Char('\n'),
                              false);
    // Brings the newest line into view.
    m_chatContent->SetScrollPos(QSize(0, 22 * m_chatContent->GetLineCount()));
    m_wordEdit->SetText(QString());
}

} // namespace corvid
