/*
 * Turns test steps into Qt input on toolkit windows and reads back what those windows show.
 * Clicks, typing and selections first pass usable(), which brings the layout up to date, scrolls a
 * list row into view and checks the widget; then the events are sent and whatever they posted is
 * processed. Window searches process events before reading the list of live windows, so a pointer
 * from an earlier search may be stale after a later one. The recorders install a handler on
 * construction and put the former one back on destruction.
 */
#include "ui_driver.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollArea>
#include <QTest>
#include <QTextEdit>
#include <QVariant>

namespace corvid::testkit {

namespace {

// Types text key by key; characters without a key of their own (CJK) come
// as key events that carry only their text, as an input method delivers them.
void typeInto(QWidget* widget, const QString& text)
{
    for (const QChar ch : text) {
        // Printable ASCII has keys: "a" (0x61) takes this branch. U+4E2D, and also a tab (0x09),
        // goes out below with key code 0 and its text.
        if (ch.unicode() >= 0x20 && ch.unicode() < 0x7F) {
            QTest::keyClick(widget, ch.toLatin1());
        } else {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
            QCoreApplication::sendEvent(widget, &press);
            QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
            QCoreApplication::sendEvent(widget, &release);
        }
    }
}

// Lays out, handles events and lays out again, because a handler that runs in between can change
// the layout. Without a control or a manager it just handles events.
void settle(CControlUI* control)
{
    if (control && control->GetManager()) control->GetManager()->UpdateLayout();
    QCoreApplication::processEvents();
    if (control && control->GetManager()) control->GetManager()->UpdateLayout();
}

// The list that holds the control in one of its rows, and that row's index.
CListUI* listOf(CControlUI* control, int* rowIndex = nullptr)
{
    // Climbs until the parent is a list, so c is then the row itself, and its index is found even
    // for a control nested deep inside the row. The search starts at the parent: a list passed in
    // is not its own answer, and with nested lists the innermost one wins.
    for (CControlUI* c = control; c && c->GetParent(); c = c->GetParent()) {
        if (auto* list = dynamic_cast<CListUI*>(c->GetParent())) {
            if (rowIndex) *rowIndex = list->GetItemIndex(c);
            return list;
        }
    }
    return nullptr;
}

// A control of a list row is shown when it and its ancestors up to the list
// are visible and the list is shown, whether its row is scrolled into view or not.
bool shownInList(CControlUI* control, CListUI* list)
{
    // Stops below the list, whose visibility is judged by its widget. The row's widget is not
    // consulted, because a row out of view has none.
    for (CControlUI* c = control; c && c != list; c = c->GetParent()) {
        if (!c->IsVisible()) return false;
    }
    QWidget* widget = list->GetWidget();
    return widget && widget->isVisible();
}

// Rows get widgets only while in view: scroll the control's row into view.
void bringIntoView(CControlUI* control)
{
    int index = -1;
    CListUI* list = listOf(control, &index);
    // A control outside a list, or hidden within its row, leaves the scroll position alone.
    if (!list || index < 0 || !shownInList(control, list)) return;
    list->EnsureVisible(index);
    settle(control);
}

// The order matters: a row out of view gets its widget through the scrolling, so GetWidget()
// called earlier could return null for a control that can be used. Both the Qt widget and the
// toolkit control must be enabled. This is more than a query, since it can scroll a list and run
// event handlers.
bool usable(CControlUI* control)
{
    if (!control) return false;
    settle(control);
    bringIntoView(control);
    QWidget* widget = control->GetWidget();
    return widget && widget->isVisible() && widget->isEnabled() && control->IsEnabled();
}

} // namespace

CPaintManagerUI* managerOf(CWindowWnd& window)
{
    auto* impl = dynamic_cast<WindowImplBase*>(&window);
    return impl ? &impl->GetPaintManagerRef() : nullptr;
}

CControlUI* findControl(CPaintManagerUI& manager, const QString& name)
{
    return manager.FindControl(name);
}

CControlUI* findControl(CWindowWnd& window, const QString& name)
{
    CPaintManagerUI* manager = managerOf(window);
    return manager ? manager->FindControl(name) : nullptr;
}

std::vector<CWindowWnd*> findWindows(const QString& className)
{
    processEvents(); // a window closed by the last action is gone after its event
    std::vector<CWindowWnd*> found;
    for (CWindowWnd* window : CWindowWnd::liveWindows())
        if (className.isEmpty() || window->windowClassName() == className) found.push_back(window);
    return found;
}

std::vector<CWindowWnd*> findShownWindows(const QString& className)
{
    std::vector<CWindowWnd*> shown;
    for (CWindowWnd* window : findWindows(className))
        if (window->IsWindowVisible()) shown.push_back(window);
    return shown;
}

std::vector<CWindowWnd*> findWindowsByTitle(const QString& title)
{
    std::vector<CWindowWnd*> found;
    for (CWindowWnd* window : findWindows())
        if (window->GetWindowText() == title) found.push_back(window);
    return found;
}

CWindowWnd* findWindow(const QString& className)
{
    const std::vector<CWindowWnd*> found = findWindows(className);
    return found.size() == 1 ? found.front() : nullptr;
}

// Does not scroll, unlike usable(), so asking leaves the list where it was. A missing widget is
// accepted for a control in a list row, and means "not shown" elsewhere.
bool isShown(CControlUI* control)
{
    if (!control) return false;
    settle(control);
    QWidget* widget = control->GetWidget();
    if (!widget) {
        CListUI* list = listOf(control);
        return list && shownInList(control, list);
    }
    return widget && widget->isVisible();
}

bool click(CControlUI* control)
{
    if (!usable(control)) return false;
    QWidget* widget = control->GetWidget();
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, clickPointOf(control));
    // The click may have closed the window, so neither control nor widget is touched from here on.
    QCoreApplication::processEvents();
    return true;
}

