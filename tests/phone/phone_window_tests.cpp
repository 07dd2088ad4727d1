// The phone window: set-up requests, account type, balance, dial pad, tray,
// quitting, pages and the prefix switch, against a stub server, offscreen.
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

#include "deployment.h"
#include "engine.h"
#include "phone_window_fixture.h"
#include "storage.h"
#include "text.h"
#include "window_messages.h"

using namespace corvid;
using namespace corvid::phonetest;
using namespace corvid::testkit;
using namespace std::chrono_literals;

namespace {

// Gives the form a value must have inside a query: "pa ss&1" becomes "pa%20ss%261".
QByteArray encoded(const QString& value)
{
    return percentEncode(value).toUtf8();
}

// The balance and contacts requests are signed over the uid, while the account type request is
// signed over the mobile number.
QByteArray uidSign()
{
    return makeSign(kUid, deployment().signSalt).toUtf8();
}

const QString kSoundPath = QStringLiteral(CORVID_BIN_DIR "/sound/sound.wav");

// One call record of the account's call log ("OVPhone/calledLog<mobile>.called").
QString callRecord(const QString& phone, int index)
{
    // Fields end with a comma and the record with a semicolon, so several records can simply be
    // joined into one log. The name is fixed to Ann; only the phone number and the index differ
    // between records.
    return "calledUser=Ann,phone=" + phone + ",time=2026-12-17 09:12:40,timeLen=2分17秒,calledType=callOut,state=,index="
           + QString::number(index) + ";";
}
// Relative to the test's work folder. The account's number is part of the name, so this log
// belongs to kMobile.
const QString kCallLog = "OVPhone/calledLog" + kMobile + ".called";

// A skin with almost none of the window's controls: every step that needs a
// missing control is skipped, nothing crashes.
class BareSkinPhone : public OVUI {
public:
    explicit BareSkinPhone(QString skin) : m_skin(std::move(skin)) {}

protected:
    // The only behaviour that differs from the plain window is which skin gets loaded.
    QString skinFile() const override { return m_skin; }

private:
    QString m_skin;
};

// Keeps a digit, the close and menu buttons and two tabs, so that the tests have something to
// click, but leaves out the number field, the pages, the lists and the header's labels.
const char* const kBareSkin = R"(<?xml version="1.0" encoding="utf-8"?>
<Window size="300,550" caption="0,0,0,30">
  <VerticalLayout>
    <Button name="nuberBtn1" height="30" text="1"/>
    <Button name="closebtn" height="30" text="x"/>
    <Button name="mainuneuBtn" height="30" text="m"/>
    <HorizontalLayout height="30">
      <Option name="tab_heade2" group="t" text="2"/>
      <Option name="tab_heade4" group="t" text="4"/>
    </HorizontalLayout>
    <Control/>
  </VerticalLayout>
</Window>)";

} // namespace

// ---- Set-up and the background tasks --------------------------------------------------

TEST_F(PhoneWindowTest, SetUpStartsTheThreeRequestsWithTheirExactQueries)
{
    // The replies must stand before the window opens, because its set-up sends the requests.
    // openWindow then waits for the three results, so the labels can be read at once.
    answerSetUpRequests();
    openWindow();
    ASSERT_EQ(server().requestCount(), 3);
    EXPECT_EQ(server().lastRequest("/user_type").target,
              "/user_type?phone=" + kMobile.toUtf8() + "&sign="
                  + makeSign(kMobile, deployment().signSalt).toUtf8());
    EXPECT_EQ(server().lastRequest("/search_balance").target,
              "/search_balance?sign=" + uidSign() + "&uid=" + kUid.toUtf8() + "&pwd=" + encoded(kPassword));
    // The item is compared in its encoded form. Left as it is, the "&" in the password would end
    // the pwd item and cut the password short.
    EXPECT_EQ(server().lastRequest("/search_balance").queryItem("pwd"), "pa%20ss%261");
    EXPECT_EQ(server().lastRequest("/pcphone/getContacts.php").target,
              "/pcphone/getContacts.php?uid=" + kUid.toUtf8() + "&sign=" + uidSign());
    // No box at all means that none of the three tasks reported a failure.
    EXPECT_EQ(boxes.count(), 0);
    EXPECT_EQ(textOf("userNameLayout"), kMobile + "正式用户");
    EXPECT_EQ(textOf("RemainderMoney"), "8.00");
    EXPECT_EQ(textOf("mainTitle"), "禾音网络电话1.2");
}

TEST_F(PhoneWindowTest, SetUpFindsItsControlsAndStartsHidden)
{
    answerSetUpRequests();
    // The account's call log, which the history page lists.
    work.makeDataFolder();
    // The log is written before the window opens. One record makes two rows further down: the
    // header of its number and the call itself.
    ASSERT_TRUE(work.writeFile(kCallLog, callRecord("13700000001", 1).toUtf8()));
    OVUI& w = openWindow();
    EXPECT_NE(control("input_phoneText"), nullptr);
    EXPECT_NE(control("tabs"), nullptr);
    ASSERT_NE(contactList(), nullptr);
    EXPECT_EQ(contactList()->GetParent(), control("LayoutMaillist"));
    ASSERT_NE(historyList(), nullptr);
    EXPECT_NE(control("showCallSortLayout"), nullptr);
    EXPECT_NE(control("sortCombo"), nullptr);
    ASSERT_NE(control("hangupBtn"), nullptr);
    // Without a call there is nothing to hang up, answer or time, so these controls start disabled
    // or hidden.
    EXPECT_FALSE(control("hangupBtn")->IsEnabled());
    ASSERT_NE(control("showCallInfoLayout"), nullptr);
    EXPECT_FALSE(control("showCallInfoLayout")->IsVisible());
    ASSERT_NE(control("answer_btn"), nullptr);
    EXPECT_FALSE(control("answer_btn")->IsVisible());
    ASSERT_NE(control("calledTimer_Container"), nullptr);
    EXPECT_FALSE(control("calledTimer_Container")->IsVisible());
    // The timer runs from set-up on although its container is hidden. The line state tests fire
    // this same control and id to make a tick.
    EXPECT_TRUE(w.GetPaintManagerRef().HasTimer(control("calledTimer_Container"), callTimerId));
    EXPECT_EQ(shownPage(), 0);
    ASSERT_TRUE(selectOption(w, "tab_heade3"));
    ASSERT_EQ(historyList()->GetCount(), 2); // the number's header and its call
    CControlUI* header = historyList()->GetItemAt(0)->FindSubControl("calledPhone_node");
    ASSERT_NE(header, nullptr);
    // The header shows the contact's name and how many calls the group holds, so one record for
    // Ann gives "Ann(1)".
    EXPECT_EQ(header->GetText(), "Ann(1)");
    ASSERT_TRUE(selectOption(w, "tab_heade1"));
    ASSERT_EQ(trayIcons().size(), 1u);
    EXPECT_EQ(trayIcons()[0].owner, w.GetHWND());
    EXPECT_EQ(trayIcons()[0].id, trayIconId);
    EXPECT_EQ(trayIcons()[0].callbackMessage, WM_USER + 1);
    // No engine account here: the tooltip says the line is down and why.
    EXPECT_EQ(trayIcons()[0].tip, "禾音网络电话 " + kMobile + "\n离线：未登录账号");
    EXPECT_TRUE(trayIcons()[0].offline);
}

