// Notifications: each type arrives with the right sender; option groups keep
// one option selected; control timers tick to their control.
#include <gtest/gtest.h>

#include <QLineEdit>

#include <functional>

#include "test_support.h"

using namespace corvid;
using namespace corvid::testkit;

namespace {

// The tests address these controls by name and rely on their starting state: optA is the selected
// member of group "g", solo has no group, and check starts unticked. Combo and list items count
// from 0, so item 2 of the combo is "拨出记录".
const char* const controlsSkin = R"(<Window size="420,360">
  <VerticalLayout name="root" childpadding="4">
    <HorizontalLayout height="30">
      <Button name="btn" text="按钮"/>
      <Option name="optA" group="g" text="A" selected="true"/>
      <Option name="optB" group="g" text="B"/>
      <Option name="optC" group="g" text="C"/>
      <Option name="solo" text="单独"/>
      <CheckBox name="check" text="记住"/>
    </HorizontalLayout>
    <Edit name="edit" height="30"/>
    <Combo name="combo" height="28">
      <ListLabelElement text="全部记录" selected="true"/>
      <ListLabelElement text="呼入记录"/>
      <ListLabelElement text="拨出记录"/>
    </Combo>
    <Label name="ticker" height="20"/>
    <List name="list" header="hidden">
      <ListContainerElement name="row0" height="40">
        <Label name="rowtext" text="张三"/>
        <Button name="rowbtn" float="true" pos="300,5,360,35" text="呼叫"/>
      </ListContainerElement>
      <ListContainerElement name="row1" height="40"/>
    </List>
  </VerticalLayout>
</Window>)";

// Each test gets a fresh window, and window->notes is the log it reads. The usual pattern is to
// save notes.size() as a mark, act, then pass the mark to seen() to get only what the action
// caused.
class Notifications : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = std::make_unique<TestWindow>(QString::fromUtf8(controlsSkin));
        // Even an empty handler has an effect: with onNotify set, TestWindow records the
        // notification and does not pass it on to WindowImplBase::onControlEvent.
        window->onNotify = [](TNotifyUI&) {};
        ASSERT_NE(window->create(), noWindow);
    }
    void TearDown() override
    {
        // TearDown also runs when SetUp fails at its assertion, so there may be no window to
        // close.
        if (window->GetHWND() != noWindow) {
            window->Close();
            waitForClosed(*window);
        }
    }
    // Notifications since `from`; focus changes only when asked for.
    QStringList seen(size_t from = 0, bool withFocus = false) const
    {
        QStringList out;
        for (size_t i = from; i < window->notes.size(); ++i) {
            const TNotifyUI& n = window->notes[i];
            if (!withFocus && (n.sType == DUI_MSGTYPE_SETFOCUS || n.sType == DUI_MSGTYPE_KILLFOCUS)) continue;
            // One entry reads "type:name", such as "click:btn". A notification without a sender
            // gives "type:" with nothing after the colon.
            out << n.sType + ":" + (n.pSender ? n.pSender->GetName() : QString());
        }
        return out;
    }
    // Looks the control up again on every call, so a control that has been removed gives null
    // instead of an old pointer. Names are read as Latin-1, which suits the ASCII names in the
    // skin.
    CControlUI* c(const char* name) { return findControl(*window, QString::fromLatin1(name)); }
    std::unique_ptr<TestWindow> window;
};

} // namespace

