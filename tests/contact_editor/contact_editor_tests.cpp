// The contact editor: pre-filling, the checks before a request, the exact
// requests of "add" and "edit", the result, and closing; against a stub
// server, offscreen, opened on a real phone window.
#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include "address_book_dialog.h"
#include "deployment.h"
#include "held_answer.h"
#include "off_thread.h"
#include "phone_window_fixture.h"

using namespace corvid;
using namespace corvid::phonetest;
using namespace corvid::testkit;

namespace {

// Both modes send to this one path and differ in the query: "action" is "add" or "edit", and only
// an edit carries an "id". Counting requests on it therefore covers either kind of save.
const QByteArray kAddPath = "/pcphone/addContacte.php";

// The sign expected in a save: makeSign over the user id with the deployment's salt, so the test
// follows whatever salt is configured instead of holding a fixed digest.
QByteArray uidSign()
{
    return makeSign(kUid, deployment().signSalt).toUtf8();
}

// Waits until every request sent off the interface thread has had its answer shown.
bool answered()
{
    // This is also true when nothing was ever sent, so it proves nothing alone. Tests click first
    // and then look at the request count or the boxes.
    return waitFor([] { return offThreadRunning() == 0; });
}

// The phone window allows one contact editor at a time, and these tests observe that guard from
// outside: opensAnEditor() clicks "add" and sees whether another window appears. The window, the
// stub server and the recorded boxes come from the base fixture and are shared by the helpers, so
// openPhone() has to run before any of them. Tests that open a phone window per case close it and
// clear the boxes at the end of each round.
class ContactEditorTest : public PhoneWindowTest {
protected:
    // A phone window with two contacts; Bob (id 8) is selected.
    OVUI& openPhone()
    {
        // Each contact is name:phone:short number:id, and Bob's short number is empty. The list
        // shows the last contact of the reply first, so row 0 is Bob and row 1 is Ann.
        answerSetUpRequests("result:0,type:1", "result:0,balance:8.00,package:", "Ann:801:12:7,Bob:802::8");
        OVUI& w = openWindow();
        EXPECT_TRUE(selectOption(w, "tab_heade2"));
        EXPECT_TRUE(clickListRow(control("Maillist"), 0));
        EXPECT_EQ(selectedContactName(), "Bob");
        // Boxes recorded during set-up are dropped, so each test counts from zero.
        boxes.clear();
        return w;
    }
    // Opens an editor for the mode the way the phone window does (its guard
    // first, so no second editor opens).
    addressBookDialog* openEditor(const QString& mode)
    {
        const std::vector<addressBookDialog*> before = findWindowsAs<addressBookDialog>("addressBookDialog");
        // Calling the window directly lets a test pass a mode of its choice, such as "remove", and
        // still goes through the guard.
        window->openContactEditor(mode);
        const std::vector<addressBookDialog*> after = findWindowsAs<addressBookDialog>("addressBookDialog");
        EXPECT_EQ(after.size(), before.size() + 1);
        // The new editor is taken to be the last one found. If the guard refused, the count did
        // not grow and the result is null, which callers must check before using it.
        return after.size() == before.size() + 1 ? after.back() : nullptr;
    }
    // Whether a click on the contacts page's "add" opens an editor now, which
    // it does only when no other editor is open; one it opened is closed again.
    bool opensAnEditor()
    {
        const std::vector<addressBookDialog*> before = findWindowsAs<addressBookDialog>("addressBookDialog");
        EXPECT_TRUE(click(*window, "add_mailList_info"));
        const std::vector<addressBookDialog*> after = findWindowsAs<addressBookDialog>("addressBookDialog");
        // An unchanged count means the click was refused, because an editor already holds the
        // guard.
        if (after.size() == before.size()) return false;
        EXPECT_TRUE(click(*after.back(), "cancelBtn"));
        // Closing is waited for, since an editor still on its way out would count as open in the
        // next check and could still hold the guard.
        EXPECT_TRUE(waitFor([&] { return findWindows("addressBookDialog").size() == before.size(); }));
        return true;
    }
    // Gives -1 when there is no list control, so a missing list can't pass for an empty one with 0
    // rows.
    int contactRows()
    {
        auto* list = dynamic_cast<CListUI*>(control("Maillist"));
        return list ? list->GetCount() : -1;
    }
    // The name in the row selected in "Maillist" ("" when none is).
    QString selectedContactName()
    {
        auto* list = dynamic_cast<CListUI*>(control("Maillist"));
        CControlUI* row = list && list->GetCurSel() >= 0 ? list->GetItemAt(list->GetCurSel()) : nullptr;
        CControlUI* name = row ? row->FindSubControl("user_text") : nullptr;
        return name ? name->GetText() : QString();
    }
    // The ASSERTs here end only this helper, not the test that called it. typeText replaces what a
    // field holds: in an edit, "Bob" becomes "Carl" and not "BobCarl".
    static void fill(addressBookDialog* editor, const QString& name, const QString& phone)
    {
        ASSERT_TRUE(typeText(editor->m_nameEdit, name));
        ASSERT_TRUE(typeText(editor->m_phoneEdit, phone));
    }
    static QString infoText(addressBookDialog* editor)
    {
        return editor->m_infoLabel ? editor->m_infoLabel->GetText() : QStringLiteral("<none>");
    }
    // Whether the save button shows that a save runs: disabled, "正在提交…",
    // and the busy cursor over the editor.
    static bool showsSaving(addressBookDialog* editor)
    {
        QWidget* widget = windowWidget(editor->GetHWND());
        return widget && widget->cursor().shape() == Qt::BusyCursor && !editor->m_saveButton->IsEnabled()
               && editor->m_saveButton->GetText() == QStringLiteral("正在提交…");
    }
    // This is not the plain opposite of showsSaving(): cursor, enabled state and caption must all
    // be back. A half-restored editor, say enabled but still with the saving caption, satisfies
    // neither.
    static bool showsReady(addressBookDialog* editor)
    {
        QWidget* widget = windowWidget(editor->GetHWND());
        return widget && widget->cursor().shape() != Qt::BusyCursor && editor->m_saveButton->IsEnabled()
               && editor->m_saveButton->GetText() == QStringLiteral("保存");
    }
    // Counts visible top-level widgets by object name and touches no editor pointer, because the
    // editor object may already be gone once its window has closed.
    static int liveEditors()
    {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("addressBookDialog") && w->isVisible()) ++n;
        return n;
    }
};

} // namespace

