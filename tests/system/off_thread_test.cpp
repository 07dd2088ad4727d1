// Work handed off the interface thread comes back on it, once, and only
// while its guard lives.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <memory>

#include "off_thread.h"
#include "wait.h"

using namespace corvid;
using namespace corvid::testkit;

TEST(OffThread, ResultComesBackOnTheInterfaceThreadWhileTheGuardLives)
{
    int argc = 1;
    char name[] = "off_thread_test";
    char* argv[] = {name, nullptr};
    std::unique_ptr<QCoreApplication> own;
    // Makes an application only if the process has none, as Qt allows one at a time. It keeps
    // references to argc and argv, so those are declared first and outlive it.
    if (!QCoreApplication::instance()) own = std::make_unique<QCoreApplication>(argc, argv);

    for (const bool keepGuard : {true, false}) {
        SCOPED_TRACE(keepGuard ? "guard kept" : "guard gone");
        auto guard = std::make_shared<int>(0);
        QThread* workThread = nullptr;
        QThread* doneThread = nullptr;
        int calls = 0;
        ASSERT_TRUE(runOffThread(
            guard,
            [&] {
                workThread = QThread::currentThread();
                return std::string("done");
            },
            [&](std::string value) {
                doneThread = QThread::currentThread();
                EXPECT_EQ(value, "done");
                ++calls;
            }));
        // Dropped after the start but before this thread handles events again, so the callback
        // cannot have run yet.
        if (!keepGuard) guard.reset();
        ASSERT_TRUE(waitFor([] { return offThreadRunning() == 0; }));
        // Gives a callback still in the queue its chance to run, so that a count of 0 means it was
        // dropped.
        processEvents();
        // Checked in both rounds: the work itself runs even when its guard is gone.
        EXPECT_NE(workThread, QCoreApplication::instance()->thread());
        EXPECT_EQ(calls, keepGuard ? 1 : 0);
        if (keepGuard) {
            EXPECT_EQ(doneThread, QCoreApplication::instance()->thread());
        }
    }
}