// The cases share one window and run in order, so each starts from the state the earlier ones
// left. The double click on row 1 expects no "itemselect" because the case before it already
// selected that row; the click on rowtext expects one because it moves the selection to row 0.
TEST_F(Notifications, EachActionRaisesItsTypeWithTheRightSender)
{
    struct Case {
        const char* what;
        std::function<bool()> act;
        QStringList expected;
        // When true, focus changes are part of the expected list; otherwise seen() drops them, so
        // that a click which also moves the focus still matches.
        bool focus = false;
    };
    const std::vector<Case> cases = {
        {"button click", [&] { return click(c("btn")); }, {"click:btn"}},
        {"check box", [&] { return click(c("check")); }, {"click:check", "selectchanged:check"}},
        {"combo item", [&] { return selectComboItem(c("combo"), 2); }, {"itemselect:combo"}},
        {"row click: selected first", [&] { return clickListRow(c("list"), 1); },
         {"itemselect:list", "itemclick:row1"}},
        {"row double click", [&] { return doubleClickListRow(c("list"), 1); },
         {"itemclick:row1", "itemactivate:row1"}},
        {"button inside a row", [&] { return click(c("rowbtn")); }, {"click:rowbtn"}},
        {"text inside a row passes the click to the row", [&] { return click(c("rowtext")); },
         {"itemselect:list", "itemclick:row0"}},
        {"edit focus", [&] { return focusControl(c("edit")); },
         {"setfocus:edit"}, true},
    };
    for (const Case& tc : cases) {
        const size_t before = window->notes.size();
        // A false result means the driver could not perform the action, so the test stops here;
        // later cases depend on the state this one should have left.
        ASSERT_TRUE(tc.act()) << tc.what;
        EXPECT_EQ(seen(before, tc.focus), tc.expected) << tc.what;
        // Compares the sender as a pointer with the control found under its name, which a
        // comparison of names alone would not prove. The loop also covers focus changes, whatever
        // tc.focus says, and needs a sender on every entry.
        for (size_t i = before; i < window->notes.size(); ++i) {
            const TNotifyUI& n = window->notes[i];
            EXPECT_EQ(n.pSender, c(qPrintable(n.pSender->GetName()))) << tc.what;
        }
    }
    auto* combo = dynamic_cast<CComboUI*>(c("combo"));
    EXPECT_EQ(combo->GetText(), QStringLiteral("拨出记录"));
    // Row 1 was selected first; the later click on the text in row0 moved the selection to index
    // 0.
    EXPECT_EQ(dynamic_cast<CListUI*>(c("list"))->GetCurSel(), 0);
    EXPECT_TRUE(dynamic_cast<CCheckBoxUI*>(c("check"))->GetCheck());
}

TEST_F(Notifications, TypingReachesTheEditAndReportsTextChanges)
{
    ASSERT_TRUE(typeText(c("edit"), QStringLiteral("张三 139")));
    EXPECT_EQ(c("edit")->GetText(), QStringLiteral("张三 139"));
    // Only a lower bound is checked, so the test does not depend on how many notifications the
    // typed text is split into.
    EXPECT_GE(seen().count("textchanged:edit"), 1);
    c("edit")->SetText(QStringLiteral("reset"));
    // Reads the inner QLineEdit instead of the control, to show that a text set from code reaches
    // the widget the user sees.
    EXPECT_EQ(dynamic_cast<CEditUI*>(c("edit"))->GetLineEdit()->text(), QStringLiteral("reset"));
}

TEST_F(Notifications, OptionGroupKeepsOneSelectedAndReportsTheNewOne)
{
    auto* a = dynamic_cast<COptionUI*>(c("optA"));
    auto* b = dynamic_cast<COptionUI*>(c("optB"));
    auto* cc = dynamic_cast<COptionUI*>(c("optC"));
    COptionGroupUI* group = window->GetPaintManagerRef().GetOptionGroup("g");
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(group->GetSize(), 3);
    EXPECT_EQ(group->GetSelected(), a);
    // Checks the raw log and not seen(), so even a focus change during creation would fail here.
    EXPECT_TRUE(window->notes.empty()) << "the skin's initial selection sends nothing";

    ASSERT_TRUE(click(b));
    EXPECT_EQ(seen(), QStringList({"click:optB", "selectchanged:optB"}));
    EXPECT_FALSE(a->IsSelected());
    EXPECT_TRUE(b->IsSelected());
    EXPECT_FALSE(cc->IsSelected());

    // Clicking the selected option again changes nothing.
    const size_t before = window->notes.size();
    // The click itself is still reported; only "selectchanged" is missing, because the selection
    // did not move.
    ASSERT_TRUE(click(b));
    EXPECT_EQ(seen(before), QStringList({"click:optB"}));

    // Selecting from code reports the same way.
    cc->Selected(true);
    // The first entry after the mark is the click on optB just checked, so before + 1 starts at
    // what Selected(true) added.
    EXPECT_EQ(seen(before + 1), QStringList({"selectchanged:optC"}));
    EXPECT_EQ(group->GetSelected(), cc);
    int selected = 0;
    // IsSelected() adds 0 or 1 per member, so the sum is the number of selected options, which
    // must be exactly 1.
    for (int i = 0; i < group->GetSize(); ++i) selected += group->GetAt(i)->IsSelected();
    EXPECT_EQ(selected, 1);

    // An option without a group toggles and reports both ways.
    const size_t soloBefore = window->notes.size();
    // The first click turns solo on and the second turns it off, hence two pairs of notifications
    // and an unselected option at the end.
    ASSERT_TRUE(click(c("solo")));
    ASSERT_TRUE(click(c("solo")));
    EXPECT_EQ(seen(soloBefore), QStringList({"click:solo", "selectchanged:solo", "click:solo", "selectchanged:solo"}));
    EXPECT_FALSE(dynamic_cast<COptionUI*>(c("solo"))->IsSelected());

    // An option leaves its group when it leaves the tree; the group object stays.
    auto* parent = dynamic_cast<CContainerUI*>(a->GetParent());
    // optC holds the selection by now, so removing optA takes out an unselected member and the
    // size goes from 3 to 2.
    ASSERT_TRUE(parent->Remove(a));
    EXPECT_EQ(group->GetSize(), 2);
    EXPECT_EQ(window->GetPaintManagerRef().GetOptionGroup("g"), group);
    // Looking up an unknown name gives null and not a new empty group.
    EXPECT_EQ(window->GetPaintManagerRef().GetOptionGroup("nosuchgroup"), nullptr);
}

