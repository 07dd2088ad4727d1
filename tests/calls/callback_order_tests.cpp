// The trial account's callback order while the server takes its time: the
// call button shows the order is on its way, every other way of calling is
// ignored meanwhile, and a window closed before the answer gets no box.
#include <gtest/gtest.h>

#include <future>

#include "calls_fixture.h"

using namespace corvid;
using namespace corvid::callstest;
using namespace corvid::testkit;
using namespace std::chrono_literals;

namespace {

const QString kTrialNotice = QStringLiteral("您当前是体验用户，只能使用回拨功能！");

// Holds every answer to "/call" until release() (or its end), so a test sees
// the window while the order is on its way.
class HeldCallbackAnswer {
public:
    HeldCallbackAnswer(StubHttpServer& server, const QByteArray& answer)
    {
        server.setHandler([answer, released = m_released](const StubRequest& request) {
            if (request.path != "/call") return StubReply::withStatus(404);
            released.wait_for(scaled(20s));
            return StubReply::text(answer);
        });
    }
    ~HeldCallbackAnswer() { release(); }
    void release()
    {
        if (m_open) return;
        m_open = true;
        m_release.set_value();
    }

private:
    std::promise<void> m_release;
    std::shared_future<void> m_released = m_release.get_future().share();
    bool m_open = false;
};

class CallbackOrderTest : public CallsTest {
protected:
    OVUI& openTrial() { return open("Ann:13700000001:12:7", "result:0,type:0"); }
};

} // namespace

TEST_F(CallbackOrderTest, TheCallButtonIsBusyUntilTheAnswerAndEveryOtherWayOfCallingIsIgnored)
{
    OVUI& w = openTrial();
    HeldCallbackAnswer held(server(), "result:0");
    const QString buttonText = w.m_callButton->GetText();
    ASSERT_TRUE(typeText(w, "input_phoneText", "13912345678"));
    ASSERT_TRUE(click(w, "CalledBtn"));
    ASSERT_TRUE(server().waitForRequests("/call", 1));

    // The window goes on while the server holds its answer.
    EXPECT_EQ(boxes.texts(), QStringList{kTrialNotice});
    EXPECT_FALSE(w.m_callButton->IsEnabled());
    EXPECT_EQ(w.m_callButton->GetText(), "正在提交…");
    EXPECT_FALSE(click(w, "CalledBtn")); // disabled
    // The other call buttons order too, but not while an order is on its way:
    // no box, no request.
    ASSERT_TRUE(click(w, "reCallBtn"));
    ASSERT_TRUE(click(w, "tab_heade2"));
    CControlUI* row = w.m_contactList->GetItemAt(0);
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(click(row->FindSubControl("orvobtn_list")));
    tick(); // the poll goes on too
    EXPECT_EQ(boxes.texts(), QStringList{kTrialNotice});

    held.release();
    ASSERT_TRUE(waitForRequestsDone());
    EXPECT_EQ(boxes.texts(), QStringList({kTrialNotice, "提交成功！"}));
    EXPECT_EQ(server().requestCount("/call"), 1);
    EXPECT_EQ(server().lastRequest("/call").queryItem("called"), "13912345678");
    EXPECT_TRUE(w.m_callButton->IsEnabled());
    EXPECT_EQ(w.m_callButton->GetText(), buttonText);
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
    const QString buttonText = w.m_callButton->GetText();
    server().setReply("/call", StubReply::dropped());
    ASSERT_TRUE(typeText(w, "input_phoneText", "13912345678"));
    ASSERT_TRUE(click(w, "CalledBtn"));
    ASSERT_TRUE(waitForRequestsDone());
    EXPECT_EQ(boxes.texts(), QStringList({kTrialNotice, "网络连接失败"}));
    EXPECT_EQ(boxes.last().owner, noWindow);
    EXPECT_EQ(boxes.last().caption, "提示");
    EXPECT_TRUE(w.m_callButton->IsEnabled());
    EXPECT_EQ(w.m_callButton->GetText(), buttonText);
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
        HeldCallbackAnswer held(server(), "result:0");
        w.m_numberEdit->SetText("13912345678");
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
