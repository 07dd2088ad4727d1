#pragma once
// The phone window: the program's main window after sign-in. Four pages (dial
// pad, contacts, call history, web page), a tray icon, the background tasks
// that fetch the account type, the balance and the contact list, and the
// fields that the call, history, account-menu, editor and chat windows share.
//
// Everything here runs on the interface thread, except runWorkerTask, which
// runs on a worker thread and reaches the window only through its handle.
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "account_client.h"
#include "account_summary.h"
#include "call_window.h"
#include "contacts_model.h"
#include "desktop.h"
#include "toolkit.h"

namespace corvid {

struct EngineRegistration;

// The record handed to a worker thread; the worker owns it.
// The account client builds each task's request from the session, the
// location lookup's from the number.
struct WorkerTask {
    QString url;      // "get_mobile_address" without a number: its lookup URL (locationUrl of the number)
    QString taskName; // "setUserName", "updateRemainderMoney", "updateContactList", "get_mobile_address"
    int slot = 0;     // call line of "get_mobile_address"
    HWND window = noWindow; // the phone window that receives the result
    Session session;  // copies of the account texts taken at start
    QString number;   // the number whose location "get_mobile_address" looks up
};

// What a worker hands back to the window's thread.
struct WorkerResult {
    QString taskName;
    int slot = 0;
    QString value;         // the contact list reply, the type code or the location
    BalanceAnswer balance; // "updateRemainderMoney": the answer
};

// The private window message that carries a WorkerResult in lParam.
inline constexpr UINT taskResultMessage = WM_USER + 0x60;
// The private window message that carries the text of a failed save (a
// QString in lParam), shown in a box.
inline constexpr UINT saveFailedMessage = WM_USER + 0x61;
// The private window message that carries a notice (a QString in lParam),
// shown in a box after the current event.
inline constexpr UINT noticeMessage = WM_USER + 0x62;
// The tray icon's callback message and id.
inline constexpr UINT trayCallbackMessage = WM_USER + 1;
inline constexpr unsigned trayIconId = 2024;
// Tray menu commands.
inline constexpr unsigned trayCommandMenu = 1029;
inline constexpr unsigned trayCommandOfficialSite = 1027;
inline constexpr unsigned trayCommandQuit = 1028;
// The one-second call timer on "calledTimer_Container".
inline constexpr UINT callTimerId = 1030;

class OVUI : public WindowImplBase, public CallWindow {
public:
    OVUI();
    ~OVUI() override;

    QString windowClassName() const override;

    // ---- Shell (this module) -------------------------------------------------
    // "0".."9", "*", "#" or "Del": edits m_numberEdit.
    void pressDialKey(const QString& key);
    // "closebtn" hides to the tray (minimises without one), "minbtn"/"maxbtn"/"restorebtn".
    void onCaptionButton(CControlUI* sender);
    // Left click on the tray icon: show, hide or restore.
    void onTrayClick();
    // Every second: the SIP messages the engine received since the last time,
    // shown as a notification of the tray icon (sender and text).
    void showReceivedMessages();
    // Right click on the tray icon: the program menu at the cursor. With an
    // anchor (the caption's "logoBtn") the same menu opens under it, so its
    // commands are there on a desktop without a notification area too.
    void showTrayMenu(CControlUI* anchor = nullptr);
    // Every second and at set-up: the line's registration in the header
    // ("lineState", its dot and tooltip) and in the tray icon's image and
    // tooltip; a wrong SIP password is told once per account, in a box.
    void showRegistration();
    // Asks, then removes the tray icon, stops the engine and ends the loop.
    void confirmQuit();
    // Shows or hides the rows of the history group whose header is at headerIndex.
    void toggleHistoryGroup(int headerIndex) { m_callHistory.toggleGroup(headerIndex); }
    // Creates the web page's browser on first use (page 3).
    void prepareWebPage();

    // ---- Background tasks and balance ----------------------------------------------
    // Starts the "setUserName" task (account type of m_mobile).
    void startUserTypeTask();
    // "" starts the "updateRemainderMoney" task; a reply is displayed.
    void updateBalance(const QString& reply);
    // The answer goes into the account summary and its texts into the controls.
    void showBalance(const BalanceAnswer& answer);
    // "" starts the "updateContactList" task; a reply rebuilds "Maillist".
    void updateContacts(const QString& reply);
    // Runs a worker's result on this thread (from the private message).
    void applyWorkerResult(const WorkerResult& result);
    // Expires when this object is destroyed: the guard of work whose result
    // belongs to the phone window (runOffThread), such as the account changes
    // a closed dialog still has to apply.
    std::weak_ptr<const void> lifetime() const { return m_lifetime; }
    // The signed-in account as the account client takes it (a copy: a worker
    // may keep it while the fields change).
    Session session() const override { return {m_mobile, m_uid, m_password, m_signSalt}; }

