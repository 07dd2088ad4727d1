#pragma once
// Work that must not hold the interface thread: it runs on a short-lived
// worker thread and its result is handed back to the interface thread (the
// thread of the application object), where `done` runs, but only while the
// guard given at the start still lives. A window keeps the guard's owner as a
// member, so a result that arrives after the window is gone is dropped.
#include <QCoreApplication>
#include <QMetaObject>

#include <atomic>
#include <memory>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

namespace corvid {

namespace detail {
std::atomic<int>& offThreadRunning();
} // namespace detail

// Workers started by runOffThread that have not yet handed their result back
// (any thread). Tests and benchmarks wait for it to fall to 0.
int offThreadRunning();

// Runs work() on a worker thread, then done(result) on the interface thread
// if `guard` has not expired by then. The worker counts as running until its
// result has been delivered or dropped. False (and nothing runs) when no
// thread could be started or there is no application object.
template <class Work, class Done>
bool runOffThread(std::weak_ptr<const void> guard, Work work, Done done)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return false;
    using Result = std::invoke_result_t<Work&>;
    detail::offThreadRunning().fetch_add(1, std::memory_order_relaxed);
    auto finish = [](std::weak_ptr<const void>& g, Done& d, Result& r) {
        if (!g.expired()) d(std::move(r));
        detail::offThreadRunning().fetch_sub(1, std::memory_order_release);
    };
    try {
        std::thread([app, guard = std::move(guard), work = std::move(work), done = std::move(done),
                     finish]() mutable {
            auto result = std::make_shared<Result>(work());
            const bool queued = QMetaObject::invokeMethod(
                app,
                [guard = std::move(guard), done = std::move(done), result, finish]() mutable {
                    finish(guard, done, *result);
                },
                Qt::QueuedConnection);
            if (!queued) detail::offThreadRunning().fetch_sub(1, std::memory_order_release);
        }).detach();
    } catch (const std::system_error&) {
        detail::offThreadRunning().fetch_sub(1, std::memory_order_release);
        return false;
    }
    return true;
}

} // namespace corvid
