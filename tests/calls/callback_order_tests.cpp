// The trial account's callback order while the server takes its time: the
// call button shows the order is on its way, every other way of calling is
// ignored meanwhile, and a window closed before the answer gets no box.
#include <gtest/gtest.h>

#include "calls_fixture.h"
#include "held_answer.h"

using namespace corvid;
using namespace corvid::callstest;
using namespace corvid::testkit;

namespace {

const QString kTrialNotice = QStringLiteral("您当前是体验用户，只能使用回拨功能！");

class CallbackOrderTest : public CallsTest {
protected:
    OVUI& openTrial() { return open("Ann:13700000001:12:7", "result:0,type:0"); }
};

} // namespace

TEST_F(CallbackOrderTest, TheCallButtonIsBusyUntilTheAnswerAndEveryOtherWayOfCallingIsIgnored)
{
    OVUI& w = openTrial();
    HeldAnswer held(server(), "/call", StubReply::text("result:0"));
    const QString buttonText = control("CalledBtn")->GetText();
    ASSERT_TRUE(typeText(w, "input_phoneText", "13912345678"));
    ASSERT_TRUE(click(w, "CalledBtn"));
    ASSERT_TRUE(server().waitForRequests("/call", 1));

    // The window goes on while the server holds its answer.
    EXPECT_EQ(boxes.texts(), QStringList{kTrialNotice});
    EXPECT_FALSE(control("CalledBtn")->IsEnabled());
    EXPECT_EQ(control("CalledBtn")->GetText(), "正在提交…");
    EXPECT_FALSE(click(w, "CalledBtn")); // disabled
    // The other call buttons order too, but not while an order is on its way:
    // no box, no request.
    ASSERT_TRUE(click(w, "reCallBtn"));
    ASSERT_TRUE(click(w, "tab_heade2"));
    CControlUI* row = contactList()->GetItemAt(0);
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(click(row->FindSubControl("orvobtn_list")));
    tick(); // the poll goes on too
    EXPECT_EQ(boxes.texts(), QStringList{kTrialNotice});

    held.release();
    ASSERT_TRUE(waitForRequestsDone());
    EXPECT_EQ(boxes.texts(), QStringList({kTrialNotice, "提交成功！"}));
    EXPECT_EQ(server().requestCount("/call"), 1);
    EXPECT_EQ(server().lastRequest("/call").queryItem("called"), "13912345678");
    EXPECT_TRUE(control("CalledBtn")->IsEnabled());
    EXPECT_EQ(control("CalledBtn")->GetText(), buttonText);
    EXPECT_TRUE(tabTexts().isEmpty());

    // Once answered, the next click orders again.
    ASSERT_TRUE(click(w, "tab_heade1"));
    ASSERT_TRUE(click(w, "reCallBtn"));
    ASSERT_TRUE(waitForRequestsDone());
    EXPECT_EQ(server().requestCount("/call"), 2);
    EXPECT_EQ(boxes.texts(), QStringList({kTrialNotice, "提交成功！", kTrialNotice, "提交成功！"}));
}

TEST_F(CallbackOrderTest, AnOrderThatReachesNoServerShowsTheNetworkBoxOnly)
{
    OVUI& w = openTrial();
    const QString buttonText = control("CalledBtn")->GetText();
    server().setReply("/call", StubReply::dropped());
    ASSERT_TRUE(typeText(w, "input_phoneText", "13912345678"));
    ASSERT_TRUE(click(w, "CalledBtn"));
    ASSERT_TRUE(waitForRequestsDone());
    EXPECT_EQ(boxes.texts(), QStringList({kTrialNotice, "网络连接失败"}));
    EXPECT_EQ(boxes.last().owner, noWindow);
    EXPECT_EQ(boxes.last().caption, "提示");
    EXPECT_TRUE(control("CalledBtn")->IsEnabled());
    EXPECT_EQ(control("CalledBtn")->GetText(), buttonText);
}

TEST_F(CallbackOrderTest, AWindowGoneBeforeTheAnswerGetsNoBox)
{
    const struct {
        const char* name;
        bool releaseObject; // false: the window is closed, its object stays
    } cases[] = {{"window closed", false}, {"window and object gone", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OVUI& w = openTrial();
        boxes.clear();
        HeldAnswer held(server(), "/call", StubReply::text("result:0"));
        ASSERT_TRUE(typeText(w, "input_phoneText", "13912345678"));
        ASSERT_TRUE(click(w, "CalledBtn"));
        ASSERT_TRUE(server().waitForRequests("/call", 1));
        if (c.releaseObject) {
            closeWindow();
        } else {
            w.Close(IDOK);
            ASSERT_TRUE(waitForClosed(w));
        }
        held.release();
        ASSERT_TRUE(waitForRequestsDone());
        processEvents();
        EXPECT_EQ(boxes.texts(), QStringList{kTrialNotice});
        server().clearRequests();
    }
}
