// Long lists: rows out of view have no widgets but keep every behaviour
// (finding, texts, clicks, selection, scrolling, positions); removed rows
// are freed by the rebuild that removed them, except a row whose handler
// still runs, which lives until that handler returns.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <functional>
#include <thread>

#include "test_support.h"

using namespace corvid;
using namespace corvid::testkit;

namespace {

// The list is the only child of a 300 by 320 window and its header is hidden, so the rows and the
// vertical scroll bar have the whole area to themselves.
const char* const listSkin = R"(<Window size="300,320">
  <VerticalLayout>
    <List name="list" header="hidden" vscrollbar="true"/>
  </VerticalLayout>
</Window>)";

// Both buttons float, so they sit at their pos inside the row and do not push the texts aside. A
// pos is left, top, right, bottom: 200,8,230,28 is 30 wide and 20 high.
const char* const rowFragment = R"(<HorizontalLayout>
    <Button name="callBtn" float="true" pos="200,8,230,28"/>
    <Button name="delBtn" float="true" pos="240,8,260,28"/></HorizontalLayout>)";

// A row that reports its destruction.
class CountedRow : public CListContainerElementUI {
public:
    // The counter is borrowed, not owned, and has to outlive the row. A row goes down in the count
    // at its real destruction, not when it leaves the list, which is what lets the tests tell the
    // two moments apart.
    explicit CountedRow(int* alive) : m_alive(alive) { ++*m_alive; }
    ~CountedRow() override { --*m_alive; }

private:
    int* m_alive;
};

// Each test gets its own open window with an empty list. Notifications are recorded in the
// window's notes and also passed to whatever handler the test has set at that moment.
class LongList : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = std::make_unique<TestWindow>(QString::fromUtf8(listSkin));
        // The handler is looked up at each notification, so a test can set it after the window
        // exists. The check is needed because calling an empty std::function throws.
        window->onNotify = [this](TNotifyUI& msg) {
            if (handler) handler(msg);
        };
        ASSERT_NE(window->create(), noWindow);
        list = findControlAs<CListUI>(*window, QStringLiteral("list"));
        ASSERT_NE(list, nullptr);
    }
    void TearDown() override
    {
        // Handlers capture locals of the test body by reference, and those are gone by now.
        // Clearing the handler first keeps a notification sent during closing from reaching them.
        handler = nullptr;
        // The window may never have been created, because TearDown also runs after a failed
        // assertion in SetUp.
        if (window->GetHWND() != noWindow) {
            window->Close();
            waitForClosed(*window);
        }
    }
    // Rows of the history's shape: a fragment with two buttons and four texts.
    void build(int rows, const QString& prefix = QStringLiteral("n"))
    {
        // Rows are appended to those already there, while the numbering starts again at 0 on each
        // call. A test that rebuilds therefore passes another prefix to tell new rows from old.
        // The function returns void because the ASSERT macros need that.
        CPaintManagerUI& pm = window->GetPaintManagerRef();
        for (int j = 0; j < rows; ++j) {
            auto* row = new CountedRow(&aliveRows);
            row->SetAttribute(QStringLiteral("name"), QStringLiteral("row"));
            row->SetAttribute(QStringLiteral("pos"), QStringLiteral("0,0,245,35"));
            row->SetUserData(QString::number(j));
            CDialogBuilder builder;
            // Create hands back the fragment's root control, and the cast checks that it can take
            // children before the texts are added to it.
            auto* content = dynamic_cast<CContainerUI*>(
                builder.Create(QString::fromUtf8(rowFragment), QString(), nullptr, &pm));
            ASSERT_NE(content, nullptr);
            content->SetName(QStringLiteral("content_%1").arg(j));
            const QString texts[] = {QStringLiteral("time%1").arg(j), QStringLiteral("len%1").arg(j),
                                     QStringLiteral("%1%2").arg(prefix).arg(j)};
            // Each text goes in at index 0, so the children end up in the reverse of their
            // creation order: for row 7 they are n7, len7, time7 and then the two buttons. The
            // oldest text, time7, is thus the last of the texts, which lets a test see whether a
            // search goes by age or by position.
            for (const QString& text : texts) {
                auto* t = new CTextUI;
                // All the texts of a row get the same name, for example n7, and differ only in
                // what they show. Searching by that name has to choose among them.
                t->SetAttribute(QStringLiteral("name"), QStringLiteral("%1%2").arg(prefix).arg(j));
                t->SetAttribute(QStringLiteral("float"), QStringLiteral("true"));
                t->SetAttribute(QStringLiteral("pos"), QStringLiteral("30,2,140,18"));
                t->SetText(text);
                content->AddAt(t, 0);
            }
            row->AddAt(content, 0);
            // The row joins the list only when its content is complete, so the names of its
            // controls enter the window's tree together with it.
            ASSERT_TRUE(list->Add(row));
        }
        // One layout for the whole batch, done at once, so the caller can read positions and
        // widgets without running the event loop first.
        window->GetPaintManagerRef().UpdateLayout();
    }
    int rowsWithWidgets() const
    {
        int n = 0;
        // The comparison gives 0 or 1, so the sum is the number of rows that hold a widget right
        // now. Controls inside the rows are not counted.
        for (int i = 0; i < list->GetCount(); ++i) n += list->GetItemAt(i)->GetWidget() != nullptr;
        return n;
    }
    QScrollBar* bar() { return list->GetScrollArea()->verticalScrollBar(); }
    QStringList seenSince(size_t from) const
    {
        // Turns the notes from the given index on into strings such as "itemclick:row", in the
        // order they arrived. Callers take the size of notes before acting and pass it here, so
        // earlier notes stay out of the comparison.
        QStringList out;
        for (size_t i = from; i < window->notes.size(); ++i) {
            const TNotifyUI& n = window->notes[i];
            // Focus changes are a side effect of clicking and depend on what had the focus before,
            // so they are left out to keep the expected lists the same in each case.
            if (n.sType == DUI_MSGTYPE_SETFOCUS || n.sType == DUI_MSGTYPE_KILLFOCUS) continue;
            out << n.sType + ":" + (n.pSender ? n.pSender->GetName() : QString());
        }
        return out;
    }

    std::unique_ptr<TestWindow> window;
    CListUI* list = nullptr;
    int aliveRows = 0;
    // Empty until a test sets it; TearDown empties it again.
    std::function<void(TNotifyUI&)> handler;
};