TEST_F(PhoneWindowTest, WithoutServerThreeNetworkBoxesAndNothingShown)
{
    // The endpoints are moved to a port that refuses connections before the window exists, so all
    // three set-up requests fail.
    const RefusedPort refused;
    work.pointEndpointsAt(refused.baseUrl());
    // Zero, because the usual three results do not come; the boxes are what the test waits for.
    openWindow(0);
    ASSERT_TRUE(boxes.waitForBoxes(3));
    EXPECT_EQ(boxes.texts(), QStringList({"网络连接失败", "网络连接失败", "网络连接失败"}));
    EXPECT_EQ(boxes.last().owner, noWindow);
    // the account type task still reports its (empty) type; the others end
    EXPECT_TRUE(waitForPostedResults(1));
    // The wait accepts one or more results, so the exact number is checked separately.
    EXPECT_EQ(postedResults(), 1);
    EXPECT_EQ(textOf("userNameLayout"), "");
    EXPECT_EQ(textOf("RemainderMoney"), "");
    EXPECT_EQ(contactList()->GetCount(), 0);
}

TEST_F(PhoneWindowTest, UserLabelFollowsTheAccountType)
{
    struct Case {
        QByteArray reply;
        QString label;
    };
    const Case cases[] = {
        {"result:0,type:0", kMobile + "体验用户"},
        {"result:0,type:1", kMobile + "正式用户"},
        {"result:0,type:2", ""}, // not a known type: the label stays as it was
        {"result:-1", ""},
    };
    // Each case gets a new window. Types that leave the label alone could not be told from the
    // others if an earlier case had already filled it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply.toStdString());
        answerSetUpRequests(c.reply);
        openWindow();
        EXPECT_EQ(textOf("userNameLayout"), c.label);
        closeWindow();
    }
}

TEST_F(PhoneWindowTest, NumberLocationResultLandsInItsCallLine)
{
    // The task is built by hand and not by a call, and `slot` names the line that gets the answer.
    // The reply is sent in the ANSI encoding, so the comparison also covers its conversion to
    // text.
    answerSetUpRequests();
    OVUI& w = openWindow();
    server().setReply("/smartresult-xml/search.s",
                      StubReply::text(toAnsi("<product><location>北京 移动</location></product>")));
    auto task = std::make_unique<WorkerTask>();
    task->taskName = "get_mobile_address";
    task->url = server().url("/smartresult-xml/search.s?type=mobile&q=13800138000");
    task->slot = 2;
    task->window = w.GetHWND();
    startWorkerTask(std::move(task));
    // No call on the line: nothing shows its location yet, the line keeps it.
    ASSERT_TRUE(waitFor([&] { return w.m_callSlots[2].location == "北京 移动"; }));
}

TEST_F(PhoneWindowTest, LocationTaskLooksUpItsNumber)
{
    struct Case {
        // Each case sets the task's number or its URL, or neither. With a number the request is
        // built from that number; without one the URL is used as it is, so its "%2B" must reach
        // the server still encoded.
        const char* what;
        QString number;
        QString url;        // the lookup URL, as the call code hands it over
        QByteArray request; // "" when nothing is asked
        QString location;
    };
    const Case cases[] = {
        {"its number", "13912345678", "", "/smartresult-xml/search.s?type=mobile&q=13912345678", "北京 移动"},
        {"the number of its lookup URL", "", "/smartresult-xml/search.s?type=mobile&q=%2B8613800138000",
         "/smartresult-xml/search.s?type=mobile&q=%2B8613800138000", "北京 移动"},
        {"neither: no lookup", "", "", "", ""},
    };
    answerSetUpRequests();
    OVUI& w = openWindow();
    server().setReply("/smartresult-xml/search.s",
                      StubReply::text(toAnsi("<product><location>北京 移动</location></product>")));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The server and the window serve all cases, so the counts are taken anew and only the
        // difference made by this case is checked.
        const int requests = server().requestCount("/smartresult-xml/search.s");
        const int posted = postedResults();
        // No call on the line: only the line shows what the lookup left there.
        w.m_callSlots[3].location = "old";
        auto task = std::make_unique<WorkerTask>();
        task->taskName = "get_mobile_address";
        task->number = c.number;
        task->url = c.url.isEmpty() ? QString() : server().url(c.url.toUtf8());
        task->slot = 3;
        task->window = w.GetHWND();
        startWorkerTask(std::move(task));
        // A result is posted even when nothing was looked up. The line's "old" then becomes an
        // empty location, so no line keeps the place of an earlier number.
        ASSERT_TRUE(waitForPostedResults(posted + 1));
        EXPECT_EQ(w.m_callSlots[3].location, c.location);
        if (c.request.isEmpty()) {
            // An unchanged request count shows that the task without number and URL did not ask
            // the server.
            EXPECT_EQ(server().requestCount("/smartresult-xml/search.s"), requests);
        } else {
            EXPECT_EQ(server().lastRequest("/smartresult-xml/search.s").target, c.request);
        }
    }
    EXPECT_EQ(boxes.count(), 0);
}

TEST_F(PhoneWindowTest, ALookupWithoutServerSaysSoAndLeavesNoLocation)
{
    answerSetUpRequests();
    OVUI& w = openWindow();
    const RefusedPort refused;
    // Redirected only after the window has opened, so that the set-up succeeds and the one box
    // comes from the lookup.
    work.setDeploymentValue("location_service", refused.baseUrl());
    w.m_callSlots[1].location = "old";
    auto task = std::make_unique<WorkerTask>();
    task->taskName = "get_mobile_address";
    task->number = "13912345678";
    task->slot = 1;
    task->window = w.GetHWND();
    // Read before the task starts, otherwise a quick result would already be counted and the wait
    // would expect one too many.
    const int posted = postedResults();
    startWorkerTask(std::move(task));
    ASSERT_TRUE(waitForPostedResults(posted + 1));
    EXPECT_EQ(boxes.texts(), QStringList{"网络连接失败"});
    EXPECT_EQ(boxes.last().owner, noWindow);
    EXPECT_EQ(boxes.last().caption, "提示");
    EXPECT_EQ(w.m_callSlots[1].location, "");
}

