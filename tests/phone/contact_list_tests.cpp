// The contact list of the phone window: rows from the list reply, selection,
// deleting a contact, and the editor and chat openings that start from it;
// against a stub server, offscreen.
#include <QApplication>
#include <QLineEdit>
#include <QUrl>
#include <QWidget>

#include <gtest/gtest.h>

#include "deployment.h"
#include "held_answer.h"
#include "off_thread.h"
#include "phone_window_fixture.h"

using namespace corvid;
using namespace corvid::phonetest;
using namespace corvid::testkit;

namespace {

QByteArray uidSign()
{
    return makeSign(kUid, deployment().signSalt).toUtf8();
}

// Waits until every request sent off the interface thread has had its answer shown.
bool answered()
{
    return waitFor([] { return offThreadRunning() == 0; });
}

// The list's rows from the top as "name|phone|id".
QStringList rowsOf(OVUI& w)
{
    QStringList rows;
    auto* list = findControlAs<CListUI>(w, QStringLiteral("Maillist"));
    if (!list) return rows;
    for (int i = 0; i < list->GetCount(); ++i) {
        CControlUI* row = list->GetItemAt(i);
        auto text = [row](const char* name) {
            CControlUI* c = row->FindSubControl(QString::fromLatin1(name));
            return c ? c->GetText() : QStringLiteral("<none>");
        };
        rows << text("user_text") + "|" + text("phoneText_Number") + "|" + text("cornetID");
    }
    return rows;
}

// Live top-level windows of a window class (the class name is the widget's object name).
QList<QWidget*> liveWindows(const QString& className)
{
    QList<QWidget*> found;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == className && w->isVisible()) found << w;
    return found;
}

void closeLiveWindows(const QString& className)
{
    for (QWidget* w : liveWindows(className)) w->close();
    waitFor([&] { return liveWindows(className).isEmpty(); });
}

const QByteArray kDeletePath = "/pcphone/deleteContacte.php";
const QByteArray kSavePath = "/pcphone/addContacte.php";

class ContactListTest : public PhoneWindowTest {
protected:
    void TearDown() override
    {
        closeLiveWindows("OVDialog");
        PhoneWindowTest::TearDown();
    }
    // A window whose first fetch brought `contacts`.
    OVUI& openWithContacts(const QByteArray& contacts)
    {
        answerSetUpRequests("result:0,type:1", "result:0,balance:8.00,package:", contacts);
        OVUI& w = openWindow();
        // the contacts page, so its rows can be clicked
        EXPECT_TRUE(selectOption(w, "tab_heade2"));
        boxes.clear();
        return w;
    }
    // Whether the phone window shows that a delete runs: the delete button
    // disabled and the busy cursor over the window.
    bool showsDeleting(bool deleting)
    {
        QWidget* widget = windowWidget(window->GetHWND());
        CControlUI* button = control("del_mailList_info");
        return widget && button && (widget->cursor().shape() == Qt::BusyCursor) == deleting
               && button->IsEnabled() == !deleting && button->GetText() == QStringLiteral("删除");
    }
    // The selected contact as the next edit sends it: the editor that
    // "edit_mailList_info" opens is saved unchanged, and its request's
    // "username|phone|id" comes back. The server refuses the save, which adds
    // the one box "参数错误"; the editor is closed again. "" when no editor
    // opened (the window said "请选择一条通讯录" instead).
    QString editorSends()
    {
        const int saves = server().requestCount(kSavePath);
        const int shown = boxes.count();
        server().setReply(kSavePath, StubReply::text("参数错误"));
        if (!selectOption(*window, "tab_heade2") || !click(*window, "edit_mailList_info"))
            return QStringLiteral("<no edit button>");
        CWindowWnd* editor = findWindow("addressBookDialog");
        if (!editor) return QString();
        if (!click(*editor, "saveContacetBtn") || !server().waitForRequests(kSavePath, saves + 1)
            || !boxes.waitForBoxes(shown + 1) || boxes.last().text != QStringLiteral("参数错误"))
            return QStringLiteral("<not sent>");
        const StubRequest request = server().lastRequest(kSavePath);
        if (!click(*editor, "cancelBtn") || !waitFor([] { return findWindows("addressBookDialog").empty(); }))
            return QStringLiteral("<editor stays open>");
        auto item = [&](const char* key) { return QUrl::fromPercentEncoding(request.queryItem(key)); };
        return item("username") + "|" + item("phone") + "|" + item("id");
    }
};

} // namespace

