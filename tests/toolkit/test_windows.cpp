// Windows: keys and caption double clicks reach the window's handlers, posted
// messages arrive on the interface thread and fail once the window is gone,
// system commands and caption buttons, skins that are missing or broken.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QLineEdit>
#include <QOpenGLContext>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "test_support.h"
#include "window_messages.h"

using namespace corvid;
using namespace corvid::testkit;

namespace {

// The skin most window tests share. Its caption strip is 36 pixels high, so a point with y = 18 is
// on the caption and one with y = 150 is not. The button names are what the tests click, and
// "restorebtn" starts hidden because a new window is not maximised. "field" is the edit that takes
// typed keys.
const char* const captionSkin = R"(<Window size="320,240" caption="0,0,0,36">
  <VerticalLayout name="root">
    <HorizontalLayout name="caption" style="captionbar">
      <Label name="mainTitle" style="title" text="标题"/>
      <Button name="minbtn" style="minbtn"/>
      <Button name="maxbtn" style="maxbtn"/>
      <Button name="restorebtn" style="restorebtn" visible="false"/>
      <Button name="closebtn" style="closebtn"/>
    </HorizontalLayout>
    <Edit name="field" height="30"/>
    <Control/>
  </VerticalLayout>
</Window>)";

// Keeps the key codes of the WM_KEYDOWN messages in the order they came. Both the filter's record
// and the handler's record go through it, so a test can compare whole sequences and would notice a
// missing, doubled or swapped key.
std::vector<WPARAM> keysSeen(const std::vector<SeenMessage>& messages)
{
    std::vector<WPARAM> keys;
    for (const auto& m : messages) {
        if (m.message == WM_KEYDOWN) keys.push_back(m.wParam);
    }
    return keys;
}

} // namespace

// Presses a row of keys and compares what two stages saw: the message filter first, then
// HandleMessage. Escape is among the keys, so the filter has to be replaced; the default one would
// close the window in the middle of the sequence.
TEST(ToolkitWindow, KeysReachTheFilterAndHandleMessageWithVirtualKeyCodes)
{
    TestWindow window(QString::fromUtf8(captionSkin));
    window.replaceFilter = true;
    ASSERT_NE(window.create(), noWindow);
    window.GetWidget()->setFocus();

    // A toolkit key and the code expected for it. The keypad flag matters: the same Qt key for 5
    // must arrive as 0x35 from the main row but as VK_NUMPAD5 from the keypad. Codes for digits
    // and capital letters equal their ASCII values, so 1 is 0x31 and A is 0x41.
    struct Key {
        int qtKey;
        bool keypad;
        WPARAM vk;
    };
    const Key keys[] = {{Qt::Key_1, false, 0x31},  {Qt::Key_0, false, 0x30},   {Qt::Key_9, false, 0x39},
                        {Qt::Key_5, true, VK_NUMPAD5}, {Qt::Key_0, true, VK_NUMPAD0}, {Qt::Key_9, true, VK_NUMPAD9},
                        {Qt::Key_Backspace, false, VK_BACK}, {Qt::Key_Escape, false, VK_ESCAPE},
                        {Qt::Key_A, false, 0x41}};
    std::vector<WPARAM> expected;
    for (const Key& k : keys) {
        // ASSERT, because a key that was not delivered would shift all later entries and make the
        // comparison below unreadable.
        ASSERT_TRUE(pressKey(window, k.qtKey, k.keypad));
        expected.push_back(k.vk);
    }
    EXPECT_EQ(keysSeen(window.filtered), expected);
    EXPECT_EQ(keysSeen(window.handled), expected) << "nothing marked handled, so HandleMessage sees every key";
    EXPECT_NE(window.GetHWND(), noWindow) << "a replaced filter: Escape does not close";
    for (const auto& m : window.handled) EXPECT_TRUE(m.onInterfaceThread);

    // Typing into a focused edit stays in the edit; the filters still see the keys.
    CControlUI* field = findControl(window, "field");
    const size_t filteredBefore = window.filtered.size();
    // Just key messages are counted here, since typing may well cause other messages to be
    // handled.
    const size_t handledBefore = keysSeen(window.handled).size();
    ASSERT_TRUE(typeText(field, "12"));
    EXPECT_EQ(field->GetText(), QStringLiteral("12"));
    // The edit consumed the two digits, so the number of keys that reached HandleMessage must not
    // have moved.
    EXPECT_EQ(keysSeen(window.handled).size(), handledBefore);
    ASSERT_TRUE(pressKey(window, Qt::Key_Escape));
    EXPECT_GT(window.filteredCount(WM_KEYDOWN), static_cast<int>(filteredBefore) - 1);
    // The focus is still in the edit, and Escape must be the newest message the filter recorded.
    EXPECT_EQ(window.filtered.back().wParam, VK_ESCAPE);
}

// The counterpart of the test above: with the filter left alone, Escape closes the window. Exactly
// one WM_CLOSE and one final message are expected, so a close that runs twice fails as well.
TEST(ToolkitWindow, DefaultFilterClosesOnEscape)
{
    TestWindow window(QString::fromUtf8(captionSkin));
    ASSERT_NE(window.create(), noWindow);
    window.GetWidget()->setFocus();
    ASSERT_TRUE(pressKey(window, Qt::Key_Escape));
    EXPECT_TRUE(waitForClosed(window));
    EXPECT_EQ(window.finalMessages, 1);
    EXPECT_EQ(window.handledCount(WM_CLOSE), 1);
}

