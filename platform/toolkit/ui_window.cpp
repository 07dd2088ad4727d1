/*
 * Turns Qt events on frameless top-level widgets into window messages and ties each widget's life
 * to a C++ window object. A key press, caption double click or activation goes to DispatchMessage,
 * which asks the paint manager's filters first and then HandleMessage; close requests are posted
 * and arrive later through the registered callback. Destruction has two steps: DestroyWindow marks
 * and hides the window, and a queued FinishDestroy deletes the widget and reports the end. The
 * object and its widget point at each other, so each teardown path clears m_host before it goes
 * further. WindowImplBase adds the skin, caption buttons and system commands on top.
 */
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QComboBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTextEdit>
#include <QWindow>

#include <algorithm>

#include "toolkit.h"
#include "ui_internal.h"
#include "ui_window.h"
#include "window_messages.h"

namespace corvid {

namespace {

// Returns 0 for a key without a mapping, which keyPressEvent takes as "not ours" and ignores.
// Digits and the operator keys depend on the keypad modifier: 5 on the main row gives 0x30 + 5 =
// 0x35, on the keypad VK_NUMPAD0 + 5.
WPARAM virtualKeyOf(const QKeyEvent* event)
{
    const int key = event->key();
    const bool keypad = event->modifiers() & Qt::KeypadModifier;
    if (key >= Qt::Key_0 && key <= Qt::Key_9) {
        return (keypad ? VK_NUMPAD0 : 0x30) + static_cast<WPARAM>(key - Qt::Key_0);
    }
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return 0x41 + static_cast<WPARAM>(key - Qt::Key_A);
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12) return VK_F1 + static_cast<WPARAM>(key - Qt::Key_F1);
    switch (key) {
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Tab: return VK_TAB;
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Delete: return VK_DELETE;
    case Qt::Key_Shift: return VK_SHIFT;
    case Qt::Key_Control: return VK_CONTROL;
    case Qt::Key_Alt: return VK_MENU;
    // The operator keys have a code on the keypad alone; on the main keyboard they yield 0 and so
    // produce no WM_KEYDOWN.
    case Qt::Key_Asterisk: return keypad ? VK_MULTIPLY : 0;
    case Qt::Key_Plus: return keypad ? VK_ADD : 0;
    case Qt::Key_Minus: return keypad ? VK_SUBTRACT : 0;
    case Qt::Key_Slash: return keypad ? VK_DIVIDE : 0;
    case Qt::Key_Period: return keypad ? VK_DECIMAL : 0;
    default: return 0;
    }
}

// Every window object alive (interface thread), for liveWindows().
std::vector<CWindowWnd*>& windowObjects()
{
    static std::vector<CWindowWnd*> objects;
    return objects;
}

// A null widget gives false, because qobject_cast passes null through. Subclasses of the three Qt
// classes count as text input too.
bool isTextInput(QWidget* widget)
{
    return qobject_cast<QLineEdit*>(widget) || qobject_cast<QTextEdit*>(widget) ||
           qobject_cast<QComboBox*>(widget);
}

} // namespace