TEST_F(Notifications, OptionsCreatedInCodeJoinTheirGroupWhenAdded)
{
    auto* row = dynamic_cast<CContainerUI*>(c("btn")->GetParent());
    auto* tab = new COptionUI;
    // Name and group are set while the option is outside the tree. The group can be found only
    // after Add, as the checks on both sides of that call show.
    tab->SetAttribute("name", "3");
    tab->SetAttribute("group", "callingoption");
    tab->SetFixedWidth(40);
    tab->SetUserData("3");
    EXPECT_EQ(window->GetPaintManagerRef().GetOptionGroup("callingoption"), nullptr);
    ASSERT_TRUE(row->Add(tab));
    COptionGroupUI* group = window->GetPaintManagerRef().GetOptionGroup("callingoption");
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(group->GetSize(), 1);
    // Takes the last member by index, size - 1, which is 0 here because tab is the only one.
    EXPECT_EQ(group->GetAt(group->GetSize() - 1), tab);
    tab->Selected(true);
    EXPECT_EQ(seen().last(), QStringLiteral("selectchanged:3"));
    // The first removal succeeds and empties the group; repeating it returns false because tab is
    // no longer a member. The group pointer is still used after its last member has left.
    ASSERT_TRUE(window->GetPaintManagerRef().RemoveOptionGroup("callingoption", tab));
    EXPECT_TRUE(group->IsEmpty());
    EXPECT_FALSE(window->GetPaintManagerRef().RemoveOptionGroup("callingoption", tab));
}

TEST_F(Notifications, ControlTimerTicksToItsControlUntilKilled)
{
    CPaintManagerUI& pm = window->GetPaintManagerRef();
    CControlUI* ticker = c("ticker");
    // Two timers on one control differ only by id, so the test can kill one and check that the
    // other keeps running.
    ASSERT_TRUE(pm.SetTimer(ticker, 1030, 15));
    ASSERT_TRUE(pm.SetTimer(ticker, 1031, 15));
    // Counts the ticks recorded so far for one id. The timer id arrives in wParam, and the sender
    // must be the ticker control itself.
    auto ticks = [&](WPARAM id) {
        int n = 0;
        for (const TNotifyUI& note : window->notes) {
            n += note.sType == DUI_MSGTYPE_TIMER && note.pSender == ticker && note.wParam == id;
        }
        return n;
    };
    // Asking for two ticks of each id shows that the timers repeat and do not stop after the first
    // one.
    EXPECT_TRUE(waitFor([&] { return ticks(1030) >= 2 && ticks(1031) >= 2; }));

    ASSERT_TRUE(pm.KillTimer(ticker, 1031));
    EXPECT_FALSE(pm.HasTimer(ticker, 1031));
    EXPECT_TRUE(pm.HasTimer(ticker, 1030));
    // The driver refuses to fire a timer that has been killed.
    EXPECT_FALSE(fireTimer(ticker, 1031));

    // The driver fires a running timer at once.
    const int before = ticks(1030);
    ASSERT_TRUE(fireTimer(ticker, 1030));
    // Growth by exactly one means the tick was already delivered when fireTimer returned, with no
    // separate wait.
    EXPECT_EQ(ticks(1030), before + 1);

    // Killing all timers of the control stops it.
    pm.KillTimer(ticker);
    EXPECT_FALSE(pm.HasTimer(ticker, 1030));

    // Only controls of the window's tree get timers.
    CLabelUI loose;
    EXPECT_FALSE(pm.SetTimer(&loose, 7, 10));
    EXPECT_FALSE(pm.HasTimer(&loose, 7));

    // A timer of a control that leaves the tree ends with it.
    CControlUI* row = c("row1");
    // The period is long compared with the 15 used above, because this part checks the
    // registration and needs no tick.
    ASSERT_TRUE(pm.SetTimer(row, 7, 1000));
    ASSERT_TRUE(dynamic_cast<CListUI*>(c("list"))->Remove(row));
    EXPECT_FALSE(pm.HasTimer(row, 7));
}