TEST_F(ContactEditorTest, OpensAsAChildOfThePhoneWindowPrefilledForItsMode)
{
    struct Case {
        QString asked;
        QString dialText;
        QString mode;
        QString info;
        QString name;
        QString phone;
    };
    // "add" ignores the number in the dial field, while "add_from_callling" takes it over and then
    // counts as plain "add". "edit" ignores the dial field too and fills in the selected contact,
    // Bob with 802.
    const Case cases[] = {
        {"add", "13912345678", "add", "添加通讯：", "", ""},
        {"add_from_callling", "13912345678", "add", "添加通讯：", "", "13912345678"},
        {"add_from_callling", "", "add", "添加通讯：", "", ""},
        {"edit", "13912345678", "edit", "修改通讯：", "Bob", "802"},
    };
    OVUI& w = openPhone();
    for (const Case& c : cases) {
        SCOPED_TRACE((c.asked + " / " + c.dialText).toStdString());
        // The dial field is filled on the first tab, then the contacts tab is chosen again,
        // because opensAnEditor() later clicks a button of the contacts page.
        ASSERT_TRUE(selectOption(w, "tab_heade1"));
        ASSERT_TRUE(typeText(w, "input_phoneText", c.dialText));
        ASSERT_TRUE(selectOption(w, "tab_heade2"));
        addressBookDialog* editor = openEditor(c.asked);
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(editor->m_mode, c.mode);
        EXPECT_EQ(editor->GetWindowText(), "通讯录管理");
        EXPECT_EQ(textOf("mainTitle"), "禾音网络电话1.2"); // the phone window's own title stays
        EXPECT_EQ(findControl(*editor, "mainTitle")->GetText(), "通讯录管理");
        EXPECT_EQ(editor->GetParentHWND(), w.GetHWND());
        EXPECT_EQ(infoText(editor), c.info);
        EXPECT_EQ(editor->m_nameEdit->GetText(), c.name);
        EXPECT_EQ(editor->m_phoneEdit->GetText(), c.phone);
        ASSERT_TRUE(click(*editor, "cancelBtn"));
        EXPECT_TRUE(waitFor([] { return liveEditors() == 0; }));
        EXPECT_TRUE(opensAnEditor());
    }
    EXPECT_EQ(boxes.count(), 0);
    // Opening and cancelling editors in every mode has sent no save.
    EXPECT_EQ(server().requestCount(kAddPath), 0);
}

