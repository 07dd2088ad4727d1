#pragma once
// Driving real toolkit windows from tests (offscreen): find controls by
// name, click, type, select, press keys, fire control timers, wait with a
// bound, and render a window to a PNG a person can look at.
//
// Every action goes through Qt input events on the control's widget (mouse
// press and release at its centre, key events to the focused widget), so the
// window sees what a user's action would produce. Actions return false when
// the control is missing, hidden or disabled (nothing is done then).
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "desktop.h"
#include "toolkit.h"
#include "wait.h"

namespace corvid::testkit {

// ---- Finding ------------------------------------------------------------------
CControlUI* findControl(CWindowWnd& window, const QString& name);
CControlUI* findControl(CPaintManagerUI& manager, const QString& name);
template <class T>
T* findControlAs(CWindowWnd& window, const QString& name)
{
    return dynamic_cast<T*>(findControl(window, name));
}
// The paint manager of a window built on WindowImplBase (nullptr otherwise).
CPaintManagerUI* managerOf(CWindowWnd& window);
// True when the control and all its ancestors are visible and the window is
// shown (a control of a list row counts as shown when scrolled out of view).
bool isShown(CControlUI* control);

// ---- Finding windows -------------------------------------------------------------
// The windows the code opened that exist now (shown or hidden), oldest first,
// whose window class name (windowClassName(), e.g. "LoginWin") is className;
// every window for an empty name. Pending events are processed first, so a
// window that the last action closed is gone. No window needs a hook of its
// own for this.
std::vector<CWindowWnd*> findWindows(const QString& className = QString());
// Of those, the ones shown on the screen.
std::vector<CWindowWnd*> findShownWindows(const QString& className = QString());
// The windows whose title is the given one.
std::vector<CWindowWnd*> findWindowsByTitle(const QString& title);
// The one window of that class; nullptr when there is none, and also when
// there are several (a test that expects one sees the fault).
CWindowWnd* findWindow(const QString& className);
template <class T>
std::vector<T*> findWindowsAs(const QString& className = QString())
{
    std::vector<T*> found;
    for (CWindowWnd* window : findWindows(className))
        if (T* typed = dynamic_cast<T*>(window)) found.push_back(typed);
    return found;
}
template <class T>
T* findWindowAs(const QString& className)
{
    return dynamic_cast<T*>(findWindow(className));
}

// ---- Acting ---------------------------------------------------------------------
// Actions are real Qt input events on the control's widget. A control inside
// a list row is scrolled into view first (rows have widgets only in view).
bool click(CControlUI* control);
bool click(CWindowWnd& window, const QString& name);
bool doubleClick(CControlUI* control);
bool doubleClick(CWindowWnd& window, const QString& name);
// Focuses the edit (or rich edit), optionally clears it, then types the text
// key by key; a "\n" in a rich edit becomes Return.
bool typeText(CControlUI* edit, const QString& text, bool replace = true);
bool typeText(CWindowWnd& window, const QString& name, const QString& text, bool replace = true);
// Clicks the option (or check box) unless it is already selected.
bool selectOption(CControlUI* option);
bool selectOption(CWindowWnd& window, const QString& name);
// Gives the control the keyboard focus (activating its window first).
bool focusControl(CControlUI* control);
// Picks a combo item the way a user does (through the Qt combo box).
bool selectComboItem(CControlUI* combo, int index);
bool selectComboItem(CControlUI* combo, const QString& text);
// Clicks / double clicks a row of a list in an empty spot of the row
// (scrolling it into view first).
bool clickListRow(CControlUI* list, int index);
bool doubleClickListRow(CControlUI* list, int index);
// Presses and releases a key in the window: Qt::Key_0..Key_9, Key_Backspace,
// Key_Escape, ... keypad = true sends it as a keypad key (Qt::KeypadModifier).
// The key goes to the window's focused widget (the window itself when none).
bool pressKey(CWindowWnd& window, int qtKey, bool keypad = false);
// Double click in the window's caption area at an empty spot.
bool doubleClickCaption(CWindowWnd& window);
// Sends the tick of a running control timer now; false when none runs.
bool fireTimer(CControlUI* control, UINT timerId);

// ---- Waiting and looking --------------------------------------------------------
// waitFor(predicate, timeout) from wait.h processes Qt events while it waits.
// Waits until the window's handle is gone.
bool waitForClosed(CWindowWnd& window, std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Lays the window out and paints it into an image (works offscreen). By
// default no control is shown as hovered (the test pointer may rest anywhere).
QImage grabWindow(CWindowWnd& window, bool keepHover = false);
// Writes grabWindow() as PNG; creates the folder. Returns false on failure.
bool renderToPng(CWindowWnd& window, const QString& path, bool keepHover = false);

// ---- Recorders ------------------------------------------------------------------
// Records every notification of a window's paint manager (added as a notifier
// after the window's own, removed on destruction).
class NotificationRecorder : public INotifyUI {
public:
    explicit NotificationRecorder(CWindowWnd& window);
    explicit NotificationRecorder(CPaintManagerUI& manager);
    ~NotificationRecorder() override;
    void Notify(TNotifyUI& msg) override;
    struct Entry {
        QString type;
        QString senderName;
        CControlUI* sender = nullptr;
        WPARAM wParam = 0;
        LPARAM lParam = 0;
    };
    std::vector<Entry> entries() const { return m_entries; }
    // "type:sender" texts in order, e.g. "click:okbtn".
    QStringList texts() const;
    int count(const QString& type, const QString& senderName = QString()) const;
    void clear() { m_entries.clear(); }

private:
    CPaintManagerUI* m_manager;
    std::vector<Entry> m_entries;
};

// Answers popup menus: returns the queued commands in order, then 0.
class RecordingPopupMenus {
public:
    RecordingPopupMenus();
    ~RecordingPopupMenus();
    void queueChoice(unsigned command);
    QList<PopupMenuRequest> menus() const;
    int count() const;

private:
    mutable std::mutex m_mutex;
    QList<PopupMenuRequest> m_menus;
    std::deque<unsigned> m_choices;
    PopupMenuPresenter m_previous;
};

// Records opened addresses (nothing is opened).
class RecordingUrlOpener {
public:
    RecordingUrlOpener();
    ~RecordingUrlOpener();
    QStringList urls() const;
    int count() const;

private:
    mutable std::mutex m_mutex;
    QStringList m_urls;
    UrlOpener m_previous;
};

// Records quit requests (the message loop is not ended).
class RecordingQuit {
public:
    RecordingQuit();
    ~RecordingQuit();
    QList<int> exitCodes() const;
    int count() const;

private:
    mutable std::mutex m_mutex;
    QList<int> m_codes;
    QuitHandler m_previous;
};

// Reports the desktop's notification area present or absent while it lives
// (the offscreen platform has none of its own).
class ReportedTray {
public:
    explicit ReportedTray(bool available);
    ~ReportedTray();
    ReportedTray(const ReportedTray&) = delete;
    ReportedTray& operator=(const ReportedTray&) = delete;

private:
    TrayAvailability m_previous;
};

} // namespace corvid::testkit