TEST_F(LongList, OnlyRowsInViewHaveWidgetsAndTheRestKeepTheirData)
{
    build(2000);
    const int withWidgets = rowsWithWidgets();
    EXPECT_GT(withWidgets, 0);
    EXPECT_LT(withWidgets, 30) << "320 pixels show about nine rows of 35";
    // The last row starts 1999 * 35 = 69965 pixels below the first, far outside the window.
    EXPECT_EQ(list->GetItemAt(1999)->GetWidget(), nullptr);

    // Out of view: found by name (the oldest of a name first), texts and user data read back.
    CControlUI* number = findControl(*window, QStringLiteral("n1500"));
    ASSERT_NE(number, nullptr);
    EXPECT_EQ(number->GetText(), QStringLiteral("time1500")) << "created first, so found first";
    EXPECT_EQ(number->GetWidget(), nullptr);
    EXPECT_EQ(number->GetParent()->GetName(), QStringLiteral("content_1500"));
    // The way up from a text is text, content, row; the user data with the row's number sits on
    // the outermost of them.
    EXPECT_EQ(number->GetParent()->GetParent()->GetUserData(), QStringLiteral("1500"));
    EXPECT_TRUE(isShown(number)) << "a row scrolled away is still shown in the list";

    // Positions: rows one under the other, floating controls at their pos in the row.
    const QRect row0 = list->GetItemAt(0)->GetPos();
    const QRect row1500 = list->GetItemAt(1500)->GetPos();
    EXPECT_EQ(row1500.top() - row0.top(), 1500 * 35);
    // The pos 30,2,140,18 is relative to the row: its corner is added to the row's corner, and its
    // size is 140 - 30 by 18 - 2, so 110 by 16. This must hold although the text has no widget to
    // ask.
    EXPECT_EQ(number->GetPos().topLeft(), row1500.topLeft() + QPoint(30, 2));
    EXPECT_EQ(number->GetPos().size(), QSize(110, 16));
    // The scroll range covers all rows and not just those with widgets: 2000 * 35 = 70000 pixels
    // of content less the visible height.
    EXPECT_EQ(bar()->maximum(), 2000 * 35 - list->GetScrollArea()->height());

    // Hidden rows take no space.
    for (int i = 0; i < 10; ++i) list->GetItemAt(i)->SetVisible(false);
    EXPECT_EQ(list->GetItemAt(10)->GetPos().top(), row0.top());
    EXPECT_EQ(list->GetItemAt(1500)->GetPos().top() - row0.top(), 1490 * 35);
    EXPECT_EQ(bar()->maximum(), 1990 * 35 - list->GetScrollArea()->height());
}