TEST_F(ContactEditorTest, ChecksTheNumberThenTheNameThenTheNumberAgain)
{
    struct Case {
        QString name;
        QString phone;
        QString message;
    };
    // An empty number passes the first check, which looks only for characters that are not digits.
    // So with both fields empty the name is asked for first, and the missing number is reported
    // only once a name is there.
    const Case cases[] = {
        {"Ann", "138 0013", "电话号码有非法字符！"},
        {"", "+8613800138000", "电话号码有非法字符！"}, // before the name is looked at
        {"Ann", "010-12345678", "电话号码有非法字符！"},
        {"Ann", "１２３", "电话号码有非法字符！"},          // full-width digits are not digits
        {"", "13800138000", "请输入联系人姓名！"},
        {"", "", "请输入联系人姓名！"},
        {"Ann", "", "请输入联系人电话号码"},
    };
    openPhone();
    addressBookDialog* editor = openEditor("add");
    ASSERT_NE(editor, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE((c.name + " / " + c.phone).toStdString());
        // The values are set directly rather than typed, so the check made on saving is what has
        // to catch characters such as the full-width digits.
        editor->m_nameEdit->SetText(c.name);
        editor->m_phoneEdit->SetText(c.phone);
        ASSERT_TRUE(click(*editor, "saveContacetBtn"));
        // The box is there as soon as the click returns, with no wait: these checks run before any
        // request is started.
        ASSERT_EQ(boxes.count(), 1);
        EXPECT_EQ(boxes.last().text, c.message);
        EXPECT_EQ(boxes.last().caption, "提示");
        EXPECT_EQ(boxes.last().owner, noWindow);
        EXPECT_TRUE(editor->IsWindow());
        EXPECT_EQ(editor->m_nameEdit->GetText(), c.name);
        EXPECT_EQ(editor->m_phoneEdit->GetText(), c.phone);
        boxes.clear();
    }
    EXPECT_EQ(server().requestCount(kAddPath), 0);
    // A refused save leaves the editor open, so it still holds the guard.
    EXPECT_FALSE(opensAnEditor());
}

TEST_F(ContactEditorTest, SavesWithTheExactRequestThenTheListIsFetchedAgain)
{
    struct Case {
        QString mode;
        QString phone;
        QByteArray expectedQuery;
    };
    const QByteArray start = "uid=" + kUid.toUtf8() + "&sign=" + uidSign();
    // "cornet" is the last four digits of the number: 13800138000 gives 8000 and 8613712345678
    // gives 5678. A number of four digits or fewer is sent whole, so 123 stays 123.
    const Case cases[] = {
        {"add", "13800138000", start + "&phone=13800138000&cornet=8000&action=add&username=Carl"},
        {"add", "123", start + "&phone=123&cornet=123&action=add&username=Carl"},
        {"add", "1234", start + "&phone=1234&cornet=1234&action=add&username=Carl"},
        {"edit", "8613712345678", start + "&phone=8613712345678&cornet=5678&action=edit&id=8&username=Carl"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.mode + " " + c.phone).toStdString());
        // Requests of the round before are dropped, because each round expects exactly one save.
        server().clearRequests();
        openPhone();
        server().setReply(kAddPath, StubReply::text("操作成功"));
        addressBookDialog* editor = openEditor(c.mode);
        ASSERT_NE(editor, nullptr);
        fill(editor, "Carl", c.phone);
        // The longer list is put in place only after the window has loaded its two contacts. Three
        // rows later on can then come only from the fetch that follows the save.
        server().setReply("/pcphone/getContacts.php", StubReply::text("Ann:801:12:7,Bob:802::8,Carl:803::9"));
        const int fetches = server().requestCount("/pcphone/getContacts.php");

        ASSERT_TRUE(click(*editor, "saveContacetBtn"));
        ASSERT_TRUE(answered());
        ASSERT_EQ(server().requestCount(kAddPath), 1);
        // The whole target is compared as one string, so the order of the parameters matters as
        // well as their values.
        EXPECT_EQ(server().lastRequest(kAddPath).target, kAddPath + "?" + c.expectedQuery);
        EXPECT_EQ(boxes.texts(), QStringList{"操作成功"});
        EXPECT_EQ(boxes.last().owner, noWindow);
        EXPECT_EQ(boxes.last().caption, "提示");
        EXPECT_TRUE(waitFor([] { return liveEditors() == 0; }));
        // the list comes again, on its own
        ASSERT_TRUE(server().waitForRequests("/pcphone/getContacts.php", fetches + 1));
        EXPECT_TRUE(waitFor([&] { return contactRows() == 3; }));
        EXPECT_TRUE(opensAnEditor());
        boxes.clear();
        closeWindow();
    }
}