// Follows a caption double click through the filter to HandleMessage and then to its default
// effect, which toggles between maximised and normal. The maximise and restore buttons must swap
// with it, so that one of the two is visible in either state.
TEST(ToolkitWindow, CaptionDoubleClickReachesTheWindowAndMaximisesByDefault)
{
    TestWindow window(QString::fromUtf8(captionSkin));
    ASSERT_NE(window.create(), noWindow);
    ASSERT_TRUE(doubleClickCaption(window));
    EXPECT_EQ(window.filteredCount(WM_NCLBUTTONDBLCLK), 1);
    ASSERT_EQ(window.handledCount(WM_NCLBUTTONDBLCLK), 1);
    EXPECT_TRUE(window.IsZoomed());
    EXPECT_FALSE(findControl(window, "maxbtn")->IsVisible());
    EXPECT_TRUE(findControl(window, "restorebtn")->IsVisible());
    ASSERT_TRUE(doubleClickCaption(window));
    EXPECT_FALSE(window.IsZoomed());
    EXPECT_TRUE(findControl(window, "maxbtn")->IsVisible());

    // A window that swallows the message keeps its size.
    TestWindow still(QString::fromUtf8(captionSkin));
    // This window still receives the message, as the count of 1 below shows, but it stops the
    // default action and so stays at its size.
    still.swallowCaptionDblClk = true;
    ASSERT_NE(still.create(), noWindow);
    ASSERT_TRUE(doubleClickCaption(still));
    EXPECT_EQ(still.handledCount(WM_NCLBUTTONDBLCLK), 1);
    EXPECT_FALSE(still.IsZoomed());

    // A double click on a caption button is the button's, not the caption's.
    const int before = still.handledCount(WM_NCLBUTTONDBLCLK);
    doubleClick(findControl(still, "minbtn"));
    EXPECT_EQ(still.handledCount(WM_NCLBUTTONDBLCLK), before);
}

// The window has no frame from the desktop, so the toolkit has to turn the mouse gesture into a
// move itself. Press, move and release are sent to the host widget, and the window must follow by
// the same distance as the mouse.
TEST(ToolkitWindow, DraggingTheCaptionMovesTheFramelessWindow)
{
    TestWindow window(QString::fromUtf8(captionSkin));
    ASSERT_NE(window.create(), noWindow);
    QWidget* host = window.GetWidget();
    EXPECT_TRUE(host->windowFlags() & Qt::FramelessWindowHint);
    // SWP_NOSIZE makes the call ignore the two zeros, so just the position changes. The actual
    // position is read back afterwards, because the desktop may place the window a little
    // differently.
    window.SetWindowPos(100, 100, 0, 0, SWP_NOSIZE);
    const QPoint start = host->pos();
    const QPoint grip(150, 18); // an empty spot of the caption (the title label)
    QTest::mousePress(host, Qt::LeftButton, Qt::NoModifier, grip);
    QTest::mouseMove(host, grip + QPoint(30, 20));
    QTest::mouseRelease(host, Qt::LeftButton, Qt::NoModifier, grip + QPoint(30, 20));
    // The desktop may apply a move with a delay, so the position is polled and not read once.
    EXPECT_TRUE(waitFor([&] { return host->pos() == start + QPoint(30, 20); }))
        << "moved to " << host->pos().x() << "," << host->pos().y();

    // Below the caption the same gesture does not move the window.
    const QPoint moved = host->pos();
    QTest::mousePress(host, Qt::LeftButton, Qt::NoModifier, QPoint(150, 150));
    QTest::mouseMove(host, QPoint(190, 190));
    QTest::mouseRelease(host, Qt::LeftButton, Qt::NoModifier, QPoint(190, 190));
    // A late move would still be waiting in the queue; it is let through before the position is
    // compared.
    processEvents();
    EXPECT_EQ(host->pos(), moved);
}

// Takes one window through its buttons, the system commands and ShowWindow, each step starting
// from the state the previous one left. It ends with the close button, after which the window
// cannot be used any more.
TEST(ToolkitWindow, CaptionButtonsAndSystemCommands)
{
    TestWindow window(QString::fromUtf8(captionSkin));
    ASSERT_NE(window.create(), noWindow);
    ASSERT_TRUE(click(window, "maxbtn"));
    EXPECT_TRUE(window.IsZoomed());
    EXPECT_TRUE(findControl(window, "restorebtn")->IsVisible());
    ASSERT_TRUE(click(window, "restorebtn"));
    EXPECT_FALSE(window.IsZoomed());
    EXPECT_FALSE(findControl(window, "restorebtn")->IsVisible());

    // SendMessage acts before it returns, so the state can be checked in the next line without
    // waiting.
    window.SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
    EXPECT_TRUE(window.IsIconic());
    window.ShowWindow(SW_SHOWNORMAL);
    EXPECT_FALSE(window.IsIconic());

    window.ShowWindow(false);
    EXPECT_FALSE(window.IsWindowVisible());
    window.ShowWindow(SW_SHOW);
    EXPECT_TRUE(window.IsWindowVisible());

    // Width and height are 0 but ignored because of SWP_NOSIZE. The window must still have the
    // skin's 320 by 240 after having been maximised, minimised and hidden in between.
    ASSERT_TRUE(window.SetWindowPos(40, 50, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE));
    EXPECT_EQ(window.GetWindowRect().topLeft(), QPoint(40, 50));
    EXPECT_EQ(window.GetWindowRect().size(), QSize(320, 240));

    ASSERT_TRUE(click(window, "closebtn"));
    EXPECT_TRUE(waitForClosed(window));
    // The close button ends the window with IDOK, which is the value 1.
    EXPECT_EQ(window.GetCloseCode(), IDOK);
}