// An empty text makes updateBalance and updateContacts start a request instead of using a reply
// handed to them. A failed request tells the user but posts no result, so the balance, the package
// and the one contact stay as they were.
TEST_F(PhoneWindowTest, RefreshesWithoutServerSaySoAndKeepTheDisplay)
{
    answerSetUpRequests("result:0,type:1", "result:0,balance:8.00,package:product:1,month_left_time:3");
    OVUI& w = openWindow();
    const RefusedPort refused;
    // The balance and the contacts use two different services, so both addresses have to be moved.
    work.setDeploymentValue("account_api", refused.baseUrl());
    work.setDeploymentValue("mobile_site", refused.baseUrl());
    w.updateBalance(QString());
    w.updateContacts(QString());
    ASSERT_TRUE(boxes.waitForBoxes(2));
    EXPECT_EQ(boxes.texts(), QStringList({"网络连接失败", "网络连接失败"}));
    testkit::processEvents();
    EXPECT_EQ(postedResults(), 3); // only those of the set-up
    EXPECT_EQ(textOf("RemainderMoney"), "8.00");
    EXPECT_EQ(textOf("packageLayout"), "包月剩3分钟");
    EXPECT_EQ(contactList()->GetCount(), 1);
}

TEST_F(PhoneWindowTest, NotificationsActOnlyForTheirOwnType)
{
    // Each name is in the table of another type: these must do nothing.
    struct Case {
        QString type;
        const char* sender;
    };
    const Case cases[] = {
        {DUI_MSGTYPE_SELECTCHANGED, "CalledBtn"},      {DUI_MSGTYPE_ITEMCLICK, "nuberBtn1"},
        {DUI_MSGTYPE_CLICK, "tab_heade2"},             {DUI_MSGTYPE_TIMER, "sortCombo"},
        {DUI_MSGTYPE_CLICK, "clistElmentCon"}, {DUI_MSGTYPE_CLICK, "calledTimer_Container"},
        {DUI_MSGTYPE_SETFOCUS, "asterisk"},            {DUI_MSGTYPE_ITEMSELECT, "removeAllcalledBtn"},
        {DUI_MSGTYPE_CLICK, "whetherShowPhoen"},       {DUI_MSGTYPE_TEXTCHANGED, "del_mailList_info"},
    };
    answerSetUpRequests();
    OVUI& w = openWindow();
    // With "12" in the field, one stray digit would show at once.
    setNumberText("12");
    const int requests = server().requestCount();
    for (const Case& c : cases) {
        SCOPED_TRACE((c.type + " " + c.sender).toStdString());
        CControlUI* sender = control(c.sender);
        // The senders are real controls of the skin, so a case cannot pass merely because its
        // control is missing.
        ASSERT_NE(sender, nullptr);
        TNotifyUI msg;
        msg.sType = c.type;
        msg.pSender = sender;
        w.GetPaintManagerRef().SendNotify(msg);
        testkit::processEvents();
        // The number, the page, the boxes, the sounds and the requests together cover what a
        // wrongly handled notification could change.
        EXPECT_EQ(numberText(), "12");
        EXPECT_EQ(shownPage(), 0);
        EXPECT_EQ(boxes.count(), 0);
        EXPECT_EQ(sounds.count(), 0);
        EXPECT_EQ(server().requestCount(), requests);
    }
    // The same notification of its own type acts.
    TNotifyUI digit;
    // The counter-check: the button that ignored an item click above adds its digit on a click, so
    // "12" becomes "121".
    digit.sType = DUI_MSGTYPE_CLICK;
    digit.pSender = control("nuberBtn1");
    w.GetPaintManagerRef().SendNotify(digit);
    EXPECT_EQ(numberText(), "121");
    // No contact was selected by the row's click of the wrong type: editing asks for one.
    ASSERT_TRUE(selectOption(w, "tab_heade2"));
    // Editing needs a selected row. The box that asks for one shows that the wrong click above
    // selected nothing.
    ASSERT_TRUE(click(w, "edit_mailList_info"));
    EXPECT_EQ(boxes.texts(), QStringList{"请选择一条通讯录"});
}

TEST_F(PhoneWindowTest, ResultForAClosedWindowIsDropped)
{
    answerSetUpRequests();
    // The handle is copied because it is still checked after the window has closed.
    const HWND hwnd = openWindow().GetHWND();
    // The reply waits until the window is gone.
    std::promise<void> closed;
    std::shared_future<void> closedSignal = closed.get_future().share();
    // The standing replies are removed so that the handler answers. It blocks until the test
    // reports the window closed, which fixes the order: request, close, reply.
    server().clearReplies();
    server().setHandler([closedSignal](const StubRequest&) {
        closedSignal.wait();
        return StubReply::text("result:0,balance:99.00,package:");
    });
    auto task = std::make_unique<WorkerTask>();
    task->taskName = "updateRemainderMoney";
    task->session = window->session();
    task->window = hwnd;
    const int before = postedResults();
    // Run on a thread of the test's own, so that the test can join it and know that the task has
    // ended.
    std::thread worker(runWorkerTask, std::move(task));
    // The set-up asked once and this task asks once more, hence two. Waiting here makes sure that
    // the request is under way before the window closes.
    EXPECT_TRUE(server().waitForRequests("/search_balance", 2));
    window->Close(IDOK);
    EXPECT_TRUE(waitForClosed(*window));
    // Has to come before the join: the worker waits for a reply that the handler holds back until
    // this signal.
    closed.set_value();
    worker.join(); // the reply came, the post failed and the worker ended
    testkit::processEvents();
    EXPECT_EQ(postedResults(), before);
    EXPECT_FALSE(isWindow(hwnd));
    // The window is gone: only its object can tell the late answer was not taken.
    EXPECT_EQ(window->m_balance, "8.00");
    EXPECT_TRUE(trayIcons().empty()); // the icon went with its window
}

// ---- Balance -------------------------------------------------------------------------------

TEST_F(PhoneWindowTest, BalanceReplyFromTheServerIsShown)
{
    answerSetUpRequests("result:0,type:1",
                        "result:0,balance:12.50,package:product:1,validate:2027-01-01,"
                        "eff_time:2026-12-01,exp_time:2026-12-31 23:59:59,month_left_time:200");
    // The minutes appear in the package chip, 200 giving "包月剩200分钟", while the product's full name
    // goes into its tooltip.
    openWindow();
    EXPECT_EQ(textOf("RemainderMoney"), "12.50");
    EXPECT_EQ(textOf("packageLayout"), "包月剩200分钟");
    EXPECT_EQ(control("packageLayout")->GetToolTip(), "30元包月 【250分钟】");
    // spaces are removed from the whole reply
    EXPECT_EQ(accountMenuShows(), "12.50|2027-01-01|30元包月 【250分钟】|200分钟|2026-12-3123:59:59");
}