bool click(CWindowWnd& window, const QString& name)
{
    return click(findControl(window, name));
}

bool doubleClick(CControlUI* control)
{
    if (!usable(control)) return false;
    QWidget* widget = control->GetWidget();
    // Taken once, so the single click and the double click after it hit the same spot even if the
    // first one shifts the layout.
    const QPoint p = clickPointOf(control);
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, p);
    QTest::mouseDClick(widget, Qt::LeftButton, Qt::NoModifier, p);
    QCoreApplication::processEvents();
    return true;
}

bool doubleClick(CWindowWnd& window, const QString& name)
{
    return doubleClick(findControl(window, name));
}

bool typeText(CControlUI* edit, const QString& text, bool replace)
{
    if (!usable(edit)) return false;
    QWidget* widget = edit->GetWidget();
    if (auto* line = qobject_cast<QLineEdit*>(widget)) {
        if (line->isReadOnly()) return false;
        // Qt gives a widget the keyboard focus only in the active window, hence the activation
        // before setFocus().
        if (!line->window()->isActiveWindow()) line->window()->activateWindow();
        line->setFocus(Qt::MouseFocusReason);
        if (replace) line->clear();
        // Moves the cursor to the end and drops a selection, which the first key would otherwise
        // overwrite. With replace false, "cd" typed into "ab" gives "abcd".
        line->end(false);
        typeInto(line, text);
    } else if (auto* area = qobject_cast<QTextEdit*>(widget)) {
        if (area->isReadOnly()) return false;
        area->setFocus(Qt::MouseFocusReason);
        if (replace) area->clear();
        area->moveCursor(QTextCursor::End);
        // "a\nb" becomes "a", Return, "b". A trailing "\n" leaves an empty last piece, so its
        // Return is still sent; an empty text is one empty piece and sends nothing.
        const QStringList lines = text.split(QLatin1Char('\n'));
        for (int i = 0; i < lines.size(); ++i) {
            if (i > 0) QTest::keyClick(area, Qt::Key_Return);
            typeInto(area, lines[i]);
        }
    } else {
        return false;
    }
    QCoreApplication::processEvents();
    return true;
}

bool typeText(CWindowWnd& window, const QString& name, const QString& text, bool replace)
{
    return typeText(findControl(window, name), text, replace);
}

bool focusControl(CControlUI* control)
{
    if (!usable(control)) return false;
    QWidget* window = control->GetWidget()->window();
    if (!window->isActiveWindow()) {
        window->activateWindow();
        (void)QTest::qWaitForWindowActive(window, 2000);
    }
    control->SetFocus();
    // The outcome of the activation wait above is ignored; what counts is whether the control
    // reports the focus. This limit is stretched by timeScale(), so a factor of 3 allows 15
    // seconds.
    return waitFor([&] { return control->IsFocused(); }, std::chrono::seconds(5));
}

bool selectOption(CControlUI* option)
{
    auto* opt = dynamic_cast<COptionUI*>(option);
    if (!opt) return false;
    // A selected option is not clicked, since a second click could clear a check box, but it must
    // still be usable for the call to succeed.
    if (opt->IsSelected()) return usable(option);
    return click(option);
}

bool selectOption(CWindowWnd& window, const QString& name)
{
    return selectOption(findControl(window, name));
}