// The id is fixed when the editor opens and is not read from the list's selection at the time of
// saving. Otherwise the change to Ann made here would send id 7 and overwrite her with Bob's data.
TEST_F(ContactEditorTest, EditSavesTheContactItWasOpenedFor)
{
    openPhone();
    server().setReply(kAddPath, StubReply::text("操作成功"));
    addressBookDialog* editor = openEditor("edit");
    ASSERT_NE(editor, nullptr);
    // another contact is selected while the editor is open
    ASSERT_TRUE(clickListRow(control("Maillist"), 1));
    ASSERT_EQ(selectedContactName(), "Ann");
    editor->m_phoneEdit->SetText("80299");
    ASSERT_TRUE(click(*editor, "saveContacetBtn"));
    ASSERT_TRUE(answered());
    EXPECT_EQ(server().lastRequest(kAddPath).queryItem("id"), "8");
    EXPECT_EQ(server().lastRequest(kAddPath).queryItem("username"), "Bob");
}

TEST_F(ContactEditorTest, ANameWithSpacesAmpersandsAndChineseReachesTheServerIntact)
{
    openPhone();
    server().setReply(kAddPath, StubReply::text("操作成功"));
    addressBookDialog* editor = openEditor("add");
    ASSERT_NE(editor, nullptr);
    // Left unescaped, "&" and "=" would split the name into further parameters and "#" would end
    // the query. The exact list of six keys below rules that out.
    const QString name = QStringLiteral("张 三&Co=1#2?");
    editor->m_nameEdit->SetText(name);
    editor->m_phoneEdit->SetText("13800138000");
    ASSERT_TRUE(click(*editor, "saveContacetBtn"));
    ASSERT_TRUE(answered());
    const StubRequest request = server().lastRequest(kAddPath);
    EXPECT_EQ(request.queryKeys(),
              QList<QByteArray>({"uid", "sign", "phone", "cornet", "action", "username"}));
    // fromPercentEncoding leaves "+" as it is, so a space sent as "+" would fail this comparison;
    // it has to arrive as %20.
    EXPECT_EQ(QString::fromUtf8(QByteArray::fromPercentEncoding(request.queryItem("username"))), name);
    EXPECT_EQ(request.queryItem("phone"), "13800138000");
}

TEST_F(ContactEditorTest, AnyReplyButExactlyTheSuccessTextIsShownAsItCame)
{
    // The reply is compared without trimming: a line feed, a leading space, quotes or a full-width
    // exclamation mark each make it a refusal. An empty reply also brings a box, with empty text.
    const QByteArray replies[] = {
        "操作成功\n", "\"操作成功\"", " 操作成功", "操作成功！", "联系人不存在", "",
    };
    openPhone();
    addressBookDialog* editor = openEditor("add");
    ASSERT_NE(editor, nullptr);
    fill(editor, "Carl", "803");
    const int fetches = server().requestCount("/pcphone/getContacts.php");
    for (const QByteArray& reply : replies) {
        SCOPED_TRACE(reply.toStdString());
        server().setReply(kAddPath, StubReply::text(reply));
        // The same editor saves again in each round, which works only if every refusal enables the
        // button again.
        ASSERT_TRUE(click(*editor, "saveContacetBtn"));
        ASSERT_TRUE(answered());
        EXPECT_EQ(boxes.texts(), QStringList{QString::fromUtf8(reply)});
        EXPECT_TRUE(editor->IsWindow());
        EXPECT_FALSE(opensAnEditor());
        EXPECT_EQ(editor->m_nameEdit->GetText(), "Carl");
        EXPECT_EQ(editor->m_phoneEdit->GetText(), "803");
        boxes.clear();
    }
    // None of the refused saves caused the list to be fetched again.
    EXPECT_EQ(server().requestCount("/pcphone/getContacts.php"), fetches);
}

