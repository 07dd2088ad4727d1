// Renders the phone window's four pages to PNG files, for looking at them:
//   phone_render [folder]   writes dial.png, contacts.png, history.png, web.png
//                           and the calls: dial-in-call.png, dial-in-call-muted.png,
//                           dial-incoming.png, history-calls.png
//                           and the line's states: line-registered.png,
//                           line-registering.png, line-wrong-password.png,
//                           line-server-down.png, the same with -notray for a
//                           desktop without a notification area
// The window runs offscreen for a demo account whose requests go to a stub
// server in this process.
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QWidget>

#include <cstdio>

#include "account_service.h"
#include "deployment.h"
#include "engine.h"
#include "storage.h"
#include "text.h"
#include "ovui.h"
#include "render_stage.h"
#include "toolkit.h"
#include "wait.h"

using namespace corvid;

// Builds one window and changes it step by step, so each picture depends on the state left by the
// ones before it: pages first, then two calls, an incoming call, the history and last the line's
// states. The exit code is 1 when the window could not be created or when a picture could not be
// saved.
int main(int argc, char** argv)
{
    // Without an argument the pictures go to "phone-look" under the current directory. Arguments
    // arrive as bytes in the local encoding, so they are converted before being used as a path.
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath() + "/phone-look";
    testkit::RenderStage stage(argc, argv);
    testkit::StubHttpServer& server = stage.server;
    stage.setPhoneReplies("result:0,balance:12.50,package:product:1,month_left_time:200", "Ann:801:12:7,Bob:802::8");

    // A signed-in account's line is up; the states of the line come last.
    const EngineRegistration registered{EngineLineState::Registered, EngineLineProblem::None, 0, 1, 0};
    // The engine is given an address, so `registered` lives in main's own scope and not in a
    // shorter block.
    engineOverrideRegistration(&registered);
    OVUI window;
    // The account fields are filled before Create, because creating the window starts the requests
    // that carry them.
    window.m_mobile = "13800138000";
    window.m_uid = "10086";
    window.m_password = "secret";
    window.m_uidSign = makeSign(window.m_uid, deployment().signSalt);
    if (window.Create(noWindow, "禾音网络电话", UI_WNDSTYLE_FRAME, 0, 0, 0, 300, 550) == noWindow) {
        std::fprintf(stderr, "phone_render: the window could not be created\n");
        return 1;
    }
    // A control that is not found reads as empty text, which the wait below takes as not filled
    // yet.
    auto shown = [&](const char* name) {
        CControlUI* c = window.GetPaintManagerRef().FindControl(QString::fromLatin1(name));
        return c ? c->GetText() : QString();
    };
    testkit::waitFor([&] { return shown("userNameLayout").endsWith("正式用户") && !shown("RemainderMoney").isEmpty(); });
    server.waitForRequests("/pcphone/getContacts.php", 1);

    const struct {
        const char* tab;
        const char* file;
    } pages[] = {{"tab_heade1", "dial.png"}, {"tab_heade2", "contacts.png"},
                 {"tab_heade3", "history.png"}, {"tab_heade4", "web.png"}};
    // Set before the page loop so that dial.png shows a number in the field.
    CControlUI* number = window.GetPaintManagerRef().FindControl("input_phoneText");
    if (number) number->SetText("13912345678");
    int failures = 0;
    QDir().mkpath(out);
    for (const auto& page : pages) {
        // After the tab change the pending events run, the layout is computed, and the events run
        // once more, so the grab shows the new page in its final place.
        if (auto* tab = window.GetPaintManagerRef().FindControlAs<COptionUI>(page.tab)) tab->Activate();
        testkit::processEvents();
        window.GetPaintManagerRef().UpdateLayout();
        testkit::processEvents();
        const QString path = out + "/" + page.file;
        // A failed save is only counted and the loop goes on, so one bad file does not cost the
        // other pictures. Only paths really written are printed.
        if (window.GetWidget()->grab().save(path))
            std::printf("%s\n", qPrintable(path));
        else
            ++failures;
    }
    // The same steps as in the page loop but without a tab change: it pictures whatever page is
    // showing and adds to the same failure count.
    auto save = [&](const char* file) {
        testkit::processEvents();
        window.GetPaintManagerRef().UpdateLayout();
        testkit::processEvents();
        const QString path = out + "/" + file;
        if (window.GetWidget()->grab().save(path))
            std::printf("%s\n", qPrintable(path));
        else
            ++failures;
    };
    CControlUI* timerBox = window.GetPaintManagerRef().FindControl("calledTimer_Container");
    // Gives the engine's text for one line and fires the window's timer at once, so one call
    // stands for one second of the program.
    auto poll = [&](int line, const char* text) {
        engineSetLineText(line, QString::fromUtf8(text));
        window.GetPaintManagerRef().FireTimer(timerBox, callTimerId);
    };
    // The real one-second timer stays out of the way: the pictures are ticked by hand.
    window.GetPaintManagerRef().SetTimer(timerBox, callTimerId, 24u * 3600u * 1000u);

    // A connected call to a contact and a second call that rings.
    if (auto* tab = window.GetPaintManagerRef().FindControlAs<COptionUI>("tab_heade1")) tab->Activate();
    if (number) number->SetText("801");
    // These fields are set by hand because no number is dialled through the pad here. The second
    // call below changes the number and clears the name, so it belongs to no contact.
    window.m_lastDialled = "13700000001";
    window.m_contactName = "Ann";
    // The reply has to be in place before placeCall: the waits below end only when the slot has
    // got a location.
    server.setReply("/smartresult-xml/search.s",
                    testkit::StubReply::text(QByteArray("<location>") + toAnsi("北京 移动") + "</location>"));
    window.placeCall("5");
    testkit::waitFor([&] { return !window.m_callSlots[0].location.isEmpty(); });
    // One poll is one tick of the one-second timer, so 137 of them stand for a call of 2 minutes
    // 17 seconds.
    for (int i = 0; i < 137; ++i) poll(0, "Call answered");
    window.m_lastDialled = "13912345678";
    window.m_contactName.clear();
    window.placeCall("5");
    testkit::waitFor([&] { return !window.m_callSlots[1].location.isEmpty(); });
    poll(1, "Remote ringing");
    save("dial-in-call.png");
    if (auto* group = window.GetPaintManagerRef().GetOptionGroup("callingoption")) group->GetAt(0)->Activate();
    window.toggleMute();
    poll(0, "Call answered");
    save("dial-in-call-muted.png");
    // Both calls end here so that the next picture shows the incoming call by itself.
    window.endCall(1, "Call terminated");
    window.endCall(0, "Call terminated");

    // An incoming call.
    poll(6, "Incoming call <sip:02087654321@127.0.0.1>");
    save("dial-incoming.png");
    window.endCall(6, "missed");

    // The history with some calls of every kind, one group opened.
    const char* history[] = {
        "calledUser=Ann,phone=13700000001,time=2026-12-17 09:12:40,timeLen=2分17秒,calledType=callOut,state=,index=1;",
        "calledUser=,phone=02087654321,time=2026-12-17 11:03:05,timeLen=,calledType=callIn,state=missed,index=2;",
        "calledUser=Ann,phone=13700000001,time=2026-12-18 08:30:00,timeLen=45秒,calledType=callIn,state=answered,index=3;",
        "calledUser=,phone=13912345678,time=2026-12-18 10:01:22,timeLen=,calledType=callOut,state=Call failed,index=4;",
        "calledUser=Bob,phone=13700000002,time=2026-12-18 12:45:10,timeLen=1时2分5秒,calledType=callOut,state=,index=5;",
    };
    QString records;
    for (const char* r : history) records += QString::fromUtf8(r);
    // The folder must exist before the file is written, and the file before rebuildCallHistory
    // lists it. The number in the file name is the same as window.m_mobile.
    QDir().mkpath(appDataFolder());
    writeTextFile(appDataFolder() + "/calledLog13800138000.called", records, false);
    if (auto* tab = window.GetPaintManagerRef().FindControlAs<COptionUI>("tab_heade3")) tab->Activate();
    window.rebuildCallHistory("");
    window.toggleHistoryGroup(0);
    auto* historyList = window.GetPaintManagerRef().FindControlAs<CListUI>("calledListUI");
    if (CControlUI* header = historyList ? historyList->GetItemAt(0) : nullptr) {
        // toggleHistoryGroup is called directly, without a click on the row, so the header's mark
        // and icon are set here to those of an opened group: "close" with the open picture.
        header->SetUserData("close");
        if (CControlUI* icon = header->FindSubControl("tree_ico")) icon->SetAttribute("bkimage", "Skins/tree_open.png");
    }
    // Row 0 is the group's header, so row 1 is the first call under it.
    if (historyList) historyList->SelectItem(1);
    save("history-calls.png");

    // The line's registration in the header, with and without a notification
    // area (without one the caption carries the program menu's button).
    if (auto* tab = window.GetPaintManagerRef().FindControlAs<COptionUI>("tab_heade1")) tab->Activate();
    const struct {
        const char* name;
        EngineRegistration registration;
    } lines[] = {
        {"registered", {EngineLineState::Registered, EngineLineProblem::None, 0, 1, 0}},
        {"registering", {EngineLineState::Registering, EngineLineProblem::None, 0, 1, 0}},
        {"wrong-password", {EngineLineState::Offline, EngineLineProblem::WrongPassword, 403, 1, 0}},
        {"server-down", {EngineLineState::Offline, EngineLineProblem::Unreachable, 0, 1, 0}},
    };
    // Two rounds of four states give eight pictures, such as line-server-down.png and
    // line-server-down-notray.png. Showing the menu button by hand stands in for a desktop without
    // a notification area.
    for (bool tray : {true, false}) {
        if (CControlUI* more = window.GetPaintManagerRef().FindControl("programMenuBtn")) more->SetVisible(!tray);
        for (const auto& line : lines) {
            engineOverrideRegistration(&line.registration);
            // Called directly so that the header takes the new state without waiting for a tick.
            window.showRegistration();
            const QByteArray file = QByteArray("line-") + line.name + (tray ? "" : "-notray") + ".png";
            save(file.constData());
        }
    }
    engineOverrideRegistration(nullptr);
    removeTrayIcon(window.GetHWND(), trayIconId);
    window.Close(IDOK);
    // The window object lives on main's stack, so its handle has to be gone before main returns
    // and destroys it.
    testkit::waitFor([&] { return !window.IsWindow(); });
    return failures == 0 ? 0 : 1;
}
