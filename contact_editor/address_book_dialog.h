#pragma once
// The contact editor: a small window that adds a contact to the server-side
// address book or changes one. It checks the name and the number, sends one
// request, and on success has the phone window fetch its list again.
//
// At most one editor is open at a time: the phone window's m_editorOpen is
// set by the opener and cleared by the editor when it closes.
#include "toolkit.h"

namespace corvid {

class OVUI;

class addressBookDialog : public WindowImplBase {
public:
    // mode: "add" or "edit" (also the request's "action").
    addressBookDialog(const QString& mode, OVUI* phoneWindow);

    QString windowClassName() const override { return QStringLiteral("addressBookDialog"); }

    // Creates, centres, pre-fills and shows an editor for the asked mode
    // ("add", "add_from_callling" or "edit"), as a child of the phone
    // window. The guard m_editorOpen is the caller's. nullptr when the
    // window could not be created.
    static addressBookDialog* open(OVUI& phoneWindow, const QString& askedMode);

    // "saveContacetBtn": checks the fields, sends the request, shows the result.
    void saveContact();
    // "closebtn", "minbtn", "maxbtn", "restorebtn".
    void onCaptionButton(CControlUI* sender);

    QString m_mode;
    OVUI* m_phoneWindow = nullptr;
    CEditUI* m_nameEdit = nullptr;     // "ContactesName"
    CEditUI* m_phoneEdit = nullptr;    // "ContactesPhone"
    CControlUI* m_saveButton = nullptr;   // "saveContacetBtn"
    CControlUI* m_cancelButton = nullptr; // "cancelBtn"
    CControlUI* m_infoLabel = nullptr;    // "currentInfo"
    // The server id of the contact being edited, taken when the editor
    // opens: selecting another row meanwhile must not change whom it saves.
    QString m_contactId;

protected:
    QString skinFolder() const override { return QStringLiteral("Skins/"); }
    QString skinFile() const override { return QStringLiteral("addressBookDialog.xml"); }
    void setUpWindow() override;
    void onControlEvent(TNotifyUI& msg) override;
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
    void OnFinalMessage(HWND hWnd) override;

private:
    // Clears the phone window's guard and closes the window.
    void closeEditor();
    void releaseGuard();
    bool m_holdsGuard = false;
};

} // namespace corvid