TEST_F(ContactEditorTest, NoAnswerShowsTheNetworkBoxThenAnEmptyOne)
{
    openPhone();
    server().setReply(kAddPath, StubReply::dropped());
    addressBookDialog* editor = openEditor("add");
    ASSERT_NE(editor, nullptr);
    fill(editor, "Carl", "803");
    ASSERT_TRUE(click(*editor, "saveContacetBtn"));
    ASSERT_TRUE(answered());
    // A dropped connection gives two boxes in this order: the network notice, then the box for the
    // reply, which is empty.
    EXPECT_EQ(boxes.texts(), QStringList({"网络连接失败", ""}));
    EXPECT_TRUE(editor->IsWindow());
}

TEST_F(ContactEditorTest, AnUnknownModeSendsNothing)
{
    openPhone();
    addressBookDialog* editor = openEditor("remove");
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(infoText(editor), "通讯录："); // as the skin has it
    // Both fields are filled correctly so that the checks on number and name pass and the save
    // gets as far as looking at the mode.
    fill(editor, "Carl", "803");
    ASSERT_TRUE(click(*editor, "saveContacetBtn"));
    EXPECT_EQ(boxes.texts(), QStringList{"通讯录数据发生错误"});
    EXPECT_EQ(server().requestCount(kAddPath), 0);
}

TEST_F(ContactEditorTest, CloseButtonsGiveTheGuardBackEscapeAndCaptionDoubleClickDoNothing)
{
    OVUI& w = openPhone();
    for (const char* button : {"closebtn", "cancelBtn"}) {
        SCOPED_TRACE(button);
        addressBookDialog* editor = openEditor("add");
        ASSERT_NE(editor, nullptr);
        ASSERT_TRUE(pressKey(*editor, Qt::Key_Escape));
        ASSERT_TRUE(doubleClickCaption(*editor));
        // Events still queued are handled first, so a close or a maximise set off by the key or
        // the double click would have happened before the checks below.
        processEvents();
        EXPECT_TRUE(editor->IsWindow());
        EXPECT_FALSE(editor->IsZoomed());
        EXPECT_FALSE(opensAnEditor());
        ASSERT_TRUE(click(*editor, button));
        EXPECT_TRUE(waitFor([] { return liveEditors() == 0; }));
        EXPECT_TRUE(w.IsWindowVisible());
    }
    // a guard given back lets the next editor open, and that one holds it
    ASSERT_TRUE(click(w, "add_mailList_info"));
    // Here the editor is opened with the page's own button and left open. The refused click that
    // follows must leave the count at 1.
    EXPECT_EQ(liveEditors(), 1);
    EXPECT_FALSE(opensAnEditor());
    EXPECT_EQ(liveEditors(), 1);
}

TEST_F(ContactEditorTest, CaptionButtonsShowWhatTheNextClickDoesAfterEveryChangeOfState)
{
    openPhone();
    addressBookDialog* editor = openEditor("add");
    ASSERT_NE(editor, nullptr);
    CControlUI* maxButton = findControl(*editor, "maxbtn");
    CControlUI* restoreButton = findControl(*editor, "restorebtn");
    ASSERT_TRUE(maxButton && restoreButton);
    // The pair is (maximise shown, restore shown); exactly one of the two is expected at any time.
    auto buttons = [&] { return QPair<bool, bool>(isShown(maxButton), isShown(restoreButton)); };
    const QPair<bool, bool> normal(true, false);
    const QPair<bool, bool> maximised(false, true);
    EXPECT_EQ(buttons(), normal);
    ASSERT_TRUE(click(*editor, "minbtn"));
    ASSERT_TRUE(waitFor([&] { return editor->IsIconic(); }));
    // The restore comes as a system command instead of a click on the editor's own button, so the
    // caption buttons must follow the window's state and not just their own clicks.
    editor->SendMessage(WM_SYSCOMMAND, SC_RESTORE, 0);
    ASSERT_TRUE(waitFor([&] { return !editor->IsIconic(); }));
    EXPECT_EQ(buttons(), normal);
    ASSERT_TRUE(click(maxButton));
    ASSERT_TRUE(waitFor([&] { return editor->IsZoomed(); }));
    EXPECT_EQ(buttons(), maximised);
    ASSERT_TRUE(click(restoreButton));
    ASSERT_TRUE(waitFor([&] { return !editor->IsZoomed(); }));
    EXPECT_EQ(buttons(), normal);
    EXPECT_FALSE(opensAnEditor());
}

