// The address book against the reference service, over HTTP and over HTTPS
// with the certificate checked: the demo account's contacts are shown, and
// a contact is added, edited and deleted through the real windows; offscreen.
#include <QApplication>

#include <gtest/gtest.h>

#include <memory>

#include "account_service.h"
#include "address_book_dialog.h"
#include "deployment.h"
#include "off_thread.h"
#include "ovui.h"
#include "phone_windows.h"
#include "service_fixture.h"
#include "ui_driver.h"
#include "work_folder.h"

using namespace corvid;
using namespace corvid::testkit;
using namespace corvid::servicetest;

namespace {

// The parameter: over HTTPS.
class ContactsEndToEndTest : public ServiceTest, public ::testing::WithParamInterface<bool> {
protected:
    // The service is kept between cases and replaced only when the scheme changes. It must be
    // running before the base SetUp and before the client is pointed at it through a fresh work
    // folder. If that last step fails, the test body is skipped but TearDown still runs.
    void SetUp() override
    {
        // One suite, two schemes: a service of the scheme this case wants.
        if (!s_service || s_service->https() != GetParam())
            startService(GetParam());
        ServiceTest::SetUp();
        phonetest::useProgramLook();
        m_work = std::make_unique<WorkFolder>();
        ASSERT_TRUE(svc().pointClientAt(*m_work));
    }
    void TearDown() override
    {
        // The window closes first, while the work folder the client was pointed at still exists.
        // The instance path is static, so it is reset to keep it from reaching the next test.
        phonetest::closePhoneWindow(m_window);
        m_work.reset();
        CPaintManagerUI::SetInstancePath(QString());
    }
    // Signs the demo account in at the service and opens its phone window.
    OVUI& openDemoWindow()
    {
        // At sign-in the sign is made over the phone number; the requests for contacts sign the
        // user id that this reply returns.
        const servicetest::Reply reply = svc().api("/reg", {{"phone", kDemoRegular},
                                               {"pwd", scramble(kDemoPassword)},
                                               {"agent_id", "-1"},
                                               {"sign", sign(kDemoRegular)},
                                               {"pv", "pc"},
                                               {"v", "1.2"}});
        const QString uid = QString::fromStdString(reply.value("uid"));
        // An ASSERT can't be used here because the function returns a value. The test goes on
        // after a failure, with the reply's body in the message.
        EXPECT_FALSE(uid.isEmpty()) << reply.body;
        m_uid = uid.toStdString();
        m_window = phonetest::createPhoneWindow(QString::fromLatin1(kDemoRegular), uid,
                                                QString::fromLatin1(kDemoPassword));
        // The set-up fetch first: the contacts tab of a still empty list
        // would start a second one, whose older list could land after a
        // later save's.
        EXPECT_TRUE(waitFor([&] { return contacts() && contacts()->GetCount() > 0; }));
        EXPECT_TRUE(selectOption(*m_window, "tab_heade2"));
        return *m_window;
    }
    // Uses m_window without a check, so openDemoWindow() must have run.
    CListUI* contacts() { return findControlAs<CListUI>(*m_window, "Maillist"); }
    QStringList names()
    {
        QStringList list;
        CListUI* contacts = this->contacts();
        for (int i = 0; contacts && i < contacts->GetCount(); ++i)
            list << contacts->GetItemAt(i)->FindSubControl("user_text")->GetText() + "|"
                        + contacts->GetItemAt(i)->FindSubControl("phoneText_Number")->GetText();
        return list;
    }
    // The "|" is part of the match, so a name that is only the beginning of another is not taken
    // for it: "Ann" does not find "Anna|801". Gives -1 when no row matches.
    int indexOf(const QString& name)
    {
        for (int i = 0; i < names().size(); ++i)
            if (names()[i].startsWith(name + "|")) return i;
        return -1;
    }
    // Asks the service directly, past the windows, to show that a change was stored and not just
    // displayed.
    std::string serverList()
    {
        return svc().web("/pcphone/getContacts.php",
                         {{"uid", m_uid}, {"sign", makeSign(QString::fromStdString(m_uid), deployment().signSalt).toStdString()}})
            .body;
    }

