#pragma once
// Work that must not hold the interface thread: it runs on a short-lived
// worker thread and its result is handed back to the interface thread (the
// thread of the application object), where `done` runs, but only while the
// guard given at the start still lives. A window keeps the guard's owner as a
// member, so a result that arrives after the window is gone is dropped.
#include <QCoreApplication>

#include <atomic>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

namespace corvid {

namespace detail {
std::atomic<int>& offThreadRunning();
// Queues task to run on the interface thread (any thread). The hand-over
// goes through a mutex of ours, so a thread checker sees it. False when
// there is no application object.
bool postToInterfaceThread(std::function<void()> task);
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
    if (!QCoreApplication::instance()) return false;
    using Result = std::invoke_result_t<Work&>;
    detail::offThreadRunning().fetch_add(1, std::memory_order_relaxed);
    try {
        std::thread([guard = std::move(guard), work = std::move(work), done = std::move(done)]() mutable {
            // done may hold what cannot be copied (a promise): the task shares it.
            auto deliver = std::make_shared<std::function<void(Result&)>>(
                [guard = std::move(guard), done = std::move(done)](Result& result) mutable {
                    if (!guard.expired()) done(std::move(result));
                });
            auto result = std::make_shared<Result>(work());
            const bool queued = detail::postToInterfaceThread([deliver, result] {
                (*deliver)(*result);
                detail::offThreadRunning().fetch_sub(1, std::memory_order_release);
            });
            if (!queued) detail::offThreadRunning().fetch_sub(1, std::memory_order_release);
        }).detach();
    } catch (const std::system_error&) {
        detail::offThreadRunning().fetch_sub(1, std::memory_order_release);
        return false;
    }
    return true;
}

} // namespace corvid
