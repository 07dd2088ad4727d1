// Renders the contact list, the contact editor and the chat dialog to PNG
// files, for looking at them:
//   contacts_render [folder]   writes contacts.png, contacts_empty.png,
//                              editor_add.png, editor_edit.png and chat.png
// The windows run offscreen for a demo account whose requests go to a stub
// server in this process.
#include <QDir>

#include <cstdio>

#include "account_service.h"
#include "address_book_dialog.h"
#include "deployment.h"
#include "ov_dialog.h"
#include "ovui.h"
#include "recorders.h"
#include "stub_http_server.h"
#include "toolkit.h"
#include "ui_driver.h"
#include "work_folder.h"

using namespace corvid;

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath() + "/contacts-look";
    auto app = createToolkitApplication(argc, argv);
    CPaintManagerUI::SetInstancePath(QStringLiteral(CORVID_BIN_DIR "/"));

    testkit::WorkFolder work;
    testkit::RecordingMessageBoxes boxes;
    testkit::RecordingSoundPlayer sounds;
    testkit::StubHttpServer server;
    work.pointEndpointsAt(server.baseUrl());
    server.setReply("/user_type", testkit::StubReply::text("result:0,type:1"));
    server.setReply("/search_balance",
                    testkit::StubReply::text("result:0,balance:12.50,package:product:1,month_left_time:200"));
    server.setReply("/pcphone/getContacts.php",
                    testkit::StubReply::text("客服热线:4008009000:9000:4,李娜:18688886666:6666:3,"
                                             "张伟:13712345678:5678:2,欧阳明月工作室:075588886666:6666:5,"
                                             "Ann Lee:801:801:6,王芳:13500001111:1111:7"));

    int failures = 0;
    auto render = [&](CWindowWnd& window, const char* file) {
        testkit::processEvents();
        const QString path = out + "/" + file;
        if (testkit::renderToPng(window, path))
            std::printf("%s\n", qPrintable(path));
        else
            ++failures;
    };

    OVUI phone;
    phone.m_mobile = "13800138000";
    phone.m_uid = "10086";
    phone.m_password = "secret";
    phone.m_uidSign = makeSign(phone.m_uid, deployment().signSalt);
    if (phone.Create(noWindow, "禾音网络电话", UI_WNDSTYLE_FRAME, 0, 0, 0, 300, 550) == noWindow) {
        std::fprintf(stderr, "contacts_render: the phone window could not be created\n");
        return 1;
    }
    testkit::waitFor([&] { return phone.m_contactList && phone.m_contactList->GetCount() == 6; });
    testkit::selectOption(phone, "tab_heade2");
    testkit::clickListRow(phone.m_contactList, 2);
    render(phone, "contacts.png");

    phone.m_contactList->RemoveAll();
    phone.updateContacts(QStringLiteral(","));
    render(phone, "contacts_empty.png");

    if (addressBookDialog* add = addressBookDialog::open(phone, "add")) {
        testkit::typeText(add->m_nameEdit, "王小明");
        render(*add, "editor_add.png");
        add->Close(IDOK);
        testkit::waitForClosed(*add);
    } else {
        ++failures;
    }
    phone.m_editorOpen = false;
    phone.m_contactName = "张伟";
    phone.m_contactPhone = "13712345678";
    phone.m_contactId = "2";
    if (addressBookDialog* edit = addressBookDialog::open(phone, "edit")) {
        render(*edit, "editor_edit.png");
        edit->Close(IDOK);
        testkit::waitForClosed(*edit);
    } else {
        ++failures;
    }

    if (OVDialog* chat = OVDialog::open("与张伟聊天", phone.m_mobile, &phone)) {
        for (const char* text : {"你好，明天上午十点的会议改到下午两点了。", "收到，我会准时到。",
                                 "好的，会议室在三楼 302，记得带上季度报表。"}) {
            testkit::typeText(chat->m_wordEdit, QString::fromUtf8(text));
            testkit::click(*chat, "sendChatContentBtn");
        }
        testkit::typeText(chat->m_wordEdit, "正在输入的消息");
        render(*chat, "chat.png");
        chat->Close(IDOK);
        testkit::waitForClosed(*chat);
    } else {
        ++failures;
    }

    removeTrayIcon(phone.GetHWND(), trayIconId);
    phone.Close(IDOK);
    testkit::waitForClosed(phone);
    return failures == 0 ? 0 : 1;
}