// ---- The list reply ------------------------------------------------------------------------

TEST_F(ContactListTest, ReplyRecordsBecomeRowsInReverseOrder)
{
    OVUI& w = openWithContacts("Ann:801:12:7");
    struct Case {
        const char* reply;
        QStringList rows; // top first
    };
    const Case cases[] = {
        {"Ann:801:12:7,Bob:802::8", {"Bob|802|8", "Ann|801|7"}},
        {"Ann:801:12:7,,Bob:802::8,", {"Bob|802|8", "Ann|801|7"}}, // empty records make no row
        {",,", {}},
        {"a:b:c:d:e", {"a|b|d:e"}},       // further colons stay in the id
        {"a:b:c", {"a|b|c"}},             // no short number: the rest is the id
        {"a:b", {}},                       // name and id, no phone: no row
        {"Ann:", {}},                      // a name and an empty phone
        {"7", {}},                         // only an id
        {":801::9", {"|801|9"}},           // an empty name still makes a row
        {"张伟:13712345678:5678:2,Ann Lee:801:801:6", {"Ann Lee|801|6", "张伟|13712345678|2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        w.updateContacts(QString::fromUtf8(c.reply));
        EXPECT_EQ(rowsOf(w), c.rows);
    }
    EXPECT_EQ(boxes.count(), 0);
    EXPECT_EQ(server().requestCount("/pcphone/getContacts.php"), 1);
}

TEST_F(ContactListTest, RowsAreBuiltFromTheRowSkin)
{
    openWithContacts("Ann:801:12:7,Bob:802::8");
    ASSERT_EQ(contactList()->GetCount(), 2);
    EXPECT_EQ(server().lastRequest("/pcphone/getContacts.php").target,
              "/pcphone/getContacts.php?uid=" + kUid.toUtf8() + "&sign=" + uidSign());
    for (int i = 0; i < 2; ++i) {
        auto* row = dynamic_cast<CListContainerElementUI*>(contactList()->GetItemAt(i));
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->GetName(), "clistElmentCon");
        EXPECT_EQ(row->GetFixedHeight(), 30);
        ASSERT_EQ(row->GetCount(), 1);
        auto* root = dynamic_cast<CContainerUI*>(row->GetItemAt(0));
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->GetName(), "MLacch_Container");
        // the four texts in front of the skin's own controls, in reverse order of creation
        ASSERT_GE(root->GetCount(), 5);
        EXPECT_EQ(root->GetItemAt(0)->GetName(), "isOpen_chat");
        EXPECT_EQ(root->GetItemAt(1)->GetName(), "cornetID");
        EXPECT_EQ(root->GetItemAt(2)->GetName(), "phoneText_Number");
        EXPECT_EQ(root->GetItemAt(3)->GetName(), "user_text");
        EXPECT_FALSE(root->GetItemAt(0)->IsVisible());
        EXPECT_EQ(root->GetItemAt(0)->GetText(), "0");
        EXPECT_FALSE(root->GetItemAt(1)->IsVisible());
        EXPECT_TRUE(root->GetItemAt(2)->IsFloat());
        EXPECT_TRUE(root->GetItemAt(3)->IsFloat());
        CControlUI* call = row->FindSubControl("orvobtn_list");
        ASSERT_NE(call, nullptr);
        EXPECT_EQ(call->GetParent(), root);
    }
}

TEST_F(ContactListTest, AddContactRowPutsOneRowOnTopAndSkipsAnEmptyPhone)
{
    OVUI& w = openWithContacts("Ann:801:12:7");
    w.addContactRow("Bob", "802", "8802", "8");
    w.addContactRow("Carl", "", "", "9");
    EXPECT_EQ(rowsOf(w), QStringList({"Bob|802|8", "Ann|801|7"}));
}

