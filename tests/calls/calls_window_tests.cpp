// Placing calls, the poll of the engine's line texts, the talk time, ending
// calls and their records, with the engine's reports simulated.
#include <gtest/gtest.h>

#include "calls_fixture.h"
#include "deployment.h"

using namespace corvid;
using namespace corvid::callstest;
using namespace corvid::testkit;

namespace {

const QString kNumber = QStringLiteral("13912345678");

QStringList statesOf(const std::vector<CallRecord>& records)
{
    QStringList states;
    for (const CallRecord& r : records) states << r.state;
    return states;
}

} // namespace

// ---- Checks of placeCall --------------------------------------------------------------

TEST_F(CallsTest, NumberChecksRefuseWithTheirMessages)
{
    OVUI& w = open();
    struct Case {
        QString number;
        QString message; // "" = the call is placed
    };
    const Case cases[] = {
        {"", "电话不能小于6位号码"},
        {"12345", "电话不能小于6位号码"},
        {"12345678901234567890123", "输入的号码不能大于22位数"}, // redialled: the field holds 22 at most
        {"139 1234 5678", "拨打的电话号码有非法字符！请重新输入"},
        {"+8613912345678", "拨打的电话号码有非法字符！请重新输入"},
        {"139一二三456", "拨打的电话号码有非法字符！请重新输入"},
        {"123456", ""},
        {"1234567890123456789012", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number.toStdString());
        if (c.number.size() > 22) {
            // a caller's number is never refused: redial calls it back
            report(6, "Incoming call sip:" + c.number + "@127.0.0.1");
            ASSERT_TRUE(click(w, "hangupBtn"));
            boxes.clear();
            ASSERT_TRUE(click(w, "reCallBtn"));
        } else {
            boxes.clear();
            ASSERT_TRUE(typeText(w, "input_phoneText", c.number));
            ASSERT_EQ(textOf("input_phoneText"), c.number);
            ASSERT_TRUE(click(w, "CalledBtn"));
        }
        if (c.message.isEmpty()) {
            EXPECT_EQ(boxes.count(), 0);
            EXPECT_EQ(textOf("input_phoneText"), "");
            EXPECT_EQ(tabTexts().size(), 1);
            ASSERT_TRUE(click(w, "hangupBtn"));
        } else {
            ASSERT_EQ(boxes.texts(), QStringList{c.message});
            EXPECT_EQ(boxes.last().owner, w.GetHWND());
            EXPECT_EQ(boxes.last().caption, "提示");
            if (c.number.size() <= 22) {
                EXPECT_EQ(textOf("input_phoneText"), c.number); // kept for correcting
            }
            EXPECT_TRUE(tabTexts().isEmpty());
            EXPECT_FALSE(control("showCallInfoLayout")->IsVisible());
            EXPECT_FALSE(control("hangupBtn")->IsEnabled());
        }
    }
}

TEST_F(CallsTest, NumberAlreadyInACallIsRefused)
{
    OVUI& w = open();
    dial(kNumber);
    ASSERT_EQ(tabTexts().size(), 1);
    dial(kNumber);
    EXPECT_EQ(boxes.texts(), QStringList{"此号码已在通话中"});
    EXPECT_EQ(tabTexts().size(), 1);
    EXPECT_EQ(textOf("input_phoneText"), ""); // emptied once the number passed its checks
    // all six outgoing lines busy: "线路已满", and the typed number stays.
    // Five typed calls disable "CalledBtn"; a caller who gives up enables
    // it again (every end does) and is called back on the sixth line.
    for (int i = 1; i < 5; ++i) dial(QString::number(13900000000LL + i));
    report(6, "Incoming call sip:13900000005@127.0.0.1");
    report(6, "Call ended");
    ASSERT_TRUE(click(w, "reCallBtn"));
    ASSERT_EQ(tabTip(5), "13900000005");
    boxes.clear();
    dial("13800000000");
    EXPECT_EQ(boxes.texts(), QStringList{"线路已满"});
    EXPECT_EQ(textOf("input_phoneText"), "13800000000");
    EXPECT_EQ(tabTexts().size(), 6);
}

