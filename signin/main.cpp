// Program entry: the engine first (a second start ends here, silently), then
// the phone window object without its window, the sign-in window and the
// message loop. Every way out returns 0. With CORVID_AUTOMATION set, the
// automation channel (automation.h) is opened for end-to-end tests.
#include "automation.h"
#include "desktop.h"
#include "engine.h"
#include "login_win.h"
#include "ovui.h"
#include "toolkit.h"

int main(int argc, char** argv)
{
    using namespace corvid;

    if (engineStart() != 0) return 0;

    std::unique_ptr<QApplication> app = createToolkitApplication(argc, argv);
    if (!app) return 0;
    CPaintManagerUI::SetInstance(nullptr);
    engineWatchSignals(app.get());
    // Its "quit" ends the program as a signal does.
    if (AutomationServer* automation = startAutomationFromEnvironment(
            [] {
                engineShutdown(0);
                postQuitMessage(0);
            },
            app.get()))
        automation->addProbe(QStringLiteral("registration"), [] { return engineRegistrationState(); });

    phoneWindow = new OVUI;
    LoginWin* login = LoginWin::open(phoneWindow, false);
    if (!login) {
        engineShutdown(0);
        return 0;
    }

    CPaintManagerUI::MessageLoop();
    return 0;
}