// The two caption buttons must match the window's state no matter who changed it: the desktop, a
// system command, a button or a double click. The host widget's own showMaximized and showNormal
// play the part of the desktop, because they bypass the toolkit's commands.
TEST(ToolkitWindow, CaptionButtonsFollowTheWindowStateHoweverItChanges)
{
    TestWindow window(QString::fromUtf8(captionSkin));
    ASSERT_NE(window.create(), noWindow);
    // Returns the visibility of the maximise button first and of the restore button second, the
    // same order as the pairs in the table.
    auto shown = [&] {
        return std::make_pair(findControl(window, "maxbtn")->IsVisible(), findControl(window, "restorebtn")->IsVisible());
    };
    using Pair = std::pair<bool, bool>;
    struct Step {
        const char* what;
        std::function<void()> act;
        Pair maxAndRestore;
    };
    QWidget* host = window.GetWidget();
    // The steps build on each other and cannot be reordered freely. Minimising a maximised window
    // leaves the buttons at {false, true}, and SC_RESTORE then returns it to maximised and not to
    // normal size, so the pair stays the same until the restore button is clicked.
    const Step steps[] = {
        {"the desktop maximises", [&] { host->showMaximized(); }, {false, true}},
        {"minimised while maximised", [&] { window.SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0); }, {false, true}},
        {"restored from the task bar", [&] { window.SendMessage(WM_SYSCOMMAND, SC_RESTORE, 0); }, {false, true}},
        {"restore button", [&] { ASSERT_TRUE(click(window, "restorebtn")); }, {true, false}},
        {"caption double click", [&] { ASSERT_TRUE(doubleClickCaption(window)); }, {false, true}},
        {"the desktop restores", [&] { host->showNormal(); }, {true, false}},
    };
    for (const Step& step : steps) {
        // An ASSERT inside a step leaves just that lambda, so the comparison below runs in any
        // case and names the step.
        step.act();
        EXPECT_EQ(shown(), step.maxAndRestore) << step.what;
    }
}

TEST(ToolkitWindow, AWindowGivesTheCloseButtonItsOwnMeaning)
{
    TestWindow window(QString::fromUtf8(captionSkin));
    int asked = 0;
    // Installed before the click. Once a window supplies this function, its close button calls it
    // and nothing else: the window stays open and no WM_CLOSE is handled.
    window.closeButton = [&] { ++asked; };
    ASSERT_NE(window.create(), noWindow);
    ASSERT_TRUE(click(window, "closebtn"));
    // A close that had been posted and not carried out at once would arrive here and show in the
    // checks below.
    processEvents();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(window.IsWindow()) << "the window's own meaning replaces Close(1)";
    EXPECT_EQ(window.handledCount(WM_CLOSE), 0);
    // The other caption buttons keep the toolkit's meaning.
    ASSERT_TRUE(click(window, "minbtn"));
    EXPECT_TRUE(window.IsIconic());
}

// Follows a posted message through the life of a window: accepted from another thread, accepted
// but overtaken by the close, and refused after the close. The payload counter shows that an
// attached object is deleted exactly once on the last two ways.
TEST(ToolkitWindow, PostedMessagesArriveOnTheInterfaceThreadAndFailOnceTheWindowIsGone)
{
    TestWindow window(QString::fromUtf8(captionSkin));
    const HWND handle = window.create();
    ASSERT_NE(handle, noWindow);
    EXPECT_TRUE(isWindow(handle));

    std::atomic<bool> posted{false};
    std::thread worker([&] { posted = postWindowMessage(handle, WM_USER + 7, 42, -3); });
    // The interface thread is blocked in join and runs no events meanwhile. Posting must therefore
    // just queue the message and return; if it waited for delivery, the two threads would wait for
    // each other. The join also makes "posted" final before it is read.
    worker.join();
    EXPECT_TRUE(posted);
    ASSERT_TRUE(waitFor([&] { return window.handledCount(WM_USER + 7) == 1; }));
    for (const auto& m : window.handled) {
        if (m.message != WM_USER + 7) continue;
        EXPECT_EQ(m.wParam, 42u);
        // The negative value shows that lParam keeps its sign on the way.
        EXPECT_EQ(m.lParam, -3);
        EXPECT_TRUE(m.onInterfaceThread);
    }

    // A message accepted while the window lives but delivered after it is
    // gone is discarded, and its payload released exactly once.
    struct Payload {
        explicit Payload(std::atomic<int>* d) : deaths(d) {}
        ~Payload() { ++*deaths; }
        std::atomic<int>* deaths;
    };
    std::atomic<int> deaths{0};
    ASSERT_TRUE(postWindowObject(handle, WM_USER + 8, 0, std::make_unique<Payload>(&deaths)));
    // SendMessage closes the window at once, while the object posted in the line before is still
    // in the queue. Running events between the two lines would deliver it and miss the case.
    window.SendMessage(WM_CLOSE, IDCANCEL, 0); // destroyed before the queue runs
    ASSERT_TRUE(waitForClosed(window));
    EXPECT_TRUE(waitFor([&] { return deaths == 1; }));
    EXPECT_EQ(window.handledCount(WM_USER + 8), 0);

    EXPECT_FALSE(isWindow(handle));
    // Starts as true, so the check below passes just when the worker really stored a refusal.
    std::atomic<bool> late{true};
    std::thread lateWorker([&] {
        // The second call runs when the first was refused, which is the expected way. So the
        // second payload is created, refused and deleted, and the counter goes from 1 to 2; a
        // message accepted by the first call would leave it at 1.
        late = postWindowMessage(handle, WM_USER + 7, 1, 1) ||
               postWindowObject(handle, WM_USER + 8, 0, std::make_unique<Payload>(&deaths));
    });
    lateWorker.join();
    EXPECT_FALSE(late);
    EXPECT_EQ(deaths, 2) << "a refused object is deleted by the poster";
    processEvents();
    // The one message delivered while the window lived is still the sole one of its kind.
    EXPECT_EQ(window.handledCount(WM_USER + 7), 1);
    EXPECT_FALSE(window.PostMessage(WM_USER + 9));

    // A new window never gets the old handle back.
    TestWindow second(QString::fromUtf8(captionSkin));
    const HWND other = second.create();
    // Handles are not used again, so a thread that kept an old one cannot reach a newer window by
    // accident.
    EXPECT_NE(other, handle);
    EXPECT_FALSE(postWindowMessage(handle, WM_USER + 7));
}