TEST_F(CallsTest, RedialBeforeAnyCallDoesNothing)
{
    OVUI& w = open();
    ASSERT_TRUE(click(w, "reCallBtn"));
    EXPECT_EQ(boxes.count(), 0);
    EXPECT_TRUE(tabTexts().isEmpty());
    EXPECT_EQ(server().requestCount("/smartresult-xml/search.s"), 0);
}

TEST_F(CallsTest, APlacedCallOpensItsLineTabAndPanel)
{
    OVUI& w = open("Ann:" + kNumber.toUtf8() + ":12:7");
    // called from the contacts page
    ASSERT_TRUE(click(w, "tab_heade2"));
    ASSERT_TRUE(click(contactList()->GetItemAt(0)->FindSubControl("orvobtn_list")));
    EXPECT_EQ(page(), 0); // back on the dial page
    EXPECT_TRUE(findControlAs<COptionUI>(w, "tab_heade1")->IsSelected());
    EXPECT_EQ(shownLine(), 0);
    EXPECT_EQ(tabTip(0), "Ann " + kNumber);
    EXPECT_TRUE(control("showCallInfoLayout")->IsVisible());
    EXPECT_TRUE(control("calledTimer_Container")->IsVisible());
    EXPECT_TRUE(control("hangupBtn")->IsEnabled());
    EXPECT_EQ(control("showCallType")->GetBkImage(), "Skins/calledOut.png");
    tick();
    EXPECT_EQ(panel(), kNumber + "|正在呼叫...");
    COptionGroupUI* group = w.GetPaintManagerRef().GetOptionGroup("callingoption");
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(group->GetSize(), 1);
    COptionUI* tab = group->GetAt(0);
    EXPECT_EQ(tab->GetName(), "0");
    EXPECT_EQ(tab->GetUserData(), "0");
    EXPECT_EQ(tab->GetGroup(), "callingoption");
    EXPECT_EQ(tab->GetFixedWidth(), 40);
    EXPECT_EQ(tab->GetFixedHeight(), 25);
    EXPECT_TRUE(tab->IsSelected());
    EXPECT_EQ(tab->GetParent(), control("callingListLayoutForOption"));
    // the number's location is asked for and lands in the line
    ASSERT_TRUE(server().waitForRequests("/smartresult-xml/search.s", 1));
    EXPECT_EQ(server().lastRequest("/smartresult-xml/search.s").target,
              "/smartresult-xml/search.s?type=mobile&q=" + kNumber.toUtf8());
    // an outgoing call to the contact, and the number redial calls
    ASSERT_TRUE(click(w, "hangupBtn"));
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(records()[0].calledType, "callOut");
    EXPECT_EQ(records()[0].calledUser, "Ann");
    ASSERT_TRUE(click(w, "reCallBtn"));
    EXPECT_EQ(tabTip(0), "Ann " + kNumber);
}

TEST_F(CallsTest, TabTextsAndTheFiveTabLimit)
{
    OVUI& w = open("Ann:13700000001:12:7");
    dial("13900000001");
    dial("13900000002");
    dial("13700000001"); // a contact: its tab shows the name
    EXPECT_EQ(tabTexts(), QStringList({"通话1", "通话2", "Ann"}));
    EXPECT_EQ(tabTip(2), "Ann 13700000001");
    dial("13900000004");
    EXPECT_TRUE(control("CalledBtn")->IsEnabled());
    dial("13900000005");
    EXPECT_EQ(tabTexts().size(), 5);
    EXPECT_FALSE(control("CalledBtn")->IsEnabled());
    // other ways of calling are not limited by the five tabs: redial of a
    // number no longer on a line (a caller who gave up) takes line 5
    w.endCall(0, "Call terminated");
    EXPECT_TRUE(control("CalledBtn")->IsEnabled());
    dial("13900000006");
    EXPECT_FALSE(control("CalledBtn")->IsEnabled());
    report(6, "Incoming call sip:13900000001@127.0.0.1");
    report(6, "Call ended");
    ASSERT_EQ(tabTexts().size(), 5);
    ASSERT_TRUE(click(w, "reCallBtn"));
    EXPECT_EQ(tabTip(5), "13900000001");
    EXPECT_EQ(tabTexts().size(), 6);
    // all six outgoing lines busy: refused, line 6 stays for incoming calls
    report(6, "Incoming call sip:13900000009@127.0.0.1");
    report(6, "Call ended");
    boxes.clear();
    ASSERT_TRUE(click(w, "reCallBtn"));
    EXPECT_EQ(boxes.texts(), QStringList{"线路已满"});
    EXPECT_EQ(tabTip(6), "<no tab>");
    EXPECT_EQ(tabTexts().size(), 6);
}

