// Program entry: the engine first (a second start ends here, silently), then
// the window openers (program_windows.h), the phone window object without its
// window, the sign-in window and the message loop. Every way out returns 0. With CORVID_AUTOMATION set, the
// automation channel (automation.h) is opened for end-to-end tests.
//
// One option: "--data-folder[=DIR]" makes DIR (default $XDG_DATA_HOME/corvid,
// created with mode 0700) the working folder before anything else, so the
// OVPhone folder and the engine's files land there. The desktop entry starts
// the program with it; without it the working folder is the caller's.
#include <QGuiApplication>
#include <QStringList>

#include <cstdio>

#include "automation.h"
#include "deployment.h"
#include "desktop.h"
#include "engine.h"
#include "install_paths.h"
#include "login_win.h"
#include "main_meun.h"
#include "sleep_watch.h"
#include "sound_watch.h"
#include "ovui.h"
#include "program_windows.h"
#include "toolkit.h"

int main(int argc, char** argv)
{
    using namespace corvid;

    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments.append(QString::fromLocal8Bit(argv[i]));
    QString problem;
    const QString dataFolder = dataFolderOption(arguments, &problem);
    if (!problem.isEmpty()) {
        std::fprintf(stderr, "corvid: %s\n", problem.toLocal8Bit().constData());
        return 0;
    }
    if (!dataFolder.isEmpty() && !enterDataFolder(dataFolder, &problem)) {
        std::fprintf(stderr, "corvid: %s\n", problem.toLocal8Bit().constData());
        return 0;
    }

    if (engineStart() != 0) return 0;
    // Before the first sign-in too, SIP requests come only from the deployment's server.
    engineTrustDeploymentServer();

    std::unique_ptr<QApplication> app = createToolkitApplication(argc, argv);
    if (!app) return 0;
    // Ties the windows to the desktop entry corvid.desktop (its icon, on Wayland).
    QGuiApplication::setDesktopFileName(QStringLiteral("corvid"));
    CPaintManagerUI::SetInstance(nullptr);
    // Web pages of the deployment's own sites are checked against its authorities too.
    CWebBrowserUI::SetTrustedAuthorities(deployment().caFile);
    engineWatchSignals(app.get());
    // Back from suspend the SIP server may have dropped the binding and the
    // network may be another one: register again at once.
    watchResumeFromSleep(app.get(), [] { engineNetworkChanged(); });
    // A headset plugged in or pulled out: the engine takes the cards again
    // (the voice of a call in progress moves with them) and an open sound
    // page lists them.
    SoundWatch::start(app.get(), [] {
        engineReloadSoundDevices();
        MainMeun::refreshSoundPages();
    });
    // Its "quit" ends the program as a signal does.
    if (AutomationServer* automation = startAutomationFromEnvironment(
            [] {
                engineShutdown(0);
                postQuitMessage(0);
            },
            app.get()))
        automation->addProbe(QStringLiteral("registration"), [] { return engineRegistrationState(); });

    installWindowOpeners();
    phoneWindow = new OVUI;
    LoginWin* login = LoginWin::open(phoneWindow, false);
    if (!login) {
        engineShutdown(0);
        return 0;
    }

    CPaintManagerUI::MessageLoop();
    return 0;
}