namespace detail {

// The top-level Qt widget of a toolkit window.
class WindowHost : public QWidget {
public:
    // Qt::Window keeps the widget top-level even with a parent, yet the parent still owns it and
    // deletes it with itself. Mouse tracking is needed so that mouseMoveEvent can change the
    // cursor near an edge with no button held. Closing must not delete the widget, since m_owner
    // holds a plain pointer to it and decides when it goes.
    WindowHost(CWindowWnd* owner, QWidget* parent)
        : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), m_owner(owner)
    {
        setFocusPolicy(Qt::StrongFocus);
        setMouseTracking(true);
        setAttribute(Qt::WA_DeleteOnClose, false);
    }
    ~WindowHost() override
    {
        // The owner is still set here when Qt deletes the widget itself. The owner's own teardown
        // calls detach() first, so it gets no call back.
        if (m_owner) m_owner->OnHostDestroyed();
    }
    void detach() { m_owner = nullptr; }
    CWindowWnd* owner() const { return m_owner; }

protected:
    // Null after detach() and for window classes without a paint manager, so every handler that
    // uses it has to cope with null.
    CPaintManagerUI* manager() const { return m_owner ? m_owner->GetPaintManager() : nullptr; }

    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        CPaintManagerUI* pm = manager();
        // A background colour of 0 counts as not set and is painted as opaque white.
        const ARGB bk = pm && pm->GetWindowBkColor() ? pm->GetWindowBkColor() : 0xFFFFFFFF;
        painter.fillRect(rect(), toColor(bk));
        const ARGB border = pm ? pm->GetWindowBorderColor() : 0;
        // The top byte is the alpha value, so a fully transparent border is skipped.
        if (border >> 24) {
            painter.setPen(toColor(border));
            const QSize round = roundCorner();
            if (round.isEmpty()) {
                painter.drawRect(rect().adjusted(0, 0, -1, -1));
            } else {
                painter.setRenderHint(QPainter::Antialiasing);
                // The half-pixel inset puts the centre of a one-pixel pen inside the widget. The
                // corner value is the full width and height of the ellipse, so it is halved for
                // the radii: 10,10 gives a radius of 5.
                painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), round.width() / 2.0,
                                        round.height() / 2.0);
            }
        }
    }

    // The skin's "roundcorner" (corner ellipse w,h), none while maximised.
    QSize roundCorner() const
    {
        CPaintManagerUI* pm = manager();
        if (!pm || isMaximized()) return QSize();
        const QSize round = pm->GetRoundCorner();
        return round.width() > 0 && round.height() > 0 ? round : QSize();
    }

    // Clips the window to the same rounded shape that paintEvent outlines. It must run after a
    // change of size or of the maximised state, as both decide the shape; resizeEvent and
    // changeEvent see to that.
    void updateMask()
    {
        const QSize round = roundCorner();
        if (round.isEmpty()) {
            if (!mask().isEmpty()) clearMask();
        } else {
            QPainterPath path;
            path.addRoundedRect(QRectF(rect()), round.width() / 2.0, round.height() / 2.0);
            setMask(QRegion(path.toFillPolygon().toPolygon()));
        }
    }

    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        updateMask();
        if (CPaintManagerUI* pm = manager()) pm->UpdateLayout();
    }

    // The size box is read as four border widths, not as a rectangle. With a width of 400 and
    // right() of 4, x from 396 on is the right edge. Near a corner two flags are set together. A
    // width of 0 turns that edge off, and a maximised window has no edges at all.
    Qt::Edges edgesAt(QPoint pos) const
    {
        CPaintManagerUI* pm = manager();
        if (!pm || isMaximized()) return {};
        const QRect box = pm->GetSizeBox();
        Qt::Edges edges;
        if (box.left() > 0 && pos.x() < box.left()) edges |= Qt::LeftEdge;
        if (box.right() > 0 && pos.x() >= width() - box.right()) edges |= Qt::RightEdge;
        if (box.top() > 0 && pos.y() < box.top()) edges |= Qt::TopEdge;
        if (box.bottom() > 0 && pos.y() >= height() - box.bottom()) edges |= Qt::BottomEdge;
        return edges;
    }

    // Left and right of the caption rectangle are insets from the window's sides, while top and
    // bottom are plain y positions. With a width of 400, left 10 and right 80, x from 10 to 319 is
    // caption.
    bool inCaption(QPoint pos) const
    {
        CPaintManagerUI* pm = manager();
        if (!pm) return false;
        const QRect c = pm->GetCaptionRect();
        return pos.x() >= c.left() && pos.x() < width() - c.right() && pos.y() >= c.top() &&
               pos.y() < c.bottom();
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton) {
            event->ignore();
            return;
        }
        const QPoint pos = event->position().toPoint();
        const Qt::Edges edges = edgesAt(pos);
        // Edges are tested before the caption, so where the two overlap the press resizes. If the
        // platform refuses the system resize, the press is still tried as a caption press.
        if (edges && windowHandle() && windowHandle()->startSystemResize(edges)) {
            event->accept();
            return;
        }
        if (inCaption(pos)) {
            // The window system moves the window where it can. Otherwise the move is done by hand
            // in mouseMoveEvent, from the distance between pointer and frame corner: pointer at
            // 110,60 and frame at 100,50 store 10,10, and a pointer at 130,60 then puts the frame
            // at 120,50.
            if (!(windowHandle() && windowHandle()->startSystemMove())) {
                m_dragging = true;
                m_dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
            }
            event->accept();
            return;
        }
        event->ignore();
    }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        // The button state is checked as well as the flag, so a drag whose release never arrived
        // does not pull the window along with a free pointer.
        if (m_dragging && (event->buttons() & Qt::LeftButton)) {
            move(event->globalPosition().toPoint() - m_dragOffset);
            return;
        }
        const Qt::Edges edges = edgesAt(event->position().toPoint());
        // Corners must be tested before single edges, since a corner also satisfies the tests
        // further down and would get the wrong cursor.
        if ((edges & Qt::LeftEdge && edges & Qt::TopEdge) || (edges & Qt::RightEdge && edges & Qt::BottomEdge)) {
            setCursor(Qt::SizeFDiagCursor);
        } else if ((edges & Qt::RightEdge && edges & Qt::TopEdge) ||
                   (edges & Qt::LeftEdge && edges & Qt::BottomEdge)) {
            setCursor(Qt::SizeBDiagCursor);
        } else if (edges & (Qt::LeftEdge | Qt::RightEdge)) {
            setCursor(Qt::SizeHorCursor);
        } else if (edges & (Qt::TopEdge | Qt::BottomEdge)) {
            setCursor(Qt::SizeVerCursor);
        } else {
            unsetCursor();
        }
    }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        m_dragging = false;
        event->ignore();
    }

    void mouseDoubleClickEvent(QMouseEvent* event) override
    {
        const QPoint pos = event->position().toPoint();
        if (event->button() == Qt::LeftButton && inCaption(pos) && m_owner) {
            const QPoint global = event->globalPosition().toPoint();
            // Sent as a message rather than acted on, so that filters see it and HandleMessage
            // decides whether the window may be maximised. The position is in screen coordinates.
            m_owner->DispatchMessage(WM_NCLBUTTONDBLCLK, HTCAPTION, MAKELPARAM(global.x(), global.y()));
            event->accept();
            return;
        }
        event->ignore();
    }

    void keyPressEvent(QKeyEvent* event) override
    {
        const WPARAM vk = virtualKeyOf(event);
        if (!m_owner || vk == 0) {
            event->ignore();
            return;
        }
        // Follows the Windows layout of lParam: the low bits hold a repeat count of 1, and bit 30
        // says the key was already down, which is set for auto-repeat.
        const LPARAM lParam = event->isAutoRepeat() ? (1 << 30) | 1 : 1;
        QWidget* focus = focusWidget();
        if (focus && focus != this && isTextInput(focus)) {
            // Text fields keep their typing; the filters still see the key.
            if (CPaintManagerUI* pm = manager()) {
                LRESULT result = 0;
                // Both the return value and result are dropped: with the focus in a text field the
                // key does not reach HandleMessage, whatever the filters answer.
                pm->PreMessageHandler(WM_KEYDOWN, vk, lParam, result);
            }
        } else {
            m_owner->DispatchMessage(WM_KEYDOWN, vk, lParam);
        }
        event->accept();
    }

    void changeEvent(QEvent* event) override
    {
        QWidget::changeEvent(event);
        // The m_destroying test matters because DestroyWindow hides the window, which can change
        // the activation while the owner is already being torn down.
        if (event->type() == QEvent::ActivationChange && m_owner && !m_owner->m_destroying) {
            m_owner->DispatchMessage(WM_ACTIVATE, isActiveWindow() ? WA_ACTIVE : WA_INACTIVE, 0);
        } else if (event->type() == QEvent::WindowStateChange && m_owner && !m_owner->m_destroying) {
            // The mask comes first, since a maximised window has no round corners and a restored
            // one gets them back.
            updateMask();
            m_owner->OnWindowStateChanged();
        }
    }

    void closeEvent(QCloseEvent* event) override
    {
        // The desktop's request is refused and turned into a posted WM_CLOSE, so that filters and
        // HandleMessage can decide on it just as for Close(). m_closeCode is not touched on this
        // way.
        if (m_owner && !m_owner->m_destroying) {
            event->ignore();
            m_owner->PostMessage(WM_CLOSE, 0, 0);
            return;
        }
        event->accept();
    }

