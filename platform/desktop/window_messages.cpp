#include "window_messages.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_map>

namespace corvid {
namespace {

struct Entry {
    QPointer<QObject> context;
    std::shared_ptr<WindowReceiver> receiver;
};

// Hands posted messages to the interface thread, one per queued call. The
// message waits in the registry's locked queue and the queued call carries
// nothing, so whatever the posting thread wrote before posting (the object
// an lParam points to) is ordered before its delivery by that lock. Qt's
// event queue gives the same order, but through locks of its own that a
// race checker cannot follow.
class Deliveries : public QObject
{
    Q_OBJECT
public:
    Q_INVOKABLE void deliverNext();
};

struct Pending {
    std::uint64_t id;
    std::function<void()> deliver;
};

// The window table, the post observer and the queue of posted messages.
// Worker threads are detached and may still post while the process ends, so
// this is never destroyed: a late post finds a valid, locked table (and no
// window) instead of one that the exit handlers are tearing down.
struct Registry {
    std::mutex mutex;
    std::unordered_map<WindowHandle, Entry> windows;
    std::mutex observerMutex;
    WindowPostObserver observer;
    std::mutex queueMutex;
    std::deque<Pending> queue;
    std::uint64_t lastId = 0;
    Deliveries* deliveries = nullptr; // lives on the interface thread
};

Registry& state()
{
    static Registry* const registry = new Registry;
    return *registry;
}

std::atomic<WindowHandle> nextHandle{0x1000};

void Deliveries::deliverNext()
{
    std::function<void()> next;
    {
        std::lock_guard lock(state().queueMutex);
        if (state().queue.empty()) return;
        next = std::move(state().queue.front().deliver);
        state().queue.pop_front();
    }
    next();
}

// Queues deliver for the interface thread of app; false when the call could
// not be queued (deliver is then dropped, never run).
bool queueDelivery(QCoreApplication* app, std::function<void()> deliver)
{
    Registry& r = state();
    std::uint64_t id = 0;
    Deliveries* target = nullptr;
    {
        std::lock_guard lock(r.queueMutex);
        id = ++r.lastId;
        r.queue.push_back(Pending{id, std::move(deliver)});
        if (!r.deliveries) {
            r.deliveries = new Deliveries;
            r.deliveries->moveToThread(app->thread());
        }
        target = r.deliveries;
    }
    if (QMetaObject::invokeMethod(target, "deliverNext", Qt::QueuedConnection)) return true;
    std::lock_guard lock(r.queueMutex);
    const auto it = std::find_if(r.queue.begin(), r.queue.end(), [id](const Pending& p) { return p.id == id; });
    if (it == r.queue.end()) return true; // an earlier call's turn took it: delivered
    r.queue.erase(it);
    return false;
}

std::shared_ptr<WindowReceiver> liveReceiver(WindowHandle window)
{
    std::lock_guard lock(state().mutex);
    auto it = state().windows.find(window);
    if (it == state().windows.end() || !it->second.context) return nullptr;
    return it->second.receiver;
}

} // namespace

WindowHandle registerWindow(QObject* context, WindowReceiver receiver)
{
    if (!context) return noWindow;
    const WindowHandle handle = nextHandle.fetch_add(1);
    {
        std::lock_guard lock(state().mutex);
        state().windows[handle] = Entry{QPointer<QObject>(context),
                                 std::make_shared<WindowReceiver>(std::move(receiver))};
    }
    QObject::connect(context, &QObject::destroyed, [handle] { unregisterWindow(handle); });
    return handle;
}

void unregisterWindow(WindowHandle window)
{
    std::lock_guard lock(state().mutex);
    state().windows.erase(window);
}

bool isWindow(WindowHandle window)
{
    if (window == noWindow) return false;
    std::lock_guard lock(state().mutex);
    auto it = state().windows.find(window);
    return it != state().windows.end() && !it->second.context.isNull();
}

QWidget* windowWidget(WindowHandle window)
{
    std::lock_guard lock(state().mutex);
    auto it = state().windows.find(window);
    if (it == state().windows.end()) return nullptr;
    return qobject_cast<QWidget*>(it->second.context.data());
}

bool postWindowMessage(WindowHandle window, unsigned message, std::uintptr_t wParam,
                       std::intptr_t lParam, std::function<void()> discard)
{
    QObject* context = nullptr;
    {
        std::lock_guard lock(state().mutex);
        auto it = state().windows.find(window);
        if (it == state().windows.end() || it->second.context.isNull()) return false;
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
    // the delivery object of the application keeps the call valid regardless.
    QCoreApplication* app = QCoreApplication::instance();
    const bool queued = app ? queueDelivery(app, std::move(deliver))
                            : QMetaObject::invokeMethod(context, std::move(deliver), Qt::QueuedConnection);
    if (!queued) return false;
    WindowPostObserver observer;
    {
        std::lock_guard lock(state().observerMutex);
        observer = state().observer;
    }
    if (observer) observer(window, posted);
    return true;
}

WindowPostObserver setWindowPostObserver(WindowPostObserver observer)
{
    std::lock_guard lock(state().observerMutex);
    WindowPostObserver previous = std::move(state().observer);
    state().observer = std::move(observer);
    return previous;
}

} // namespace corvid

#include "window_messages.moc"