TEST_F(ContactListTest, TheWindowKeepsItsContactsInListOrder)
{
    // The window finds a contact by its row's index: rebuilds and added rows
    // alike keep its contacts in the list's order, so a delete takes the
    // deleted contact's row.
    OVUI& w = openWithContacts("Ann:801:12:7,Bob:802::8");
    w.addContactRow("Cy", "803", "", "9");
    w.addContactRow("Nobody", "", "", "10");
    EXPECT_EQ(rowsOf(w), QStringList({"Cy|803|9", "Bob|802|8", "Ann|801|7"}));
    ASSERT_TRUE(clickListRow(contactList(), 1));
    EXPECT_EQ(editorSends(), "Bob|802|8");
    server().setReply(kDeletePath, StubReply::text("Y"));
    ASSERT_TRUE(click(w, "del_mailList_info"));
    ASSERT_TRUE(answered());
    EXPECT_EQ(server().lastRequest(kDeletePath).queryItem("id"), "8");
    EXPECT_EQ(rowsOf(w), QStringList({"Cy|803|9", "Ann|801|7"}));

    w.updateContacts("Dan:804::11,Eve:805::12");
    ASSERT_TRUE(clickListRow(contactList(), 1));
    w.updateContacts("Dan:804::11");
    EXPECT_EQ(rowsOf(w), QStringList{"Dan|804|11"});
    EXPECT_EQ(editorSends(), "Dan|804|11"); // a rebuild keeps the selection
}

TEST_F(ContactListTest, AListLongerThanOneOldReadIsShownWhole)
{
    QByteArray reply;
    QStringList expected;
    for (int i = 0; i < 300; ++i) {
        const QByteArray name = "联系人" + QByteArray::number(i);
        const QByteArray phone = QByteArray::number(13800000000LL + i);
        if (!reply.isEmpty()) reply += ',';
        reply += name + ':' + phone + ':' + phone.right(4) + ':' + QByteArray::number(1000 + i);
        expected.prepend(QString::fromUtf8(name) + "|" + phone + "|" + QString::number(1000 + i));
    }
    ASSERT_GT(reply.size(), 8 * 1023);
    OVUI& w = openWithContacts(reply);
    EXPECT_EQ(rowsOf(w), expected);
}

TEST_F(ContactListTest, TheWholeListFitsOnItsPage)
{
    // more rows than the page shows: the list's own scrolling can bring the
    // last one into view only if the list is not cut off by its page
    QByteArray reply;
    for (int i = 0; i < 40; ++i)
        reply += "C" + QByteArray::number(i) + ":80" + QByteArray::number(i) + "::" + QByteArray::number(i) + ",";
    OVUI& w = openWithContacts(reply);
    processEvents();
    const QRect list = contactList()->GetPos();
    const QRect layout = control("LayoutMaillist")->GetPos();
    QWidget* widget = windowWidget(w.GetHWND());
    ASSERT_NE(widget, nullptr);
    const QRect client(QPoint(0, 0), widget->size());
    EXPECT_FALSE(list.isEmpty());
    EXPECT_TRUE(layout.contains(list)) << "list " << list.top() << ".." << list.bottom() << " in layout "
                                       << layout.top() << ".." << layout.bottom();
    EXPECT_TRUE(client.contains(layout)) << "layout bottom " << layout.bottom() << " in window of height "
                                         << client.height();
}

TEST_F(ContactListTest, EmptyAddressBookShowsTheHint)
{
    OVUI& w = openWithContacts(",");
    CControlUI* hint = control("contactsEmptyHint");
    ASSERT_NE(hint, nullptr);
    // the empty list made the contacts tab fetch again
    ASSERT_TRUE(server().waitForRequests("/pcphone/getContacts.php", 2));
    // and its empty reply is applied before the list is filled by hand
    ASSERT_TRUE(waitForPostedResults(4));
    EXPECT_TRUE(isShown(hint));
    EXPECT_FALSE(isShown(contactList()));
    w.updateContacts("Ann:801:12:7");
    EXPECT_FALSE(isShown(hint));
    EXPECT_TRUE(isShown(contactList()));
    w.updateContacts("Ann:");
    EXPECT_TRUE(isShown(hint));
}

TEST_F(ContactListTest, AnEmptyBookAsTheServiceSendsItShowsTheHint)
{
    // the reference service answers an empty address book with an empty body
    answerSetUpRequests("result:0,type:1", "result:0,balance:8.00,package:", "");
    OVUI& w = openWindow(2); // an empty reply posts nothing
    ASSERT_TRUE(server().waitForRequests("/pcphone/getContacts.php", 1));
    ASSERT_TRUE(selectOption(w, "tab_heade2"));
    EXPECT_TRUE(isShown(control("contactsEmptyHint")));
    EXPECT_FALSE(isShown(contactList()));
    EXPECT_EQ(boxes.count(), 0);
}