private:
    CWindowWnd* m_owner;
    // Used by the manual move alone; it stays false when the window system takes over the drag.
    bool m_dragging = false;
    QPoint m_dragOffset;
};

} // namespace detail

using detail::WindowHost;

// ---- CWindowWnd --------------------------------------------------------------------------------------

CWindowWnd::CWindowWnd()
{
    windowObjects().push_back(this);
}

// Deleting the object with its window still open ends here, without OnFinalMessage. The token goes
// first, so callbacks still queued find it expired. The widget is detached before its deletion, or
// its destructor would call back into a half-destroyed object. The subclass part is already gone,
// so virtual calls would reach the versions of this class.
CWindowWnd::~CWindowWnd()
{
    std::erase(windowObjects(), this);
    m_token.reset();
    if (m_host) {
        WindowHost* host = m_host;
        m_host = nullptr;
        host->detach();
        unregisterWindow(m_hWnd);
        delete host;
    }
}

HWND CWindowWnd::GetHWND() const { return m_hWnd; }

// Leaves out objects that have no window yet and those whose destruction has begun, as IsWindow is
// false for both.
std::vector<CWindowWnd*> CWindowWnd::liveWindows()
{
    std::vector<CWindowWnd*> live;
    for (CWindowWnd* window : windowObjects())
        if (window->IsWindow()) live.push_back(window);
    // Handles are handed out in increasing order and never reused.
    std::sort(live.begin(), live.end(),
              [](const CWindowWnd* a, const CWindowWnd* b) { return a->m_hWnd < b->m_hWnd; });
    return live;
}

