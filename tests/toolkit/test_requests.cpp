// Window requests: the work runs off the interface thread, the submitting
// control shows it is busy and comes back, a second start is refused, and a
// result for a closed window is dropped without touching its controls.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <future>
#include <memory>

#include "test_support.h"

using namespace corvid;
using namespace corvid::testkit;

namespace {

const char* const formSkin = R"(<Window size="320,200">
  <VerticalLayout>
    <Button name="submit" text="提交" height="30"/>
  </VerticalLayout>
</Window>)";

// A window with its submit button already looked up. The constructor cannot assert, so submit
// stays null if the button is not found.
struct Form {
    TestWindow window{QString::fromUtf8(formSkin)};
    CControlUI* submit = nullptr;

    Form()
    {
        window.create();
        submit = findControl(window, "submit");
    }
};

} // namespace

TEST(WindowRequests, WorkRunsOffTheInterfaceThreadAndTheControlShowsItIsBusy)
{
    Form form;
    ASSERT_NE(form.submit, nullptr);
    WindowRequest request;
    // The work blocks on this promise, so the test decides when it ends and can check the busy
    // state without racing against it.
    std::promise<void> release;
    // A shared_future can be copied, so the work keeps its own copy and does not refer to the
    // local variable.
    std::shared_future<void> released = release.get_future().share();
    // Starts as true, so the later false can only come from the work having run on another thread.
    // It is atomic because that thread writes it.
    std::atomic<bool> workOnInterfaceThread{true};
    int result = 0;
    int doneCalls = 0;

    ASSERT_TRUE(request.start(
        form.window.GetHWND(), form.submit, QStringLiteral("正在提交…"),
        [&, released] {
            workOnInterfaceThread = QThread::currentThread() == QCoreApplication::instance()->thread();
            released.wait();
            return 42;
        },
        [&](int value) {
            result = value;
            ++doneCalls;
        }));

    EXPECT_TRUE(request.busy());
    EXPECT_FALSE(form.submit->IsEnabled());
    EXPECT_EQ(form.submit->GetText(), QStringLiteral("正在提交…"));
    // A second submission while the first runs is ignored.
    EXPECT_FALSE(request.start(form.window.GetHWND(), form.submit, QStringLiteral("x"), [] { return 1; },
                               [&](int) { ++doneCalls; }));

    release.set_value();
    // Waits for the callback and also for the background work to end, because the work writes to a
    // local variable of this test.
    ASSERT_TRUE(waitFor([&] { return doneCalls > 0 && offThreadRunning() == 0; }));
    EXPECT_FALSE(workOnInterfaceThread);
    EXPECT_EQ(result, 42);
    EXPECT_EQ(doneCalls, 1);
    EXPECT_FALSE(request.busy());
    EXPECT_TRUE(form.submit->IsEnabled());
    // The caption from the skin is back in place of the busy text.
    EXPECT_EQ(form.submit->GetText(), QStringLiteral("提交"));
}

// Both cases hold the work at the gate until the window or the request is gone, so the result is
// certain to arrive too late.
TEST(WindowRequests, AResultForAClosedWindowOrAGoneRequestIsDropped)
{
    struct Case {
        const char* name;
        bool closeWindow;
        bool dropRequest;
    } cases[] = {
        {"window closed", true, false},
        {"request object gone", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto form = std::make_unique<Form>();
        auto request = std::make_unique<WindowRequest>();
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        bool done = false;
        ASSERT_TRUE(request->start(
            form->window.GetHWND(), form->submit, QStringLiteral("正在提交…"),
            [released] {
                released.wait();
                return QStringLiteral("reply");
            },
            [&](const QString&) { done = true; }));
        if (c.closeWindow) {
            form->window.Close();
            // Closing must be complete before the work is released; otherwise the result could
            // still find the window open.
            ASSERT_TRUE(waitFor([&] { return !form->window.IsWindow(); }));
        }
        if (c.dropRequest) request.reset();
        release.set_value();
        ASSERT_TRUE(waitFor([] { return offThreadRunning() == 0; }));
        // The end of the work does not mean its result has been handled. Running the pending
        // events gives a wrongly kept callback the chance to set done before the check.
        processEvents();
        EXPECT_FALSE(done);
        if (request) {
            // After the window closed, the request object still exists and must be free again even
            // though its result was dropped.
            EXPECT_FALSE(request->busy());
        } else {
            // The window still stands; its control stays as the request left it.
            EXPECT_TRUE(form->window.IsWindow());
        }
    }
}