TEST_F(ContactEditorTest, WhileTheAnswerIsHeldTheButtonIsBusyAndASecondSaveSendsNothing)
{
    struct Case {
        QByteArray reply;
        bool closes; // the editor closes after the box
    };
    const Case cases[] = {
        {"操作成功", true},
        {"通讯录已满", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply.toStdString());
        server().clearRequests();
        openPhone();
        addressBookDialog* editor = openEditor("add");
        ASSERT_NE(editor, nullptr);
        fill(editor, "Carl", "803");
        ASSERT_TRUE(showsReady(editor));
        // The answer is held from before the click until release(), which keeps the save in flight
        // for as long as the checks in between need.
        HeldAnswer held(server(), kAddPath, StubReply::text(c.reply));

        ASSERT_TRUE(click(*editor, "saveContacetBtn"));
        ASSERT_TRUE(server().waitForRequests(kAddPath, 1));
        EXPECT_TRUE(showsSaving(editor));
        // neither the button nor another way in sends it again
        EXPECT_FALSE(click(*editor, "saveContacetBtn"));
        // Calling the method directly gets past the disabled button, so saveContact() itself has
        // to refuse while a save runs. The request count of 1 after the release shows that it did.
        editor->saveContact();
        // the editor stays usable meanwhile
        EXPECT_TRUE(typeText(editor->m_nameEdit, "Carla"));
        EXPECT_EQ(boxes.count(), 0);

        held.release();
        ASSERT_TRUE(answered());
        EXPECT_EQ(server().requestCount(kAddPath), 1);
        // The request keeps the name from the moment of the click. "Carla", typed while waiting,
        // stays in the field but is not sent.
        EXPECT_EQ(server().lastRequest(kAddPath).queryItem("username"), "Carl");
        EXPECT_EQ(boxes.texts(), QStringList{QString::fromUtf8(c.reply)});
        if (c.closes) {
            EXPECT_TRUE(waitFor([] { return liveEditors() == 0; }));
            EXPECT_TRUE(opensAnEditor());
        } else {
            EXPECT_FALSE(opensAnEditor());
            EXPECT_TRUE(showsReady(editor));
            EXPECT_EQ(editor->m_nameEdit->GetText(), "Carla");
        }
        boxes.clear();
        closeWindow();
    }
}