// A second call while the window exists returns the present handle and ignores the arguments.
// After the window is destroyed the object can create a new one, which is why the close code and
// m_destroying are reset here.
HWND CWindowWnd::Create(HWND parent, const QString& title, DWORD style, DWORD, int x, int y, int cx, int cy,
                        void*)
{
    if (m_host) return m_hWnd;
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return noWindow;
    applyToolkitStyle();
    QWidget* parentWidget = parent != noWindow ? windowWidget(parent) : nullptr;
    auto* host = new WindowHost(this, parentWidget);
    host->setObjectName(windowClassName());
    host->setWindowTitle(title);
    m_host = host;
    m_style = style;
    // A parent handle that no longer leads to a widget is stored as noWindow, so the window is
    // created without a parent and CenterWindow uses the screen.
    m_parent = parentWidget ? parent : noWindow;
    m_closeCode = 0;
    m_destroying = false;
    // The callback holds a weak token, not ownership: a message delivered after the object is
    // deleted is dropped before any member is touched.
    std::weak_ptr<int> alive = m_token;
    m_hWnd = registerWindow(host, [this, alive](const WindowMessage& message) {
        if (alive.expired()) return;
        DispatchMessage(message.message, message.wParam, message.lParam);
    });
    // The manager has to know its window before OnCreateWindow builds a skin into it. The size set
    // next is provisional, since OnCreateWindow may resize the widget.
    if (CPaintManagerUI* manager = GetPaintManager()) manager->Init(this, host);
    host->resize(cx > 0 ? cx : 300, cy > 0 ? cy : 300);
    host->move(x, y);
    // On refusal the widget is removed at once and no OnFinalMessage runs. The object itself stays
    // and still belongs to the caller.
    if (!OnCreateWindow()) {
        WindowHost* h = m_host;
        m_host = nullptr;
        h->detach();
        unregisterWindow(m_hWnd);
        m_hWnd = noWindow;
        delete h;
        return noWindow;
    }
    // The window itself holds the keyboard focus until a control asks for it,
    // so its key messages arrive and no button starts with a focus ring.
    if (!host->focusWidget()) host->setFocus(Qt::OtherFocusReason);
    if (style & WS_VISIBLE) host->show();
    return m_hWnd;
}

