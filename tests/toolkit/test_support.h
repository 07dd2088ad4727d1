/*
 * Provides a window for tests that keeps a log of everything passing through it. Window messages
 * go into filtered and handled, control notifications into notes, each entry being stored before
 * any switch or callback can act on it. A test sets the switches and callbacks, calls create(),
 * drives the window and then reads the logs. Without a callback the WindowImplBase behaviour
 * applies.
 */
#pragma once
// A window of the toolkit built from a skin text or file, recording what
// reaches its message filter, HandleMessage and notification handler.
#include <QString>
#include <QThread>

#include <functional>
#include <vector>

#include "toolkit.h"
#include "ui_driver.h"

namespace corvid::testkit {

struct SeenMessage {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    bool onInterfaceThread;
};

class TestWindow : public WindowImplBase {
public:
    // Takes either the skin's XML text or a file name; both are handed on through skinFile().
    explicit TestWindow(QString skin) : m_skin(std::move(skin)) {}

    QString windowClassName() const override { return QStringLiteral("TestWindow"); }

    // Behaviour switches.
    bool replaceFilter = false;       // filter marks nothing handled and does not close on Escape
    bool swallowCaptionDblClk = false;
    std::function<void(TNotifyUI&)> onNotify;
    std::function<void()> onSetUp;
    std::function<void()> closeButton; // replaces what "closebtn" does

    std::vector<SeenMessage> filtered;
    std::vector<SeenMessage> handled;
    std::vector<TNotifyUI> notes;
    int finalMessages = 0;

    int handledCount(UINT message) const
    {
        int n = 0;
        for (const auto& m : handled) n += m.message == message;
        return n;
    }
    int filteredCount(UINT message) const
    {
        int n = 0;
        for (const auto& m : filtered) n += m.message == message;
        return n;
    }

    // Returns once the widget is visible or five seconds have passed. A timeout is not reported,
    // so callers only compare the handle with noWindow.
    HWND create(int cx = 300, int cy = 300)
    {
        const HWND h = Create(noWindow, QStringLiteral("测试"), UI_WNDSTYLE_FRAME, 0, 0, 0, cx, cy);
        CenterWindow();
        waitFor([this] { return GetWidget() && GetWidget()->isVisible(); }, std::chrono::seconds(5));
        // Lays the controls out at once, so that tests can work with their positions straight
        // after create().
        m_PaintManager.UpdateLayout();
        return h;
    }

protected:
    QString skinFolder() const override { return QStringLiteral("Skins/"); }
    QString skinFile() const override { return m_skin; }
    void setUpWindow() override
    {
        if (onSetUp) onSetUp();
    }
    void onControlEvent(TNotifyUI& msg) override
    {
        // The copy is stored before the handler runs, so the record stays even if the handler
        // removes the sender.
        notes.push_back(msg);
        if (onNotify) onNotify(msg);
        else WindowImplBase::onControlEvent(msg);
    }
    LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override
    {
        filtered.push_back({uMsg, wParam, lParam, isInterfaceThread()});
        // Leaves bHandled as it came in and skips the base filter.
        if (replaceFilter) return 0;
        return WindowImplBase::MessageHandler(uMsg, wParam, lParam, bHandled);
    }
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override
    {
        handled.push_back({uMsg, wParam, lParam, isInterfaceThread()});
        // The message is already in the log at this point; only the base handling is skipped.
        if (uMsg == WM_NCLBUTTONDBLCLK && swallowCaptionDblClk) return 0;
        return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
    }
    void OnFinalMessage(HWND) override { ++finalMessages; }
    void onCloseButton() override
    {
        if (closeButton) closeButton();
        else WindowImplBase::onCloseButton();
    }

private:
    static bool isInterfaceThread()
    {
        // Gives false while no application object exists, instead of dereferencing null.
        return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
    }
    QString m_skin;
};

} // namespace corvid::testkit