TEST_F(ContactEditorTest, AnEditorClosedWhileItSavesShowsNothingButASavedContactStillRefreshesTheList)
{
    // The ways an editor can go away during a save. DesktopRequest closes the Qt widget itself, as
    // a window manager would, and PhoneWindow takes the editor down along with its parent.
    enum class Close { CancelButton, CaptionButton, DesktopRequest, DuringTheSuccessBox, PhoneWindow };
    struct Case {
        const char* name;
        Close close;
        QByteArray reply;
        QStringList boxes;
        bool refetch;
    };
    // A box appears only if the editor still exists when the answer comes. The list is fetched
    // again whenever the contact was saved and the phone window is still there, whether or not the
    // editor is.
    const Case cases[] = {
        {"cancel, saved", Close::CancelButton, "操作成功", {}, true},
        {"close button, saved", Close::CaptionButton, "操作成功", {}, true},
        {"desktop, saved", Close::DesktopRequest, "操作成功", {}, true},
        {"cancel, refused", Close::CancelButton, "通讯录已满", {}, false},
        {"closed while the success box shows", Close::DuringTheSuccessBox, "操作成功", {"操作成功"}, true},
        {"phone window closed, saved", Close::PhoneWindow, "操作成功", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        openPhone();
        addressBookDialog* editor = openEditor("add");
        ASSERT_NE(editor, nullptr);
        fill(editor, "Carl", "803");
        server().setReply("/pcphone/getContacts.php", StubReply::text("Ann:801:12:7,Bob:802::8,Carl:803::9"));
        const int fetches = server().requestCount("/pcphone/getContacts.php");
        HeldAnswer held(server(), kAddPath, StubReply::text(c.reply));
        if (c.close == Close::DuringTheSuccessBox) {
            // a modal box lets events run: the user closes the editor behind
            // it, and the editor object is gone (its guard given back last)
            // before the box returns
            boxes.setObserver([editor](const RecordedBox&) {
                editor->Close(IDCANCEL);
                waitFor([] { return findWindows("addressBookDialog").empty(); });
            });
        }

        ASSERT_TRUE(click(*editor, "saveContacetBtn"));
        ASSERT_TRUE(server().waitForRequests(kAddPath, 1));
        switch (c.close) {
        case Close::CancelButton: ASSERT_TRUE(click(*editor, "cancelBtn")); break;
        case Close::CaptionButton: ASSERT_TRUE(click(*editor, "closebtn")); break;
        case Close::DesktopRequest: windowWidget(editor->GetHWND())->close(); break;
        case Close::DuringTheSuccessBox: break;
        case Close::PhoneWindow: closeWindow(); break;
        }
        // In the success box case the editor is still open at this point, since it closes only
        // after the answer has been released and the box shows.
        ASSERT_TRUE(c.close == Close::DuringTheSuccessBox || waitFor([] { return liveEditors() == 0; }));

        held.release();
        ASSERT_TRUE(answered());
        // The observer holds a pointer to an editor that is gone by now, so it must be removed
        // before another box can appear.
        boxes.setObserver({});
        EXPECT_EQ(boxes.texts(), c.boxes);
        EXPECT_TRUE(waitFor([] { return liveEditors() == 0; }));
        // With the phone window closed there is no list to count and no "add" button to click, so
        // only the number of fetches is checked in that case.
        if (c.close != Close::PhoneWindow) {
            if (c.refetch) {
                ASSERT_TRUE(server().waitForRequests("/pcphone/getContacts.php", fetches + 1));
                EXPECT_TRUE(waitFor([&] { return contactRows() == 3; }));
            }
            // Pending events run first, so that a second, unwanted fetch gets its chance to show
            // up in the count.
            processEvents();
            EXPECT_EQ(server().requestCount("/pcphone/getContacts.php"), fetches + (c.refetch ? 1 : 0));
            EXPECT_TRUE(opensAnEditor());
        } else {
            processEvents();
            EXPECT_EQ(server().requestCount("/pcphone/getContacts.php"), fetches);
        }
        boxes.clear();
        closeWindow();
    }
}

TEST_F(ContactEditorTest, ATransportFailureShowsItsNoticeThenTheBoxOfAnEmptyReply)
{
    struct Case {
        const char* name;
        StubReply reply;
        QStringList boxes;
    };
    // what came of a cut reply is never taken for the success text
    StubReply cut = StubReply::text(QByteArray("操作成功") + QByteArray(500, ' '));
    cut.cutAfterBytes = 150; // inside the body
    // Only the dropped connection brings the network notice. A reply cut off part way is treated
    // like an empty one and gives a single empty box, with nothing of the received part shown.
    const Case cases[] = {
        {"no answer", StubReply::dropped(), {"网络连接失败", ""}},
        {"cut off", cut, {""}},
        {"empty", StubReply::text(""), {""}},
    };
    openPhone();
    addressBookDialog* editor = openEditor("edit");
    ASSERT_NE(editor, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server().setReply(kAddPath, c.reply);
        ASSERT_TRUE(click(*editor, "saveContacetBtn"));
        ASSERT_TRUE(answered());
        EXPECT_EQ(boxes.texts(), c.boxes);
        for (const RecordedBox& box : boxes.boxes()) {
            EXPECT_EQ(box.caption, "提示");
            EXPECT_EQ(box.owner, noWindow);
        }
        // nothing lost: the editor still holds the contact, ready to try again
        EXPECT_TRUE(showsReady(editor));
        EXPECT_EQ(editor->m_nameEdit->GetText(), "Bob");
        EXPECT_EQ(editor->m_phoneEdit->GetText(), "802");
        EXPECT_FALSE(opensAnEditor());
        boxes.clear();
    }
}
