// The chat dialog: the exact line of a sent message, what is refused and
// what is kept, scrolling to the newest line, several dialogs at once, and
// closing; offscreen.
#include <QApplication>
#include <QRegularExpression>
#include <QWidget>

#include <gtest/gtest.h>

#include "address_book_dialog.h"
#include "ov_dialog.h"
#include "phone_window_fixture.h"
#include "text.h"

using namespace corvid;
using namespace corvid::phonetest;
using namespace corvid::testkit;

namespace {

// Drives chat dialogs through their own controls and judges them by the text they show. Tests open
// a dialog with openDialog, pass messages through send, which fills m_wordEdit and clicks the send
// button, and read the conversation back with content. Dialogs are tracked by no list: liveDialogs
// and TearDown both find them among the visible top-level widgets by object name, so whatever a
// test leaves open is closed before the next one starts counting.
class ChatDialogTest : public PhoneWindowTest {
protected:
    void TearDown() override
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("OVDialog") && w->isVisible()) w->close();
        // The dialogs have to be off the screen before the base fixture takes down its own part.
        waitFor([] { return liveDialogs() == 0; });
        PhoneWindowTest::TearDown();
    }
    OVDialog* openDialog(const QString& contact = QStringLiteral("Ann"))
    {
        OVDialog* dialog = OVDialog::open("与" + contact + "聊天", kMobile, nullptr);
        // ASSERT_NE can't be used in a function that returns a value, so a failed open is only
        // reported here and callers check for null again before using the pointer.
        EXPECT_NE(dialog, nullptr);
        return dialog;
    }
    static QString content(OVDialog* dialog) { return dialog->m_chatContent->GetText(); }
    // Sends a message typed (or, for line breaks, put) into the field.
    static void send(OVDialog* dialog, const QString& message)
    {
        if (message.contains('\n'))
            dialog->m_wordEdit->SetText(message);
        else
            ASSERT_TRUE(typeText(dialog->m_wordEdit, message));
        // A failed ASSERT leaves only this helper, not the calling test, which carries on and then
        // fails on the content it compares.
        ASSERT_TRUE(click(*dialog, "sendChatContentBtn"));
    }
    static int liveDialogs()
    {
        int n = 0;
        // Counts visible dialogs only, so one that is closed but not yet destroyed no longer
        // counts.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("OVDialog") && w->isVisible()) ++n;
        return n;
    }
};

// "<own number>   <time>\n" lines with their time between from and to.
void expectHeader(const QString& line, const QString& from, const QString& to)
{
    static const QRegularExpression form(QStringLiteral(
        "^13800138000   (\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2})$"));
    const QRegularExpressionMatch m = form.match(line);
    ASSERT_TRUE(m.hasMatch()) << line.toStdString();
    // Comparing the texts compares the times, because the fields are zero-padded and run from year
    // to second: "09:59:59" sorts before "10:00:00" on the same day. Both limits must have this
    // same format.
    EXPECT_GE(m.captured(1), from);
    EXPECT_LE(m.captured(1), to);
}

} // namespace

TEST_F(ChatDialogTest, OpensTitledAfterTheContact)
{
    OVDialog* dialog = openDialog("张伟");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->GetWindowText(), "与张伟聊天");
    EXPECT_EQ(findControl(*dialog, "mainTitle")->GetText(), "与张伟聊天");
    EXPECT_EQ(dialog->GetParentHWND(), noWindow);
    EXPECT_EQ(content(dialog), "");
}

TEST_F(ChatDialogTest, ASentMessageIsItsHeaderLineThenTheText)
{
    OVDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    // The clock is read on both sides of the send, so a second that turns over in between still
    // lies within the limits.
    const QString from = nowText();
    send(dialog, "hello there");
    const QString to = nowText();
    const QStringList lines = content(dialog).split('\n');
    ASSERT_EQ(lines.size(), 3) << content(dialog).toStdString(); // header, text, "" after the last break
    expectHeader(lines[0], from, to);
    EXPECT_EQ(lines[1], "hello there");
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(dialog->m_wordEdit->GetText(), "");
}