    // ---- Operations of the other window modules (defined in their files) ---------
    // Contact list
    void addContactRow(const QString& name, const QString& phone, const QString& shortNumber,
                       const QString& id);
    void readSelectedContact();
    void deleteSelectedContact();
    void openContactEditor(const QString& mode);
    void editSelectedContact();
    void openChatDialog();
    // Calls (the call panel and the history list of calls/)
    void placeCall(const QString& mode) { m_callPanel.placeCall(mode); }
    QString lookUpContactName(const QString& number) override;
    void endCall(int slot, const QString& outcome) { m_callPanel.endCall(slot, outcome); }
    void isCalltingTimer() { m_callPanel.poll(); }
    int selectedCallSlot() { return m_callPanel.selectedLine(); }
    // A call tab was selected: it becomes the shown call.
    void showSelectedCall() { m_callPanel.showSelectedCall(); }
    // A dial key also goes to the shown call as DTMF while it is connected.
    void sendDialKeyToCall(const QString& key) { m_callPanel.sendDialKey(key); }
    // "muteBtn": mutes or unmutes the microphone for the shown call.
    void toggleMute() { m_callPanel.toggleMute(); }
    // Typing into "input_phoneText" (the edit has the focus): a key added at
    // its end also goes to the shown call as DTMF.
    void onNumberTyped() { m_callPanel.onNumberTyped(); }
    // Starts the number-location task "get_mobile_address" for a line.
    void startLocationLookup(int line, const QString& number) override;
    // The trial account's callback order on its way ("CalledBtn" busy meanwhile).
    WindowRequest m_callbackRequest;
    // History
    void rebuildCallHistory(const QString& filter) { m_callHistory.rebuild(filter); }
    // Appends one header (header = true) or entry row to "calledListUI".
    void addHistoryNode(const QString& calledUser, const QString& text, const QString& time,
                        const QString& timeLen, const QString& calledType, const QString& state,
                        const QString& index, int j, bool header)
    {
        m_callHistory.addNode(calledUser, text, time, timeLen, calledType, state, index, j, header);
    }
    void readPickedHistoryEntry() { m_callHistory.readPickedEntry(); }
    // Picks the entry of a history row for deletion: m_selectedHistory from
    // its user data (the record's index) and m_selectedHistoryNth.
    void pickHistoryRow(CControlUI* row) { m_callHistory.pickRow(row); }
    void deleteHistoryEntry() { m_callHistory.deleteEntry(); }
    // After each save: the first failure of a streak is told once, in a box
    // shown after the current event (posted, never from inside a call's
    // end); a save that succeeds ends the streak. error: the failure's errno.
    void reportSave(bool saved, int error) override;
    // Account menu
    void openAccountMenu(const QString& page);
    // Change of user (phone/change_user.cpp)
    void changeUser();