// The steps of one case run on the same window, so a later step shows what a reply replaces and
// what it leaves alone. After a failed query, for instance, the package name and the minutes stay,
// but the expiry time is emptied.
TEST_F(PhoneWindowTest, BalanceDisplayCases)
{
    // money, package and tooltip: the phone window's chips; name, minutes
    // and expTime: what the account menu shows of the package (nothing
    // without a package name).
    struct Step {
        QString reply;
        QString money, package, tooltip, name, minutes, expTime;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    // The names that product:1 and product:18 must give; the reply itself carries only the code.
    const QString p1 = "30元包月 【250分钟】";
    const QString p18 = "50元包月 【590分钟】";
    const Case cases[] = {
        {"package",
         {{"result:0,balance:12.50,package:product:1,month_left_time:200", "12.50", "包月剩200分钟", p1, p1, "200",
           ""}}},
        {"each product",
         {{"result:0,balance:1,package:product:18,month_left_time:9", "1", "包月剩9分钟", p18, p18, "9", ""},
          {"result:0,balance:1,package:product:12,month_left_time:9", "1", "包月剩9分钟", "100元包月 【1430分钟】",
           "100元包月 【1430分钟】", "9", ""},
          {"result:0,balance:1,package:product:13,month_left_time:9", "1", "包月剩9分钟", "300元包月 【4616分钟】",
           "300元包月 【4616分钟】", "9", ""}}},
        {"no package", {{"result:0,balance:12.50,package:,month_left_time:200", "12.50", "无包月套餐", "", "", "", ""}}},
        {"no package keeps the last package data",
         {{"result:0,balance:5,package:product:1,month_left_time:7", "5", "包月剩7分钟", p1, p1, "7", ""},
          {"result:0,balance:4,package:", "4", "无包月套餐", p1, p1, "7", ""}}},
        {"unknown product",
         {{"result:0,balance:3,package:product:99,month_left_time:50", "3", "包月剩50分钟", "", "", "", ""}}},
        {"unknown product after a known one",
         {{"result:0,balance:3,package:product:18,month_left_time:50", "3", "包月剩50分钟", p18, p18, "50", ""},
          {"result:0,balance:3,package:product:99,month_left_time:40", "3", "包月剩40分钟", p18, p18, "40", ""}}},
        {"failed query",
         {{"result:0,balance:2,package:product:1,month_left_time:1,exp_time:2027", "2", "包月剩1分钟", p1, p1, "1",
           "2027"},
          {"result:-1", "查询失败", "包月剩1分钟", p1, p1, "1", ""}}},
        {"not a key-value reply", {{"<html>oops</html>", "查询失败", "", "", "", "", ""}}},
        {"spaces",
         {{"result : 0 , balance : 1 2.5 0 , package : , exp_time : 2026-12-31 23:59:59", "12.50", "无包月套餐", "", "",
           "", ""}}},
    };
    // The set-up's own balance query is made to fail, so that no case starts with package data it
    // did not set itself.
    answerSetUpRequests("result:0,type:1", "result:-9");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OVUI& w = openWindow();
        // Clears what the set-up left in the chip. The case with a reply that is not key-value
        // expects the text to stay empty.
        control("packageLayout")->SetText("");
        for (const Step& s : c.steps) {
            SCOPED_TRACE(s.reply.toStdString());
            w.updateBalance(s.reply);
            EXPECT_EQ(textOf("RemainderMoney"), s.money);
            EXPECT_EQ(textOf("packageLayout"), s.package);
            // The package chip shows only once it has a text.
            EXPECT_EQ(control("packageLayout")->IsVisible(), !s.package.isEmpty());
            EXPECT_EQ(control("packageLayout")->GetToolTip(), s.tooltip);
            // The balance and the validity come first in the menu's text, and section drops them.
            // For p1 with 200 minutes and no expiry the rest is the name, then "|200分钟|"; without
            // a name it is just "||".
            const QString package = s.name.isEmpty() ? "||" : s.name + "|" + s.minutes + "分钟|" + s.expTime;
            EXPECT_EQ(accountMenuShows().section('|', 2), package);
        }
        closeWindow();
    }
    // A code that is not in the product table gives a null pointer, so callers have to check the
    // result.
    EXPECT_EQ(findProduct("product:2"), nullptr);
}

// ---- Dial pad and keys -------------------------------------------------------------------------------

TEST_F(PhoneWindowTest, KeyMapTypesDigitsAndDeletes)
{
    answerSetUpRequests();
    OVUI& w = openWindow();
    struct Key {
        WPARAM vk;
        QString after;
        bool sound;
    };
    // The rows build on each other: the field grows from "1" to "1950", four other keys leave it
    // alone, and two backspaces bring it back to "19".
    const Key keys[] = {
        {'1', "1", true},         {'9', "19", true},        {VK_NUMPAD0 + 5, "195", true},
        {VK_NUMPAD0, "1950", true}, {'A', "1950", false},     {'Z', "1950", false},
        {VK_MULTIPLY, "1950", false}, {VK_RETURN, "1950", false}, {VK_BACK, "195", true},
        {VK_BACK, "19", true},
    };
    int played = 0;
    for (const Key& k : keys) {
        SCOPED_TRACE(k.vk);
        // The answer is 0 for keys the pad ignores as well as for those it uses.
        EXPECT_EQ(w.SendMessage(WM_KEYDOWN, k.vk, 0), 0);
        EXPECT_EQ(numberText(), k.after);
        if (k.sound) ++played;
        // Six of the ten keys change the number, and only those may play the sound.
        EXPECT_EQ(sounds.count(), played);
    }
    EXPECT_EQ(sounds.paths().value(0), kSoundPath);
    EXPECT_TRUE(QFile::exists(kSoundPath));
}

TEST_F(PhoneWindowTest, RealKeyPressesReachTheDialPad)
{
    answerSetUpRequests();
    OVUI& w = openWindow();
    // These presses come in through the window's widget, unlike the messages sent directly in the
    // test above, so the widget needs the focus.
    w.GetWidget()->setFocus();
    ASSERT_TRUE(pressKey(w, Qt::Key_3));
    ASSERT_TRUE(pressKey(w, Qt::Key_7, true));
    EXPECT_EQ(numberText(), "37");
    ASSERT_TRUE(pressKey(w, Qt::Key_Escape)); // Escape does not close the main window
    ASSERT_TRUE(pressKey(w, Qt::Key_Backspace));
    EXPECT_EQ(numberText(), "3");
    EXPECT_TRUE(w.IsWindow());
    EXPECT_TRUE(w.IsWindowVisible());
}

TEST_F(PhoneWindowTest, DialButtons)
{
    answerSetUpRequests();
    OVUI& w = openWindow();
    const char* buttons[] = {"nuberBtn1", "nuberBtn2", "nuberBtn3", "nuberBtn4", "nuberBtn5", "nuberBtn6",
                             "nuberBtn7", "nuberBtn8", "nuberBtn9", "nuberBtn0", "asterisk", "poundSign"};
    for (const char* b : buttons) ASSERT_TRUE(click(w, b)) << b;
    // The order of the clicks is the order of the characters, and each of the twelve gives one
    // sound.
    EXPECT_EQ(numberText(), "1234567890*#");
    EXPECT_EQ(sounds.count(), 12);
    ASSERT_TRUE(click(w, "call_EditTextDel"));
    EXPECT_EQ(numberText(), "1234567890*");
}

