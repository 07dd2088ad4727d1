/*
 * Polls a condition up to a deadline while keeping Qt events moving, so that the code under test
 * can make progress on the same thread. The limit is stretched by a factor from the environment.
 */
#include "wait.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

#include <cstdlib>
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

double timeScale()
{
    // Read once per process; later changes to the variable have no effect.
    static const double scale = [] {
        const char* text = std::getenv("CORVID_TEST_TIME_SCALE");
        if (!text || !*text) return 1.0;
        char* end = nullptr;
        const double value = std::strtod(text, &end);
        // "2.5" is accepted, while "2x", "0.5" and "101" give 1. The negated comparison also
        // rejects NaN.
        if (end == text || *end != '\0' || !(value >= 1.0) || value > 100.0) return 1.0;
        return value;
    }();
    return scale;
}

std::chrono::milliseconds scaled(std::chrono::milliseconds timeout)
{
    return std::chrono::milliseconds(
        static_cast<std::chrono::milliseconds::rep>(static_cast<double>(timeout.count()) * timeScale()));
}

bool waitFor(const std::function<bool()>& predicate, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + scaled(timeout);
    for (;;) {
        processEvents();
        if (predicate()) return true;
        if (std::chrono::steady_clock::now() >= deadline) {
            // One last look, so a condition met late still counts. A timeout thus calls the
            // predicate at least twice.
            processEvents();
            return predicate();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

} // namespace corvid::testkit