    // ---- State: the models, the controls it binds them to, and the rest -----------
    TrayIconSpec m_trayIcon;
    bool m_editorOpen = false;
    // The call lines and the shown one; m_callSlots, m_callClock and
    // m_currentCallSlot are its storage under their own names.
    CallLines m_callLines;
    CallLines::Slots& m_callSlots = m_callLines.lineSlots();
    CallLines::Clocks& m_callClock = m_callLines.clocks(); // talk time per line
    CControlUI* m_callStatusLabel = nullptr;   // "callstatus"
    CControlUI* m_calledNameLabel = nullptr;   // "calledUserName"
    CControlUI* m_numberEdit = nullptr;        // "input_phoneText"
    COptionUI* m_dialTabOption = nullptr;      // "tab_heade1"
    CTabLayoutUI* m_tabs = nullptr;            // "tabs"
    CControlUI* m_callButton = nullptr;        // "CalledBtn"
    CControlUI* m_hangupButton = nullptr;      // "hangupBtn"
    CControlUI* m_callTimerBox = nullptr;      // "calledTimer_Container"
    CControlUI* m_timerHours = nullptr;        // "calledTimer_h"
    CControlUI* m_timerMinutes = nullptr;      // "calledTimer_m"
    CControlUI* m_timerSeconds = nullptr;      // "calledTimer_s"
    CControlUI* m_callTypeIcon = nullptr;      // "showCallType"
    QString m_signSalt;
    QString m_mobile;
    QString m_uid;
    QString m_password;
    QString m_uidSign;
    // Balance, package and account type; the fields below name its values.
    AccountSummary m_accountSummary;
    // The contacts of "Maillist" and the selected one; the selection fields name its values.
    ContactsModel m_contacts;
    QString& m_balance = m_accountSummary.balance;
    QString& m_validate = m_accountSummary.validate;
    QString& m_monthLeftMinutes = m_accountSummary.monthLeftMinutes;
    QString& m_packagePrice = m_accountSummary.packagePrice;
    QString& m_packageName = m_accountSummary.packageName;
    QString& m_effTime = m_accountSummary.effTime;
    QString& m_expTime = m_accountSummary.expTime;
    QString& m_contactName = m_contacts.selected.name;
    QString& m_contactPhone = m_contacts.selected.phone;
    QString& m_contactId = m_contacts.selected.id;
    QString m_historyName;
    QString m_historyNumber;
    QString m_callLogPath;
    bool m_menuOpen = false;
    int& m_selectedContact = m_contacts.selectedIndex;
    int m_selectedHistory = -1;
    // Which of the records with the index m_selectedHistory is picked, 0 for
    // the first in the file (older files may hold several with one index).
    int m_selectedHistoryNth = 0;
    CListUI* m_historyList = nullptr;          // "calledListUI"
    HWND m_hWnd = noWindow;
    CControlUI* m_callInfoLayout = nullptr;    // "showCallInfoLayout"
    COptionGroupUI* m_callOptionGroup = nullptr; // "callingoption"
    int& m_currentCallSlot = m_callLines.shownLine(); // the shown line, -1 for none
    CControlUI* m_answerButton = nullptr;      // "answer_btn"
    QString& m_userType = m_accountSummary.userType;
    std::vector<std::vector<int>> m_historyGroups; // header index, then its rows' indices
    std::vector<int> m_historyNthOfRow; // per row: its record's place among those of its index; -1 for a header
    bool m_saveFailureTold = false;     // a failed save was told and none has succeeded since
    int m_nextRecordIndex = 0;
    bool m_windowShown = true;
    CComboUI* m_sortCombo = nullptr;           // "sortCombo"
    QString m_lastDialled;
    CControlUI* m_userNameLabel = nullptr;     // "userNameLayout"
    COptionUI* m_prefixOption = nullptr;       // "whetherShowPhoen"
    CControlUI* m_locationLabel = nullptr;     // "show_address"
    CContainerUI* m_contactsLayout = nullptr;  // "LayoutMaillist"
    CListUI* m_contactList = nullptr;          // "Maillist"
    CContainerUI* m_callTabsLayout = nullptr;  // "callingListLayoutForOption"
    QString m_typedNumber; // the number field's text as the user last typed it (calls)
    CControlUI* m_lineStateLabel = nullptr;    // "lineState"
    CControlUI* m_lineStateDot = nullptr;      // "lineStateDot"
    // The account (EngineRegistration::account) whose wrong password was told.
    bool m_passwordTold = false;
    unsigned m_passwordToldAccount = 0;

protected:
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
    void OnFinalMessage(HWND hWnd) override;
    // The process keeps its phone window object through phoneWindow; after a
    // change of user nothing refers to the old one, which then goes with its
    // window (phone/change_user.cpp).
    bool releaseAfterFinalMessage() const override;
    void setUpWindow() override;
    QString skinFolder() const override;
    QString skinFile() const override;
    void onControlEvent(TNotifyUI& msg) override;
    // "closebtn" hides the window to the notification area.
    void onCloseButton() override;

private:
    bool onClick(TNotifyUI& msg, const QString& name);
    bool onSelectChanged(TNotifyUI& msg, const QString& name);
    bool onItemEvent(TNotifyUI& msg, const QString& name);
    // Hides the window; the program goes on in the notification area. A
    // desktop without one minimises the window instead, so it stays reachable.
    void hideToTray();
    void clearCallRecords();
    void openRechargePage();
    // A task of this window with the account texts copied in.
    std::unique_ptr<WorkerTask> newWorkerTask(const QString& taskName, const QString& url = {}) const;
    // Set by the change of user: the object is released with its window.
    bool m_handedBack = false;
    std::shared_ptr<int> m_lifetime = std::make_shared<int>(0);
    WindowRequest m_contactDelete; // the contact delete while its request runs (contact_list.cpp)

    // ---- What the calls ask of the window (CallWindow) ----
    void refreshBalance() override { updateBalance(QString()); }
    void showTrayNotice(const QString& title, const QString& text) override;
    // The fields above that the calls work on, bound by reference.
    CallWindowParts callWindowParts();
    // The history list and the call panel, over those fields; last, so the
    // fields they refer to are all there.
    CallHistoryView m_callHistory{callWindowParts()};
    CallPanel m_callPanel{callWindowParts(), m_callHistory};
};

// The live phone window object (null after a change of user until the next sign-in).
extern OVUI* phoneWindow;

// Starts one detached worker thread running runWorkerTask.
void startWorkerTask(std::unique_ptr<WorkerTask> task);
// The worker body: one request, then the result is posted to task->window
// (dropped when the window is gone). Releases the task.
void runWorkerTask(std::unique_ptr<WorkerTask> task);

// The registration as the phone window words it: "在线", "连接中" or "离线";
// the reason ("SIP 密码错误", ...; "" when there is none); the header's
// tooltip; the tray icon's tooltip for that mobile number.
QString lineStateText(const EngineRegistration& registration);
QString lineProblemText(const EngineRegistration& registration);
QString lineStateTip(const EngineRegistration& registration);
QString trayTipOf(const EngineRegistration& registration, const QString& mobile);

} // namespace corvid