TEST_F(LongList, ScrollingGivesWidgetsToTheRowsComingIntoViewAndTakesThemBack)
{
    build(1000);
    // Control pointers stay valid throughout the test; only the widgets behind them come and go. A
    // widget pointer must be fetched again after each scroll.
    CControlUI* first = list->GetItemAt(0);
    CControlUI* last = list->GetItemAt(999);
    ASSERT_NE(first->GetWidget(), nullptr);
    // The checks follow without running the event loop, so EnsureVisible has to hand the widgets
    // over before it returns.
    list->EnsureVisible(999);
    EXPECT_EQ(bar()->value(), bar()->maximum());
    EXPECT_NE(last->GetWidget(), nullptr);
    EXPECT_EQ(first->GetWidget(), nullptr);
    EXPECT_LT(rowsWithWidgets(), 30);
    // The widgets sit where the layout put the row, inside the scrolled content.
    QWidget* lastWidget = last->GetWidget();
    // The position is taken relative to the viewport, so it includes the scroll offset. Together
    // the two checks ask for the whole 35 pixels of the row to be visible, not just a part.
    const QPoint inViewport = lastWidget->mapTo(list->GetScrollArea()->viewport(), QPoint(0, 0));
    EXPECT_GE(inViewport.y(), 0);
    EXPECT_LE(inViewport.y() + 35, list->GetScrollArea()->viewport()->height());

    list->EnsureVisible(0);
    EXPECT_EQ(bar()->value(), 0);
    EXPECT_NE(first->GetWidget(), nullptr);
    EXPECT_EQ(last->GetWidget(), nullptr);

    // Scrolling by the bar (as the wheel or a drag does).
    bar()->setValue(500 * 35);
    QCoreApplication::processEvents();
    EXPECT_NE(list->GetItemAt(502)->GetWidget(), nullptr);
    EXPECT_EQ(first->GetWidget(), nullptr);

    // A tooltip set while out of view is on the widget once in view.
    list->GetItemAt(800)->SetToolTip(QStringLiteral("提示"));
    list->EnsureVisible(800);
    ASSERT_NE(list->GetItemAt(800)->GetWidget(), nullptr);
    EXPECT_EQ(list->GetItemAt(800)->GetWidget()->toolTip(), QStringLiteral("提示"));
}

