#pragma once
// Where the calls meet the window they sit in (the phone window), which lies
// above this library: the window implements CallWindow and fills a
// CallWindowParts with references to its own fields, under their own names.
// It finds its controls by name at set-up; the references see them from then
// on. The calls keep no state of their own beside these: the call lines, the
// shared texts and the controls stay the window's fields.
//
// Interface thread only.
#include <QString>

#include <vector>

#include "account_client.h"
#include "call_lines.h"
#include "toolkit.h"

namespace corvid {

// What the calls ask of their window.
class CallWindow {
public:
    // The signed-in account (a copy: a worker may keep it).
    virtual Session session() const = 0;
    // The name of the contact with this number in the contact list, or "".
    virtual QString lookUpContactName(const QString& number) = 0;
    // Starts the look-up of a number's location for a line; the answer goes
    // into that line's CallSlot::location.
    virtual void startLocationLookup(int line, const QString& number) = 0;
    // An outgoing call ended: the balance is fetched again.
    virtual void refreshBalance() = 0;
    // A notification of the window's tray icon.
    virtual void showTrayNotice(const QString& title, const QString& text) = 0;
    // After each save: tells a failure (errno in error) the way the window does.
    virtual void reportSave(bool saved, int error) = 0;

protected:
    ~CallWindow() = default;
};

// The window's controls and fields the calls work on, named as the window
// names them.
struct CallWindowParts {
    CallWindow& window;
    WindowImplBase& frame; // the window itself: its paint manager, showing it
    const QString skinFolder; // the skin's image folder ("Skins/")

    // ---- Controls (null until found, or when the skin has none) ----
    CControlUI*& m_callStatusLabel;    // "callstatus"
    CControlUI*& m_calledNameLabel;    // "calledUserName"
    CControlUI*& m_numberEdit;         // "input_phoneText"
    COptionUI*& m_dialTabOption;       // "tab_heade1"
    CTabLayoutUI*& m_tabs;             // "tabs"
    CControlUI*& m_callButton;         // "CalledBtn"
    CControlUI*& m_hangupButton;       // "hangupBtn"
    CControlUI*& m_callTimerBox;       // "calledTimer_Container"
    CControlUI*& m_timerHours;         // "calledTimer_h"
    CControlUI*& m_timerMinutes;       // "calledTimer_m"
    CControlUI*& m_timerSeconds;       // "calledTimer_s"
    CControlUI*& m_callTypeIcon;       // "showCallType"
    CControlUI*& m_callInfoLayout;     // "showCallInfoLayout"
    COptionGroupUI*& m_callOptionGroup; // "callingoption"
    CControlUI*& m_answerButton;       // "answer_btn"
    COptionUI*& m_prefixOption;        // "whetherShowPhoen"
    CControlUI*& m_locationLabel;      // "show_address"
    CContainerUI*& m_callTabsLayout;   // "callingListLayoutForOption"
    CListUI*& m_historyList;           // "calledListUI"
    HWND& m_hWnd;                      // the window's handle, owner of its boxes

    // ---- The calls' state ----
    CallLines& m_callLines;
    WindowRequest& m_callbackRequest; // the trial account's callback order on its way
    QString& m_lastDialled;           // the number of the last call placed
    QString& m_typedNumber;           // the number field's text as the user last typed it
    QString& m_contactName;           // the other party's name (the picked contact's)
    const QString& m_contactPhone;    // the picked contact's number
    const QString& m_userType;        // the account type ("0": trial)
    bool& m_windowShown;              // false while the window is hidden in the tray
    QString& m_callLogPath;           // the record file
    int& m_nextRecordIndex;           // the index of the next record

    // ---- The history list's state ----
    QString& m_historyName;   // the picked entry's name
    QString& m_historyNumber; // the picked entry's number
    int& m_selectedHistory;   // the picked entry's record index, -1 for none
    int& m_selectedHistoryNth; // which record of that index, 0 for the first
    std::vector<std::vector<int>>& m_historyGroups; // header index, then its rows' indices
    std::vector<int>& m_historyNthOfRow; // per row: its record's place among those of its index; -1 for a header
};

// The history page's list "calledListUI": one collapsed group per number,
// the entry picked for calling, deleting an entry.
class CallHistoryView {
public:
    explicit CallHistoryView(const CallWindowParts& parts) : w(parts) {}

    // Rebuilds the list from the record file, keeping the records of one
    // kind: "" all, "callOut", "answered" or "missed".
    void rebuild(const QString& filter);
    // Appends one header (header = true) or entry row.
    void addNode(const QString& calledUser, const QString& text, const QString& time, const QString& timeLen,
                 const QString& calledType, const QString& state, const QString& index, int j, bool header);
    // The picked entry's name and number (m_historyName, m_historyNumber).
    void readPickedEntry();
    // Picks the entry of a row for deletion.
    void pickRow(CControlUI* row);
    // Asks, then deletes the picked entry from the record file.
    void deleteEntry();
    // Shows or hides the rows of the group whose header is at headerIndex.
    void toggleGroup(int headerIndex);

private:
    CallWindowParts w;
};

// The call panel of the dial page and the call tabs: placing, following and
// ending calls on the call lines.
class CallPanel {
public:
    CallPanel(const CallWindowParts& parts, CallHistoryView& history) : w(parts), m_history(history) {}

    // Places a call of the mode text ("" typed number, "2" contact, "3"
    // history entry, "4" answer, "5" redial, "6" the incoming call).
    void placeCall(const QString& modeText);
    // Ends a line's call: outcome "" when the user hung up, else the
    // engine's end ("Call terminated", "Call failed", "missed").
    void endCall(int line, const QString& outcome);
    // The once-a-second poll of the engine's line texts.
    void poll();
    // The line of the selected call tab, 0 for none.
    int selectedLine() const;
    // A call tab was selected: it becomes the shown call.
    void showSelectedCall();
    // A dial key also goes to the shown call as DTMF while it is connected.
    void sendDialKey(const QString& key);
    // Mutes or unmutes the microphone for the shown call.
    void toggleMute();
    // The number field's text changed while it has the focus.
    void onNumberTyped();

private:
    CallWindowParts w;
    CallHistoryView& m_history;
    // Set while the poll ends a line whose engine side already holds a new call.
    bool m_keepEngineLine = false;
};

} // namespace corvid
