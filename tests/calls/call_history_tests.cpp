// The call history list: groups per number, order, counts under each
// filter, expanding and collapsing, calling from it, deleting and clearing.
#include <gtest/gtest.h>

#include "calls_fixture.h"

using namespace corvid;
using namespace corvid::callstest;
using namespace corvid::testkit;

namespace {

QByteArray record(const QString& user, const QString& phone, const QString& type, const QString& state, int index,
                  const QString& timeLen = {})
{
    return toAnsi("calledUser=" + user + ",phone=" + phone + ",time=2026-12-0" + QString::number(index % 10)
                  + " 10:00:00,timeLen=" + timeLen + ",calledType=" + type + ",state=" + state
                  + ",index=" + QString::number(index) + ";");
}

class CallHistoryTest : public CallsTest {
protected:
    // Writes the record file, opens the window and the history page.
    OVUI& openHistory(const QByteArray& file)
    {
        EXPECT_TRUE(work.writeFile(kRecordFile, file));
        OVUI& w = open();
        EXPECT_TRUE(click(w, "tab_heade3"));
        return w;
    }
    CListUI* list() { return historyList(); }
    // One line per row: "H:<header text>:<user data>" or "E:<number>:<index>" with
    // "+" for a shown row.
    QStringList rows()
    {
        QStringList out;
        for (int i = 0; i < list()->GetCount(); ++i) {
            CControlUI* row = list()->GetItemAt(i);
            const QString shown = row->IsVisible() ? "+" : "";
            if (row->GetName() == "calledList_node")
                out << shown + "H:" + row->FindSubControl("calledPhone_node")->GetText() + ":" + row->GetUserData();
            else
                out << shown + "E:" + number(i) + ":" + row->GetUserData();
        }
        return out;
    }
    // The number of entry row i (the first "calledPhone<i>"; the second is the date).
    QString number(int i)
    {
        auto* content = dynamic_cast<CContainerUI*>(
            list()->GetItemAt(i)->FindSubControl("conlcalledListElement_" + QString::number(i)));
        return content && content->GetItemAt(2) ? content->GetItemAt(2)->GetText() : "<no entry>";
    }
    bool clickRowButton(int row, const QString& name)
    {
        CControlUI* r = list()->GetItemAt(row);
        return r && click(r->FindSubControl(name));
    }
    // Opens every group by clicking its header.
    bool openAllGroups()
    {
        for (int i = 0; i < list()->GetCount(); ++i)
            if (list()->GetItemAt(i)->GetName() == "calledList_node" && !clickListRow(list(), i)) return false;
        return true;
    }
    CControlUI* sortCombo() { return control("sortCombo"); }
};

} // namespace

TEST_F(CallHistoryTest, GroupsPerNumberInOrderOfFirstAppearanceNewestFirst)
{
    const QByteArray file = record("Ann", "801801", "callOut", "", 1) + record("", "902902", "callIn", "missed", 2)
                            + record("Ann", "801801", "callIn", "answered", 3)
                            + record("Ann", "801801", "callOut", "Call failed", 4);
    openHistory(file);
    EXPECT_EQ(rows(), QStringList({"+H:Ann(3):open", "E:801801:4", "E:801801:3", "E:801801:1",
                                   "+H:902902(1):open", "E:902902:2"}));
    EXPECT_EQ(page(), 2);
    // the header's icon and the entry's controls
    CControlUI* header = list()->GetItemAt(0);
    EXPECT_EQ(header->FindSubControl("tree_ico")->GetBkImage(), "Skins/tree_close.png");
    EXPECT_EQ(header->GetFixedHeight(), 28);
    CControlUI* entry = list()->GetItemAt(1);
    auto* content = dynamic_cast<CContainerUI*>(entry->FindSubControl("conlcalledListElement_1"));
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->GetParent(), entry);
    EXPECT_EQ(content->GetItemAt(0)->GetText(), "2026-12-04 10:00:00"); // date, talk time, number, type, then the skin
    EXPECT_EQ(content->GetItemAt(2)->GetText(), "801801");
    EXPECT_EQ(content->GetItemAt(3)->GetName(), "calledType1");
    EXPECT_EQ(content->FindSubControl("calledListItemBtn")->GetParent(), content);
    EXPECT_EQ(content->FindSubControl("delBtnForCalledList")->GetParent(), content);
    // type pictures
    EXPECT_EQ(list()->GetItemAt(1)->FindSubControl("calledType1")->GetBkImage(), "Skins/calledOut.png");
    EXPECT_EQ(list()->GetItemAt(2)->FindSubControl("calledType2")->GetBkImage(), "Skins/calledIn.png");
    EXPECT_EQ(list()->GetItemAt(5)->FindSubControl("calledType5")->GetBkImage(), "Skins/imgcallmiss.png");
    // each header opens the rows of its own group
    ASSERT_TRUE(clickListRow(list(), 0));
    EXPECT_EQ(rows(), QStringList({"+H:Ann(3):close", "+E:801801:4", "+E:801801:3", "+E:801801:1",
                                   "+H:902902(1):open", "E:902902:2"}));
    ASSERT_TRUE(clickListRow(list(), 4));
    EXPECT_EQ(rows().mid(4), QStringList({"+H:902902(1):close", "+E:902902:2"}));
}

