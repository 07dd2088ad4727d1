// The phone window's guards around the openers of the account menu and the
// contact editor: an opener that opens no window leaves the guard free, so
// the next click tries again; without an opener nothing opens.
#include <gtest/gtest.h>

#include <functional>

#include "phone_window_fixture.h"
#include "window_openers.h"

using namespace corvid;
using namespace corvid::phonetest;
using namespace corvid::testkit;

TEST_F(PhoneWindowTest, AWindowThatCouldNotOpenCanBeAskedForAgain)
{
    const struct {
        const char* button;
        const char* tab; // the page that shows the button
        const char* windowClass;
        std::function<void(WindowOpeners&, std::function<bool()>)> replace;
    } cases[] = {
        {"mainuneuBtn", "tab_heade1", "MainMeun",
         [](WindowOpeners& o, std::function<bool()> f) {
             o.accountMenu = f ? [f](OVUI&, const QString&) { return f(); } : decltype(o.accountMenu){};
         }},
        {"add_mailList_info", "tab_heade2", "addressBookDialog",
         [](WindowOpeners& o, std::function<bool()> f) {
             o.contactEditor = f ? [f](OVUI&, const QString&) { return f(); } : decltype(o.contactEditor){};
         }},
    };
    answerSetUpRequests();
    OVUI& w = openWindow();
    const WindowOpeners program = windowOpeners();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        ASSERT_TRUE(selectOption(w, c.tab));
        // An opener that opens nothing is asked again at the next click.
        int asked = 0;
        c.replace(windowOpeners(), [&] { return ++asked, false; });
        ASSERT_TRUE(click(w, c.button));
        ASSERT_TRUE(click(w, c.button));
        EXPECT_EQ(asked, 2);
        // Without an opener nothing opens, and nothing is held.
        c.replace(windowOpeners(), nullptr);
        ASSERT_TRUE(click(w, c.button));
        processEvents();
        EXPECT_TRUE(findShownWindows(c.windowClass).empty());
        // The program's opener opens the window, one at a time.
        windowOpeners() = program;
        for (int click = 0; click < 2; ++click) {
            ASSERT_TRUE(testkit::click(w, c.button));
            processEvents();
            ASSERT_EQ(findShownWindows(c.windowClass).size(), 1u);
        }
        // Once it is closed, the next click opens it again.
        findShownWindows(c.windowClass).front()->Close(IDOK);
        ASSERT_TRUE(waitFor([&] { return findWindows(c.windowClass).empty(); }));
        ASSERT_TRUE(click(w, c.button));
        processEvents();
        ASSERT_EQ(findShownWindows(c.windowClass).size(), 1u);
        findShownWindows(c.windowClass).front()->Close(IDOK);
        ASSERT_TRUE(waitFor([&] { return findWindows(c.windowClass).empty(); }));
    }
    EXPECT_EQ(boxes.count(), 0);
}