    std::unique_ptr<WorkFolder> m_work;
    std::string m_uid; // the demo account's, as the service gave it at sign-in
    RecordingMessageBoxes boxes;
    RecordingSoundPlayer sounds;
    // Declared last and therefore destroyed first, while the box and sound recorders still exist.
    std::unique_ptr<OVUI> m_window;
};

INSTANTIATE_TEST_SUITE_P(Schemes, ContactsEndToEndTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Https" : "Http"; });

} // namespace

TEST_P(ContactsEndToEndTest, DemoContactsShowThenOneIsAddedEditedAndDeleted)
{
    OVUI& w = openDemoWindow();
    ASSERT_EQ(names().size(), 4) << names().join(", ").toStdString();
    EXPECT_EQ(names(), QStringList({"客服热线|4008009000", "李娜|18688886666", "张伟|13712345678",
                                    "体验账户|13900139000"}));

    // add
    const QString name = QStringLiteral("王 小明&Co");
    ASSERT_TRUE(click(w, "add_mailList_info"));
    auto* editor = findWindowAs<addressBookDialog>("addressBookDialog");
    ASSERT_NE(editor, nullptr);
    editor->m_nameEdit->SetText(name);
    editor->m_phoneEdit->SetText("13600001234");
    ASSERT_TRUE(click(*editor, "saveContacetBtn"));
    ASSERT_TRUE(waitFor([] { return offThreadRunning() == 0; }));
    EXPECT_EQ(boxes.texts(), QStringList{"操作成功"});
    // The save's answer and the new list are two separate requests, so the fifth row has to be
    // waited for even after the success box.
    ASSERT_TRUE(waitFor([&] { return names().size() == 5; }));
    EXPECT_EQ(names().first(), name + "|13600001234");
    // The short number is the last four digits, 1234. The search stops at the colon after it
    // because the id that follows is chosen by the service.
    EXPECT_NE(serverList().find(name.toStdString() + ":13600001234:1234:"), std::string::npos);

    // edit
    ASSERT_TRUE(waitFor([] { return findWindows("addressBookDialog").empty(); }));
    // The row is looked up by name, since the list was rebuilt after the save and positions may
    // have moved.
    ASSERT_TRUE(clickListRow(contacts(), indexOf(name)));
    ASSERT_TRUE(click(w, "edit_mailList_info"));
    editor = findWindowAs<addressBookDialog>("addressBookDialog");
    ASSERT_NE(editor, nullptr);
    ASSERT_EQ(editor->m_nameEdit->GetText(), name);
    editor->m_phoneEdit->SetText("13600005678");
    boxes.clear();
    ASSERT_TRUE(click(*editor, "saveContacetBtn"));
    ASSERT_TRUE(waitFor([] { return offThreadRunning() == 0; }));
    EXPECT_EQ(boxes.texts(), QStringList{"操作成功"});
    ASSERT_TRUE(waitFor([&] { return names().contains(name + "|13600005678"); }))
        << names().join(", ").toStdString();
    // Still five rows: the edit replaced the contact and did not add a second one. The row count
    // can't signal the new list here, which is why the wait above looks for the new number.
    EXPECT_EQ(names().size(), 5);
    // The short number follows the edited phone number, from 1234 to 5678.
    EXPECT_NE(serverList().find(name.toStdString() + ":13600005678:5678:"), std::string::npos);

    // delete
    ASSERT_TRUE(clickListRow(contacts(), indexOf(name)));
    boxes.clear();
    ASSERT_TRUE(click(w, "del_mailList_info"));
    ASSERT_TRUE(waitFor([] { return offThreadRunning() == 0; }));
    // The confirmation comes first and the deletion goes ahead only after it; the second box
    // reports the result.
    EXPECT_EQ(boxes.texts(), QStringList({"确认删除吗？", "删除成功"}));
    // No wait is needed here, unlike after a save: the row is already gone once the request's
    // answer has been handled.
    EXPECT_EQ(names().size(), 4);
    EXPECT_EQ(indexOf(name), -1);
    EXPECT_EQ(serverList().find(name.toStdString()), std::string::npos);
}
