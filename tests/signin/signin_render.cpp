// Renders the sign-in window and the password window to PNG files, for
// looking at them:
//   signin_render <folder>   writes signin.png, signin_filled.png,
//                            register.png and getpwd.png
// The windows run offscreen; their requests go to a stub server here.
#include <QApplication>
#include <QDir>
#include <QPointer>

#include <cstdio>

#include "get_pwd.h"
#include "login_win.h"
#include "render_stage.h"
#include "toolkit.h"
#include "ui_driver.h"

using namespace corvid;

int main(int argc, char** argv)
{
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath() + "/signin-look";
    testkit::RenderStage stage(argc, argv);
    stage.server.setReply("/msglist", testkit::StubReply::text("result:0"));

    int failures = 0;
    auto render = [&](CWindowWnd& window, const char* file) {
        if (!testkit::RenderStage::shoot(window, out + "/" + file)) ++failures;
    };

    LoginWin* login = LoginWin::open(nullptr, false);
    if (!login) {
        std::fprintf(stderr, "signin_render: the sign-in window could not be created\n");
        return 1;
    }
    render(*login, "signin.png");
    testkit::typeText(*login, "user", "13800138000");
    testkit::typeText(*login, "password", "secret");
    testkit::selectOption(*login, "check_pwd");
    render(*login, "signin_filled.png");
    testkit::click(*login, "registerBtn");
    testkit::typeText(*login, "password2", "secret");
    render(*login, "register.png");

    getPwd* password = getPwd::open();
    if (password) render(*password, "getpwd.png");
    else ++failures;

    testkit::waitFor([] { return LoginWin::runningWorkers() == 0; });
    // Both objects go with their windows: only their widgets are watched.
    const QPointer<QWidget> loginWidget = login->GetWidget();
    const QPointer<QWidget> passwordWidget = password ? password->GetWidget() : nullptr;
    if (password) password->Close(IDOK);
    login->Close(IDOK);
    testkit::waitFor([&] { return loginWidget.isNull() && passwordWidget.isNull(); });
    return failures == 0 ? 0 : 1;
}