TEST_F(LongList, ClicksReachRowsAndTheirButtonsOutOfViewWithTheRowSelectedFirst)
{
    build(600);
    // -2 is neither a row index nor the usual -1 for no selection, so an itemclick that never came
    // cannot look like a valid answer.
    int selectionInItemClick = -2;
    handler = [&](TNotifyUI& msg) {
        if (msg.sType == DUI_MSGTYPE_ITEMCLICK) selectionInItemClick = list->GetCurSel();
    };
    // The selected field is the selection after the act, and it carries over from one case to the
    // next because the list is not reset between them.
    struct Case {
        const char* what;
        std::function<bool()> act;
        QStringList expected;
        int selected;
    };
    // The order of the cases matters. The button case expects selection 20, left by the double
    // click before it, and so shows that a click on a button does not select its row. The double
    // click itself gives one select and one click before the activate, not two of each.
    const std::vector<Case> cases = {
        {"row far down", [&] { return clickListRow(list, 450); }, {"itemselect:list", "itemclick:row"}, 450},
        {"double click", [&] { return doubleClickListRow(list, 20); },
         {"itemselect:list", "itemclick:row", "itemactivate:row"}, 20},
        {"button in a row out of view",
         [&] { return click(list->GetItemAt(590)->FindSubControl(QStringLiteral("delBtn"))); },
         {"click:delBtn"}, 20},
        {"text in a row out of view passes the click to the row",
         [&] { return click(findControl(*window, QStringLiteral("n300"))); },
         {"itemselect:list", "itemclick:row"}, 300},
    };
    for (const Case& tc : cases) {
        // Taken before the act, so that only the notes this case causes are compared.
        const size_t before = window->notes.size();
        selectionInItemClick = -2;
        ASSERT_TRUE(tc.act()) << tc.what;
        EXPECT_EQ(seenSince(before), tc.expected) << tc.what;
        EXPECT_EQ(list->GetCurSel(), tc.selected) << tc.what;
        if (tc.expected.contains(QStringLiteral("itemclick:row"))) {
            EXPECT_EQ(selectionInItemClick, tc.selected) << tc.what << ": itemclick after the selection";
        }
    }
    // The button's notification names the right row.
    const size_t before = window->notes.size();
    // The notes are counted without the focus filter here, so exactly one new note of any kind may
    // arrive. As all the rows' buttons share their names, the sender is told apart by its parent,
    // content_333.
    ASSERT_TRUE(click(list->GetItemAt(333)->FindSubControl(QStringLiteral("callBtn"))));
    ASSERT_EQ(window->notes.size(), before + 1);
    EXPECT_EQ(window->notes.back().pSender->GetParent()->GetName(), QStringLiteral("content_333"));
}

TEST_F(LongList, ARebuildFreesTheOldRowsButARowWhoseHandlerRunsLivesUntilItReturns)
{
    build(300);
    ASSERT_EQ(aliveRows, 300);
    bool rebuilt = false;
    bool senderAliveAfterLoop = false;
    QString senderNameAfterLoop;
    int aliveDuringHandler = -1;
    CControlUI* clicked = nullptr;
    handler = [&](TNotifyUI& msg) {
        // Only the first itemclick enters the nested loop. Without the second condition another
        // click would start the whole sequence again inside it.
        if (msg.sType != DUI_MSGTYPE_ITEMCLICK || clicked) return;
        clicked = msg.pSender;
        // A worker's result arrives while the handler waits in a nested loop
        // (as under a modal message box): it rebuilds the list.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [&] {
                // All 300 rows leave the list, but the clicked one is in use and stays alive. With
                // the 50 new rows the count becomes 51.
                list->RemoveAll();
                build(50, QStringLiteral("m"));
                rebuilt = true;
            },
            Qt::QueuedConnection);
        QEventLoop nested;
        // Polling ends the nested loop soon after the rebuild. The single shot limits the wait to
        // five seconds, so a rebuild that never comes fails the test instead of hanging it.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &nested, [&] {
            if (rebuilt) nested.quit();
        });
        poll.start(5);
        QTimer::singleShot(5000, &nested, &QEventLoop::quit);
        nested.exec();
        // Later events of the nested loop must not have deleted the row either.
        QCoreApplication::processEvents();
        aliveDuringHandler = aliveRows;
        senderAliveAfterLoop = aliveRows == 51;
        // Reading and writing the sender after it has left the list is the point of the test: both
        // must reach a living object.
        senderNameAfterLoop = msg.pSender->GetName();
        msg.pSender->SetUserData(QStringLiteral("still here"));
    };
    ASSERT_TRUE(clickListRow(list, 7));
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(aliveDuringHandler, 51) << "the 299 rows not in use were freed by the rebuild";
    EXPECT_TRUE(senderAliveAfterLoop);
    EXPECT_EQ(senderNameAfterLoop, QStringLiteral("row"));
    // Waiting, rather than checking at once, allows the row to be released from the event loop
    // some time after the click has returned.
    EXPECT_TRUE(waitFor([&] { return aliveRows == 50; }, std::chrono::seconds(5)))
        << "the clicked row goes once its handler has returned";
    EXPECT_EQ(list->GetCount(), 50);
    // The prefixes tell the generations apart: n7 belonged to the clicked row and must be gone
    // from the name search, while m7 was added by the rebuild.
    EXPECT_EQ(findControl(*window, QStringLiteral("n7")), nullptr);
    EXPECT_NE(findControl(*window, QStringLiteral("m7")), nullptr);
}

