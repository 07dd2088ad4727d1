// Renders the call panel with its quality sign and its lock to PNG files,
// for looking at them:
//   call_quality_render [folder]   writes call-quality-<bars>.png for 4, 2
//                                  and 0 lit bars (an SRTP call), then
//                                  call-zrtp.png, call-zrtp-verified.png and
//                                  call-clear.png for the lock, each with the
//                                  tooltips printed
// The phone window runs offscreen at its smallest size for a demo account
// whose requests go to a stub server in this process; quality and security
// come from scripted sources.
#include <QDir>

#include <cstdio>

#include "call_quality.h"
#include "call_security.h"
#include "engine.h"
#include "ovui.h"
#include "phone_windows.h"
#include "render_stage.h"
#include "text.h"
#include "toolkit.h"
#include "ui_driver.h"
#include "wait.h"

using namespace corvid;

int main(int argc, char** argv)
{
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath() + "/call-quality-look";
    testkit::RenderStage stage(argc, argv);
    stage.setPhoneReplies("result:0,balance:12.50,package:product:1,month_left_time:200", "Ann:13700000001:12:7");
    stage.server.setReply("/smartresult-xml/search.s",
                          testkit::StubReply::text(QByteArray("<location>") + toAnsi("北京 移动") + "</location>"));

    EngineCallQuality quality{true, 4.2f, 1.3f, 12.4f};
    setCallQualitySource([&quality](int) { return quality; });
    EngineCallSecurity security{true, "SRTP", true, "", false};
    setCallSecuritySource([&security](int) { return security; });
    const EngineRegistration registered{EngineLineState::Registered, EngineLineProblem::None, 0, 1, 0};
    engineOverrideRegistration(&registered);

    std::unique_ptr<OVUI> phone = phonetest::createPhoneWindow("13800138000", "10086", "secret");
    if (!phone->IsWindow()) {
        std::fprintf(stderr, "call_quality_render: the window could not be created\n");
        return 1;
    }
    OVUI& window = *phone;
    const QSize smallest = window.GetPaintManagerRef().GetMinInfo();
    if (!smallest.isEmpty()) window.ResizeClient(smallest.width(), smallest.height());
    auto textOf = [&window](const char* name) {
        CControlUI* control = testkit::findControl(window, QString::fromUtf8(name));
        return control ? control->GetText() : QString();
    };
    // Set-up is done once the balance and the contact are shown (the account
    // type, 1, calls directly as before it is known).
    testkit::waitFor([&] {
        auto* contacts = testkit::findControlAs<CListUI>(window, "Maillist");
        return !textOf("RemainderMoney").isEmpty() && contacts && contacts->GetCount() > 0;
    });
    // The real one-second timer stays out of the way: the pictures are ticked by hand.
    CControlUI* callTimer = testkit::findControl(window, "calledTimer_Container");
    window.GetPaintManagerRef().SetTimer(callTimer, callTimerId, 24u * 3600u * 1000u);
    auto poll = [&](int line, const char* text) {
        engineSetLineText(line, QString::fromUtf8(text));
        window.GetPaintManagerRef().FireTimer(callTimer, callTimerId);
    };

    // A connected call to a contact, with the number's location in the panel.
    testkit::typeText(window, "input_phoneText", "13700000001");
    testkit::click(window, "CalledBtn");
    testkit::waitFor([&] {
        poll(0, "");
        return !textOf("show_address").isEmpty();
    });
    for (int i = 0; i < 137; ++i) poll(0, "Call answered");

    auto printTips = [&window] {
        for (const char* name : {"callQuality", "callLock"})
            if (CControlUI* sign = window.GetPaintManagerRef().FindControl(name))
                std::printf("  %s: %s\n", name, qPrintable(QString(sign->GetToolTip()).replace('\n', " | ")));
    };
    const struct {
        EngineCallQuality quality;
        EngineCallSecurity security;
        const char* file;
    } shots[] = {
        {{true, 4.2f, 1.3f, 12.4f}, {true, "SRTP", true, "", false}, "call-quality-4.png"},
        {{true, 2.4f, 9.6f, 48.0f}, {true, "SRTP", true, "", false}, "call-quality-2.png"},
        {{true, 0.6f, 31.0f, 120.0f}, {true, "SRTP", true, "", false}, "call-quality-0.png"},
        {{true, 4.2f, 1.3f, 12.4f}, {true, "ZRTP", true, "ab12", false}, "call-zrtp.png"},
        {{true, 4.2f, 1.3f, 12.4f}, {true, "ZRTP", true, "ab12", true}, "call-zrtp-verified.png"},
        {{true, 4.2f, 1.3f, 12.4f}, {true, "", false, "", false}, "call-clear.png"},
    };
    QDir().mkpath(out);
    int failures = 0;
    for (const auto& shot : shots) {
        quality = shot.quality;
        security = shot.security;
        poll(0, "Call answered");
        if (!testkit::RenderStage::shoot(window, out + "/" + shot.file)) ++failures;
        printTips();
    }
    window.endCall(0, "Call terminated");
    setCallQualitySource({});
    setCallSecuritySource({});
    engineOverrideRegistration(nullptr);
    phonetest::closePhoneWindow(phone);
    return failures == 0 ? 0 : 1;
}