TEST_F(CallsTest, ContactRowCallButtonCallsTheContact)
{
    OVUI& w = open("Ann:13700000001:12:7,Bob:13700000002::8");
    ASSERT_TRUE(click(w, "tab_heade2"));
    CControlUI* row = contactList()->GetItemAt(1); // Ann (the reply's last contact is on top)
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(click(row->FindSubControl("orvobtn_list")));
    EXPECT_EQ(contactList()->GetCurSel(), 1);
    EXPECT_EQ(tabTip(0), "Ann 13700000001");
    EXPECT_EQ(tabTexts(), QStringList{"Ann"});
}

TEST_F(CallsTest, NameLookUpFetchesTheContactsWhileTheListIsEmpty)
{
    open(",");  // a reply without any contact: the list stays empty
    ASSERT_EQ(contactList()->GetCount(), 0);
    const int fetches = server().requestCount("/pcphone/getContacts.php");
    dial(kNumber);
    EXPECT_TRUE(server().waitForRequests("/pcphone/getContacts.php", fetches + 1));
    // the call goes on with the rows there are
    EXPECT_EQ(tabTip(0), kNumber);
    EXPECT_EQ(tabTexts(), QStringList{"通话1"});
}

TEST_F(CallsTest, TrialAccountOrdersACallback)
{
    OVUI& w = open("Ann:13700000001:12:7", "result:0,type:0");
    struct Case {
        QByteArray reply;
        QString message; // "" = none
    };
    const Case cases[] = {
        {"result:0", "提交成功！"},
        {"result:-2", "密码错误"},
        {"result:-3", "号码错误，请注意本地外地固定电话号码须加区号！"},
        {"result:-4", "账户不存在"},
        {"result:-7", "账户不存在"},
        {"result:-8", "号码已过期"},
        {"result:-9", "您的余额不足，请充值！"},
        {"result:-10", "帐户已被冻结，请联系客服人员!"},
        {"result:-1", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply.toStdString());
        boxes.clear();
        server().setReply("/call", StubReply::text(c.reply));
        ASSERT_TRUE(typeText(w, "input_phoneText", "123")); // not checked for a callback
        ASSERT_TRUE(click(w, "CalledBtn"));
        ASSERT_TRUE(waitForRequestsDone());
        QStringList expected{"您当前是体验用户，只能使用回拨功能！"};
        if (!c.message.isEmpty()) expected << c.message;
        EXPECT_EQ(boxes.texts(), expected);
        EXPECT_EQ(boxes.boxes()[0].owner, w.GetHWND());
        EXPECT_EQ(boxes.last().caption, "提示");
        if (!c.message.isEmpty()) {
            EXPECT_EQ(boxes.last().owner, noWindow);
        }
        EXPECT_EQ(server().lastRequest("/call").target,
                  "/call?uid=" + kUid.toUtf8() + "&pwd=" + percentEncode(passwordScramble(kPassword)).toUtf8()
                      + "&called=123&pv=pc&v=1.2&sign=" + makeSign(kUid, deployment().signSalt).toUtf8());
        // no line, no tab, no record
        EXPECT_TRUE(tabTexts().isEmpty());
        EXPECT_FALSE(control("showCallInfoLayout")->IsVisible());
        EXPECT_EQ(textOf("input_phoneText"), "123");
    }
    EXPECT_FALSE(work.exists(kRecordFile));
    // an empty field still orders, with an empty "called"
    ASSERT_TRUE(typeText(w, "input_phoneText", ""));
    ASSERT_TRUE(click(w, "CalledBtn"));
    ASSERT_TRUE(waitForRequestsDone());
    EXPECT_EQ(server().lastRequest("/call").queryItem("called"), "");
}