TEST_F(Notifications, RemovingTheSenderInsideItsOwnHandlerIsSafe)
{
    // The handler runs while the click of rowbtn is still being delivered, and RemoveAll takes out
    // the row that contains that button. After the call msg.pSender must not be used, and the
    // handler does not touch it again.
    window->onNotify = [&](TNotifyUI& msg) {
        if (msg.sType == DUI_MSGTYPE_CLICK && msg.pSender->GetName() == "rowbtn") {
            auto* list = dynamic_cast<CListUI*>(c("list"));
            list->RemoveAll();
        }
    };
    // The click must still report success although its target disappears halfway through.
    ASSERT_TRUE(click(c("rowbtn")));
    EXPECT_EQ(c("rowbtn"), nullptr);
    EXPECT_EQ(dynamic_cast<CListUI*>(c("list"))->GetCount(), 0);
    // Lets work queued by the removal run before the window is used again. The handler stays
    // installed but ignores btn, since it checks the sender's name.
    processEvents();
    EXPECT_TRUE(click(c("btn"))) << "the window goes on working";
}

// Selecting from code reports, deselecting from code does not, and a click reports in both
// directions. The cases run in order on the same controls, so moving one changes what the next
// starts from.
TEST_F(Notifications, OnlyAnOptionThatBecomesSelectedOrAClickReportsAChange)
{
    auto* a = dynamic_cast<COptionUI*>(c("optA"));
    auto* b = dynamic_cast<COptionUI*>(c("optB"));
    auto* solo = dynamic_cast<COptionUI*>(c("solo"));
    auto* check = dynamic_cast<CCheckBoxUI*>(c("check"));
    struct Case {
        const char* what;
        // Returns void because ASSERT_TRUE inside a lambda needs that. A failed assertion there
        // leaves only the lambda; the loop goes on to compare the notifications and the state.
        std::function<void()> act;
        QStringList expected;
        // Expected selection after the action. Check boxes fit in the same list because
        // CCheckBoxUI is a COptionUI.
        std::vector<std::pair<COptionUI*, bool>> state;
    };
    // Deselecting optB from code leaves the group with no selection at all. The quiet case then
    // selects optA with false as second argument, so the click on optB that follows has a selected
    // option to displace. The last case ticks the box quietly first, so that the click is what
    // clears it.
    const std::vector<Case> cases = {
        {"grouped, selected from code", [&] { b->Selected(true); }, {"selectchanged:optB"}, {{a, false}, {b, true}}},
        {"grouped, selected again", [&] { b->Selected(true); }, {}, {{b, true}}},
        {"grouped, deselected from code", [&] { b->Selected(false); }, {}, {{a, false}, {b, false}}},
        {"grouped, selected quietly", [&] { a->Selected(true, false); }, {}, {{a, true}}},
        {"grouped, the one losing the selection is quiet", [&] { ASSERT_TRUE(click(b)); },
         {"click:optB", "selectchanged:optB"}, {{a, false}, {b, true}}},
        {"no group, selected from code", [&] { solo->Selected(true); }, {"selectchanged:solo"}, {{solo, true}}},
        {"no group, deselected from code", [&] { solo->Selected(false); }, {}, {{solo, false}}},
        {"no group, clicked on", [&] { ASSERT_TRUE(click(solo)); }, {"click:solo", "selectchanged:solo"}, {{solo, true}}},
        {"no group, clicked off", [&] { ASSERT_TRUE(click(solo)); }, {"click:solo", "selectchanged:solo"}, {{solo, false}}},
        {"check box ticked from code", [&] { check->SetCheck(true); }, {"selectchanged:check"}, {{check, true}}},
        {"check box cleared from code", [&] { check->SetCheck(false); }, {}, {{check, false}}},
        {"check box cleared by the user", [&] { check->SetCheck(true, false); ASSERT_TRUE(click(check)); },
         {"click:check", "selectchanged:check"}, {{check, false}}},
    };
    for (const Case& tc : cases) {
        const size_t before = window->notes.size();
        tc.act();
        EXPECT_EQ(seen(before), tc.expected) << tc.what;
        for (const auto& [option, selected] : tc.state) {
            EXPECT_EQ(option->IsSelected(), selected) << tc.what << " " << qPrintable(option->GetName());
        }
    }
}