TEST_F(LongList, AButtonHandlerThatRemovesItsOwnRowKeepsWorking)
{
    build(20);
    QString nameAfterRemoval;
    handler = [&](TNotifyUI& msg) {
        if (msg.sType != DUI_MSGTYPE_CLICK) return;
        // The button's parent is the content and the content's parent is the row, so the handler
        // removes the row that holds its own sender.
        CControlUI* row = msg.pSender->GetParent()->GetParent();
        list->Remove(row);
        // Both the button and the row are read after the removal. They have to stay whole until
        // the handler returns, although the list no longer counts the row.
        nameAfterRemoval = msg.pSender->GetName() + "/" + row->GetUserData();
    };
    ASSERT_TRUE(click(list->GetItemAt(3)->FindSubControl(QStringLiteral("callBtn"))));
    EXPECT_EQ(nameAfterRemoval, QStringLiteral("callBtn/3"));
    EXPECT_TRUE(waitFor([&] { return aliveRows == 19; }, std::chrono::seconds(5)));
    EXPECT_EQ(list->GetCount(), 19);
    // The rows after the removed one move up by one, so index 3 now holds the row built as number
    // 4.
    EXPECT_EQ(list->GetItemAt(3)->GetUserData(), QStringLiteral("4"));
}

// The name index follows additions, removals and renames; among controls of
// one name the oldest in the tree is found.
TEST_F(LongList, FindControlFollowsTheTreeWithTheOldestOfANameFirst)
{
    CPaintManagerUI& pm = window->GetPaintManagerRef();
    // The order of creation is what counts as age here: a is the oldest, then b, then c. They are
    // added in the opposite order, so the time of joining the tree cannot give the same result.
    auto* a = new CTextUI;
    auto* b = new CTextUI;
    auto* c = new CTextUI;
    for (CTextUI* t : {a, b, c}) t->SetName(QStringLiteral("x"));
    auto* row = new CListContainerElementUI;
    ASSERT_TRUE(row->Add(c));
    ASSERT_TRUE(row->AddAt(b, 0));
    EXPECT_EQ(pm.FindControl(QStringLiteral("x")), nullptr) << "not in the window's tree yet";
    ASSERT_TRUE(list->Add(row));
    ASSERT_TRUE(row->AddAt(a, 0));
    EXPECT_EQ(pm.FindControl(QStringLiteral("x")), a);
    // The serial is read while a still exists. Remove destroys it, and from then on the pointer is
    // only a value to look up, which IsLive checks together with the serial.
    const std::uint64_t serialA = a->GetSerial();
    ASSERT_TRUE(row->Remove(a));
    EXPECT_FALSE(pm.IsLive(a, serialA));
    EXPECT_EQ(pm.FindControl(QStringLiteral("x")), b);
    // A rename inside the tree has to move the control from one name to the other: x then falls to
    // c, and y finds b.
    b->SetName(QStringLiteral("y"));
    EXPECT_EQ(pm.FindControl(QStringLiteral("x")), c);
    EXPECT_EQ(pm.FindControl(QStringLiteral("y")), b);
    // With true the control is handed back to the caller alive, but no search may find it while it
    // is outside the tree. It is renamed in that state, so the name it has on being added again is
    // the one that counts.
    ASSERT_TRUE(row->Remove(b, true)); // taken out, not destroyed
    EXPECT_EQ(pm.FindControl(QStringLiteral("y")), nullptr);
    b->SetName(QStringLiteral("x"));
    // Add puts b behind c among the children, yet b is found first. Age decides, not the position
    // in the row.
    ASSERT_TRUE(row->Add(b));
    EXPECT_EQ(pm.FindControl(QStringLiteral("x")), b) << "older than c, so first again";
    EXPECT_TRUE(pm.IsLive(c, c->GetSerial()));
    list->RemoveAll();
    EXPECT_EQ(pm.FindControl(QStringLiteral("x")), nullptr);
    EXPECT_EQ(pm.FindControl(QStringLiteral("row")), nullptr);
}