// The code is stored at once, before WM_CLOSE is handled. Calls made after destruction has begun
// do nothing.
void CWindowWnd::Close(UINT code)
{
    if (!m_host || m_destroying) return;
    m_closeCode = code;
    PostMessage(WM_CLOSE, code, 0);
}

void CWindowWnd::CenterWindow()
{
    if (!m_host) return;
    QRect area;
    QWidget* parent = m_parent != noWindow ? windowWidget(m_parent) : nullptr;
    if (parent && parent->isVisible() && !parent->isMinimized()) {
        area = parent->frameGeometry();
    } else {
        QScreen* screen = m_host->screen() ? m_host->screen() : QGuiApplication::primaryScreen();
        if (!screen) return;
        area = screen->availableGeometry();
    }
    const QSize size = m_host->frameGeometry().size();
    // Works from the centre of the area. An area of 1000 by 800 at 0,0 has its centre at 499,399,
    // so a window of 300 by 200 goes to 349,299.
    QPoint topLeft(area.center().x() - size.width() / 2, area.center().y() - size.height() / 2);
    if (QScreen* screen = QGuiApplication::screenAt(area.center())) {
        const QRect avail = screen->availableGeometry();
        // Keeps the window on the screen that holds the centre. std::clamp needs a lower bound no
        // greater than the upper one; the inner std::max ensures this for a window larger than the
        // screen, which then starts at the left or top edge.
        topLeft.setX(std::clamp(topLeft.x(), avail.left(), std::max(avail.left(), avail.right() - size.width())));
        topLeft.setY(std::clamp(topLeft.y(), avail.top(), std::max(avail.top(), avail.bottom() - size.height())));
    }
    m_host->move(topLeft);
}

void CWindowWnd::ShowWindow(bool show, bool takeFocus)
{
    if (!m_host) return;
    if (show) {
        m_host->show();
        if (takeFocus) {
            m_host->raise();
            m_host->activateWindow();
        }
    } else {
        m_host->hide();
    }
}

void CWindowWnd::ShowWindow(int command)
{
    if (!m_host) return;
    switch (command) {
    case SW_HIDE: m_host->hide(); break;
    case SW_SHOWNORMAL:
    case SW_RESTORE:
        // showNormal ends the minimised and the maximised state alike. SC_RESTORE in OnSysCommand
        // differs: it brings a minimised window that was maximised back to maximised.
        m_host->showNormal();
        m_host->raise();
        m_host->activateWindow();
        break;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE: m_host->showMinimized(); break;
    case SW_SHOWMAXIMIZED: m_host->showMaximized(); break;
    case SW_SHOWNOACTIVATE: m_host->show(); break;
    case SW_SHOW:
    default:
        m_host->show();
        m_host->raise();
        m_host->activateWindow();
        break;
    }
}

// Runs on the caller's thread and returns the result, with no check that the window exists. Use
// PostMessage to have the message handled later.
LRESULT CWindowWnd::SendMessage(UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    return DispatchMessage(uMsg, wParam, lParam);
}

bool CWindowWnd::PostMessage(UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    return postWindowMessage(m_hWnd, uMsg, wParam, lParam);
}

// Turns false as soon as DestroyWindow starts, while the queries below go by the widget, which
// lives on until FinishDestroy.
bool CWindowWnd::IsWindow() const { return m_host && !m_destroying; }
bool CWindowWnd::IsWindowVisible() const { return m_host && m_host->isVisible(); }
bool CWindowWnd::IsIconic() const { return m_host && m_host->isMinimized(); }
bool CWindowWnd::IsZoomed() const { return m_host && m_host->isMaximized(); }
bool CWindowWnd::IsActive() const { return m_host && m_host->isActiveWindow(); }

void CWindowWnd::SetForegroundWindow()
{
    if (!m_host) return;
    m_host->raise();
    m_host->activateWindow();
}

QRect CWindowWnd::GetWindowRect() const
{
    return m_host ? m_host->frameGeometry() : QRect();
}

