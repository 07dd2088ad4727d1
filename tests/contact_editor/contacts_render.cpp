// Renders the contact list, the contact editor and the chat dialog to PNG
// files, for looking at them:
//   contacts_render [--service URL] [folder]
// writes contacts.png, contacts_names.png (long names, "&", Chinese),
// contacts_many_top.png and contacts_many_bottom.png (a long list scrolled to
// its end), contacts_empty.png, editor_add.png, editor_edit.png, chat.png and
// chat_long.png.
//
// Without --service the windows talk to a stub server in this process. With
// --service URL (a running corvid-service, both its account API and its web
// pages at URL, signed with the built-in deployment settings) the demo
// account 13800138000 signs in there and the contacts of the pictures are
// added through the editor, so the list is the one the service keeps. Run it
// under Xvfb with QT_QPA_PLATFORM=xcb to see real X windows.
#include <QApplication>
#include <QDir>
#include <QWidget>

#include <cstdio>
#include <functional>

#include "account_service.h"
#include "address_book_dialog.h"
#include "deployment.h"
#include "engine.h"
#include "ov_dialog.h"
#include "ovui.h"
#include "render_stage.h"
#include "toolkit.h"
#include "ui_driver.h"

using namespace corvid;

namespace {

const QString kDemoMobile = QStringLiteral("13800138000");
const QString kDemoPassword = QStringLiteral("Demo12345");

// The contacts of the pictures beyond the first list.
const QStringList kNamedContacts = {
    QStringLiteral("张三&李四"),
    QStringLiteral("欧阳明月国际文化传播有限公司客户服务部"),
    QStringLiteral("A very long English contact name"),
    QStringLiteral("R&D 研发部 #2"),
};

QString numberFor(int i)
{
    return QString::number(13600000000LL + i);
}

// Sign-in of the demo account at the service: its user id, "" on failure.
QString signInDemo()
{
    Query query;
    query.add(QStringLiteral("phone"), kDemoMobile)
        .add(QStringLiteral("pwd"), passwordScramble(kDemoPassword))
        .add(QStringLiteral("agent_id"), QStringLiteral("-1"))
        .add(QStringLiteral("sign"), makeSign(kDemoMobile, deployment().signSalt))
        .add(QStringLiteral("pv"), QStringLiteral("pc"))
        .add(QStringLiteral("v"), QStringLiteral("1.2"));
    const QString reply = httpGetText(requestUrl(deployment().accountApi, QStringLiteral("/reg"), query), QString());
    return replyValue(reply, QStringLiteral("uid"), ',', ':');
}

CListUI* contactList(OVUI& phone)
{
    return testkit::findControlAs<CListUI>(phone, QStringLiteral("Maillist"));
}

int rowCount(OVUI& phone)
{
    return contactList(phone) ? contactList(phone)->GetCount() : -1;
}

bool editorsGone()
{
    return testkit::waitFor([] { return testkit::findWindows(QStringLiteral("addressBookDialog")).empty(); });
}

// Opens the editor with one of the contacts page's buttons, as a user would.
addressBookDialog* openEditor(OVUI& phone, const QString& button)
{
    if (!testkit::click(phone, button)) return nullptr;
    return testkit::findWindowAs<addressBookDialog>(QStringLiteral("addressBookDialog"));
}

// Adds one contact through the editor, as a user would.
bool addThroughEditor(OVUI& phone, const QString& name, const QString& number)
{
    addressBookDialog* editor = openEditor(phone, QStringLiteral("add_mailList_info"));
    if (!editor) return false;
    editor->m_nameEdit->SetText(name);
    editor->m_phoneEdit->SetText(number);
    testkit::click(*editor, QStringLiteral("saveContacetBtn"));
    return editorsGone();
}

// The row of the list showing the name (-1 when none does).
int rowOf(OVUI& phone, const QString& name)
{
    for (int i = 0; i < rowCount(phone); ++i) {
        CControlUI* text = contactList(phone)->GetItemAt(i)->FindSubControl(QStringLiteral("user_text"));
        if (text && text->GetText() == name) return i;
    }
    return -1;
}

} // namespace