TEST_F(ContactListTest, RebuildWithoutTheLayoutSaysSoOnce)
{
    OVUI& w = openWithContacts("Ann:801:12:7");
    // A skin without the layout has no list either: only the field makes this state.
    w.m_contactsLayout = nullptr;
    w.addContactRow("Bob", "802", "", "8");
    EXPECT_EQ(boxes.texts(), QStringList{"获取通讯录布局失败"});
    EXPECT_EQ(boxes.last().owner, noWindow);
    EXPECT_EQ(rowsOf(w), QStringList{"Ann|801|7"});
}

// ---- Selection -----------------------------------------------------------------------------

TEST_F(ContactListTest, SelectingARowCopiesItsTextsAndSurvivesARebuild)
{
    OVUI& w = openWithContacts("Ann:801:12:7,Bob:802::8,Carl:803:3:9");
    ASSERT_TRUE(clickListRow(contactList(), 0));
    EXPECT_EQ(editorSends(), "Carl|803|9");

    ASSERT_TRUE(clickListRow(contactList(), 2));
    EXPECT_EQ(editorSends(), "Ann|801|7");

    w.updateContacts("Dan:804:4:10");
    EXPECT_EQ(editorSends(), "Ann|801|7");
    // only the refused saves spoke
    EXPECT_EQ(boxes.texts(), QStringList({"参数错误", "参数错误", "参数错误"}));
}

TEST_F(ContactListTest, TheRowCallButtonSelectsItsRow)
{
    openWithContacts("Ann:801:12:7,Bob:802::8");
    CControlUI* call = contactList()->GetItemAt(1)->FindSubControl("orvobtn_list");
    ASSERT_TRUE(isShown(call));
    ASSERT_TRUE(click(call));
    EXPECT_EQ(contactList()->GetCurSel(), 1);
    EXPECT_EQ(editorSends(), "Ann|801|7");
}

TEST_F(ContactListTest, ARowWithoutItsNumberTextIsAReadError)
{
    OVUI& w = openWithContacts("Ann:801:12:7,Bob:802::8");
    ASSERT_TRUE(clickListRow(contactList(), 0));
    // a row as the list builds them, without its texts
    auto* bare = new CListContainerElementUI;
    bare->SetName("clistElmentCon");
    bare->SetFixedHeight(30);
    contactList()->Add(bare);
    ASSERT_TRUE(clickListRow(contactList(), 2));
    EXPECT_EQ(boxes.texts(), QStringList{"读数据错误"});
    w.m_selectedContact = 7; // beyond the last row: no click gets there
    w.readSelectedContact();
    EXPECT_EQ(boxes.count(), 2);
    // the earlier selection stays
    EXPECT_EQ(editorSends(), "Bob|802|8");
}

// ---- Delete --------------------------------------------------------------------------------