// Each flag switches a step off, so flags of 0 move, resize, raise and activate the window. Sizes
// below 1 become 1, and a hidden window is never activated. Returns false without a window.
bool CWindowWnd::SetWindowPos(int x, int y, int cx, int cy, UINT flags)
{
    if (!m_host) return false;
    if (!(flags & SWP_NOMOVE)) m_host->move(x, y);
    if (!(flags & SWP_NOSIZE)) m_host->resize(std::max(cx, 1), std::max(cy, 1));
    if (!(flags & SWP_NOZORDER)) m_host->raise();
    if (!(flags & SWP_NOACTIVATE) && m_host->isVisible()) m_host->activateWindow();
    return true;
}

void CWindowWnd::ResizeClient(int cx, int cy)
{
    if (m_host) m_host->resize(std::max(cx, 1), std::max(cy, 1));
}

QString CWindowWnd::GetWindowText() const { return m_host ? m_host->windowTitle() : QString(); }

void CWindowWnd::SetWindowText(const QString& title)
{
    if (m_host) m_host->setWindowTitle(title);
}

// The code outlives the window, so OnFinalMessage can still read it; the next Create sets it back
// to 0.
UINT CWindowWnd::GetCloseCode() const { return m_closeCode; }
QWidget* CWindowWnd::GetWidget() const { return m_host; }
HWND CWindowWnd::GetParentHWND() const { return m_parent; }
DWORD CWindowWnd::GetWindowStyle() const { return m_style; }

// A subclass that handles WM_CLOSE without calling this version keeps its window open.
LRESULT CWindowWnd::HandleMessage(UINT uMsg, WPARAM, LPARAM)
{
    if (uMsg == WM_CLOSE) DestroyWindow();
    return 0;
}

void CWindowWnd::OnFinalMessage(HWND) {}
bool CWindowWnd::releaseAfterFinalMessage() const { return false; }

void CWindowWnd::FinalMessage(HWND old)
{
    // Held in a local, since OnFinalMessage may delete the object and with it m_token. The expiry
    // test must stay ahead of the virtual call. As the object may be gone on return, callers make
    // this their last step.
    std::weak_ptr<int> alive = m_token;
    OnFinalMessage(old);
    // An OnFinalMessage that deleted the object itself has nothing left to release.
    if (!alive.expired() && releaseAfterFinalMessage()) delete this;
}
void CWindowWnd::OnWindowStateChanged() {}
bool CWindowWnd::OnCreateWindow() { return true; }
CPaintManagerUI* CWindowWnd::GetPaintManager() { return nullptr; }

// First half of the destruction. m_destroying is set before anything else, so a WM_CLOSE that
// arrives again, or a call made from the WM_DESTROY handler, returns at once. WM_DESTROY goes
// straight to HandleMessage past the filters. m_hWnd keeps its value so that FinishDestroy can
// hand it to OnFinalMessage.
void CWindowWnd::DestroyWindow()
{
    if (!m_host || m_destroying) return;
    m_destroying = true;
    HandleMessage(WM_DESTROY, 0, 0);
    unregisterWindow(m_hWnd);
    m_host->hide();
    // Tear down after the current event: the message may come from a
    // control of this very window.
    std::weak_ptr<int> alive = m_token;
    QMetaObject::invokeMethod(QCoreApplication::instance(), [this, alive] {
        if (!alive.expired()) FinishDestroy();
    }, Qt::QueuedConnection);
}

// Second half, run from the event loop. If the widget was destroyed in between, OnHostDestroyed
// has cleared m_host and done this work, so nothing happens twice. The control tree is taken down
// while the widget still exists. The members are reset before FinalMessage, which lets
// OnFinalMessage create the window anew.
void CWindowWnd::FinishDestroy()
{
    WindowHost* host = m_host;
    if (!host) return;
    m_host = nullptr;
    host->detach();
    if (CPaintManagerUI* manager = GetPaintManager()) manager->DestroyTree();
    delete host;
    const HWND old = m_hWnd;
    m_hWnd = noWindow;
    m_destroying = false;
    FinalMessage(old);
}

