#include "off_thread.h"

#include <QMetaObject>

#include <deque>
#include <mutex>

namespace corvid {

namespace {

struct Mailbox {
    std::mutex mutex;
    std::deque<std::function<void()>> tasks;
};

Mailbox& mailbox()
{
    static Mailbox box;
    return box;
}

// Interface thread: runs every task queued so far, one at a time, each
// outside the lock (a task may show a box and so run the event loop).
void runQueuedTasks()
{
    Mailbox& box = mailbox();
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(box.mutex);
            if (box.tasks.empty()) return;
            task = std::move(box.tasks.front());
            box.tasks.pop_front();
        }
        task();
    }
}

} // namespace

std::atomic<int>& detail::offThreadRunning()
{
    static std::atomic<int> running{0};
    return running;
}

bool detail::postToInterfaceThread(std::function<void()> task)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return false;
    Mailbox& box = mailbox();
    {
        std::lock_guard lock(box.mutex);
        box.tasks.push_back(std::move(task));
    }
    // The wake-up carries nothing: the task itself crosses under the mutex.
    if (QMetaObject::invokeMethod(app, [] { runQueuedTasks(); }, Qt::QueuedConnection)) return true;
    std::lock_guard lock(box.mutex);
    box.tasks.pop_back();
    return false;
}

int offThreadRunning()
{
    return detail::offThreadRunning().load(std::memory_order_acquire);
}

} // namespace corvid