TEST_F(CallHistoryTest, HeaderTakesTheFirstRecordsNameAndSkipsRecordsWithoutNumber)
{
    OVUI& w = openHistory(record("", "801801", "callOut", "", 1) + record("Ann", "801801", "callOut", "", 2)
                          + record("Nobody", "", "callOut", "", 3));
    (void)w;
    EXPECT_EQ(rows(), QStringList({"+H:801801(2):open", "E:801801:2", "E:801801:1"}));
}

TEST_F(CallHistoryTest, ADamagedFileShowsItsIntactRecordsAndKeepsTheRestOnDelete)
{
    // zero bytes left by an interrupted write, a record they cut short, a
    // name that is not GBK
    const QByteArray zeros(32, '\0');
    const QByteArray damaged = zeros + "calledUser=Cut,phone=77" + zeros;
    const QByteArray badName = "calledUser=\xFF,phone=703703,index=4;";
    const QByteArray file = record("Ann", "801801", "callOut", "", 1) + damaged + record("Bob", "802802", "callIn", "answered", 2)
                            + badName + record("Ann", "801801", "callOut", "", 3);
    openHistory(file);
    EXPECT_EQ(rows(), QStringList({"+H:Ann(2):open", "E:801801:3", "E:801801:1", "+H:Bob(1):open", "E:802802:2",
                                   "+H:" + QString(QChar(0xFFFD)) + "(1):open", "E:703703:4"}));
    // deleting Bob's call takes out its record and nothing else
    ASSERT_TRUE(clickListRow(list(), 3));
    boxes.queueAnswer(MessageAnswer::Yes);
    ASSERT_TRUE(clickRowButton(4, "delBtnForCalledList"));
    EXPECT_EQ(work.readFile(kRecordFile), record("Ann", "801801", "callOut", "", 1) + damaged + badName
                                              + record("Ann", "801801", "callOut", "", 3));
    EXPECT_EQ(rows(), QStringList({"+H:Ann(2):open", "E:801801:3", "E:801801:1",
                                   "+H:" + QString(QChar(0xFFFD)) + "(1):open", "E:703703:4"}));
}

TEST_F(CallHistoryTest, ExpandAndCollapse)
{
    OVUI& w = openHistory(record("Ann", "801801", "callOut", "", 1) + record("Ann", "801801", "callOut", "", 2)
                          + record("", "902902", "callIn", "missed", 3));
    ASSERT_TRUE(clickListRow(list(), 0));
    EXPECT_EQ(rows(), QStringList({"+H:Ann(2):close", "+E:801801:2", "+E:801801:1", "+H:902902(1):open",
                                   "E:902902:3"}));
    EXPECT_EQ(list()->GetItemAt(0)->FindSubControl("tree_ico")->GetBkImage(), "Skins/tree_open.png");
    ASSERT_TRUE(clickListRow(list(), 0));
    EXPECT_EQ(rows(), QStringList({"+H:Ann(2):open", "E:801801:2", "E:801801:1", "+H:902902(1):open",
                                   "E:902902:3"}));
    EXPECT_EQ(list()->GetItemAt(0)->FindSubControl("tree_ico")->GetBkImage(), "Skins/tree_close.png");
    // a rebuild collapses every group again
    ASSERT_TRUE(clickListRow(list(), 3));
    w.rebuildCallHistory("");
    EXPECT_EQ(rows().last(), "E:902902:3");
}

