// Renders every page of the account menu to PNG files, for looking at them:
//   menu_render [folder]   (default: ./menu-look)
// The phone window and its menu run offscreen for a demo account whose
// requests go to a stub server in this process.
#include <QDir>
#include <QFile>

#include <cstdio>

#include "account_service.h"
#include "deployment.h"
#include "engine.h"
#include "held_answer.h"
#include "main_meun.h"
#include "off_thread.h"
#include "ovui.h"
#include "program_windows.h"
#include "render_stage.h"
#include "toolkit.h"
#include "ui_driver.h"
#include "wait.h"

using namespace corvid;

int main(int argc, char** argv)
{
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath() + "/menu-look";
    testkit::RenderStage stage(argc, argv);
    testkit::WorkFolder& work = stage.work;
    stage.setPhoneReplies("result:0,balance:12.50,package:product:1,validate:2027-06-30,"
                          "exp_time:2026-12-31,month_left_time:200",
                          "Ann:801:12:7");

    // The engine, with ALSA's default device made a null device, so the sound
    // page shows a card.
    for (const char* var : {"XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "HOME"}) qputenv(var, work.path().toUtf8());
    work.writeFile(".asoundrc", "pcm.!default { type null }\n");
    QFile::copy(QStringLiteral(CORVID_SOURCE_DIR "/deploy/corvidrc.factory"), work.filePath("corvidrc.factory"));
    const bool engine = engineStart() == 0;

    installWindowOpeners();
    OVUI phone;
    // the account as the sign-in hands it over
    phone.m_mobile = "13800138000";
    phone.m_uid = "10086";
    phone.m_password = "secret";
    phone.m_uidSign = makeSign("10086", deployment().signSalt);
    if (phone.Create(noWindow, "禾音网络电话", UI_WNDSTYLE_FRAME, 0, 0, 0, 300, 550) == noWindow) {
        std::fprintf(stderr, "menu_render: the phone window could not be created\n");
        return 1;
    }
    // the balance answered: the package chip tells the package
    testkit::waitFor([&] {
        CControlUI* package = testkit::findControl(phone, "packageLayout");
        return package && package->GetText().startsWith(QStringLiteral("包月剩"));
    });

    phone.openAccountMenu("");
    MainMeun* menu = MainMeun::menuOf(&phone);
    if (!menu) {
        std::fprintf(stderr, "menu_render: the menu did not open\n");
        return 1;
    }
    int failures = 0;
    auto shoot = [&](const char* file) {
        if (!testkit::RenderStage::shoot(*menu, out + "/" + file)) ++failures;
    };
    auto select = [&](const char* option) { testkit::selectOption(*menu, option); };

    shoot("info.png");
    select("rechargeOption");
    shoot("recharge.png");
    testkit::selectOption(*menu, "mobileCard");
    testkit::selectOption(*menu, "rechargeForAccount");
    testkit::typeText(*menu, "cardNum", "12345678901234567");
    shoot("recharge-card.png");
    testkit::selectOption(*menu, "tenpay");
    testkit::selectOption(*menu, "rechargeForMonth");
    testkit::selectOption(*menu, "monthNum50");
    shoot("recharge-month.png");
    select("changMobil");
    shoot("change-mobile.png");
    select("changePwd");
    shoot("change-password.png");
    {
        // The page while the service takes its time to answer.
        phonetest::HeldAnswer held(stage.server, "/change_pwd", testkit::StubReply::text("result:-2"));
        testkit::typeText(*menu, "oldPwd", "secret");
        testkit::typeText(*menu, "newpwd1", "secret2");
        testkit::typeText(*menu, "newpwd2", "secret2");
        testkit::click(*menu, "submitChangepwdBtn");
        shoot("change-password-submitting.png");
        held.release();
        testkit::waitFor([] { return offThreadRunning() == 0; });
    }
    select("guideOption");
    shoot("guides.png");
    const struct {
        int page;
        const char* file;
    } guides[] = {{4, "guide-single-search.png"}, {5, "guide-tariff.png"}, {6, "guide-recharge.png"},
                  {7, "guide-about.png"},         {8, "guide-website.png"}, {9, "guide-recharge-search.png"}};
    for (const auto& guide : guides) {
        menu->m_menuTabs->SelectItem(guide.page);
        shoot(guide.file);
    }
    select("soundOption");
    shoot(engine ? "sound.png" : "sound-no-engine.png");
    if (engine) {
        // The same page where the engine finds no card.
        engineShutdown(0);
        select("myInfoOption");
        select("soundOption");
        shoot("sound-no-device.png");
    }
    select("TariffDescription");
    shoot("web.png");

    // An account without a package.
    menu->Close(1);
    testkit::waitFor([] { return testkit::findWindows("MainMeun").empty(); });
    // (a later balance answer without a package leaves the name the window knows)
    phone.m_packageName.clear();
    phone.openAccountMenu("");
    menu = MainMeun::menuOf(&phone);
    if (menu) shoot("info-no-package.png");
    if (menu) menu->Close(1);
    testkit::processEvents();
    engineShutdown(0);
    return failures == 0 ? 0 : 1;
}
