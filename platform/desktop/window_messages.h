#pragma once
// Window handles and posted window messages.
//
// Every top-level window of the client registers itself here and gets a
// WindowHandle that is never reused. A message posted to a handle is queued
// for the interface thread and handed to the window's receiver there, in the
// order of posting. Posting is safe from any thread; it fails (returns false)
// once the window is gone, and a message that was queued while the window
// still existed but finds it gone on delivery is discarded.
#include <QtGlobal>

#include <cstdint>
#include <functional>
#include <memory>

#include "window_handle.h"

class QObject;
class QWidget;

namespace corvid {

struct WindowMessage {
    unsigned message = 0;
    std::uintptr_t wParam = 0;
    std::intptr_t lParam = 0;
};

// Called on the interface thread for each delivered message.
using WindowReceiver = std::function<void(const WindowMessage&)>;

// Registers a window (interface thread). `context` is the window's Qt object
// (its top-level widget): delivery happens on its thread, and when it is
// destroyed the handle is released automatically.
WindowHandle registerWindow(QObject* context, WindowReceiver receiver);

// Releases a handle (interface thread). Later posts to it fail; queued
// messages are discarded. Releasing an unknown handle does nothing.
void unregisterWindow(WindowHandle window);

// True while the handle names a live window. Any thread.
bool isWindow(WindowHandle window);

// The window's top-level widget, or nullptr (interface thread only).
QWidget* windowWidget(WindowHandle window);

// Queues a message for the window. Any thread. False when the handle names no
// live window. When `discard` is given and the message was accepted but the
// window is gone before it can be delivered, `discard` runs (on the interface
// thread) instead of the receiver, so a payload carried in lParam is released
// exactly once.
bool postWindowMessage(WindowHandle window, unsigned message, std::uintptr_t wParam = 0,
                       std::intptr_t lParam = 0, std::function<void()> discard = {});

// Posts an owned object in lParam. The receiver takes it back with
// takeWindowObject<T>(lParam). If the post fails, or the window is gone
// before delivery, the object is deleted here.
template <class T>
bool postWindowObject(WindowHandle window, unsigned message, std::uintptr_t wParam,
                      std::unique_ptr<T> object)
{
    T* raw = object.release();
    const bool posted = postWindowMessage(window, message, wParam,
                                          reinterpret_cast<std::intptr_t>(raw),
                                          [raw] { delete raw; });
    if (!posted) delete raw;
    return posted;
}

template <class T>
std::unique_ptr<T> takeWindowObject(std::intptr_t lParam)
{
    return std::unique_ptr<T>(reinterpret_cast<T*>(lParam));
}

// Observes every successful post (any thread) for tests; an empty function
// removes the observer. Returns the previous one.
using WindowPostObserver = std::function<void(WindowHandle, const WindowMessage&)>;
WindowPostObserver setWindowPostObserver(WindowPostObserver observer);

} // namespace corvid