// A handler acts on the option that sent "selectchanged" without asking
// IsSelected (the recharge page: the 禾音 card clears the monthly package,
// whose own handler shows the package prices and hides the amount field).
TEST(OptionHandlers, AHandlerThatDeselectsAnotherOptionDoesNotRunThatOptionsHandler)
{
    TestWindow window(QStringLiteral(R"(<Window size="300,200">
      <VerticalLayout>
        <HorizontalLayout height="30">
          <Option name="mobileCard" group="carts" text="移动卡" selected="true"/>
          <Option name="orvoCard" group="carts" text="禾音卡"/>
        </HorizontalLayout>
        <HorizontalLayout height="30">
          <Option name="rechargeForAccount" text="充值到账户"/>
          <Option name="rechargeForMonth" text="包月套餐"/>
        </HorizontalLayout>
        <Container name="cartMoneyLayout" height="30"/>
        <Container name="COforMonthLayout" height="30" visible="false"/>
      </VerticalLayout>
    </Window>)"));
    // The two branches form the chain under test. If Selected(false) in the first one sent
    // "selectchanged", the second would run inside it, hide cartMoneyLayout and show
    // COforMonthLayout, although the option was being switched off.
    window.onNotify = [&](TNotifyUI& msg) {
        if (msg.sType != DUI_MSGTYPE_SELECTCHANGED) return;
        const QString name = msg.pSender->GetName();
        CPaintManagerUI& pm = window.GetPaintManagerRef();
        if (name == "orvoCard") {
            auto* month = pm.FindControlAs<COptionUI>("rechargeForMonth");
            month->Selected(false);
            month->SetEnabled(false);
        } else if (name == "rechargeForMonth") {
            pm.FindControl("cartMoneyLayout")->SetVisible(false);
            pm.FindControl("COforMonthLayout")->SetVisible(true);
        }
    };
    ASSERT_NE(window.create(), noWindow);
    // Brings the package branch into effect: rechargeForMonth is selected, its layout shown and
    // the amount field hidden.
    ASSERT_TRUE(click(window, "rechargeForMonth"));
    EXPECT_TRUE(findControl(window, "COforMonthLayout")->IsVisible());
    // The user goes back to the amount field, then picks the 禾音 card.
    findControl(window, "COforMonthLayout")->SetVisible(false);
    // Visibility is switched by hand while rechargeForMonth stays selected. The card's handler
    // therefore really deselects something, and an unwanted run of the other branch would show up
    // as swapped layouts.
    findControl(window, "cartMoneyLayout")->SetVisible(true);
    ASSERT_TRUE(click(window, "orvoCard"));
    EXPECT_FALSE(findControlAs<COptionUI>(window, "rechargeForMonth")->IsSelected());
    EXPECT_FALSE(findControl(window, "rechargeForMonth")->IsEnabled());
    EXPECT_TRUE(findControl(window, "cartMoneyLayout")->IsVisible()) << "the amount field stays";
    EXPECT_FALSE(findControl(window, "COforMonthLayout")->IsVisible());
    window.Close();
    waitForClosed(window);
}
