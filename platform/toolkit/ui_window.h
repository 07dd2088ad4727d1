#pragma once
// Top-level windows of the toolkit.
//
// CWindowWnd is a frameless Qt window with an opaque handle (HWND). Qt input
// becomes window messages: key presses (WM_KEYDOWN with virtual-key codes),
// a double click on the caption area (WM_NCLBUTTONDBLCLK), activation
// (WM_ACTIVATE), the close request (WM_CLOSE), system commands sent with
// SendMessage (WM_SYSCOMMAND) and messages posted to the handle from any
// thread (WM_USER + n, tray callbacks). Each message first passes the paint
// manager's pre-message filters (IMessageFilterUI::MessageHandler); unless a
// filter sets bHandled it then goes to HandleMessage.
//
// A key press goes through the filters always; it reaches HandleMessage when
// the keyboard focus is not in a text field (edits keep their own typing).
#include <QRect>
#include <QString>

#include <memory>
#include <vector>

#include "ui_base.h"
#include "ui_builder.h"
#include "ui_manager.h"

class QWidget;

namespace corvid {

namespace detail { class WindowHost; }

class CWindowWnd {
public:
    CWindowWnd();
    virtual ~CWindowWnd();
    CWindowWnd(const CWindowWnd&) = delete;
    CWindowWnd& operator=(const CWindowWnd&) = delete;

    HWND GetHWND() const;
    operator HWND() const { return GetHWND(); }

    // Creates the window: a parent makes it stay above that window. The
    // initial size is (cx, cy) unless the skin gives one; WS_VISIBLE shows it.
    // Returns the handle, or noWindow on failure (no skin, no application).
    HWND Create(HWND parent, const QString& title, DWORD style, DWORD exStyle = 0, int x = 0,
                int y = 0, int cx = 0, int cy = 0, void* menu = nullptr);
    // Asks the window to close: WM_CLOSE (wParam = code) is posted; its
    // default handling destroys the window, after which the handle is gone
    // and OnFinalMessage runs. The object itself is deleted only when its
    // class asks for it (releaseAfterFinalMessage).
    void Close(UINT code = IDOK);
    // Centres on the parent window, or on the screen without one.
    void CenterWindow();
    void ShowWindow(bool show = true, bool takeFocus = true);
    // SW_HIDE, SW_SHOW, SW_SHOWNORMAL, SW_RESTORE, SW_MINIMIZE, SW_SHOWMAXIMIZED, ...
    void ShowWindow(int command);
    // Runs the message through the filters and HandleMessage now.
    LRESULT SendMessage(UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0);
    // Queues the message for this window (see postWindowMessage).
    bool PostMessage(UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0);

    bool IsWindow() const;
    bool IsWindowVisible() const;
    bool IsIconic() const;
    bool IsZoomed() const;
    bool IsActive() const;
    void SetForegroundWindow();
    // Screen rectangle of the window.
    QRect GetWindowRect() const;
    // Moves and/or resizes (SWP_NOSIZE, SWP_NOMOVE, SWP_NOZORDER, SWP_NOACTIVATE).
    bool SetWindowPos(int x, int y, int cx, int cy, UINT flags);
    void ResizeClient(int cx, int cy);
    QString GetWindowText() const;
    void SetWindowText(const QString& title);
    // Code given to Close(), or 0 while not closed.
    UINT GetCloseCode() const;
    QWidget* GetWidget() const;
    HWND GetParentHWND() const;
    DWORD GetWindowStyle() const;

    // The window class name (shown in no title; used as the object name).
    virtual QString windowClassName() const = 0;

    // Every object whose window exists now, in the order the windows were
    // created (interface thread). Lets tests find the windows the code opened.
    static std::vector<CWindowWnd*> liveWindows();

protected:
    friend class detail::WindowHost;

    virtual LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam);
    // Runs after the window is destroyed; the handle is already gone.
    virtual void OnFinalMessage(HWND hWnd);
    // True for a window class whose objects are made with new and belong to
    // their window: the object is deleted right after OnFinalMessage, once,
    // whichever way the window went (Close, the desktop's close request,
    // WM_CLOSE from code, its parent destroyed). Nothing may use the object
    // after that. Asked after OnFinalMessage, so it may depend on the
    // object's state. False by default: the object outlives its window.
    virtual bool releaseAfterFinalMessage() const;