int main(int argc, char** argv)
{
    QString service;
    QString out = QDir::currentPath() + "/contacts-look";
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg == QLatin1String("--service") && i + 1 < argc)
            service = QString::fromLocal8Bit(argv[++i]);
        else
            out = arg;
    }
    const bool live = !service.isEmpty();
    testkit::RenderStage stage(argc, argv, service);
    testkit::StubHttpServer& server = stage.server;
    QDir().mkpath(out);
    // The phone window behind shows a signed-in account's line: registered.
    const EngineRegistration registered{EngineLineState::Registered, EngineLineProblem::None, 0, 1, 0};
    engineOverrideRegistration(&registered);
    const QByteArray firstList = "客服热线:4008009000:9000:4,李娜:18688886666:6666:3,"
                                 "张伟:13712345678:5678:2,欧阳明月工作室:075588886666:6666:5,"
                                 "Ann Lee:801:801:6,王芳:13500001111:1111:7";
    if (!live) {
        stage.setPhoneReplies("result:0,balance:12.50,package:product:1,month_left_time:200", firstList);
        server.setReply("/pcphone/addContacte.php", testkit::StubReply::text("操作成功"));
    }

    // Window objects may be released with their windows: wait by class name.
    auto waitUntilClosed = [](const QString& className) {
        testkit::waitFor([&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == className && w->isVisible()) return false;
            return true;
        });
        testkit::processEvents();
    };

    int failures = 0;
    auto render = [&](CWindowWnd& window, const char* file) {
        if (!testkit::RenderStage::shoot(window, out + "/" + file)) ++failures;
    };

    OVUI phone;
    const QString uid = live ? signInDemo() : QStringLiteral("10086");
    if (uid.isEmpty()) {
        std::fprintf(stderr, "contacts_render: the demo account could not sign in at %s\n", qPrintable(service));
        return 1;
    }
    // the account as the sign-in hands it over
    phone.m_mobile = kDemoMobile;
    phone.m_uid = uid;
    phone.m_password = kDemoPassword;
    phone.m_uidSign = makeSign(uid, deployment().signSalt);
    if (phone.Create(noWindow, "禾音网络电话", UI_WNDSTYLE_FRAME, 0, 0, 0, 300, 550) == noWindow) {
        std::fprintf(stderr, "contacts_render: the phone window could not be created\n");
        return 1;
    }
    testkit::waitFor([&] { return rowCount(phone) > 0; });
    testkit::selectOption(phone, "tab_heade2");
    testkit::clickListRow(contactList(phone), 2);
    render(phone, "contacts.png");

    // Names a user may give: long ones, "&", Chinese. Each is added through
    // the editor; the list comes back from the server after each save.
    auto refreshTo = [&](const QByteArray& stubList, int rows) {
        if (!live) server.setReply("/pcphone/getContacts.php", testkit::StubReply::text(stubList));
        return testkit::waitFor([&] { return rowCount(phone) == rows; });
    };
    QByteArray stubList = live ? QByteArray() : firstList;
    int rows = rowCount(phone);
    auto add = [&](const QString& name, const QString& number) {
        stubList += "," + name.toUtf8() + ":" + number.toUtf8() + ":" + number.right(4).toUtf8() + ":"
                    + QByteArray::number(100 + rows);
        ++rows;
        if (!live) server.setReply("/pcphone/getContacts.php", testkit::StubReply::text(stubList));
        if (!addThroughEditor(phone, name, number) || !refreshTo(stubList, rows)) ++failures;
    };
    for (int i = 0; i < kNamedContacts.size(); ++i) add(kNamedContacts[i], numberFor(i) + (i == 1 ? "0123" : ""));
    contactList(phone)->SelectItem(-1);
    render(phone, "contacts_names.png");

    for (int i = 0; i < 40; ++i) add(QStringLiteral("联系人%1").arg(i + 1, 2, 10, QLatin1Char('0')), numberFor(100 + i));
    contactList(phone)->EnsureVisible(0);
    render(phone, "contacts_many_top.png");
    contactList(phone)->EnsureVisible(rowCount(phone) - 1);
    render(phone, "contacts_many_bottom.png");

    if (addressBookDialog* addEditor = openEditor(phone, QStringLiteral("add_mailList_info"))) {
        testkit::typeText(addEditor->m_nameEdit, "王小明");
        render(*addEditor, "editor_add.png");
        testkit::click(*addEditor, QStringLiteral("cancelBtn"));
        waitUntilClosed("addressBookDialog");
    } else {
        ++failures;
    }
    editorsGone();
    // the editor of the contact with the long name, picked in the list
    testkit::clickListRow(contactList(phone), rowOf(phone, kNamedContacts[1]));
    if (addressBookDialog* edit = openEditor(phone, QStringLiteral("edit_mailList_info"))) {
        render(*edit, "editor_edit.png");
        testkit::click(*edit, QStringLiteral("cancelBtn"));
        waitUntilClosed("addressBookDialog");
    } else {
        ++failures;
    }

    if (OVDialog* chat = OVDialog::open("与张伟聊天", kDemoMobile, &phone)) {
        for (const char* text : {"你好，明天上午十点的会议改到下午两点了。", "收到，我会准时到。",
                                 "好的，会议室在三楼 302，记得带上季度报表。"}) {
            testkit::typeText(chat->m_wordEdit, QString::fromUtf8(text));
            testkit::click(*chat, "sendChatContentBtn");
        }
        testkit::typeText(chat->m_wordEdit, "正在输入的消息");
        render(*chat, "chat.png");
        chat->Close(IDOK);
        waitUntilClosed("OVDialog");
    } else {
        ++failures;
    }

    // A long contact name in the title, and more messages than the area holds.
    if (OVDialog* chat = OVDialog::open("与" + kNamedContacts[1] + "聊天", kDemoMobile, &phone)) {
        for (int i = 0; i < 20; ++i) {
            testkit::typeText(chat->m_wordEdit, QStringLiteral("第%1条消息 R&D <b>不是粗体</b>").arg(i + 1));
            testkit::click(*chat, "sendChatContentBtn");
        }
        render(*chat, "chat_long.png");
        chat->Close(IDOK);
        waitUntilClosed("OVDialog");
    } else {
        ++failures;
    }

    // An empty book: at the service every contact is deleted from the list,
    // one row after the other, as a user would.
    if (live) {
        while (rowCount(phone) > 0) {
            const int before = rowCount(phone);
            testkit::clickListRow(contactList(phone), 0);
            testkit::click(phone, "del_mailList_info");
            if (!testkit::waitFor([&] { return rowCount(phone) == before - 1; })) {
                ++failures;
                break;
            }
        }
    } else {
        phone.updateContacts(QStringLiteral(","));
    }
    render(phone, "contacts_empty.png");

    QStringList shown = stage.boxes.texts();
    shown.removeDuplicates();
    if (!shown.isEmpty()) std::printf("message boxes: %s\n", qPrintable(shown.join(" | ")));
    removeTrayIcon(phone.GetHWND(), trayIconId);
    phone.Close(IDOK);
    testkit::waitForClosed(phone);
    return failures == 0 ? 0 : 1;
}
