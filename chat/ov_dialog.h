#pragma once
// The chat dialog: a window titled after a contact with a conversation area
// and a message field. Sending puts the message into the conversation under
// the subscriber's own number and the time; nothing leaves the window, and
// the conversation is gone when it closes. Any number may be open, several
// for the same contact.
#include "toolkit.h"

namespace corvid {

class OVUI;

class OVDialog : public WindowImplBase {
public:
    QString windowClassName() const override { return QStringLiteral("OVDialog"); }

    // Creates a top-level dialog with the title (also its "mainTitle"),
    // 600 x 450 unless the skin gives a size, centred on the screen.
    // nullptr when the window could not be created.
    static OVDialog* open(const QString& title, const QString& ownLabel, OVUI* phoneWindow);

    // "sendChatContentBtn": appends the typed message, then clears the field.
    void sendChatMessage();
    // "closebtn", "closeBtn2", "minbtn", "maxbtn", "restorebtn".
    void onCaptionButton(CControlUI* sender);

    QString m_title;
    QString m_ownLabel;               // the subscriber's mobile number
    OVUI* m_phoneWindow = nullptr;    // the opener; the dialog does not use it
    CEditUI* m_wordEdit = nullptr;    // "wordEdit"
    CRichEditUI* m_chatContent = nullptr; // "chatContent"

protected:
    QString skinFolder() const override { return QStringLiteral("Skins/"); }
    QString skinFile() const override { return QStringLiteral("OVDialog.xml"); }
    void setUpWindow() override;
    void onControlEvent(TNotifyUI& msg) override;
    LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
    void OnFinalMessage(HWND) override {}
};

} // namespace corvid
