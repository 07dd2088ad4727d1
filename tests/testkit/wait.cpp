#include "wait.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

#include <thread>

namespace corvid::testkit {

void processEvents()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) return;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // deleteLater() objects are only released by an event loop; run them too,
    // so a window closed during a test really goes away.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

bool waitFor(const std::function<bool()>& predicate, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        processEvents();
        if (predicate()) return true;
        if (std::chrono::steady_clock::now() >= deadline) {
            processEvents();
            return predicate();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

} // namespace corvid::testkit