// A widget destroyed by someone else (here: with its parent widget) leaves
// its control, which then gets a new one and is destroyed without touching
// the old one.
TEST_F(LongList, AControlWhoseWidgetWasDestroyedGetsANewOne)
{
    // Three rows of 35 pixels fit in the window together, so row 0 and its texts have widgets
    // without any scrolling.
    build(3);
    CControlUI* row = list->GetItemAt(0);
    CControlUI* text = row->FindSubControl(QStringLiteral("n0"));
    ASSERT_NE(text, nullptr);
    ASSERT_NE(text->GetWidget(), nullptr);
    delete row->GetWidget(); // takes the widgets of the row's controls with it
    EXPECT_EQ(row->GetWidget(), nullptr);
    EXPECT_EQ(text->GetWidget(), nullptr);
    // Hiding and showing the row makes the list place it anew, and the layout that follows gives
    // widgets back to the row's controls as they are in view.
    row->SetVisible(false);
    row->SetVisible(true);
    window->GetPaintManagerRef().UpdateLayout();
    EXPECT_NE(text->GetWidget(), nullptr) << "given a widget again in view";
    // The row now goes with its second widget. Its controls must have forgotten the first ones,
    // which were already deleted.
    EXPECT_TRUE(list->RemoveAt(0));
    EXPECT_EQ(list->GetCount(), 2);
}

// Many names of one control each, some removed, renamed or taken by a second
// control: every name still finds its control and the removed ones nothing.
TEST_F(LongList, FindControlKeepsEveryNameThroughRemovalsAndRenames)
{
    CPaintManagerUI& pm = window->GetPaintManagerRef();
    const int count = 3000;
    std::vector<CTextUI*> texts;
    auto* row = new CListContainerElementUI;
    ASSERT_TRUE(list->Add(row));
    for (int j = 0; j < count; ++j) {
        auto* t = new CTextUI;
        t->SetName(QStringLiteral("t%1").arg(j));
        ASSERT_TRUE(row->Add(t));
        texts.push_back(t);
    }
    // The test's own record of the right answer: entry j is the control that the name tj must
    // find, or null when it must find none. Each change to the tree below is repeated here.
    std::vector<CControlUI*> expected(texts.begin(), texts.end());
    for (int j = 0; j < count; j += 3) { // removed in a scattered order
        // Multiplying by 7 jumps about while still hitting every multiple of 3 exactly once: j = 3
        // gives 21, and j = 429 gives 3003 % 3000 = 3. So 1000 of the 3000 texts are removed, from
        // all over the index.
        const int k = (j * 7) % count;
        if (!expected[k]) continue;
        ASSERT_TRUE(row->Remove(expected[k]));
        expected[k] = nullptr;
    }
    std::vector<std::pair<QString, CControlUI*>> renamed;
    // Takes 1, 11, 31 and so on. 21 is skipped because, as a multiple of 3, it has already been
    // removed.
    for (int j = 1; j < count; j += 10) {
        if (!expected[j]) continue;
        renamed.emplace_back(QStringLiteral("renamed%1").arg(j), expected[j]);
        expected[j]->SetName(renamed.back().first);
        // The control lives on under its new name, but the old name must now find nothing.
        expected[j] = nullptr;
    }
    auto* second = new CTextUI;
    second->SetName(QStringLiteral("t2"));
    ASSERT_TRUE(row->Add(second));
    // The first t2 is still there, as 2 is neither a multiple of 3 nor among the renamed, and
    // being older it stays the expected one. The newcomer would count only if the first were gone.
    if (!expected[2]) expected[2] = second;
    for (int j = 0; j < count; ++j) {
        ASSERT_EQ(pm.FindControl(QStringLiteral("t%1").arg(j)), expected[j]) << j;
    }
    // Makes sure that the loop over the renamed controls really checks something.
    ASSERT_FALSE(renamed.empty());
    for (const auto& [name, control] : renamed) ASSERT_EQ(pm.FindControl(name), control) << name.toStdString();
    list->RemoveAll();
    // A sample is enough after the list was emptied: every 97th name, whether it was removed
    // earlier or only now.
    for (int j = 0; j < count; j += 97) EXPECT_EQ(pm.FindControl(QStringLiteral("t%1").arg(j)), nullptr);
}

