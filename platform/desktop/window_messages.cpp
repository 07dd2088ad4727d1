#include "window_messages.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <mutex>
#include <unordered_map>

namespace corvid {
namespace {

struct Entry {
    QPointer<QObject> context;
    std::shared_ptr<WindowReceiver> receiver;
};

std::mutex registryMutex;
std::unordered_map<WindowHandle, Entry> registry;
std::atomic<WindowHandle> nextHandle{0x1000};
std::mutex observerMutex;
WindowPostObserver postObserver;

std::shared_ptr<WindowReceiver> liveReceiver(WindowHandle window)
{
    std::lock_guard lock(registryMutex);
    auto it = registry.find(window);
    if (it == registry.end() || !it->second.context) return nullptr;
    return it->second.receiver;
}

} // namespace

WindowHandle registerWindow(QObject* context, WindowReceiver receiver)
{
    if (!context) return noWindow;
    const WindowHandle handle = nextHandle.fetch_add(1);
    {
        std::lock_guard lock(registryMutex);
        registry[handle] = Entry{QPointer<QObject>(context),
                                 std::make_shared<WindowReceiver>(std::move(receiver))};
    }
    QObject::connect(context, &QObject::destroyed, [handle] { unregisterWindow(handle); });
    return handle;
}

void unregisterWindow(WindowHandle window)
{
    std::lock_guard lock(registryMutex);
    registry.erase(window);
}

bool isWindow(WindowHandle window)
{
    if (window == noWindow) return false;
    std::lock_guard lock(registryMutex);
    auto it = registry.find(window);
    return it != registry.end() && !it->second.context.isNull();
}

QWidget* windowWidget(WindowHandle window)
{
    std::lock_guard lock(registryMutex);
    auto it = registry.find(window);
    if (it == registry.end()) return nullptr;
    return qobject_cast<QWidget*>(it->second.context.data());
}

bool postWindowMessage(WindowHandle window, unsigned message, std::uintptr_t wParam,
                       std::intptr_t lParam, std::function<void()> discard)
{
    QObject* context = nullptr;
    {
        std::lock_guard lock(registryMutex);
        auto it = registry.find(window);
        if (it == registry.end() || it->second.context.isNull()) return false;
        context = it->second.context.data();
    }
    const WindowMessage posted{message, wParam, lParam};
    // Delivery re-checks the registry on the interface thread: the window may
    // be destroyed between this post and its turn in the queue.
    auto deliver = [window, posted, discard = std::move(discard)] {
        if (auto receiver = liveReceiver(window)) {
            (*receiver)(posted);
        } else if (discard) {
            discard();
        }
    };
    // The context may be destroyed on the interface thread while we are here;
    // invoking on the application object keeps the call valid regardless.
    QObject* target = QCoreApplication::instance();
    if (!target) target = context;
    const bool queued = QMetaObject::invokeMethod(target, std::move(deliver), Qt::QueuedConnection);
    if (!queued) return false;
    WindowPostObserver observer;
    {
        std::lock_guard lock(observerMutex);
        observer = postObserver;
    }
    if (observer) observer(window, posted);
    return true;
}

WindowPostObserver setWindowPostObserver(WindowPostObserver observer)
{
    std::lock_guard lock(observerMutex);
    WindowPostObserver previous = std::move(postObserver);
    postObserver = std::move(observer);
    return previous;
}

} // namespace corvid