// Called from the widget's destructor, so the widget must not be deleted here. Its Qt children
// still exist at this point, because the QWidget part is destroyed afterwards, and DestroyTree can
// run as in FinishDestroy.
void CWindowWnd::OnHostDestroyed()
{
    // The Qt widget went away under us (its parent window was destroyed).
    WindowHost* host = m_host;
    if (!host) return;
    m_host = nullptr;
    unregisterWindow(m_hWnd);
    if (CPaintManagerUI* manager = GetPaintManager()) manager->DestroyTree();
    const HWND old = m_hWnd;
    m_hWnd = noWindow;
    m_destroying = false;
    FinalMessage(old);
}

// A filter that claims the message ends it here, and its result is returned. Without a paint
// manager the message goes directly to HandleMessage.
LRESULT CWindowWnd::DispatchMessage(UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    if (CPaintManagerUI* manager = GetPaintManager()) {
        LRESULT result = 0;
        if (manager->PreMessageHandler(uMsg, wParam, lParam, result)) return result;
    }
    return HandleMessage(uMsg, wParam, lParam);
}

// ---- WindowImplBase ------------------------------------------------------------------------------------

WindowImplBase::WindowImplBase() = default;

// Both lists hold a pointer to this object, so it is taken out before the manager, a member, is
// destroyed.
WindowImplBase::~WindowImplBase()
{
    m_PaintManager.RemoveNotifier(this);
    m_PaintManager.RemovePreMessageFilter(this);
}

void WindowImplBase::Notify(TNotifyUI& msg)
{
    onControlEvent(msg);
}

// Enter and Escape go to ResponseDefaultKeyEvent, which a subclass can override. Filters see keys
// typed in text fields as well, so Escape closes the window from inside an edit too.
LRESULT WindowImplBase::MessageHandler(UINT uMsg, WPARAM wParam, LPARAM, bool&)
{
    if (uMsg == WM_KEYDOWN && (wParam == VK_RETURN || wParam == VK_ESCAPE)) {
        return ResponseDefaultKeyEvent(wParam);
    }
    return 0;
}

LRESULT WindowImplBase::ResponseDefaultKeyEvent(WPARAM wParam)
{
    if (wParam == VK_ESCAPE) {
        Close(IDOK);
        return 1;
    }
    return 0;
}

CControlUI* WindowImplBase::CreateControl(const QString&) { return nullptr; }

QString WindowImplBase::GetItemText(CControlUI*, int, int) { return {}; }

void WindowImplBase::setUpWindow() {}

void WindowImplBase::onControlEvent(TNotifyUI& msg)
{
    handleCaptionButton(msg);
}

bool WindowImplBase::handleCaptionButton(const TNotifyUI& msg)
{
    if (msg.sType != DUI_MSGTYPE_CLICK) return false;
    return handleCaptionButton(msg.pSender);
}

// Goes by the control's name. The size buttons send WM_SYSCOMMAND, so filters and an overridden
// OnSysCommand take part; the close button calls its own hook instead. An unknown name or a null
// sender gives false and leaves the click to the caller.
bool WindowImplBase::handleCaptionButton(CControlUI* sender)
{
    if (!sender) return false;
    const QString name = sender->GetName();
    if (name == QLatin1String("closebtn")) onCloseButton();
    else if (name == QLatin1String("minbtn")) SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
    else if (name == QLatin1String("maxbtn")) SendMessage(WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    else if (name == QLatin1String("restorebtn")) SendMessage(WM_SYSCOMMAND, SC_RESTORE, 0);
    else return false;
    return true;
}

void WindowImplBase::onCloseButton()
{
    Close(IDOK);
}

void WindowImplBase::syncCaptionButtons()
{
    // A minimised window that was maximised still counts as maximised.
    const bool zoomed = IsZoomed();
    // A skin may lack either button, so each is looked up and tested on its own.
    if (CControlUI* maxButton = m_PaintManager.FindControl(QStringLiteral("maxbtn"))) maxButton->SetVisible(!zoomed);
    if (CControlUI* restoreButton = m_PaintManager.FindControl(QStringLiteral("restorebtn")))
        restoreButton->SetVisible(zoomed);
}

void WindowImplBase::OnWindowStateChanged()
{
    syncCaptionButtons();
}

LRESULT WindowImplBase::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    switch (uMsg) {
    case WM_SYSCOMMAND: {
        bool handled = true;
        return OnSysCommand(uMsg, wParam, lParam, handled);
    }
    case WM_NCLBUTTONDBLCLK:
        // Windows created without WS_MAXIMIZEBOX ignore the double click; the others switch
        // between maximised and restored.
        if (GetWindowStyle() & WS_MAXIMIZEBOX) {
            SendMessage(WM_SYSCOMMAND, IsZoomed() ? SC_RESTORE : SC_MAXIMIZE, lParam);
        }
        return 0;
    default:
        return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
    }
}