TEST_F(PhoneWindowTest, TwentyTwoCharactersAtMost)
{
    answerSetUpRequests();
    OVUI& w = openWindow();
    // The field is filled right up to the limit: 22 characters are allowed, and the next digit is
    // refused with a box, without a sound.
    const QString full = QString(22, QChar('8'));
    setNumberText(full);
    ASSERT_TRUE(click(w, "nuberBtn5"));
    ASSERT_EQ(boxes.count(), 1);
    EXPECT_EQ(boxes.last().text, "输入的号码不能大于22位数");
    EXPECT_EQ(boxes.last().caption, "提示");
    EXPECT_EQ(boxes.last().owner, w.GetHWND());
    EXPECT_EQ(numberText(), full);
    EXPECT_EQ(sounds.count(), 0);
    // A key press meets the same limit as the button and brings a second box.
    w.SendMessage(WM_KEYDOWN, '5', 0);
    EXPECT_EQ(boxes.count(), 2);
    ASSERT_TRUE(click(w, "call_EditTextDel"));
    // Deleting still works on a full field and leaves 21 characters. Its sound is the only one in
    // this test, since refused digits are silent.
    EXPECT_EQ(numberText(), full.left(21));
    EXPECT_EQ(sounds.count(), 1);
}

TEST_F(PhoneWindowTest, DelOnAnEmptyFieldDoesNothing)
{
    answerSetUpRequests();
    OVUI& w = openWindow();
    // The button and the backspace key are both tried, as each is its own way to the same
    // deletion.
    ASSERT_TRUE(click(w, "call_EditTextDel"));
    w.SendMessage(WM_KEYDOWN, VK_BACK, 0);
    EXPECT_EQ(numberText(), "");
    EXPECT_EQ(sounds.count(), 0);
    EXPECT_EQ(boxes.count(), 0);
}

TEST_F(PhoneWindowTest, DialPadWithoutNumberFieldReportsIt)
{
    answerSetUpRequests();
    ASSERT_TRUE(work.writeFile("bare.xml", kBareSkin));
    OVUI& w = openWindow(3, std::make_unique<BareSkinPhone>(work.filePath("bare.xml")));
    // Set-up with this skin already shows a box about the missing contact list, so the record is
    // emptied before the click.
    boxes.clear();
    ASSERT_TRUE(click(w, "nuberBtn1"));
    ASSERT_EQ(boxes.count(), 1);
    EXPECT_EQ(boxes.last().text, "系统错误，文本框不存在");
    EXPECT_EQ(boxes.last().buttons, MessageButtons::OkCancel);
    EXPECT_EQ(boxes.last().owner, noWindow);
}

// ---- Window, tray and quitting --------------------------------------------------------------------------

TEST_F(PhoneWindowTest, CloseHidesAndTrayClickShowsAgain)
{
    answerSetUpRequests();
    OVUI& w = openWindow();
    ASSERT_TRUE(click(w, "closebtn"));
    // Closing by the button only hides: the handle lives on, and the tray icon can show the same
    // window again.
    EXPECT_TRUE(w.IsWindow());
    EXPECT_FALSE(w.IsWindowVisible());
    ASSERT_TRUE(clickTrayIcon(w.GetHWND(), trayIconId, TrayButton::Left));
    // The effect of a tray click is waited for, as it need not have happened when clickTrayIcon
    // returns.
    ASSERT_TRUE(waitFor([&] { return w.IsWindowVisible(); }));
    // a second click hides it again
    ASSERT_TRUE(clickTrayIcon(w.GetHWND(), trayIconId, TrayButton::Left));
    ASSERT_TRUE(waitFor([&] { return !w.IsWindowVisible(); }));
}

TEST_F(PhoneWindowTest, DesktopCloseRequestOnlyHides)
{
    answerSetUpRequests();
    OVUI& w = openWindow();
    // the desktop's own close (Alt+F4, the window manager's button)
    w.GetWidget()->close();
    ASSERT_TRUE(waitFor([&] { return !w.IsWindowVisible(); }));
    testkit::processEvents();
    EXPECT_TRUE(w.IsWindow());
    // The icon has to survive the close request, because it is the way back to the hidden window.
    ASSERT_EQ(trayIcons().size(), 1u);
    ASSERT_TRUE(clickTrayIcon(w.GetHWND(), trayIconId, TrayButton::Left));
    ASSERT_TRUE(waitFor([&] { return w.IsWindowVisible(); }));
}

TEST_F(PhoneWindowTest, WithoutANotificationAreaClosingMinimisesInstead)
{
    // Hidden with no icon to bring it back, the window would be lost while
    // the program goes on: "closebtn" and the desktop's close minimise it.
    reportTray(false);
    answerSetUpRequests();
    OVUI& w = openWindow();
    const struct {
        const char* how;
        std::function<bool()> close;
    } closes[] = {
        {"closebtn", [&] { return click(w, "closebtn"); }},
        {"desktop close request", [&] { return w.GetWidget()->close(), true; }},
    };
    for (const auto& c : closes) {
        SCOPED_TRACE(c.how);
        // Each way of closing starts from a restored window. Otherwise the second one would pass
        // on the minimised state left by the first.
        w.ShowWindow(SW_RESTORE);
        ASSERT_TRUE(waitFor([&] { return !w.IsIconic(); }));
        ASSERT_TRUE(c.close());
        ASSERT_TRUE(waitFor([&] { return w.IsIconic(); }));
        EXPECT_TRUE(w.IsWindow());
        // A minimised window still counts as visible; hiding would have made this false.
        EXPECT_TRUE(w.IsWindowVisible());
        // No icon to click: only the field tells it still counts as shown.
        EXPECT_TRUE(w.m_windowShown);
    }
}

TEST_F(PhoneWindowTest, WithoutANotificationAreaTheCaptionOffersTheTrayMenu)
{
    for (const bool tray : {true, false}) {
        SCOPED_TRACE(tray ? "with a notification area" : "without one");
        // Reported before the window opens, because set-up decides whether the caption shows its
        // menu button.
        reportTray(tray);
        answerSetUpRequests();
        OVUI& w = openWindow();
        CControlUI* more = control("programMenuBtn");
        ASSERT_NE(more, nullptr);
        EXPECT_EQ(isShown(more), !tray);
        if (tray) {
            // The tray icon has the menu; the caption keeps its place.
            EXPECT_FALSE(click(w, "programMenuBtn"));
            closeWindow();
            continue;
        }
        // While these two objects live, menus and page openings are recorded and do not reach the
        // desktop.
        RecordingPopupMenus menus;
        RecordingUrlOpener urls;
        // The choice is queued before the click, because the menu asks for it as soon as it opens.
        menus.queueChoice(trayCommandOfficialSite);
        ASSERT_TRUE(click(w, "programMenuBtn"));
        ASSERT_EQ(menus.count(), 1);
        const PopupMenuRequest menu = menus.menus().first();
        EXPECT_EQ(menu.owner, w.GetHWND());
        // It opens under the button, not at the cursor.
        const QRect button = more->GetPos();
        EXPECT_FALSE(menu.atCursor);
        EXPECT_FALSE(menu.bottomAlign);
        // The button's position is relative to the window, so the window's corner is added.
        // QRect::bottom() is the last row inside the button: with top 4 and height 20 it is 23,
        // and the menu opens at 24.
        EXPECT_EQ(menu.at, w.GetWindowRect().topLeft() + QPoint(button.left(), button.bottom() + 1));
        QStringList items;
        for (const MenuItem& item : menu.items) items << QString::number(item.command) + " " + item.text;
        // The command numbers and their order match the tray icon's menu, which has its own test
        // below.
        EXPECT_EQ(items, QStringList({"1029 设置菜单", "1027 禾音官方网", "1028 退出"}));
        EXPECT_EQ(urls.urls(), QStringList{server().baseUrl() + "/"});

        // "退出" asks first, as from the tray.
        boxes.clear();
        // The answer to the question and the menu choice are both queued before the click. With No
        // the window has to stay.
        boxes.queueAnswer(MessageAnswer::No);
        menus.queueChoice(trayCommandQuit);
        ASSERT_TRUE(click(w, "programMenuBtn"));
        ASSERT_TRUE(boxes.waitForBoxes(1));
        EXPECT_EQ(boxes.last().text, "你确定要退出禾音网络电话软件吗？");
        EXPECT_TRUE(w.IsWindow());
        closeWindow();
    }
}