// ---- The poll ------------------------------------------------------------------------------

TEST_F(CallsTest, PollShowsTheStatusOfEachEngineText)
{
    open();
    dial(kNumber);
    struct Step {
        QString text;
        QString status;
    };
    const Step steps[] = {
        {"Call progress", "等待接通"},
        {"", "等待接通"}, // lasting: seen again on the next tick
        {"Remote ringing", "响铃"},
        {"something else", "响铃"}, // not a report: dropped, nothing changes
        {"", "响铃"},
        {"Call answered", "通话中"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.text.toStdString());
        report(0, s.text);
        EXPECT_EQ(panel(), kNumber + "|" + s.status);
    }
    EXPECT_EQ(timer(), "00:00:01");
    tick(); // "Call answered" lasts: every tick counts
    EXPECT_EQ(timer(), "00:00:02");
}

TEST_F(CallsTest, EndingTextsEndTheCallWithTheirState)
{
    struct Case {
        QString text;
        QString state;
    };
    const Case cases[] = {
        {"Call failed", "Call failed"},
        {"Call ended", "Call terminated"},
        {"Call missed", "missed"},
    };
    OVUI& w = open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        dial(kNumber); // the line of the last call is free again
        ASSERT_EQ(tabTip(0), kNumber);
        report(0, "Remote ringing");
        report(0, c.text);
        EXPECT_TRUE(tabTexts().isEmpty());
        EXPECT_FALSE(control("showCallInfoLayout")->IsVisible());
        EXPECT_EQ(shownLine(), -1);
        EXPECT_EQ(panel(), "|");
        tick(); // nothing stays behind
        EXPECT_TRUE(tabTexts().isEmpty());
        EXPECT_EQ(panel(), "|");
    }
    dial(kNumber);
    ASSERT_TRUE(click(w, "hangupBtn"));
    EXPECT_EQ(statesOf(records()), QStringList({"Call failed", "Call terminated", "missed", ""}));
    for (const CallRecord& r : records()) {
        EXPECT_EQ(r.phone, kNumber);
        EXPECT_EQ(r.calledType, "callOut");
        EXPECT_EQ(r.timeLen, ""); // never connected
    }
    // every end fetches the balance again (set-up fetched it once)
    EXPECT_TRUE(server().waitForRequests("/search_balance", 5));
}

TEST_F(CallsTest, TalkTimeInTheDisplayAndTheRecord)
{
    struct Case {
        int ticks;
        QString display;
        QString recorded;
    };
    const Case cases[] = {
        {59, "00:00:59", "59秒"},
        {60, "00:01:00", "1分0秒"},
        {75, "00:01:15", "1分15秒"},
        {3725, "01:02:05", "1时2分5秒"},
    };
    OVUI& w = open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ticks);
        dial(kNumber);
        report(0, "Call answered");
        for (int i = 1; i < c.ticks; ++i) tick();
        EXPECT_EQ(timer(), c.display);
        ASSERT_TRUE(click(w, "hangupBtn"));
        EXPECT_EQ(timer(), "00:00:00");
        ASSERT_FALSE(records().empty());
        EXPECT_EQ(records().back().timeLen, c.recorded);
        EXPECT_EQ(records().back().state, "");
    }
}

TEST_F(CallsTest, RecordOfAContactCallCarriesTheName)
{
    OVUI& w = open("张三:13700000001:12:7");
    dial("13700000001");
    ticks(75, 0, "Call answered");
    ASSERT_TRUE(click(w, "hangupBtn"));
    const QByteArray bytes = work.readFile(kRecordFile);
    EXPECT_TRUE(bytes.startsWith("calledUser=" + toAnsi("张三") + ",phone=13700000001,time="));
    EXPECT_TRUE(bytes.endsWith(",timeLen=" + toAnsi("1分15秒") + ",calledType=callOut,state=,index=1;"));
}