LRESULT WindowImplBase::OnSysCommand(UINT, WPARAM wParam, LPARAM, bool& bHandled)
{
    QWidget* host = GetWidget();
    if (!host) return 0;
    const bool wasZoomed = IsZoomed();
    // The low four bits of a system command are reserved by Windows and masked off before the
    // comparison: 0xF032 is treated as 0xF030.
    switch (wParam & 0xFFF0) {
    case SC_CLOSE: Close(IDOK); break;
    case SC_MINIMIZE: host->showMinimized(); break;
    case SC_MAXIMIZE: host->showMaximized(); break;
    case SC_RESTORE:
        // A window can be minimised and maximised at once. Restoring it from there leads back to
        // maximised, and a second restore makes it normal.
        if (host->isMinimized() && wasZoomed) host->showMaximized();
        else host->showNormal();
        break;
    default: bHandled = false; return 0;
    }
    // The change of state has shown the fitting one of "maxbtn" and
    // "restorebtn" (OnWindowStateChanged).
    return 0;
}

void WindowImplBase::OnFinalMessage(HWND) {}

// The order matters: the skin folder must be set before any file is resolved, the optional
// style.xml is loaded before the skin itself, and setUpWindow comes last, when controls and layout
// exist. It returns true even if the skin could not be built.
bool WindowImplBase::OnCreateWindow()
{
    m_PaintManager.SetSkinFolder(skinFolder());
    if (!m_PaintManager.ResolveFile(QStringLiteral("style.xml")).isEmpty()) {
        CDialogBuilder theme;
        theme.Create(QStringLiteral("style.xml"), QString(), nullptr, &m_PaintManager);
    }
    CDialogBuilder builder;
    CControlUI* root = builder.Create(skinFile(), QString(), this, &m_PaintManager);
    if (!root) {
        qWarning("window %s: skin %s not built: %s", qPrintable(windowClassName()), qPrintable(skinFile()),
                 qPrintable(builder.GetLastError()));
        // An empty layout stands in for the failed skin, so the window still opens and the steps
        // below have a root to attach.
        root = new CVerticalLayoutUI;
    }
    if (!m_PaintManager.GetWindowBkColor()) m_PaintManager.SetWindowBkColor(0xFFFFFFFF);
    m_PaintManager.AttachDialog(root);
    m_PaintManager.AddNotifier(this);
    m_PaintManager.AddPreMessageFilter(this);
    if (QWidget* host = GetWidget()) {
        const QSize init = m_PaintManager.GetInitSize();
        // A size given by the skin replaces the one passed to Create.
        if (init.width() > 0 && init.height() > 0) host->resize(init);
        const QSize minInfo = m_PaintManager.GetMinInfo();
        if (minInfo.width() > 0 || minInfo.height() > 0) host->setMinimumSize(minInfo);
        const QSize maxInfo = m_PaintManager.GetMaxInfo();
        // Both values must be positive, since a maximum of 0 would hold that dimension at nothing.
        // For the minimum one value is enough, as 0 there sets no limit.
        if (maxInfo.width() > 0 && maxInfo.height() > 0) host->setMaximumSize(maxInfo);
    }
    m_PaintManager.UpdateLayout();
    setUpWindow();
    return true;
}

CPaintManagerUI* WindowImplBase::GetPaintManager() { return &m_PaintManager; }

} // namespace corvid