    // Hooks for WindowImplBase.
    virtual bool OnCreateWindow();
    virtual CPaintManagerUI* GetPaintManager();
    // The window was maximised, minimised or restored (by code or the desktop).
    virtual void OnWindowStateChanged();
    // Destroys the window now (the default handling of WM_CLOSE).
    void DestroyWindow();
    // Runs the message through the paint manager's filters and HandleMessage.
    LRESULT DispatchMessage(UINT uMsg, WPARAM wParam, LPARAM lParam);

private:
    void OnHostDestroyed();
    void FinishDestroy();
    // OnFinalMessage, then the release the class asked for.
    void FinalMessage(HWND old);
    std::shared_ptr<int> m_token = std::make_shared<int>(0);
    HWND m_hWnd = noWindow;
    HWND m_parent = noWindow;
    detail::WindowHost* m_host = nullptr;
    DWORD m_style = 0;
    UINT m_closeCode = 0;
    bool m_destroying = false;
};

// The base of every window of the client. A subclass supplies its class
// name, skin folder and skin file, a set-up step that runs once the skin's
// controls exist, and a dispatcher for control notifications; it may replace
// the message filter and HandleMessage (calling the base for the default).
class WindowImplBase : public CWindowWnd,
                       public INotifyUI,
                       public IMessageFilterUI,
                       public IDialogBuilderCallback,
                       public IListCallbackUI {
public:
    WindowImplBase();
    ~WindowImplBase() override;

    // Receives every control notification of the window; calls onControlEvent.
    void Notify(TNotifyUI& msg) override;
    // Default filter: Escape closes the window (nothing is marked handled).
    LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
    // Controls of kinds the builder does not know; nullptr by default.
    CControlUI* CreateControl(const QString& className) override;
    // The list text callback: no text.
    QString GetItemText(CControlUI* list, int item, int subItem) override;

    CPaintManagerUI& GetPaintManagerRef() { return m_PaintManager; }

protected:
    // Skin folder relative to the instance path, e.g. "Skins/" ("\" is accepted).
    virtual QString skinFolder() const = 0;
    // Skin file inside the skin folder (or an absolute path).
    virtual QString skinFile() const = 0;
    // Runs once after the skin was built and the controls exist.
    virtual void setUpWindow();
    // The window's dispatcher of control notifications. The default handles
    // the caption buttons (handleCaptionButton) and nothing else.
    virtual void onControlEvent(TNotifyUI& msg);

    // The caption buttons of every window, for the dispatcher to call first:
    //     if (handleCaptionButton(msg)) return;
    // A "click" on "closebtn" calls onCloseButton(); "minbtn" minimises;
    // "maxbtn" maximises and "restorebtn" restores (SC_MAXIMIZE / SC_RESTORE,
    // whose default handling shows the one of the two that fits the new
    // state). Returns true when msg was a click on one of them.
    bool handleCaptionButton(const TNotifyUI& msg);
    // The same for a click whose sender is already known to be a caption button.
    bool handleCaptionButton(CControlUI* sender);
    // What "closebtn" does: Close(IDOK) unless the window has its own way
    // (the phone window hides to the notification area).
    virtual void onCloseButton();
    // Shows "maxbtn" or "restorebtn" for the window's state (maximised:
    // "restorebtn"). Runs on every change of the window state.
    void syncCaptionButtons();

    // Default handling: WM_CLOSE destroys the window; WM_SYSCOMMAND minimises,
    // maximises, restores or closes; WM_NCLBUTTONDBLCLK maximises or
    // restores; everything else returns 0. Whatever changes the window's
    // state ("maxbtn", a system command, the desktop), "maxbtn" and
    // "restorebtn" follow it (syncCaptionButtons).
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    void OnFinalMessage(HWND hWnd) override;

    bool OnCreateWindow() override;
    CPaintManagerUI* GetPaintManager() override;
    void OnWindowStateChanged() override;

    // DuiLib's hook names, used by the defaults above.
    virtual LRESULT OnSysCommand(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
    virtual LRESULT ResponseDefaultKeyEvent(WPARAM wParam);

    CPaintManagerUI m_PaintManager;
};

} // namespace corvid