TEST_F(ContactListTest, DeleteAsksThenFollowsTheServersAnswer)
{
    struct Case {
        const char* name;
        StubReply reply;
        QStringList boxes; // after the question
        QStringList rowsAfter;
        bool selectionCleared;
        bool refetch;
    };
    // what came of a cut reply is never taken for "Y"
    StubReply cutY = StubReply::text(QByteArray("Y") + QByteArray(500, ' '));
    cutY.cutAfterBytes = 150; // inside the body
    const Case cases[] = {
        {"Y", StubReply::text("Y"), {"删除成功"}, {"Carl|803|9", "Ann|801|7"}, true, false},
        {"F", StubReply::text("F"), {"删除失败"}, {"Carl|803|9", "Bob|802|8", "Ann|801|7"}, false, false},
        {"other", StubReply::text("OK"), {"未知错误"}, {"Carl|803|9", "Bob|802|8", "Ann|801|7"}, false, true},
        {"Y with a line break", StubReply::text("Y\n"), {"未知错误"}, {"Carl|803|9", "Bob|802|8", "Ann|801|7"},
         false, true},
        {"empty", StubReply::text(""), {"未知错误"}, {"Carl|803|9", "Bob|802|8", "Ann|801|7"}, false, true},
        {"no answer", StubReply::dropped(), {"网络连接失败", "未知错误"},
         {"Carl|803|9", "Bob|802|8", "Ann|801|7"}, false, true},
        {"cut off", cutY, {"未知错误"}, {"Carl|803|9", "Bob|802|8", "Ann|801|7"}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OVUI& w = openWithContacts("Ann:801:12:7,Bob:802::8,Carl:803:3:9");
        ASSERT_TRUE(selectOption(w, "tab_heade2"));
        ASSERT_TRUE(clickListRow(contactList(), 1));
        server().setReply("/pcphone/deleteContacte.php", c.reply);
        const int fetches = server().requestCount("/pcphone/getContacts.php");
        const int posted = postedResults();

        ASSERT_TRUE(click(w, "del_mailList_info"));
        ASSERT_TRUE(answered());
        ASSERT_GE(boxes.count(), 1);
        const RecordedBox question = boxes.boxes().first();
        EXPECT_EQ(question.text, "确认删除吗？");
        EXPECT_EQ(question.caption, "禾音提示");
        EXPECT_EQ(question.buttons, MessageButtons::YesNo);
        EXPECT_EQ(question.owner, noWindow);
        EXPECT_EQ(server().lastRequest("/pcphone/deleteContacte.php").target,
                  "/pcphone/deleteContacte.php?uid=" + kUid.toUtf8() + "&sign=" + uidSign() + "&id=8");
        EXPECT_EQ(boxes.texts().mid(1), c.boxes);
        const RecordedBox result = boxes.last();
        EXPECT_EQ(result.caption, "提示");
        if (result.text != "网络连接失败") {
            EXPECT_EQ(result.owner, w.GetHWND());
        }

        if (c.refetch) {
            EXPECT_TRUE(server().waitForRequests("/pcphone/getContacts.php", fetches + 1));
            EXPECT_TRUE(waitForPostedResults(posted + 1));
        }
        EXPECT_EQ(server().requestCount("/pcphone/getContacts.php"), fetches + (c.refetch ? 1 : 0));
        EXPECT_EQ(rowsOf(w), c.rowsAfter);
        boxes.clear();
        EXPECT_EQ(editorSends(), c.selectionCleared ? "" : "Bob|802|8");
        EXPECT_EQ(boxes.texts(), QStringList{c.selectionCleared ? "请选择一条通讯录" : "参数错误"});
        boxes.clear();
        closeWindow();
    }
}

TEST_F(ContactListTest, DeleteAnsweredNoSendsNothing)
{
    OVUI& w = openWithContacts("Ann:801:12:7,Bob:802::8");
    ASSERT_TRUE(clickListRow(contactList(), 0));
    boxes.queueAnswer(MessageAnswer::No);
    w.deleteSelectedContact();
    EXPECT_EQ(boxes.texts(), QStringList{"确认删除吗？"});
    EXPECT_EQ(server().requestCount("/pcphone/deleteContacte.php"), 0);
    EXPECT_EQ(rowsOf(w).size(), 2);
}

TEST_F(ContactListTest, DeleteAndEditNeedASelection)
{
    OVUI& w = openWithContacts("Ann:801:12:7,Bob:802::8");
    ASSERT_TRUE(selectOption(w, "tab_heade2"));
    ASSERT_TRUE(click(w, "del_mailList_info"));
    ASSERT_TRUE(click(w, "edit_mailList_info"));
    ASSERT_EQ(boxes.count(), 2);
    EXPECT_EQ(boxes.boxes()[0].text, "请选择要删除的记录");
    EXPECT_EQ(boxes.boxes()[0].owner, noWindow);
    EXPECT_EQ(boxes.boxes()[1].text, "请选择一条通讯录");
    EXPECT_EQ(boxes.boxes()[1].owner, w.GetHWND());
    EXPECT_TRUE(liveWindows("addressBookDialog").isEmpty());

    // after a delete the index stays but the contact is gone: nothing to delete or edit
    ASSERT_TRUE(clickListRow(contactList(), 0));
    server().setReply("/pcphone/deleteContacte.php", StubReply::text("Y"));
    boxes.clear();
    ASSERT_TRUE(click(w, "del_mailList_info"));
    ASSERT_TRUE(answered());
    EXPECT_EQ(boxes.texts(), QStringList({"确认删除吗？", "删除成功"}));
    EXPECT_EQ(rowsOf(w), QStringList{"Ann|801|7"});
    boxes.clear();
    ASSERT_TRUE(click(w, "del_mailList_info"));
    ASSERT_TRUE(click(w, "edit_mailList_info"));
    EXPECT_EQ(boxes.texts(), QStringList({"请选择要删除的记录", "请选择一条通讯录"}));
    EXPECT_EQ(server().requestCount("/pcphone/deleteContacte.php"), 1);
    EXPECT_TRUE(liveWindows("addressBookDialog").isEmpty());
}

TEST_F(ContactListTest, DeleteAfterARebuildRemovesTheDeletedContactsRow)
{
    OVUI& w = openWithContacts("Ann:801:12:7,Bob:802::8");
    ASSERT_TRUE(clickListRow(contactList(), 0)); // Bob, id 8
    // a newer list puts another contact at the selected index
    w.updateContacts("Ann:801:12:7,Bob:802::8,Carl:803:3:9");
    server().setReply("/pcphone/deleteContacte.php", StubReply::text("Y"));
    w.deleteSelectedContact();
    ASSERT_TRUE(answered());
    EXPECT_EQ(server().lastRequest("/pcphone/deleteContacte.php").queryItem("id"), "8");
    EXPECT_EQ(rowsOf(w), QStringList({"Carl|803|9", "Ann|801|7"}));
}

TEST_F(ContactListTest, WhileTheDeleteIsHeldTheWindowIsBusyButUsableAndASecondDeleteIsIgnored)
{
    struct Case {
        const char* name;
        int selectMeanwhile; // row clicked while the request runs; -1 none
        QStringList rowsAfter;
        QString selectedAfter; // what the next edit sends after the answer; "" none
    };
    const Case cases[] = {
        {"selection kept", -1, {"Carl|803|9", "Ann|801|7"}, ""},
        // the deleted contact's row goes; the contact chosen since stays chosen
        {"another contact chosen meanwhile", 2, {"Carl|803|9", "Ann|801|7"}, "Ann|801|7"},
        {"the row above chosen meanwhile", 0, {"Carl|803|9", "Ann|801|7"}, "Carl|803|9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server().clearRequests();
        OVUI& w = openWithContacts("Ann:801:12:7,Bob:802::8,Carl:803:3:9");
        ASSERT_TRUE(clickListRow(contactList(), 1)); // Bob, id 8
        ASSERT_TRUE(showsDeleting(false));
        HeldAnswer held(server(), kDeletePath, StubReply::text("Y"));

        ASSERT_TRUE(click(w, "del_mailList_info"));
        ASSERT_TRUE(server().waitForRequests(kDeletePath, 1));
        EXPECT_TRUE(showsDeleting(true));
        // neither the button nor another way in asks or sends again
        EXPECT_FALSE(click(w, "del_mailList_info"));
        w.deleteSelectedContact();
        EXPECT_EQ(boxes.texts(), QStringList{"确认删除吗？"});
        if (c.selectMeanwhile >= 0) {
            ASSERT_TRUE(clickListRow(contactList(), c.selectMeanwhile));
        }

        held.release();
        ASSERT_TRUE(answered());
        EXPECT_EQ(server().requestCount(kDeletePath), 1);
        EXPECT_EQ(server().lastRequest(kDeletePath).queryItem("id"), "8");
        EXPECT_EQ(boxes.texts(), QStringList({"确认删除吗？", "删除成功"}));
        EXPECT_EQ(boxes.last().owner, w.GetHWND());
        EXPECT_EQ(rowsOf(w), c.rowsAfter);
        EXPECT_TRUE(showsDeleting(false));
        boxes.clear();
        EXPECT_EQ(editorSends(), c.selectedAfter);
        boxes.clear();
        closeWindow();
    }
}

TEST_F(ContactListTest, APhoneWindowClosedWhileItDeletesGetsNoLateBox)
{
    // "OK" would otherwise be told and fetch the list again
    for (const QByteArray& reply : {QByteArray("Y"), QByteArray("F"), QByteArray("OK")}) {
        SCOPED_TRACE(reply.toStdString());
        server().clearRequests();
        OVUI& w = openWithContacts("Ann:801:12:7,Bob:802::8");
        ASSERT_TRUE(clickListRow(contactList(), 0));
        HeldAnswer held(server(), kDeletePath, StubReply::text(reply));
        ASSERT_TRUE(click(w, "del_mailList_info"));
        ASSERT_TRUE(server().waitForRequests(kDeletePath, 1));
        const int fetches = server().requestCount("/pcphone/getContacts.php");

        closeWindow();
        held.release();
        ASSERT_TRUE(answered());
        processEvents();
        EXPECT_EQ(boxes.texts(), QStringList{"确认删除吗？"});
        EXPECT_EQ(server().requestCount("/pcphone/getContacts.php"), fetches);
        boxes.clear();
    }
}

// ---- Editor and chat openings ----------------------------------------------------------------

TEST_F(ContactListTest, OneEditorAtATime)
{
    OVUI& w = openWithContacts("Ann:801:12:7");
    ASSERT_TRUE(selectOption(w, "tab_heade2"));
    ASSERT_TRUE(click(w, "add_mailList_info"));
    EXPECT_EQ(liveWindows("addressBookDialog").size(), 1);
    ASSERT_TRUE(click(w, "add_mailList_info"));
    ASSERT_TRUE(selectOption(w, "tab_heade1"));
    ASSERT_TRUE(click(w, "add_addressList_Btn"));
    ASSERT_EQ(liveWindows("addressBookDialog").size(), 1);
    QWidget* editor = liveWindows("addressBookDialog").first();
    EXPECT_EQ(editor->windowTitle(), "通讯录管理");
    // closed by the desktop, the editor still gives the guard back
    editor->close();
    ASSERT_TRUE(waitFor([&] { return liveWindows("addressBookDialog").isEmpty(); }));
    ASSERT_TRUE(click(w, "add_addressList_Btn"));
    EXPECT_EQ(liveWindows("addressBookDialog").size(), 1);
    // and the new one holds it again
    ASSERT_TRUE(click(w, "add_addressList_Btn"));
    EXPECT_EQ(liveWindows("addressBookDialog").size(), 1);
}

TEST_F(ContactListTest, EditorOpensPrefilledForItsMode)
{
    struct Case {
        const char* button;
        QStringList fields; // name, phone
    };
    const Case cases[] = {
        {"add_mailList_info", {"", ""}},
        {"add_addressList_Btn", {"", "13912345678"}},
        {"edit_mailList_info", {"Bob", "802"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        OVUI& w = openWithContacts("Ann:801:12:7,Bob:802::8");
        ASSERT_TRUE(clickListRow(contactList(), 0));
        setNumberText("13912345678");
        ASSERT_TRUE(selectOption(w, QString::fromLatin1(c.button).startsWith("add_address") ? "tab_heade1"
                                                                                           : "tab_heade2"));
        ASSERT_TRUE(click(w, QString::fromLatin1(c.button)));
        const QList<QWidget*> editors = liveWindows("addressBookDialog");
        ASSERT_EQ(editors.size(), 1);
        QStringList fields;
        for (QLineEdit* edit : editors.first()->findChildren<QLineEdit*>()) fields << edit->text();
        EXPECT_EQ(fields, c.fields);
        closeWindow(); // the editor goes with its parent
        EXPECT_TRUE(waitFor([] { return liveWindows("addressBookDialog").isEmpty(); }));
    }
}

TEST_F(ContactListTest, DoubleClickingAContactTwiceOpensTwoChats)
{
    OVUI& w = openWithContacts("Ann:801:12:7,Bob:802::8");
    ASSERT_TRUE(selectOption(w, "tab_heade2"));
    ASSERT_TRUE(doubleClickListRow(contactList(), 1));
    ASSERT_TRUE(doubleClickListRow(contactList(), 1));
    const QList<QWidget*> chats = liveWindows("OVDialog");
    ASSERT_EQ(chats.size(), 2);
    for (QWidget* chat : chats) {
        EXPECT_EQ(chat->windowTitle(), "与Ann聊天");
        EXPECT_EQ(chat->parentWidget(), nullptr);
    }
    EXPECT_TRUE(liveWindows("addressBookDialog").isEmpty());
    EXPECT_EQ(editorSends(), "Ann|801|7");
}