TEST_F(PhoneWindowTest, MinimisedThenTrayClickRestores)
{
    answerSetUpRequests();
    OVUI& w = openWindow();
    ASSERT_TRUE(click(w, "minbtn"));
    ASSERT_TRUE(waitFor([&] { return w.IsIconic(); }));
    // The same click that hides a shown window restores a minimised one, although a minimised
    // window counts as visible too.
    ASSERT_TRUE(clickTrayIcon(w.GetHWND(), trayIconId, TrayButton::Left));
    ASSERT_TRUE(waitFor([&] { return !w.IsIconic(); }));
    EXPECT_TRUE(w.IsWindowVisible());
    // restored, it is shown: the next click hides it
    ASSERT_TRUE(clickTrayIcon(w.GetHWND(), trayIconId, TrayButton::Left));
    ASSERT_TRUE(waitFor([&] { return !w.IsWindowVisible(); }));
}

TEST_F(PhoneWindowTest, CaptionDoubleClickAndActivationAreSwallowed)
{
    answerSetUpRequests();
    OVUI& w = openWindow();
    // Tried both as a double click on the caption and as the message itself; neither may maximise
    // the window.
    ASSERT_TRUE(doubleClickCaption(w));
    testkit::processEvents();
    EXPECT_FALSE(w.IsZoomed());
    EXPECT_EQ(w.SendMessage(WM_NCLBUTTONDBLCLK, HTCAPTION, 0), 0);
    EXPECT_FALSE(w.IsZoomed());
    // An answer of 0 means that the window has dealt with the message.
    EXPECT_EQ(w.SendMessage(WM_ACTIVATE, WA_ACTIVE, 0), 0);
    // the tray callback with another icon id is ignored
    w.SendMessage(WM_USER + 1, 7, WM_LBUTTONDOWN);
    EXPECT_TRUE(w.IsWindowVisible());
}

// Only one of the two buttons shows at a time: the one for the change that is possible now.
TEST_F(PhoneWindowTest, MaximiseAndRestoreSwapTheirButtons)
{
    answerSetUpRequests();
    OVUI& w = openWindow();
    ASSERT_TRUE(click(w, "maxbtn"));
    ASSERT_TRUE(waitFor([&] { return w.IsZoomed(); }));
    EXPECT_FALSE(control("maxbtn")->IsVisible());
    EXPECT_TRUE(control("restorebtn")->IsVisible());
    ASSERT_TRUE(click(w, "restorebtn"));
    ASSERT_TRUE(waitFor([&] { return !w.IsZoomed(); }));
    EXPECT_TRUE(control("maxbtn")->IsVisible());
    EXPECT_FALSE(control("restorebtn")->IsVisible());
}

TEST_F(PhoneWindowTest, TrayMenuOffersItsThreeCommands)
{
    answerSetUpRequests();
    OVUI& w = openWindow();
    RecordingPopupMenus menus;
    RecordingUrlOpener urls;
    menus.queueChoice(trayCommandOfficialSite);
    ASSERT_TRUE(clickTrayIcon(w.GetHWND(), trayIconId, TrayButton::Right));
    // Opening the page is the last effect of the chosen command, so once it is recorded the menu
    // has been recorded as well.
    ASSERT_TRUE(waitFor([&] { return urls.count() == 1; }));
    ASSERT_EQ(menus.count(), 1);
    const PopupMenuRequest menu = menus.menus().first();
    EXPECT_EQ(menu.owner, w.GetHWND());
    // The menu of the tray icon is aligned by its bottom edge, unlike the one under the caption's
    // button.
    EXPECT_TRUE(menu.bottomAlign);
    ASSERT_EQ(menu.items.size(), 3u);
    // The numbers are written out and not taken from the constants, so a changed command id or
    // order makes this test fail.
    EXPECT_EQ(menu.items[0].command, 1029u);
    EXPECT_EQ(menu.items[0].text, "设置菜单");
    EXPECT_EQ(menu.items[1].command, 1027u);
    EXPECT_EQ(menu.items[1].text, "禾音官方网");
    EXPECT_EQ(menu.items[2].command, 1028u);
    EXPECT_EQ(menu.items[2].text, "退出");
    EXPECT_EQ(urls.urls().first(), server().baseUrl() + "/");
    // dismissing the menu does nothing
    ASSERT_TRUE(clickTrayIcon(w.GetHWND(), trayIconId, TrayButton::Right));
    // No choice is queued this time, which stands for a menu closed without picking anything.
    ASSERT_TRUE(waitFor([&] { return menus.count() == 2; }));
    EXPECT_EQ(urls.count(), 1);
    EXPECT_EQ(boxes.count(), 0);
}

// For tests that need the real engine: its files go to the work folder, and the environment is put
// back afterwards, so that later tests in the same process find it as it was.
class PhoneWindowQuit : public PhoneWindowTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first, since the lines below already use the work folder.
        PhoneWindowTest::SetUp();
        // The engine keeps its files and its instance socket in the test's folder.
        for (const char* var : {"XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "HOME"}) {
            // Each old value is saved before it is overwritten. qgetenv gives a null array for a
            // variable that was not set, and TearDown relies on that.
            m_saved.emplace_back(var, qgetenv(var));
            qputenv(var, work.path().toUtf8());
        }
        QFile::copy(QStringLiteral(CORVID_SOURCE_DIR "/deploy/corvidrc.factory"), work.filePath("corvidrc.factory"));
    }
    void TearDown() override
    {
        // Called after every test here, also when quitting has already ended the engine, so a test
        // that stops early does not leave it running.
        engineShutdown(0);
        PhoneWindowTest::TearDown();
        for (const auto& [name, value] : m_saved) {
            // A null value means the variable did not exist, so it is removed again. One that
            // existed but was empty is set to empty.
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
    }
    std::vector<std::pair<const char*, QByteArray>> m_saved;
};

