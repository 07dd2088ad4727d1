#pragma once
// The contact editor: a small window that adds a contact to the server-side
// address book or changes one. It checks the name and the number, sends one
// request, and on success has the phone window fetch its list again.
//
// Threads: the request runs on a worker, everything else (its answer
// included) on the interface thread. While it runs the save button is
// disabled and reads "正在提交…" and a second save is ignored; the editor can
// still be closed. A closed editor shows nothing more, but a save that
// succeeds after it closed still has the phone window fetch its list again.
//
// At most one editor is open at a time: the phone window's m_editorOpen is
// set by the opener and cleared by the editor when it closes.
#include <future>

#include "account_client.h"
#include "toolkit.h"
#include "ui_request.h"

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

    // "saveContacetBtn": checks the fields, then sends the request on a
    // worker; its answer is shown when it comes. Ignored while one runs.
    void saveContact();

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
    // "closebtn": as "cancelBtn".
    void onCloseButton() override;
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
    void OnFinalMessage(HWND hWnd) override;
    // The editor object goes with its window.
    bool releaseAfterFinalMessage() const override { return true; }

private:
    using SaveReply = Reply<ContactSaveAnswer>;

    // Clears the phone window's guard and closes the window.
    void closeEditor();
    void releaseGuard();
    // The answer of a save, while the editor is open: its boxes, and after
    // a success the list fetched again and the editor closed.
    void showSaveResult(const SaveReply& reply);
    // The window goes while a save runs: from now on the save's answer
    // belongs to the phone window, whose list is fetched again if it says
    // the contact was saved.
    void handOffRunningSave();

    bool m_holdsGuard = false;
    WindowRequest m_saveRequest;
    // The answer of the running save, as the worker hands it over; valid
    // only while a save runs and the editor still waits for it.
    std::shared_future<SaveReply> m_runningSave;
};

} // namespace corvid
