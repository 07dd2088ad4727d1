#pragma once
// A request a window makes without holding the interface thread.
//
// The work (an HTTP request, a slow engine call) runs on a worker thread; its
// result comes back on the interface thread, where `done` runs. While it
// runs, the control that submitted it is disabled and shows a busy text, the
// window shows a busy cursor, and a second start is refused, so a double click
// sends nothing twice. The window can still be closed: a result that finds
// its window gone (or this object destroyed) is dropped, so no late box
// appears and no control of a closed window is touched.
//
// Interface thread only, except that `work` runs on the worker.
#include <QString>

#include <memory>
#include <utility>

#include "off_thread.h"
#include "window_handle.h"

class QWidget;

namespace corvid {

class CControlUI;

class WindowRequest {
public:
    WindowRequest() = default;
    WindowRequest(const WindowRequest&) = delete;
    WindowRequest& operator=(const WindowRequest&) = delete;

    // True from start() until the result has arrived.
    bool busy() const { return m_busy; }

    // Starts work() on a worker unless a request of this object still runs
    // (then false: the second submission is ignored). `window` is the window
    // the result belongs to; `control` (may be null) is disabled while the
    // request runs and shows `busyText` when that is not empty. When the result
    // arrives, the control gets its text and state back, then done(result)
    // runs, both only while `window` still exists.
    template <class Work, class Done>
    bool start(WindowHandle window, CControlUI* control, const QString& busyText, Work work,
               Done done)
    {
        if (m_busy) return false;
        begin(window, control, busyText);
        const bool started = runOffThread(
            m_alive, std::move(work),
            [this, window, done = std::move(done)](auto&& result) mutable {
                if (!end(window)) return;
                done(std::forward<decltype(result)>(result));
            });
        if (!started) end(window);
        return started;
    }

private:
    void begin(WindowHandle window, CControlUI* control, const QString& busyText);
    // Restores the control; false when the window is gone.
    bool end(WindowHandle window);

    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    bool m_busy = false;
    CControlUI* m_control = nullptr;
    QString m_savedText;
    bool m_savedEnabled = true;
    bool m_textChanged = false;
};

} // namespace corvid