TEST_F(CallHistoryTest, FiltersAndTheirCounts)
{
    const QByteArray file = record("Ann", "801801", "callOut", "", 1) + record("Ann", "801801", "callOut", "missed", 2)
                            + record("Ann", "801801", "callIn", "missed", 3)
                            + record("Ann", "801801", "callIn", "answered", 4)
                            + record("", "902902", "callOut", "Call failed", 5)
                            + record("", "903903", "callIn", "answered", 6);
    openHistory(file);
    struct Case {
        QString choice;
        QStringList headers;
    };
    const Case cases[] = {
        {"未接记录", {"Ann(2)"}},                                 // outgoing missed calls included
        {"呼入记录", {"Ann(1)", "903903(1)"}},                    // answered incoming calls only
        {"拨出记录", {"Ann(2)", "902902(1)"}},                    // every outgoing call
        {"全部记录", {"Ann(4)", "902902(1)", "903903(1)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.choice.toStdString());
        ASSERT_TRUE(selectComboItem(sortCombo(), c.choice));
        QStringList headers;
        for (const QString& row : rows())
            if (row.startsWith("+H:")) headers << row.mid(3).section(':', 0, 0);
        EXPECT_EQ(headers, c.headers);
    }
}

TEST_F(CallHistoryTest, EmptyFileGivesAnEmptyListWithoutMessage)
{
    OVUI& w = openHistory("");
    EXPECT_EQ(list()->GetCount(), 0);
    EXPECT_EQ(boxes.count(), 0);
    ASSERT_TRUE(click(w, "deleterecord"));
    EXPECT_EQ(boxes.texts(), QStringList{"请选择要删除的记录"});
    EXPECT_EQ(boxes.last().owner, w.GetHWND());
}

TEST_F(CallHistoryTest, DeleteAnEntryAfterConfirming)
{
    const QByteArray file = record("Ann", "801801", "callOut", "", 1) + record("", "902902", "callIn", "missed", 2)
                            + record("Ann", "801801", "callOut", "", 3);
    OVUI& w = openHistory(file);
    ASSERT_TRUE(clickListRow(list(), 0));
    // No keeps it
    boxes.queueAnswer(MessageAnswer::No);
    ASSERT_TRUE(clickRowButton(2, "delBtnForCalledList")); // the entry of index 1
    EXPECT_EQ(boxes.texts(), QStringList{"确认要删除吗!"});
    EXPECT_EQ(boxes.last().buttons, MessageButtons::YesNo);
    EXPECT_EQ(work.readFile(kRecordFile), file);
    // Yes removes exactly that record, the list shows everything again
    boxes.clear();
    ASSERT_TRUE(selectComboItem(sortCombo(), "拨出记录"));
    ASSERT_TRUE(clickListRow(list(), 0));
    ASSERT_TRUE(clickRowButton(2, "delBtnForCalledList"));
    EXPECT_EQ(work.readFile(kRecordFile), record("", "902902", "callIn", "missed", 2) + record("Ann", "801801", "callOut", "", 3));
    EXPECT_EQ(rows(), QStringList({"+H:902902(1):open", "E:902902:2", "+H:Ann(1):open", "E:801801:3"}));
    // nothing is picked after the delete
    ASSERT_TRUE(click(w, "deleterecord"));
    EXPECT_EQ(boxes.texts(), QStringList({"确认要删除吗!", "请选择要删除的记录"}));
    // the last record of a number takes its header with it
    ASSERT_TRUE(clickListRow(list(), 0));
    ASSERT_TRUE(clickListRow(list(), 1)); // picks the entry (index 2)
    ASSERT_TRUE(click(w, "deleterecord"));
    EXPECT_EQ(work.readFile(kRecordFile), record("Ann", "801801", "callOut", "", 3));
    EXPECT_EQ(rows(), QStringList({"+H:Ann(1):open", "E:801801:3"}));
    // deleting again without picking
    boxes.clear();
    ASSERT_TRUE(click(w, "deleterecord"));
    EXPECT_EQ(boxes.texts(), QStringList{"请选择要删除的记录"});
}

TEST_F(CallHistoryTest, DeletingOneOfRecordsSharingAnIndexTakesOnlyThatOne)
{
    // An older file in which a lost index save gave one index to several calls.
    const QByteArray r0 = record("Ann", "801801", "callOut", "", 7);
    const QByteArray r1 = record("", "902902", "callIn", "missed", 7);
    const QByteArray r2 = record("Ann", "801801", "callIn", "missed", 7);
    const QByteArray r3 = record("", "903903", "callOut", "", 8);
    struct Case {
        const char* what;
        QString filter; // the sort combo's choice, "" for none
        int row;        // the entry deleted
        bool byButton;  // its own delete button, else picked and "deleterecord"
        QByteArray after;
    };
    // Rows without a filter: H Ann, r2, r0, H 902902, r1, H 903903, r3;
    // missed calls only: H 902902, r1, H Ann, r2.
    const Case cases[] = {
        {"the older of a group", "", 2, true, r1 + r2 + r3},
        {"the newer of a group", "", 1, true, r0 + r1 + r3},
        {"another group", "", 4, false, r0 + r2 + r3},
        {"under a filter that hides some of them", QString::fromUtf8("未接记录"), 3, true, r0 + r1 + r3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OVUI& w = openHistory(r0 + r1 + r2 + r3);
        if (!c.filter.isEmpty()) {
            ASSERT_TRUE(selectComboItem(sortCombo(), c.filter));
        }
        ASSERT_TRUE(openAllGroups());
        if (c.byButton) {
            ASSERT_TRUE(clickRowButton(c.row, "delBtnForCalledList"));
        } else {
            ASSERT_TRUE(clickListRow(list(), c.row));
            ASSERT_TRUE(click(w, "deleterecord"));
        }
        EXPECT_EQ(QString::fromLatin1(work.readFile(kRecordFile)), QString::fromLatin1(c.after)); // readable bytes
        EXPECT_EQ(boxes.texts(), QStringList{"确认要删除吗!"});
        boxes.clear();
    }
}

TEST_F(CallHistoryTest, ClearAsksThenEmptiesFileAndList)
{
    const QByteArray file = record("Ann", "801801", "callOut", "", 1);
    OVUI& w = openHistory(file);
    boxes.queueAnswer(MessageAnswer::No);
    ASSERT_TRUE(click(w, "removeAllcalledBtn"));
    EXPECT_EQ(boxes.texts(), QStringList{"你确认要清空拨打记录表吗？"});
    EXPECT_EQ(list()->GetCount(), 2);
    ASSERT_TRUE(click(w, "removeAllcalledBtn"));
    EXPECT_EQ(work.readFile(kRecordFile), "");
    EXPECT_EQ(list()->GetCount(), 0);
}

TEST_F(CallHistoryTest, CallingFromTheHistoryCarriesTheNameAndDeleteTakesThatEntry)
{
    const QByteArray file = record("", "902902902", "callIn", "missed", 1) + record("张三", "801801801", "callOut", "", 2)
                            + record("张三", "801801801", "callOut", "", 3);
    OVUI& w = openHistory(file);
    ASSERT_TRUE(clickListRow(list(), 2)); // open 张三's group (rows: H 902, E, H 张三, E 3, E 2)
    ASSERT_TRUE(clickRowButton(4, "calledListItemBtn"));
    EXPECT_EQ(tabTip(0), "张三 801801801");
    EXPECT_EQ(tabTexts(), QStringList{"张三"});
    EXPECT_EQ(page(), 0);
    tick();
    EXPECT_EQ(panel(), "801801801|正在呼叫...");
    // the clicked entry is the picked one
    EXPECT_EQ(list()->GetCurSel(), 4);
    ASSERT_TRUE(click(w, "tab_heade3"));
    ASSERT_TRUE(click(w, "deleterecord"));
    EXPECT_EQ(work.readFile(kRecordFile), record("", "902902902", "callIn", "missed", 1) + record("张三", "801801801", "callOut", "", 3));
    // a call from an entry without a name shows "通话<n>"
    ASSERT_TRUE(clickListRow(list(), 0));
    ASSERT_TRUE(clickRowButton(1, "calledListItemBtn"));
    EXPECT_EQ(tabTexts(), QStringList({"张三", "通话2"}));
    EXPECT_EQ(tabTip(1), "902902902");
}

TEST_F(CallHistoryTest, AnEndedCallAppearsInTheList)
{
    OVUI& w = openHistory("");
    ASSERT_TRUE(click(w, "tab_heade1"));
    dial("13912345678");
    report(0, "Call answered");
    report(0, "Call ended");
    ASSERT_TRUE(click(w, "tab_heade3"));
    EXPECT_EQ(rows(), QStringList({"+H:13912345678(1):open", "E:13912345678:1"}));
    EXPECT_EQ(list()->GetItemAt(1)->FindSubControl("timeLen1")->GetText(), "1秒");
}