TEST_F(CallsTest, EveryEndUsesUpARecordIndex)
{
    work.writeSettingsBytes("user=13800138000,CalledListIndex=41");
    OVUI& w = open();
    dial(kNumber);
    ASSERT_TRUE(click(w, "hangupBtn"));
    EXPECT_EQ(recordIndexSetting(), 42);
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(records()[0].index, "42");
    // the engine's own end report of the call the user hung up comes later:
    // the index goes on, no second record, the panel is reset
    report(0, "Call ended");
    EXPECT_EQ(recordIndexSetting(), 43);
    EXPECT_EQ(records().size(), 1u);
    EXPECT_EQ(panel(), "|");
    EXPECT_EQ(timer(), "00:00:00");
    // the settings file keeps its other items in order
    EXPECT_TRUE(work.settingsBytes().startsWith("user=13800138000,CalledListIndex=43"));
}

TEST_F(CallsTest, TwoCallsOpenAndTheShownOneEnds)
{
    OVUI& w = open();
    dial("13900000001");
    dial("13900000002");
    EXPECT_EQ(shownLine(), 1);
    report(0, "Call answered");
    report(1, "Remote ringing");
    EXPECT_EQ(panel(), "13900000002|响铃");
    // selecting the other tab shows its call
    COptionGroupUI* group = w.GetPaintManagerRef().GetOptionGroup("callingoption");
    ASSERT_TRUE(click(group->GetAt(0)));
    EXPECT_EQ(shownLine(), 0);
    EXPECT_EQ(panel(), "13900000001|通话中");
    ASSERT_TRUE(click(group->GetAt(1)));
    ASSERT_TRUE(click(w, "hangupBtn")); // ends line 1, the shown one
    EXPECT_EQ(tabTexts(), QStringList{"通话1"});
    EXPECT_EQ(shownLine(), 0);
    EXPECT_TRUE(group->GetAt(0)->IsSelected());
    EXPECT_TRUE(control("showCallInfoLayout")->IsVisible());
    EXPECT_TRUE(control("hangupBtn")->IsEnabled());
    tick(); // line 0 has been connected for three ticks now
    EXPECT_EQ(panel(), "13900000001|通话中");
    EXPECT_EQ(timer(), "00:00:03");
    report(0, "Call ended");
    EXPECT_TRUE(tabTexts().isEmpty());
    EXPECT_FALSE(control("showCallInfoLayout")->IsVisible());
    EXPECT_FALSE(control("calledTimer_Container")->IsVisible());
    EXPECT_FALSE(control("hangupBtn")->IsEnabled());
    EXPECT_EQ(timer(), "00:00:00");
    EXPECT_EQ(panel(), "|");
    EXPECT_EQ(shownLine(), -1);
    // no line is shown any more: a late report of the ended one shows nothing
    report(0, "Call failed");
    EXPECT_EQ(panel(), "|");
    const std::vector<CallRecord> r = records();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].phone, "13900000002");
    EXPECT_EQ(r[1].phone, "13900000001");
    EXPECT_EQ(r[1].timeLen, "3秒");
    EXPECT_EQ(r[1].state, "Call terminated");
}

// ---- Incoming calls ---------------------------------------------------------------------------

TEST_F(CallsTest, IncomingCallIsPresentedAnsweredAndRecorded)
{
    OVUI& w = open("Ann:13700000001:12:7");
    ASSERT_TRUE(typeText(w, "input_phoneText", "555"));
    ASSERT_TRUE(click(w, "tab_heade3"));
    report(6, "Incoming call \"Ann\" <sip:13700000001@127.0.0.1:5060>");
    EXPECT_EQ(page(), 0);
    EXPECT_TRUE(control("answer_btn")->IsVisible());
    EXPECT_EQ(control("showCallType")->GetBkImage(), "Skins/calledIn.png");
    EXPECT_EQ(tabTexts(), QStringList{"Ann"});
    EXPECT_EQ(tabTip(6), "Ann 13700000001");
    EXPECT_EQ(panel(), "13700000001|来电..");
    EXPECT_EQ(textOf("input_phoneText"), "");
    EXPECT_EQ(server().requestCount("/smartresult-xml/search.s"), 0); // asked for once answered
    ASSERT_TRUE(click(w, "answer_btn"));
    EXPECT_FALSE(control("answer_btn")->IsVisible());
    tick();
    EXPECT_EQ(panel(), "13700000001|通话中");
    EXPECT_TRUE(server().waitForRequests("/smartresult-xml/search.s", 1));
    ticks(3, 6, "Call answered");
    report(6, "Call ended");
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(records()[0].calledUser, "Ann");
    EXPECT_EQ(records()[0].calledType, "callIn");
    EXPECT_EQ(records()[0].state, "answered");
    EXPECT_EQ(records()[0].timeLen, "3秒");
    // redial calls the caller back
    ASSERT_TRUE(click(w, "reCallBtn"));
    EXPECT_EQ(tabTip(0), "Ann 13700000001");
}