bool selectComboItem(CControlUI* combo, int index)
{
    auto* c = dynamic_cast<CComboUI*>(combo);
    if (!c || !usable(combo) || index < 0 || index >= c->GetCount()) return false;
    QComboBox* box = c->GetComboBox();
    if (!box) return false;
    box->setFocus(Qt::MouseFocusReason);
    box->setCurrentIndex(index);
    // setCurrentIndex() does not emit activated(), which Qt keeps for choices made by a user, so
    // it is emitted by hand. It is also emitted when the item was already the current one.
    emit box->activated(index);
    QCoreApplication::processEvents();
    return true;
}

bool selectComboItem(CControlUI* combo, const QString& text)
{
    auto* c = dynamic_cast<CComboUI*>(combo);
    if (!c) return false;
    // The first item with this exact text wins when several share it; the other overload then does
    // the checks and the selection.
    for (int i = 0; i < c->GetCount(); ++i) {
        if (c->GetItemAt(i)->GetText() == text) return selectComboItem(combo, i);
    }
    return false;
}

static bool actOnRow(CControlUI* list, int index, bool twice)
{
    auto* l = dynamic_cast<CListUI*>(list);
    // Checking the list itself also scrolls it into view when it sits in a row of an outer list.
    if (!l || !usable(list)) return false;
    CControlUI* row = l->GetItemAt(index);
    if (!row) return false;
    settle(row);
    l->EnsureVisible(index);
    QCoreApplication::processEvents();
    return twice ? doubleClick(row) : click(row);
}

bool clickListRow(CControlUI* list, int index)
{
    return actOnRow(list, index, false);
}

bool doubleClickListRow(CControlUI* list, int index)
{
    return actOnRow(list, index, true);
}

bool pressKey(CWindowWnd& window, int qtKey, bool keypad)
{
    QWidget* host = window.GetWidget();
    if (!host || !host->isVisible()) return false;
    // focusWidget() remembers the last focused child even while the window is inactive, so a key
    // reaches it without activating the window first.
    QWidget* target = host->focusWidget() ? host->focusWidget() : host;
    QTest::keyClick(target, static_cast<Qt::Key>(qtKey), keypad ? Qt::KeypadModifier : Qt::NoModifier);
    QCoreApplication::processEvents();
    return true;
}

bool doubleClickCaption(CWindowWnd& window)
{
    QWidget* host = window.GetWidget();
    CPaintManagerUI* manager = managerOf(window);
    if (!host || !manager || !host->isVisible()) return false;
    manager->UpdateLayout();
    const QRect c = manager->GetCaptionRect();
    // The caption's right() is used as a distance from the right edge, while bottom() is a plain
    // y. In a window 600 wide, right() = 100 ends the area at x = 500, and the scan tries x = 2,
    // 8, ... 494.
    const int right = host->width() - c.right();
    const int bottom = c.bottom();
    if (right <= c.left() || bottom <= c.top()) return false;
    for (int y = c.top() + 2; y < bottom; y += 4) {
        for (int x = c.left() + 2; x < right; x += 6) {
            const QPoint p(x, y);
            QWidget* hit = host->childAt(p);
            CControlUI* control = hit ? controlOfWidget(hit) : nullptr;
            // Accepts a point on the bare host or on a control that takes no clicks. A child
            // widget that belongs to no control is passed over as well.
            if (hit && (!control || controlTakesClicks(control))) continue;
            QTest::mouseDClick(host, Qt::LeftButton, Qt::NoModifier, p);
            QCoreApplication::processEvents();
            return true;
        }
    }
    return false;
}

bool fireTimer(CControlUI* control, UINT timerId)
{
    if (!control || !control->GetManager()) return false;
    return control->GetManager()->FireTimer(control, timerId);
}

bool waitForClosed(CWindowWnd& window, std::chrono::milliseconds timeout)
{
    // The window object is read at each poll, so it must stay alive until this returns, even
    // though its handle and widget go away.
    return waitFor([&] { return window.GetHWND() == noWindow && window.GetWidget() == nullptr; }, timeout);
}

QImage grabWindow(CWindowWnd& window, bool keepHover)
{
    QWidget* host = window.GetWidget();
    if (!host) return QImage();
    if (!keepHover) {
        // Widgets carrying the corvid_control property are told that the pointer has left, so that
        // hover looks are undone before the layout and the grab below.
        for (QWidget* w : host->findChildren<QWidget*>()) {
            if (!w->property("corvid_control").isValid()) continue;
            QEvent leave(QEvent::Leave);
            QCoreApplication::sendEvent(w, &leave);
        }
    }
    if (CPaintManagerUI* manager = managerOf(window)) manager->UpdateLayout();
    QCoreApplication::processEvents();
    return host->grab().toImage();
}