TEST_F(PhoneWindowQuit, NoKeepsEverythingYesEndsTheProgram)
{
    // `core` is set while the engine runs and null after its shutdown, so the test can tell from
    // it whether quitting ended the engine.
    ASSERT_EQ(engineStart(), 0);
    ASSERT_NE(core, nullptr);
    answerSetUpRequests();
    OVUI& w = openWindow();
    RecordingPopupMenus menus;
    RecordingQuit quit;

    // Both answers are queued before the click: the menu takes its choice first, and the question
    // that follows takes No.
    boxes.queueAnswer(MessageAnswer::No);
    menus.queueChoice(trayCommandQuit);
    ASSERT_TRUE(clickTrayIcon(w.GetHWND(), trayIconId, TrayButton::Right));
    ASSERT_TRUE(boxes.waitForBoxes(1));
    EXPECT_EQ(boxes.last().text, "你确定要退出禾音网络电话软件吗？");
    EXPECT_EQ(boxes.last().caption, "提示");
    EXPECT_EQ(boxes.last().buttons, MessageButtons::YesNo);
    EXPECT_EQ(boxes.last().owner, w.GetHWND());
    // Gives a quit that was started in spite of No the chance to show before the checks.
    testkit::processEvents();
    EXPECT_EQ(trayIcons().size(), 1u);
    EXPECT_NE(core, nullptr);
    EXPECT_EQ(quit.count(), 0);
    EXPECT_TRUE(w.GetPaintManagerRef().HasTimer(control("calledTimer_Container"), callTimerId));

    boxes.queueAnswer(MessageAnswer::Yes);
    menus.queueChoice(trayCommandQuit);
    ASSERT_TRUE(clickTrayIcon(w.GetHWND(), trayIconId, TrayButton::Right));
    // RecordingQuit catches the request to end the program, so the test process goes on and can
    // look at what quitting left behind.
    ASSERT_TRUE(waitFor([&] { return quit.count() == 1; }));
    EXPECT_EQ(quit.exitCodes(), QList<int>({0}));
    EXPECT_TRUE(trayIcons().empty());
    EXPECT_EQ(core, nullptr);
    // Quitting also takes away the icon, the engine and the one-second timer, so no later tick
    // runs against an engine that is gone.
    EXPECT_FALSE(w.GetPaintManagerRef().HasTimer(control("calledTimer_Container"), callTimerId));
}

// ---- Pages ------------------------------------------------------------------------------------------------

TEST_F(PhoneWindowTest, TabsSwitchPagesAndTheContactsTabFetchesWhileEmpty)
{
    // a contact without a number makes no row: the list stays empty
    answerSetUpRequests("result:0,type:1", "result:0,balance:8.00,package:,validate:2027-01-01", "Ann:");
    OVUI& w = openWindow();
    ASSERT_TRUE(selectOption(w, "tab_heade2"));
    EXPECT_EQ(shownPage(), 1);
    // The set-up asked for the contacts once and the tab, finding the list empty, asks again. The
    // set-up's three results and this one make the four awaited below.
    ASSERT_TRUE(server().waitForRequests("/pcphone/getContacts.php", 2));
    ASSERT_TRUE(waitForPostedResults(4));
    ASSERT_TRUE(selectOption(w, "tab_heade3"));
    EXPECT_EQ(shownPage(), 2);
    ASSERT_TRUE(selectOption(w, "tab_heade1"));
    EXPECT_EQ(shownPage(), 0);
    // once the list holds a row, the tab only switches
    w.updateContacts("Ann:801:12:7");
    ASSERT_TRUE(selectOption(w, "tab_heade2"));
    EXPECT_EQ(shownPage(), 1);
    // a request started after the tab change has arrived and been answered
    w.updateBalance("");
    ASSERT_TRUE(waitForPostedResults(5));
    EXPECT_EQ(server().requestCount("/pcphone/getContacts.php"), 2);
}

TEST_F(PhoneWindowTest, WebPageIsCreatedOnce)
{
    answerSetUpRequests();
    OVUI& w = openWindow();
    auto* layout = dynamic_cast<CContainerUI*>(control("tab_heade4_layout"));
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->FindSubControl("webs"), nullptr); // not before the page is shown
    ASSERT_TRUE(selectOption(w, "tab_heade4"));
    EXPECT_EQ(shownPage(), 3);
    // Leaving the page and coming back is what could create a second browser. Counting the
    // children called "webs" shows that there is still one.
    ASSERT_TRUE(selectOption(w, "tab_heade1"));
    ASSERT_TRUE(selectOption(w, "tab_heade4"));
    int browsers = 0;
    for (int i = 0; i < layout->GetCount(); ++i)
        if (layout->GetItemAt(i)->GetName() == "webs") ++browsers;
    EXPECT_EQ(browsers, 1);
    auto* web = dynamic_cast<CWebBrowserUI*>(layout->FindSubControl("webs"));
    ASSERT_NE(web, nullptr);
    // The page belongs to the configured site, which is the stub server in these tests.
    EXPECT_EQ(web->GetHomePage(), server().baseUrl() + "/pcphone/preferential.php");
    EXPECT_TRUE(web->IsAutoNavigation());
    EXPECT_EQ(web->GetFixedWidth(), 278);
    EXPECT_EQ(layout->GetFixedHeight(), 390);
    EXPECT_EQ(layout->GetFixedWidth(), 280);
}

TEST_F(PhoneWindowTest, PrefixOptionIsRememberedAcrossWindows)
{
    answerSetUpRequests();
    work.makeDataFolder();
    // Looks the option up in `window` at each call, so it follows along when openWindow replaces
    // the window.
    auto prefixSelected = [&] {
        auto* option = findControlAs<COptionUI>(*window, "whetherShowPhoen");
        EXPECT_NE(option, nullptr);
        return option && option->IsSelected();
    };
    OVUI& first = openWindow();
    EXPECT_FALSE(prefixSelected());
    ASSERT_TRUE(click(first, "whetherShowPhoen"));
    EXPECT_TRUE(prefixSelected());
    // The choice is stored at the click itself, not when the window closes.
    EXPECT_EQ(readSetting("whetherShowPhoen"), "1");

    // openWindow closes the earlier window first, so `first` must not be used from here on. The
    // new one can know the choice only from the settings.
    OVUI& second = openWindow();
    EXPECT_TRUE(prefixSelected());
    ASSERT_TRUE(click(second, "whetherShowPhoen"));
    EXPECT_FALSE(prefixSelected());
    EXPECT_EQ(readSetting("whetherShowPhoen"), "");
    // Switching the option off keeps the key and empties its value; the setting is not removed.
    EXPECT_TRUE(work.settingsBytes().contains("whetherShowPhoen="));

    openWindow();
    EXPECT_FALSE(prefixSelected());
}

TEST_F(PhoneWindowTest, SetUpReadsTheRecordIndex)
{
    answerSetUpRequests();
    // The index shows only in the record of the next call that ends (the calls' tests).
    work.writeSettingsBytes("user=1,CalledListIndex=17,whetherShowPhoen=");
    // Each openWindow makes a new window, which reads the settings afresh. The number is found
    // although it stands between two other entries.
    EXPECT_EQ(openWindow().m_nextRecordIndex, 17);
    work.writeSettingsBytes("CalledListIndex=x");
    // An index that is not a number counts as 0.
    EXPECT_EQ(openWindow().m_nextRecordIndex, 0);
}