TEST_F(CallsTest, IncomingCallOutcomes)
{
    struct Case {
        const char* name;
        bool answer;
        QString endText; // "" = the user hangs up
        QString state;
    };
    const Case cases[] = {
        {"rings out", false, "Call missed", "missed"},
        {"caller gives up", false, "Call ended", "missed"},
        {"refused by the user", false, "", "missed"},
        {"answered, caller hangs up", true, "Call ended", "answered"},
        {"answered, user hangs up", true, "", "answered"},
    };
    OVUI& w = open();
    int expected = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        report(6, "Incoming call sip:02012345678@127.0.0.1");
        ASSERT_EQ(tabTexts(), QStringList{"通话1"});
        if (c.answer) {
            ASSERT_TRUE(click(w, "answer_btn"));
            report(6, "Call answered");
        }
        if (c.endText.isEmpty())
            ASSERT_TRUE(click(w, "hangupBtn"));
        else
            report(6, c.endText);
        tick();
        ++expected;
        const std::vector<CallRecord> r = records();
        ASSERT_EQ(r.size(), static_cast<size_t>(expected)); // once
        EXPECT_EQ(r.back().phone, "02012345678");
        EXPECT_EQ(r.back().calledUser, "");
        EXPECT_EQ(r.back().calledType, "callIn");
        EXPECT_EQ(r.back().state, c.state);
        EXPECT_EQ(r.back().timeLen, c.answer ? "1秒" : "");
        EXPECT_FALSE(control("answer_btn")->IsVisible());
        EXPECT_TRUE(tabTexts().isEmpty());
        // line 6 is free: the next incoming call ends no call of its own
        report(6, "Incoming call sip:02012345678@127.0.0.1");
        EXPECT_EQ(records().size(), static_cast<size_t>(expected));
        report(6, "Call missed");
        ++expected;
    }
}

TEST_F(CallsTest, IncomingCallWhileHiddenShowsTheWindowAndANotice)
{
    RecordingCallNotices notices;
    OVUI& w = open("Ann:13700000001:12:7");
    ASSERT_TRUE(click(w, "closebtn"));
    ASSERT_FALSE(w.IsWindowVisible());
    report(6, "Incoming call <sip:13700000001@10.0.0.1>");
    EXPECT_TRUE(w.IsWindowVisible());
    EXPECT_TRUE(isShown(control("answer_btn")));
    EXPECT_EQ(notices.notices(), QStringList{"来电|Ann  13700000001"});
    w.endCall(6, "missed");
    // shown: no notice
    report(6, "Incoming call <sip:13900000000@10.0.0.1>");
    EXPECT_EQ(notices.notices().size(), 1);
}

TEST_F(CallsTest, IncomingCallWhileMinimisedWithoutANotificationAreaRestoresTheWindow)
{
    // Without a notification area the close button minimises the window to
    // the task bar; the call must bring it back, not only mark it active.
    reportTray(false);
    OVUI& w = open();
    ASSERT_TRUE(click(w, "closebtn"));
    ASSERT_TRUE(waitFor([&] { return w.IsIconic(); }));
    report(6, "Incoming call <sip:13700000001@10.0.0.1>");
    EXPECT_TRUE(waitFor([&] { return !w.IsIconic() && w.IsWindowVisible(); }));
    EXPECT_TRUE(isShown(control("answer_btn")));
}

