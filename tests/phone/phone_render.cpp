// Renders the phone window's four pages to PNG files, for looking at them:
//   phone_render [folder]   writes dial.png, contacts.png, history.png, web.png
//                           and dial-in-call.png (the call panel as calls show it)
// The window runs offscreen for a demo account whose requests go to a stub
// server in this process.
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QWidget>

#include <cstdio>

#include "account_service.h"
#include "deployment.h"
#include "ovui.h"
#include "recorders.h"
#include "stub_http_server.h"
#include "toolkit.h"
#include "wait.h"
#include "work_folder.h"

using namespace corvid;

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath() + "/phone-look";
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
    server.setReply("/pcphone/getContacts.php", testkit::StubReply::text("Ann:801:12:7,Bob:802::8"));

    OVUI window;
    window.m_mobile = "13800138000";
    window.m_uid = "10086";
    window.m_password = "secret";
    window.m_uidSign = makeSign(window.m_uid, deployment().signSalt);
    if (window.Create(noWindow, "禾音网络电话", UI_WNDSTYLE_FRAME, 0, 0, 0, 300, 550) == noWindow) {
        std::fprintf(stderr, "phone_render: the window could not be created\n");
        return 1;
    }
    testkit::waitFor([&] { return window.m_userType == "1" && !window.m_balance.isEmpty(); });
    server.waitForRequests("/pcphone/getContacts.php", 1);

    const struct {
        const char* tab;
        const char* file;
    } pages[] = {{"tab_heade1", "dial.png"}, {"tab_heade2", "contacts.png"},
                 {"tab_heade3", "history.png"}, {"tab_heade4", "web.png"}};
    window.m_numberEdit->SetText("13912345678");
    int failures = 0;
    QDir().mkpath(out);
    for (const auto& page : pages) {
        if (auto* tab = window.GetPaintManagerRef().FindControlAs<COptionUI>(page.tab)) tab->Activate();
        testkit::processEvents();
        window.GetPaintManagerRef().UpdateLayout();
        testkit::processEvents();
        const QString path = out + "/" + page.file;
        if (window.GetWidget()->grab().save(path))
            std::printf("%s\n", qPrintable(path));
        else
            ++failures;
    }
    // The dial page as the call module shows it during a call.
    if (auto* tab = window.GetPaintManagerRef().FindControlAs<COptionUI>("tab_heade1")) tab->Activate();
    if (window.m_callInfoLayout && window.m_callTabsLayout) {
        window.m_callInfoLayout->SetVisible(true);
        auto* line = new COptionUI;
        line->ApplyAttributeList("style=\"calltab\" group=\"callingoption\" text=\"1\" selected=\"true\"");
        window.m_callTabsLayout->Add(line);
        window.m_calledNameLabel->SetText("13912345678");
        window.m_callStatusLabel->SetText("通话中");
        window.m_locationLabel->SetText("北京 移动");
        window.m_callTimerBox->SetVisible(true);
        window.m_timerMinutes->SetText("02");
        window.m_timerSeconds->SetText("17");
        window.m_hangupButton->SetEnabled(true);
        window.m_numberEdit->SetText("");
        testkit::processEvents();
        window.GetPaintManagerRef().UpdateLayout();
        const QString path = out + "/dial-in-call.png";
        if (window.GetWidget()->grab().save(path))
            std::printf("%s\n", qPrintable(path));
        else
            ++failures;
    }
    removeTrayIcon(window.GetHWND(), trayIconId);
    window.Close(IDOK);
    testkit::waitFor([&] { return !window.IsWindow(); });
    return failures == 0 ? 0 : 1;
}