// Queued notifications reach their sender's handlers only while the sender
// is still in the tree when they are delivered.
TEST_F(LongList, QueuedNotificationsOfRemovedRowsAreDropped)
{
    build(5);
    CPaintManagerUI& pm = window->GetPaintManagerRef();
    CControlUI* kept = list->GetItemAt(0);
    CControlUI* removed = list->GetItemAt(1);
    const size_t before = window->notes.size();
    // The last argument queues the notification, so all three are still waiting when the second
    // one's sender is removed below. The numbers 1 to 4 identify them on arrival.
    pm.SendNotify(kept, QStringLiteral("timer"), 1, 0, true);
    pm.SendNotify(removed, QStringLiteral("timer"), 2, 0, true);
    pm.SendNotify(kept, QStringLiteral("timer"), 3, 0, true);
    ASSERT_TRUE(list->Remove(removed));
    // The worker does not ask for queuing, but its call has to be queued all the same. This thread
    // is blocked in join and delivers nothing meanwhile, so a call that waited for delivery would
    // never return.
    std::thread worker([&] { pm.SendNotify(kept, QStringLiteral("timer"), 4, 0); });
    worker.join();
    ASSERT_TRUE(waitFor([&] { return window->notes.size() >= before + 3; }, std::chrono::seconds(5)));
    // One more round of events gives a wrongly kept notification of the removed row the chance to
    // show up before the notes are compared.
    QCoreApplication::processEvents();
    std::vector<WPARAM> ids;
    for (size_t i = before; i < window->notes.size(); ++i) {
        EXPECT_EQ(window->notes[i].pSender, kept);
        ids.push_back(window->notes[i].wParam);
    }
    // Number 2 is missing with its sender, and the rest keep the order in which they were sent,
    // the worker's last.
    EXPECT_EQ(ids, (std::vector<WPARAM>{1, 3, 4}));
    EXPECT_TRUE(pm.IsLive(kept, kept->GetSerial()));
}

TEST(AttributeSet, KnownAndOtherNamesAreRemembered)
{
    AttributeSet set;
    // Each name is checked before and after its own insertion, while the earlier ones are already
    // in the set. A name that shared its place with an earlier one would be reported too soon.
    for (const char* name : {"textcolor", "pos", "autofitfont", "itemshowhtml"}) {
        EXPECT_FALSE(set.contains(QString::fromLatin1(name))) << name;
        set << QString::fromLatin1(name);
        EXPECT_TRUE(set.contains(QString::fromLatin1(name))) << name;
    }
    // Neither name was inserted, so a filled set must still deny both.
    EXPECT_FALSE(set.contains(QStringLiteral("bkcolor")));
    EXPECT_FALSE(set.contains(QStringLiteral("someotherthing")));
}

} // namespace