TEST_F(CallsTest, IncomingCallersOfEveryShapeArePresented)
{
    struct Case {
        QString text;
        QString number;
    };
    const Case cases[] = {
        {"Incoming call sip:13700000001@127.0.0.1", "13700000001"},
        {"Incoming call <sip:1001@pbx.example>", "1001"},           // short extension
        {"Incoming call sip:alice@example.org", "alice"},          // not digits
        {"Incoming call sip:example.org", "sip:example.org"},      // no user part
    };
    OVUI& w = open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        boxes.clear();
        report(6, c.text);
        EXPECT_EQ(boxes.count(), 0);
        EXPECT_EQ(panel(), c.number + "|来电..");
        EXPECT_EQ(tabTexts().size(), 1);
        ASSERT_TRUE(click(w, "hangupBtn"));
        EXPECT_TRUE(tabTexts().isEmpty());
    }
}

TEST_F(CallsTest, ANewIncomingCallEndsTheOneWhoseEndReportWasReplaced)
{
    OVUI& w = open();
    report(6, "Incoming call sip:02012345678@127.0.0.1");
    ASSERT_TRUE(click(w, "answer_btn"));
    report(6, "Call answered");
    // within one second the call ends and the next one arrives: the poll sees only the second
    // the engine's line 6 holds the new call (a stand-in pointer; no engine runs)
    LinphoneCall* const newCall = reinterpret_cast<LinphoneCall*>(&w);
    {
        std::lock_guard<std::recursive_mutex> lock(engineLock);
        callSlots[6] = newCall;
    }
    engineSetLineText(6, "Incoming call sip:02087654321@127.0.0.1");
    tick();
    {
        std::lock_guard<std::recursive_mutex> lock(engineLock);
        EXPECT_EQ(callSlots[6], newCall); // still there to be answered
        callSlots[6] = nullptr;
    }
    EXPECT_EQ(tabTexts(), QStringList{"通话1"});
    EXPECT_EQ(panel(), "02087654321|来电..");
    EXPECT_TRUE(control("answer_btn")->IsVisible());
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(records()[0].phone, "02012345678");
    EXPECT_EQ(records()[0].state, "answered");
}

TEST_F(CallsTest, AnsweringKeepsTheCallerAfterAnotherCallWasPlaced)
{
    OVUI& w = open();
    report(6, "Incoming call sip:02012345678@127.0.0.1");
    dial(kNumber); // while the incoming call rings
    ASSERT_TRUE(click(w, "answer_btn"));
    EXPECT_EQ(tabTip(6), "02012345678");
    EXPECT_EQ(tabTip(0), kNumber);
    EXPECT_EQ(shownLine(), 6);
    EXPECT_EQ(panel(), "02012345678|通话中");
}

// ---- Extras of a connected call ------------------------------------------------------------------

TEST_F(CallsTest, MuteFollowsTheShownCallAndResetsAtTheEnd)
{
    OVUI& w = open();
    dial("13900000001");
    report(0, "Call answered");
    ASSERT_TRUE(click(w, "muteBtn"));
    EXPECT_EQ(textOf("muteBtn"), "已静音");
    dial("13900000002"); // another call is shown: not muted
    EXPECT_EQ(textOf("muteBtn"), "静音");
    COptionGroupUI* group = w.GetPaintManagerRef().GetOptionGroup("callingoption");
    ASSERT_TRUE(click(group->GetAt(0)));
    EXPECT_EQ(textOf("muteBtn"), "已静音");
    ASSERT_TRUE(click(w, "muteBtn"));
    EXPECT_EQ(textOf("muteBtn"), "静音");
    ASSERT_TRUE(click(w, "muteBtn"));
    w.endCall(0, "Call terminated");
    EXPECT_EQ(textOf("muteBtn"), "静音");
    // the next call on the line starts with the microphone on
    dial("13900000003");
    ASSERT_EQ(shownLine(), 0);
    EXPECT_EQ(textOf("muteBtn"), "静音");
}

TEST_F(CallsTest, DialKeysDuringACallStillEditTheField)
{
    OVUI& w = open();
    dial(kNumber);
    report(0, "Call answered");
    ASSERT_TRUE(click(w, "nuberBtn5"));
    ASSERT_TRUE(click(w, "poundSign"));
    EXPECT_EQ(textOf("input_phoneText"), "5#");
    EXPECT_EQ(sounds.count(), 2);
}