TEST(ToolkitWindow, PostedMessagesArriveOnceEachInTheirOrderAmongOtherQueuedCalls)
{
    TestWindow window(QString::fromUtf8(captionSkin));
    const HWND handle = window.create();
    ASSERT_NE(handle, noWindow);

    // From several threads at once: each message exactly once, each thread's
    // messages in the order it posted them.
    constexpr int threads = 4;
    // 4 threads with 50 messages each make 200.
    constexpr int perThread = 50;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([handle, t] {
            // wParam says which thread posted the message and lParam is its running number there,
            // from 0 to 49.
            for (int i = 0; i < perThread; ++i) postWindowMessage(handle, WM_USER + 10, std::uintptr_t(t), i);
        });
    for (std::thread& worker : workers) worker.join();
    ASSERT_TRUE(waitFor([&] { return window.handledCount(WM_USER + 10) == threads * perThread; }));
    // next[t] is the number expected next from thread t. Messages of different threads may mix in
    // any way; just the order within each thread is checked.
    std::vector<std::intptr_t> next(threads, 0);
    for (const auto& m : window.handled) {
        if (m.message != WM_USER + 10) continue;
        // Must be an ASSERT, because the value is used as an index in the next line.
        ASSERT_LT(m.wParam, std::uintptr_t(threads));
        // The first message of thread 2 must carry 0, which moves its entry on to 1, and so on. A
        // lost, doubled or swapped message breaks the match.
        EXPECT_EQ(m.lParam, next[m.wParam]++) << "thread " << m.wParam;
    }
    // The wait above ends as soon as 200 are counted. One more round of events gives duplicates
    // the chance to show up.
    processEvents();
    EXPECT_EQ(window.handledCount(WM_USER + 10), threads * perThread);

    // A message is delivered at its own turn: a call queued after it runs
    // after it, and one queued before a later message runs before that one.
    int seenByCall = -1;
    ASSERT_TRUE(postWindowMessage(handle, WM_USER + 11));
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&] { seenByCall = window.handledCount(WM_USER + 11); }, Qt::QueuedConnection);
    ASSERT_TRUE(postWindowMessage(handle, WM_USER + 11));
    ASSERT_TRUE(waitFor([&] { return window.handledCount(WM_USER + 11) == 2; }));
    // Between the two messages the call must have seen exactly one: 0 would mean that it overtook
    // the first message, 2 that the second was delivered together with the first.
    EXPECT_EQ(seenByCall, 1);
}

// The child is created with the parent's handle and is not closed by the test itself. Closing the
// parent must end it in the regular way, with its handle invalid and exactly one final message.
TEST(ToolkitWindow, ClosingAParentTakesItsChildWindowsAlong)
{
    TestWindow parent(QString::fromUtf8(captionSkin));
    ASSERT_NE(parent.create(), noWindow);
    TestWindow child(QString::fromUtf8(captionSkin));
    const HWND childHandle = child.Create(parent.GetHWND(), "child", UI_WNDSTYLE_FRAME, 0, 0, 0, 200, 200);
    ASSERT_NE(childHandle, noWindow);
    child.CenterWindow();
    parent.Close();
    ASSERT_TRUE(waitForClosed(parent));
    EXPECT_TRUE(waitForClosed(child));
    EXPECT_FALSE(isWindow(childHandle));
    EXPECT_EQ(child.finalMessages, 1);
}

// Window objects that go with their windows, counting final messages and releases.
int finalMessagesSeen = 0;
// Both counters are globals because the window objects are already deleted when the test reads
// them. Each case sets them back to 0.
int windowsReleased = 0;