TEST_F(ChatDialogTest, OnlyAnEmptyFieldIsRefused)
{
    struct Case {
        QString message;
        QString appended; // after the header line
    };
    // The field is taken as typed, without trimming: three spaces are sent as three spaces, and a
    // line break inside a message stays.
    const Case cases[] = {
        {"", ""},
        {"   ", "   \n"},
        {"first line\nsecond line", "first line\nsecond line\n"},
        {"  padded  ", "  padded  \n"},
    };
    OVDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        const QString before = content(dialog);
        const QString from = nowText();
        send(dialog, c.message);
        const QString to = nowText();
        // The conversation grows from case to case; cutting off its earlier length leaves just
        // what this send added.
        const QString added = content(dialog).mid(before.size());
        if (c.appended.isEmpty()) {
            EXPECT_EQ(added, "");
            continue;
        }
        const qsizetype headerEnd = added.indexOf('\n');
        // Rules out both a missing line break (-1) and an empty header (0) before the text is
        // split there.
        ASSERT_GT(headerEnd, 0);
        expectHeader(added.left(headerEnd), from, to);
        EXPECT_EQ(added.mid(headerEnd + 1), c.appended);
        EXPECT_EQ(dialog->m_wordEdit->GetText(), "");
    }
}

TEST_F(ChatDialogTest, TheNewestLineIsScrolledIntoView)
{
    OVDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    for (int i = 0; i < 40; ++i) send(dialog, "message " + QString::number(i));
    processEvents();
    const int range = dialog->m_chatContent->GetScrollRange().height();
    // Without something to scroll, position and range would both be 0 and the next check would
    // pass for nothing.
    EXPECT_GT(range, 0);
    EXPECT_EQ(dialog->m_chatContent->GetScrollPos().height(), range);
}

TEST_F(ChatDialogTest, TwoDialogsForOneContactKeepTheirOwnConversations)
{
    // Title and number are identical in both, so neither can tell the conversations apart.
    OVDialog* first = openDialog();
    OVDialog* second = openDialog();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(liveDialogs(), 2);
    send(first, "to the first");
    send(second, "to the second");
    EXPECT_TRUE(content(first).contains("to the first"));
    EXPECT_FALSE(content(first).contains("to the second"));
    EXPECT_TRUE(content(second).contains("to the second"));
    EXPECT_FALSE(content(second).contains("to the first"));
}

TEST_F(ChatDialogTest, BothCloseButtonsCloseEscapeDoesNot)
{
    answerSetUpRequests();
    OVUI& phone = openWindow();
    for (const char* button : {"closebtn", "closeBtn2"}) {
        SCOPED_TRACE(button);
        OVDialog* dialog = OVDialog::open("与Ann聊天", kMobile, &phone);
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(pressKey(*dialog, Qt::Key_Escape));
        // Lets a close that Escape might have queued take effect before the dialog is checked.
        processEvents();
        EXPECT_TRUE(dialog->IsWindow());
        ASSERT_TRUE(click(*dialog, button));
        EXPECT_TRUE(waitFor([] { return liveDialogs() == 0; }));
        EXPECT_TRUE(phone.IsWindowVisible());
        // the contact editor's guard is not the chat's: the contacts page still opens one
        ASSERT_TRUE(selectOption(phone, "tab_heade2"));
        ASSERT_TRUE(click(phone, "add_mailList_info"));
        auto* editor = findWindowAs<addressBookDialog>("addressBookDialog");
        ASSERT_NE(editor, nullptr);
        ASSERT_TRUE(click(*editor, "cancelBtn"));
        // The editor must be gone before the next round looks one up by name.
        EXPECT_TRUE(waitFor([] { return findWindows("addressBookDialog").empty(); }));
    }
}

TEST_F(ChatDialogTest, ACaptionDoubleClickMaximisesAndTheCaptionButtonsFollow)
{
    OVDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    CControlUI* maxButton = findControl(*dialog, "maxbtn");
    CControlUI* restoreButton = findControl(*dialog, "restorebtn");
    ASSERT_TRUE(maxButton && restoreButton);
    ASSERT_TRUE(doubleClickCaption(*dialog));
    ASSERT_TRUE(waitFor([&] { return dialog->IsZoomed(); }));
    // The window state changes through events, so the buttons are waited for rather than read at
    // once.
    EXPECT_TRUE(waitFor([&] { return !isShown(maxButton) && isShown(restoreButton); }));
    ASSERT_TRUE(click(restoreButton));
    ASSERT_TRUE(waitFor([&] { return !dialog->IsZoomed(); }));
    EXPECT_TRUE(waitFor([&] { return isShown(maxButton) && !isShown(restoreButton); }));
    // Maximises a second time, now by the button instead of the caption.
    ASSERT_TRUE(click(maxButton));
    EXPECT_TRUE(waitFor([&] { return dialog->IsZoomed(); }));
    EXPECT_TRUE(dialog->IsWindow());
}