bool renderToPng(CWindowWnd& window, const QString& path, bool keepHover)
{
    const QImage image = grabWindow(window, keepHover);
    // A window without a widget ends here, before a folder is created. The result of mkpath() is
    // not checked: if the folder is missing, save() fails and returns false.
    if (image.isNull()) return false;
    QDir().mkpath(QFileInfo(path).absolutePath());
    return image.save(path, "PNG");
}

// ---- Recorders -------------------------------------------------------------------

NotificationRecorder::NotificationRecorder(CWindowWnd& window) : m_manager(managerOf(window))
{
    if (m_manager) m_manager->AddNotifier(this);
}

NotificationRecorder::NotificationRecorder(CPaintManagerUI& manager) : m_manager(&manager)
{
    m_manager->AddNotifier(this);
}

NotificationRecorder::~NotificationRecorder()
{
    // Uses the stored manager pointer, so the recorder has to be destroyed before the window it
    // watches.
    if (m_manager) m_manager->RemoveNotifier(this);
}

void NotificationRecorder::Notify(TNotifyUI& msg)
{
    // The name is copied now and stays readable after the control is gone; the sender pointer does
    // not keep the control alive.
    m_entries.push_back(Entry{msg.sType, msg.pSender ? msg.pSender->GetName() : QString(), msg.pSender,
                              msg.wParam, msg.lParam});
}

QStringList NotificationRecorder::texts() const
{
    QStringList out;
    for (const Entry& e : m_entries) out << e.type + QLatin1Char(':') + e.senderName;
    return out;
}

int NotificationRecorder::count(const QString& type, const QString& senderName) const
{
    int n = 0;
    for (const Entry& e : m_entries) {
        // A null senderName matches every sender, whereas an empty one that is not null, such as
        // QString(""), counts just entries without a sender name.
        if (e.type == type && (senderName.isNull() || e.senderName == senderName)) ++n;
    }
    return n;
}

RecordingPopupMenus::RecordingPopupMenus()
{
    // Choices must be queued before the menu opens. With 5 and 7 queued, three menus get 5, 7 and
    // 0, and all three requests are recorded.
    m_previous = setPopupMenuPresenter([this](const PopupMenuRequest& request) -> unsigned {
        std::lock_guard lock(m_mutex);
        m_menus << request;
        if (m_choices.empty()) return 0u;
        const unsigned choice = m_choices.front();
        m_choices.pop_front();
        return choice;
    });
}

// The installed handler points at this object and must not outlive it. Recorders of one kind that
// overlap have to end in reverse order, otherwise the last destructor reinstalls the handler of
// one already destroyed.
RecordingPopupMenus::~RecordingPopupMenus() { setPopupMenuPresenter(std::move(m_previous)); }

void RecordingPopupMenus::queueChoice(unsigned command)
{
    std::lock_guard lock(m_mutex);
    m_choices.push_back(command);
}

QList<PopupMenuRequest> RecordingPopupMenus::menus() const
{
    // The list is copied under the lock, so a caller can walk its copy while further menus are
    // recorded.
    std::lock_guard lock(m_mutex);
    return m_menus;
}

int RecordingPopupMenus::count() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_menus.size());
}

RecordingUrlOpener::RecordingUrlOpener()
{
    m_previous = setUrlOpener([this](const QString& url) {
        std::lock_guard lock(m_mutex);
        m_urls << url;
        return true;
    });
}

RecordingUrlOpener::~RecordingUrlOpener() { setUrlOpener(std::move(m_previous)); }

QStringList RecordingUrlOpener::urls() const
{
    std::lock_guard lock(m_mutex);
    return m_urls;
}

int RecordingUrlOpener::count() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_urls.size());
}

RecordingQuit::RecordingQuit()
{
    // The handler returns normally, so the code that asked to quit carries on after its request.
    m_previous = setQuitHandler([this](int code) {
        std::lock_guard lock(m_mutex);
        m_codes << code;
    });
}

RecordingQuit::~RecordingQuit() { setQuitHandler(std::move(m_previous)); }

QList<int> RecordingQuit::exitCodes() const
{
    std::lock_guard lock(m_mutex);
    return m_codes;
}

int RecordingQuit::count() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_codes.size());
}

ReportedTray::ReportedTray(bool available)
    : m_previous(setTrayAvailability([available] { return available; }))
{
}

ReportedTray::~ReportedTray() { setTrayAvailability(std::move(m_previous)); }

} // namespace corvid::testkit