// Asks to be deleted after its final message, so it must be created with new and not touched once
// it has been closed. The destructor counts the deletion, which shows both a leak, 0, and a second
// deletion, 2.
class ReleasedWindow : public TestWindow {
public:
    using TestWindow::TestWindow;
    ~ReleasedWindow() override { ++windowsReleased; }

protected:
    void OnFinalMessage(HWND hWnd) override
    {
        // The base class does its own work first; the counter is raised while the object still
        // exists.
        TestWindow::OnFinalMessage(hWnd);
        ++finalMessagesSeen;
    }
    bool releaseAfterFinalMessage() const override { return true; }
};

// One that deletes itself in OnFinalMessage, as older window code does.
class SelfDeletingWindow : public ReleasedWindow {
public:
    using ReleasedWindow::ReleasedWindow;

protected:
    void OnFinalMessage(HWND hWnd) override
    {
        // The counting has to come first, since nothing may touch the object after it deletes
        // itself. This class also inherits the wish to be released afterwards, so the toolkit must
        // notice that the object is already gone and not delete it a second time.
        ReleasedWindow::OnFinalMessage(hWnd);
        delete this;
    }
};

// Runs the same check over the ways a window can end: closed by code, by the desktop, by a posted
// or sent message, or together with its parent, and with objects that delete themselves. In every
// case there must be one final message and one deletion.
TEST(ToolkitWindow, AWindowThatAsksForItIsReleasedOnceWhicheverWayItGoes)
{
    struct Case {
        const char* way;
        // Gets both windows, because some cases act on the parent and leave the child to follow.
        std::function<void(CWindowWnd& window, CWindowWnd& parent)> close;
        bool child = false;
        bool selfDeleting = false;
    };
    const Case cases[] = {
        {"Close()", [](CWindowWnd& w, CWindowWnd&) { w.Close(IDOK); }},
        {"desktop close request", [](CWindowWnd& w, CWindowWnd&) { w.GetWidget()->window()->close(); }},
        {"WM_CLOSE posted", [](CWindowWnd& w, CWindowWnd&) { w.PostMessage(WM_CLOSE, 0, 0); }},
        {"WM_CLOSE sent", [](CWindowWnd& w, CWindowWnd&) { w.SendMessage(WM_CLOSE, 0, 0); }},
        {"parent destroyed", [](CWindowWnd&, CWindowWnd& parent) { parent.Close(IDOK); }, true},
        {"deletes itself", [](CWindowWnd& w, CWindowWnd&) { w.Close(IDOK); }, false, true},
        {"deletes itself, parent destroyed", [](CWindowWnd&, CWindowWnd& parent) { parent.Close(IDOK); }, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        finalMessagesSeen = 0;
        windowsReleased = 0;
        TestWindow parent(QString::fromUtf8(captionSkin));
        ASSERT_NE(parent.create(), noWindow);
        const QString skin = QString::fromUtf8(captionSkin);
        // The test does not delete this object on any path through the table; the window itself
        // has to see to it.
        ReleasedWindow* window = c.selfDeleting ? new SelfDeletingWindow(skin) : new ReleasedWindow(skin);
        const HWND handle =
            window->Create(c.child ? parent.GetHWND() : noWindow, "released", UI_WNDSTYLE_FRAME, 0, 0, 0, 200, 200);
        ASSERT_NE(handle, noWindow);
        // A QPointer turns null when its widget is destroyed. With it and the handle, the end of
        // the window can be observed without using the object, which may be deleted at any moment
        // after the close.
        const QPointer<QWidget> widget = window->GetWidget();
        c.close(*window, parent);
        // The object is not touched from here on: it may be gone.
        ASSERT_TRUE(waitFor([&] { return widget.isNull() && !isWindow(handle); }));
        // A second deletion or final message that is still queued would run here, before the
        // counters are read.
        processEvents();
        EXPECT_EQ(finalMessagesSeen, 1);
        EXPECT_EQ(windowsReleased, 1);
        // In the cases where the parent was the one closed, this closes it again, and that must do
        // no harm. The counter is checked once more afterwards, because taking the parent down
        // must not release the child twice.
        parent.Close(IDOK);
        ASSERT_TRUE(waitForClosed(parent));
        processEvents();
        EXPECT_EQ(windowsReleased, 1);
    }
}

// Windows opened by code are found by class name or title, without a hook
// of their own: "one editor at a time" and "two chat dialogs" are countable.
TEST(ToolkitWindow, TheTestDriverFindsTheWindowsThatExist)
{
    struct Editor : TestWindow {
        using TestWindow::TestWindow;
        // The search goes by this name. The class derives from TestWindow in C++, but it must not
        // be found as "TestWindow".
        QString windowClassName() const override { return QStringLiteral("Editor"); }
    };
    // Held by a pointer so that the object can be deleted in the middle of the test.
    auto first = std::make_unique<TestWindow>(QString::fromUtf8(captionSkin));
    TestWindow second(QString::fromUtf8(captionSkin));
    Editor editor(QString::fromUtf8(captionSkin));
    EXPECT_TRUE(findWindows("TestWindow").empty()) << "objects without a window are not listed";

    ASSERT_NE(first->create(), noWindow);
    ASSERT_NE(second.create(), noWindow);
    ASSERT_NE(editor.Create(noWindow, "编辑联系人", UI_WNDSTYLE_FRAME, 0, 0, 0, 200, 200), noWindow);
    // The comparison includes the order, which is the order in which the windows were created.
    EXPECT_EQ(findWindows("TestWindow"), (std::vector<CWindowWnd*>{first.get(), &second}));
    // Null can mean no window or more than one, so findWindow suits cases where exactly one is
    // expected.
    EXPECT_EQ(findWindow("TestWindow"), nullptr) << "two of them: no single one";
    EXPECT_EQ(findWindowAs<Editor>("Editor"), &editor);
    EXPECT_EQ(findWindowsByTitle("编辑联系人"), std::vector<CWindowWnd*>{&editor});
    // Two plain windows and the editor. A window left open by an earlier test in the same process
    // would be counted too.
    EXPECT_EQ(findWindows().size(), 3u);

    // Hidden windows exist; only shown ones are on the screen.
    second.ShowWindow(SW_HIDE);
    EXPECT_EQ(findWindows("TestWindow").size(), 2u);
    EXPECT_EQ(findShownWindows("TestWindow"), std::vector<CWindowWnd*>{first.get()});

    // A closed window is gone at once, and so is a deleted object.
    first->Close();
    // Checked without waiting or running events: Close itself takes the window off the list, so
    // "second" is now the single match.
    EXPECT_EQ(findWindow("TestWindow"), &second);
    first.reset();
    editor.Close();
    EXPECT_TRUE(findWindows("Editor").empty());
    EXPECT_EQ(findWindows(), std::vector<CWindowWnd*>{&second});
    second.Close();
    EXPECT_TRUE(waitForClosed(second));
}

// Three kinds of trouble: a file that does not exist, XML that breaks off, and sound XML with an
// unknown tag. Each must still give a real window that can be searched, clicked and closed, just
// without the controls asked for here.
TEST(ToolkitWindow, MissingOrBrokenSkinsGiveAnEmptyWindowNotACrash)
{
    const QString skins[] = {QStringLiteral("no_such_skin.xml"), QStringLiteral("<Window><VerticalLayout>"),
                             QStringLiteral("<Window size=\"200,100\"><Bogus/></Window>")};
    for (const QString& skin : skins) {
        TestWindow window(skin);
        ASSERT_NE(window.create(), noWindow) << qPrintable(skin);
        EXPECT_EQ(findControl(window, "anything"), nullptr);
        EXPECT_FALSE(click(window, "closebtn"));
        window.Close();
        EXPECT_TRUE(waitForClosed(window));
    }
}

namespace {

// levels nested layouts (a tag of its own), the innermost holding the label "deep".
QString nestedLayouts(int levels, const QString& tag = QStringLiteral("VerticalLayout"))
{
    QString xml;
    // Enough for both tags: an opening and closing VerticalLayout take 33 characters,
    // HorizontalLayout takes 37. It avoids repeated copying when the skin has 50,000 levels.
    xml.reserve(levels * 40);
    for (int i = 0; i < levels; ++i) xml += QLatin1Char('<') + tag + QLatin1Char('>');
    xml += QStringLiteral("<Label name=\"deep\" text=\"deep\"/>");
    for (int i = 0; i < levels; ++i) xml += QStringLiteral("</") + tag + QLatin1Char('>');
    return xml;
}

} // namespace

// Builds skins below, at and above the nesting limit, some of them through an included file.
// Beyond the limit the builder must return nothing at all and name the reason, and a builder or
// window that comes later must not be affected.
TEST(ToolkitBuilder, SkinsNestedBeyondTheLimitAreRefusedWholeWithAClearError)
{
    // An included fragment 200 levels deep: fine alone, too deep under
    // another 200 levels.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString fragmentPath = folder.filePath(QStringLiteral("deep_fragment.xml"));
    {
        // The inner block destroys the QFile, which flushes and closes it, before a builder reads
        // the fragment.
        QFile file(fragmentPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(nestedLayouts(200, QStringLiteral("HorizontalLayout")).toUtf8());
    }
    const QString include = QStringLiteral("<Include source=\"%1\"/>").arg(fragmentPath);
    QString includedDeep = nestedLayouts(200);
    // Swaps the innermost label for the include. The text must match the one in nestedLayouts
    // exactly; otherwise nothing is replaced and the skin stays 200 levels deep, which would
    // build.
    includedDeep.replace(QStringLiteral("<Label name=\"deep\" text=\"deep\"/>"), include);

    struct Case {
        const char* what;
        QString xml;
        bool built;
    };
    // The label counts as a level too: 255 layouts and the label make 256, which is still allowed,
    // and 256 layouts make 257, which is not. For the nested include, 200 layouts, another 200 and
    // the label are far beyond it, although each part is fine alone.
    const Case cases[] = {
        {"250 levels", nestedLayouts(250), true},
        {"256 levels, the limit", nestedLayouts(255), true},
        {"257 levels", nestedLayouts(256), false},
        {"50,000 levels (1.6 MB)", nestedLayouts(50000), false},
        {"200 levels including 200 more", includedDeep, false},
        {"an include 200 levels deep", QStringLiteral("<VerticalLayout>") + include + QStringLiteral("</VerticalLayout>"), true},
    };
    for (const Case& c : cases) {
        // A new manager and builder for each case, so that an error text or a resource of one skin
        // cannot affect the next.
        CPaintManagerUI manager;
        CDialogBuilder builder;
        CControlUI* root = builder.Create(c.xml, QString(), nullptr, &manager);
        if (c.built) {
            ASSERT_NE(root, nullptr) << c.what << ": " << qPrintable(builder.GetLastError());
            auto* container = dynamic_cast<CContainerUI*>(root);
            ASSERT_NE(container, nullptr) << c.what;
            EXPECT_NE(container->FindSubControl(QStringLiteral("deep")), nullptr) << c.what;
            // The tree was not put into a window, so it belongs to the caller of Create.
            delete root;
        } else {
            EXPECT_EQ(root, nullptr) << c.what;
            // Expected to be null here, where delete does nothing; it frees the tree if one was
            // built after all.
            delete root;
            EXPECT_TRUE(builder.GetLastError().contains(QStringLiteral("nested too deeply")))
                << c.what << ": " << qPrintable(builder.GetLastError());
        }
    }

    // A window whose skin is too deep opens empty, as with a missing skin;
    // the next skin builds normally.
    TestWindow deep(QStringLiteral("<Window size=\"200,100\">") + nestedLayouts(50000) + QStringLiteral("</Window>"));
    ASSERT_NE(deep.create(), noWindow);
    EXPECT_EQ(findControl(deep, "deep"), nullptr);
    deep.Close();
    EXPECT_TRUE(waitForClosed(deep));
    TestWindow fine(QStringLiteral("<Window size=\"200,100\">") + nestedLayouts(20) + QStringLiteral("</Window>"));
    ASSERT_NE(fine.create(), noWindow);
    EXPECT_NE(findControl(fine, "deep"), nullptr);
    fine.Close();
    EXPECT_TRUE(waitForClosed(fine));
}

// Checks how the three size attributes are limited, each dimension by itself: "200000,50" gives
// 16384 by 50. The last row goes beyond what 32 bits can hold, in both directions, and must end at
// 16384 and 0 instead of wrapping round.
TEST(ToolkitBuilder, WindowSizesBeyondAnyScreenCountAs16384)
{
    struct Case {
        const char* value;
        QSize size;
    };
    const Case cases[] = {
        {"300,200", QSize(300, 200)},
        {"16384,16384", QSize(16384, 16384)},
        {"200000,50", QSize(16384, 50)},
        {"99999999999,-99999999999", QSize(16384, 0)},
    };
    for (const Case& c : cases) {
        CPaintManagerUI manager;
        CDialogBuilder builder;
        // The same value goes into all three attributes, because arg replaces every %1 in the
        // text.
        CControlUI* root = builder.Create(
            QStringLiteral("<Window size=\"%1\" mininfo=\"%1\" maxinfo=\"%1\"><VerticalLayout/></Window>")
                .arg(QLatin1String(c.value)),
            QString(), nullptr, &manager);
        ASSERT_NE(root, nullptr) << c.value;
        // The sizes are kept by the manager and not by the tree, so the root can go before they
        // are read.
        delete root;
        EXPECT_EQ(manager.GetInitSize(), c.size) << c.value;
        EXPECT_EQ(manager.GetMinInfo(), c.size) << c.value;
        EXPECT_EQ(manager.GetMaxInfo(), c.size) << c.value;
    }
}

// Puts a list row together from a built fragment and controls made in code, and adds the row to
// the window last. It shows that names become known to the manager at that moment, and that the
// two lookups treat a doubled name differently.
TEST(ToolkitBuilder, FragmentsJoinTheWindowWhenInsertedAndTheOldestNameWins)
{
    TestWindow window(QStringLiteral(R"(<Window size="300,200"><VerticalLayout name="root">
        <List name="list" header="hidden"/></VerticalLayout></Window>)"));
    ASSERT_NE(window.create(), noWindow);
    CPaintManagerUI& pm = window.GetPaintManagerRef();

    CDialogBuilder builder;
    CControlUI* fragment = builder.Create(QStringLiteral(R"(<HorizontalLayout name="frag">
        <Button name="orvobtn_list" text="呼叫" float="true" pos="200,5,250,25"/></HorizontalLayout>)"),
                                          QString(), nullptr, &pm);
    ASSERT_NE(fragment, nullptr) << qPrintable(builder.GetLastError());
    EXPECT_EQ(pm.FindControl("orvobtn_list"), nullptr) << "not in the window until inserted";

    auto* row = new CListContainerElementUI;
    row->SetAttribute("name", "clistElmentCon");
    row->SetFixedHeight(30);
    // Controls created first, inserted at the front later: the same name
    // twice, FindControl takes the older one.
    auto* first = new CTextUI;
    first->SetAttribute("name", "calledPhone0");
    first->SetText("13800138000");
    auto* second = new CTextUI;
    second->SetAttribute("name", "calledPhone0");
    second->SetText("2026-12-18");
    auto* content = dynamic_cast<CContainerUI*>(fragment);
    ASSERT_TRUE(content->AddAt(first, 0));
    // Also added at index 0, so it pushes "first" back. The fragment's children are now second,
    // first and the button, while the order of creation is first, second.
    ASSERT_TRUE(content->AddAt(second, 0));
    ASSERT_TRUE(row->AddAt(fragment, 0));
    auto* list = findControlAs<CListUI>(window, "list");
    // Up to here the whole row is outside the window. With this call its controls, including those
    // deeper down, become findable through the manager.
    ASSERT_TRUE(list->AddAt(row, 0));

    CControlUI* button = pm.FindControl("orvobtn_list");
    ASSERT_NE(button, nullptr);
    // The button's parent is the fragment, and the fragment's parent is the row.
    EXPECT_EQ(button->GetParent()->GetParent(), row);
    EXPECT_EQ(row->GetParent(), list);
    // The manager prefers the control that was created first, not the one that comes first in the
    // tree.
    EXPECT_EQ(pm.FindControl("calledPhone0")->GetText(), QStringLiteral("13800138000"));
    EXPECT_EQ(row->FindSubControl("calledPhone0"), second) << "within a subtree: the first in tree order";
    EXPECT_EQ(list->GetItemIndex(row), 0);

    // The builder is used again after a success: broken XML must give null and leave an error
    // text, and a missing file must give null as well.
    EXPECT_EQ(builder.Create(QStringLiteral("<HorizontalLayout><Label"), QString(), nullptr, &pm), nullptr);
    EXPECT_FALSE(builder.GetLastError().isEmpty());
    EXPECT_EQ(builder.Create(QStringLiteral("missing_fragment.xml"), QString(), nullptr, &pm), nullptr);
}

// A browser view is made when its page first appears on the screen. Until then the control has to
// remember what was asked of it and carry it out afterwards, both for a home page and for a direct
// request.
TEST(ToolkitWeb, BrowserViewIsCreatedWhenFirstShownAndKeepsEarlierRequests)
{
    TestWindow window(QStringLiteral(R"(<Window size="300,300"><TabLayout name="tabs">
        <Label name="first" text="page"/>
        <VerticalLayout name="webpage"/></TabLayout></Window>)"));
    ASSERT_NE(window.create(), noWindow);
    auto* page = findControlAs<CContainerUI>(window, "webpage");
    auto* web = new CWebBrowserUI;
    ASSERT_TRUE(page->Add(web));
    web->SetAttribute("name", "webs");
    web->SetFixedWidth(278);
    web->SetAutoNavigation(true);
    web->SetHomePage("http://127.0.0.1:8898/pcphone/preferential.php");
    // If the view were created too early, or the home page opened in the background, it would
    // happen in this round of events.
    processEvents();
    EXPECT_FALSE(web->IsViewCreated()) << "its page is not shown yet";
    EXPECT_TRUE(web->GetNavigationHistory().isEmpty());

    ASSERT_TRUE(findControlAs<CTabLayoutUI>(window, "tabs")->SelectItem(1));
    ASSERT_TRUE(waitFor([&] { return web->IsViewCreated(); }));
    EXPECT_EQ(web->GetCurrentUrl(), QStringLiteral("http://127.0.0.1:8898/pcphone/preferential.php"));
    web->NavigateUrl("http://127.0.0.1:8898/help");
    // The history holds the home page as well as the later request, in the order they were made.
    EXPECT_EQ(web->GetNavigationHistory(),
              QStringList({"http://127.0.0.1:8898/pcphone/preferential.php", "http://127.0.0.1:8898/help"}));

    // A request made before the view exists is carried out when it appears.
    auto* later = new CWebBrowserUI;
    // Asked for before the control has a parent, let alone a view.
    later->NavigateUrl("http://127.0.0.1:8898/later");
    // The page is hidden first, so that adding the control does not show it at once. Selecting
    // item 1 again is what brings up the view.
    findControlAs<CTabLayoutUI>(window, "tabs")->SelectItem(0);
    ASSERT_TRUE(page->Add(later));
    findControlAs<CTabLayoutUI>(window, "tabs")->SelectItem(1);
    ASSERT_TRUE(waitFor([&] { return later->IsViewCreated(); }));
    EXPECT_EQ(later->GetCurrentUrl(), QStringLiteral("http://127.0.0.1:8898/later"));
}

// What the process has mapped: its libraries and drivers.
QString mappedFiles()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    // An empty text means that the list could not be read, for instance on a system without /proc.
    // The test below must treat that as a failure, because an empty list contains no library names
    // and would pass each of its checks.
    return maps.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(maps.readAll()) : QString();
}

// A window with a browser on a hidden page must load neither the web engine nor an OpenGL driver.
// The checks look at the whole process, so libraries loaded by anything that ran earlier in it
// count as well.
TEST(ToolkitWeb, NoOpenGLAndNoWebEngineBeforeAPageIsShown)
{
    TestWindow window(QStringLiteral(R"(<Window size="300,300"><TabLayout name="tabs">
        <Label name="first" text="page"/>
        <VerticalLayout name="webpage"><WebBrowser name="webs" homepage="http://127.0.0.1:9/"
          autonavi="true"/></VerticalLayout></TabLayout></Window>)"));
    ASSERT_NE(window.create(), noWindow);
    processEvents();
    EXPECT_FALSE(QCoreApplication::testAttribute(Qt::AA_ShareOpenGLContexts));
    // No shared OpenGL context may exist yet, and the attribute checked before it, which would
    // request one, must be unset.
    EXPECT_EQ(QOpenGLContext::globalShareContext(), nullptr);
    const QString maps = mappedFiles();
    ASSERT_FALSE(maps.isEmpty());
    // Searches the mapped file paths for parts of library names, so version numbers and folders do
    // not matter.
    EXPECT_FALSE(maps.contains(QStringLiteral("libQt6WebEngine"))) << "Qt WebEngine is loaded at start";
    EXPECT_FALSE(maps.contains(QStringLiteral("/dri/"))) << "an OpenGL driver is loaded at start";
    EXPECT_FALSE(maps.contains(QStringLiteral("libLLVM"))) << "an OpenGL driver is loaded at start";
}
