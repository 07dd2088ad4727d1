// Program entry: the engine first (a second start ends here, silently), then
// the phone window object without its window, the sign-in window and the
// message loop. Every way out returns 0.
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

    phoneWindow = new OVUI;
    LoginWin* login = LoginWin::open(phoneWindow, false);
    if (!login) {
        engineShutdown(0);
        return 0;
    }

    CPaintManagerUI::MessageLoop();
    return 0;
}