TEST_F(PhoneWindowTest, MissingControlsAreSkipped)
{
    answerSetUpRequests();
    ASSERT_TRUE(work.writeFile("bare.xml", kBareSkin));
    OVUI& w = openWindow(3, std::make_unique<BareSkinPhone>(work.filePath("bare.xml")));
    // The requests do not depend on the controls, so all three are sent even with this skin.
    EXPECT_EQ(server().requestCount(), 3);
    EXPECT_EQ(contactList(), nullptr);
    EXPECT_EQ(historyList(), nullptr);
    EXPECT_EQ(control("tabs"), nullptr);
    // The skin has no label for it: only the field tells the type was taken.
    EXPECT_EQ(w.m_userType, "1");
    // the contact reply finds no list layout, once
    EXPECT_EQ(boxes.texts(), QStringList{"获取通讯录布局失败"});
    // Emptied so that the counts below begin with the next click.
    boxes.clear();

    ASSERT_TRUE(click(w, "nuberBtn1"));
    ASSERT_EQ(boxes.count(), 1);
    EXPECT_EQ(boxes.last().text, "系统错误，文本框不存在");
    ASSERT_TRUE(selectOption(w, "tab_heade2"));
    ASSERT_TRUE(selectOption(w, "tab_heade4"));
    // The tab change is accepted, but without its layout no browser is created.
    EXPECT_EQ(w.GetPaintManagerRef().FindControl("webs"), nullptr);
    w.updateBalance("result:0,balance:3,package:product:1,month_left_time:5");
    // The balance reply is kept although no label can show it, and the account menu reads it from
    // there. The gaps are the validity and the expiry time, which this reply does not have.
    EXPECT_EQ(accountMenuShows(), "3||30元包月 【250分钟】|5分钟|");
    // There is no history list here, so this call only has to return without touching one.
    w.toggleHistoryGroup(0);
    w.SendMessage(WM_KEYDOWN, '5', 0);
    // One box from the digit button and one from the key: both ways report the missing field.
    EXPECT_EQ(boxes.count(), 2);
    ASSERT_TRUE(click(w, "closebtn"));
    EXPECT_FALSE(w.IsWindowVisible());
}

// ---- Recharge, call records and history groups --------------------------------------------------------------

TEST_F(PhoneWindowTest, RechargeOpensThePayCentre)
{
    answerSetUpRequests();
    OVUI& w = openWindow();
    RecordingUrlOpener urls;
    ASSERT_TRUE(click(w, "rechargeBtn"));
    ASSERT_EQ(urls.count(), 1);
    // The account's number goes along in the address, so the pay page knows which account to
    // charge.
    EXPECT_EQ(urls.urls().first(),
              server().baseUrl() + "/pay/paycenter.php?recharge_type=2&money=30&phone=" + kMobile);
}

TEST_F(PhoneWindowTest, ClearingCallRecordsAsksFirst)
{
    answerSetUpRequests();
    OVUI& w = openWindow();
    work.makeDataFolder();
    const QString& file = kCallLog;
    const QByteArray record = callRecord("13700000001", 1).toUtf8();
    // The log is written after the window has opened, so the rows seen below were read when the
    // tab was selected.
    ASSERT_TRUE(work.writeFile(file, record));
    ASSERT_TRUE(selectOption(w, "tab_heade3"));
    ASSERT_EQ(historyList()->GetCount(), 2);

    // With No, neither the file's bytes nor the two rows may change.
    boxes.queueAnswer(MessageAnswer::No);
    ASSERT_TRUE(click(control("removeAllcalledBtn")));
    ASSERT_EQ(boxes.count(), 1);
    EXPECT_EQ(boxes.last().text, "你确认要清空拨打记录表吗？");
    EXPECT_EQ(boxes.last().buttons, MessageButtons::YesNo);
    EXPECT_EQ(boxes.last().owner, w.GetHWND());
    EXPECT_EQ(work.readFile(file), record);
    EXPECT_EQ(historyList()->GetCount(), 2);

    boxes.queueAnswer(MessageAnswer::Yes);
    ASSERT_TRUE(click(control("removeAllcalledBtn")));
    // Clearing empties the log but leaves the file in place.
    EXPECT_TRUE(work.exists(file));
    EXPECT_EQ(work.readFile(file), "");
    // The rows are counted only after the pending events have run, while the file is already empty
    // right after the click.
    testkit::processEvents();
    EXPECT_EQ(historyList()->GetCount(), 0);
}

TEST_F(PhoneWindowTest, HistoryGroupHeaderOpensAndCloses)
{
    answerSetUpRequests();
    // two calls to one number, one to another: two groups, their entries closed
    work.makeDataFolder();
    // Three records give five rows: a header with its two calls, then a header with its one call.
    ASSERT_TRUE(work.writeFile(kCallLog, (callRecord("13700000001", 1) + callRecord("13700000001", 2)
                                          + callRecord("13700000002", 3)).toUtf8()));
    OVUI& w = openWindow();
    ASSERT_TRUE(selectOption(w, "tab_heade3"));
    CListUI* list = historyList();
    ASSERT_EQ(list->GetCount(), 5);
    CControlUI* header = list->GetItemAt(0);
    CControlUI* a = list->GetItemAt(1);
    CControlUI* b = list->GetItemAt(2);
    CControlUI* other = list->GetItemAt(3);
    CControlUI* otherEntry = list->GetItemAt(4);
    CControlUI* icon = header->FindSubControl("tree_ico");
    ASSERT_NE(icon, nullptr);
    EXPECT_FALSE(a->IsVisible());
    EXPECT_FALSE(b->IsVisible());
    // The mark names what the next click will do, not the present state: a closed group has
    // "open", and its icon is the closed picture.
    EXPECT_EQ(header->GetUserData(), "open");
    EXPECT_EQ(icon->GetBkImage(), "Skins/tree_close.png");

    // A click on a header changes only its own calls; the other group's entry stays hidden.
    ASSERT_TRUE(clickListRow(list, 0));
    EXPECT_TRUE(a->IsVisible());
    EXPECT_TRUE(b->IsVisible());
    EXPECT_EQ(header->GetUserData(), "close");
    EXPECT_EQ(icon->GetBkImage(), "Skins/tree_open.png");
    EXPECT_FALSE(otherEntry->IsVisible());

    // The second click has to bring back exactly the first state: entries, mark and icon.
    ASSERT_TRUE(clickListRow(list, 0));
    EXPECT_FALSE(a->IsVisible());
    EXPECT_FALSE(b->IsVisible());
    EXPECT_EQ(header->GetUserData(), "open");
    EXPECT_EQ(icon->GetBkImage(), "Skins/tree_close.png");
    // The other group's header stays visible throughout, since only entries are hidden.
    EXPECT_TRUE(other->IsVisible());
    EXPECT_FALSE(otherEntry->IsVisible());
}
