#include "signin_fixture.h"

#include <linphone/core.h>

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>

#include <memory>

#include "engine.h"
#include "messagebox.h"
#include "off_thread.h"
#include "program_windows.h"
#include "toolkit.h"

#ifndef CORVID_SOURCE_DIR
#error "CORVID_SOURCE_DIR must name the source tree"
#endif
#ifndef CORVID_BIN_DIR
#error "CORVID_BIN_DIR must name the folder with Skins/"
#endif

namespace corvid::signintest {
namespace {

// One engine for the whole test program, in a private folder: its own
// configuration, runtime folder (single-instance socket) and factory file.
class EngineEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        m_root = std::make_unique<QTemporaryDir>();
        const QString root = m_root->path();
        QDir(root).mkpath("config");
        QDir(root).mkpath("run");
        QFile::setPermissions(root + "/run",
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QFile::copy(QStringLiteral(CORVID_SOURCE_DIR "/deploy/corvidrc.factory"),
                    root + "/corvidrc.factory");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + "/config"));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(root + "/run"));
        qputenv("USER", "signin-test");
        // A box nobody recorded (a worker that outlived its test) is answered
        // here instead of waiting for a person.
        setMessageBoxPresenter([](const MessageBoxRequest& request) {
            return request.buttons == MessageButtons::YesNo ? MessageAnswer::No : MessageAnswer::Ok;
        });
        CPaintManagerUI::SetInstancePath(QStringLiteral(CORVID_BIN_DIR "/"));
        applyToolkitStyle();
        start();
    }

    void TearDown() override { engineShutdown(0); }

    // Starts the engine (again, after a test shut it down).
    void start()
    {
        if (core) return;
        const QString old = QDir::currentPath();
        QDir::setCurrent(m_root->path());
        const int rc = engineStart();
        QDir::setCurrent(old);
        ASSERT_EQ(rc, 0) << "the engine did not start";
        // REGISTER goes to a loopback port where nobody listens.
        engineSetOutboundRoute(QStringLiteral("sip:127.0.0.1:9"));
    }

private:
    std::unique_ptr<QTemporaryDir> m_root;
};

EngineEnvironment* environment = static_cast<EngineEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new EngineEnvironment));

} // namespace

QString engineAuthSecret(const QString& mobile)
{
    std::lock_guard<std::recursive_mutex> lock(engineLock);
    if (!core) return {};
    const QByteArray user = mobile.toUtf8();
    for (const bctbx_list_t* item = linphone_core_get_auth_info_list(core); item; item = item->next) {
        const auto* info = static_cast<const LinphoneAuthInfo*>(item->data);
        const char* name = linphone_auth_info_get_username(info);
        if (!name || user != name) continue;
        // The engine keeps the digest user:realm:password instead of the password.
        const char* ha1 = linphone_auth_info_get_ha1(info);
        if (ha1 && *ha1) return QString::fromLatin1(ha1);
        const char* password = linphone_auth_info_get_password(info);
        const char* realm = linphone_auth_info_get_realm(info);
        return password ? md5(mobile + ":" + QString::fromUtf8(realm ? realm : "") + ":" +
                              QString::fromUtf8(password))
                        : QString();
    }
    return {};
}

bool engineHasAccount()
{
    std::lock_guard<std::recursive_mutex> lock(engineLock);
    return core && linphone_core_get_default_proxy_config(core) != nullptr;
}

bool waitForGone(CWindowWnd& window, std::chrono::milliseconds timeout)
{
    const QPointer<QWidget> widget = window.GetWidget();
    const HWND handle = window.GetHWND();
    // The widget is deleted in the same step that releases the object.
    return testkit::waitFor([&] { return widget.isNull() && !isWindow(handle); }, timeout);
}

void SignInTest::SetUp()
{
    environment->start();
    // The phone window a sign-in shows opens the other windows as the program's does.
    installWindowOpeners();
    phoneWindow = nullptr;
    server().setReply("/msglist", testkit::StubReply::text("result:0"));
    server().setReply("/user_type", testkit::StubReply::text("result:1"));
    server().setReply("/search_balance", testkit::StubReply::text("result:0"));
    server().setReply("/pcphone/getContacts.php", testkit::StubReply::text(""));
}

void SignInTest::TearDown()
{
    // Workers first: none may outlive the server and the recorders.
    EXPECT_TRUE(testkit::waitFor([] { return offThreadRunning() == 0; }));
    // As Close(IDOK) does; a window that is gone refuses the message.
    for (HWND login : m_logins) postWindowMessage(login, WM_CLOSE, IDOK);
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible()) widget->close();
    // Until their objects are released too (their widgets go in the same step).
    auto anyLeft = [] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->objectName() == QLatin1String("LoginWin") || widget->objectName() == QLatin1String("getPwd"))
                return true;
        return false;
    };
    testkit::waitFor([&] { return !anyLeft(); }, std::chrono::seconds(2));
    // The phone window object outlives its window (the program keeps it to
    // the end); a test releases the one it left, which clears phoneWindow.
    delete phoneWindow;
}

LoginWin* SignInTest::openLogin(bool withPhone)
{
    if (withPhone && !phoneWindow) phoneWindow = new OVUI;
    LoginWin* login = LoginWin::open(withPhone ? phoneWindow : nullptr, false);
    if (login) m_logins.push_back(login->GetHWND());
    return login;
}

bool SignInTest::signIn(LoginWin& login, const QString& user, const QString& password)
{
    return testkit::typeText(login, "user", user) && testkit::typeText(login, "password", password) &&
           testkit::click(login, "login_btn");
}

bool SignInTest::waitForHandOver(LoginWin& login, const std::function<void(LoginWin&)>& atHandOver)
{
    // The hand-over closes the window with Close(IDOK), which takes effect
    // only at a later turn of the event loop; the object is released in the
    // same step as its widget. So while the widget is there, the object may
    // be looked at, and a hand-over is seen before the object goes.
    const HWND handle = login.GetHWND();
    const QPointer<QWidget> widget = login.GetWidget();
    const bool handedOver = testkit::waitFor([&] { return !widget || login.GetCloseCode() == IDOK; });
    if (!handedOver) return false;
    if (!widget) {
        ADD_FAILURE() << "the sign-in window went without a hand-over being seen";
        return false;
    }
    if (atHandOver) atHandOver(login);
    return testkit::waitFor([&] { return widget.isNull() && !isWindow(handle); });
}

void SignInTest::waitForPhoneStartUp(int phoneWindows)
{
    EXPECT_TRUE(server().waitForRequests("/user_type", phoneWindows));
    EXPECT_TRUE(server().waitForRequests("/search_balance", phoneWindows));
    EXPECT_TRUE(server().waitForRequests("/pcphone/getContacts.php", phoneWindows));
}

SignInTest::HandedAccount SignInTest::startUpAccount(int phoneWindows)
{
    waitForPhoneStartUp(phoneWindows);
    const QString none = QStringLiteral("<none>");
    HandedAccount account{none, none, none, none};
    auto item = [](const testkit::StubRequest& request, const char* key) {
        return QString::fromUtf8(QByteArray::fromPercentEncoding(request.queryItem(key)));
    };
    if (server().requestCount("/search_balance") >= phoneWindows) {
        const testkit::StubRequest balance = server().lastRequest("/search_balance");
        account.uid = item(balance, "uid");
        account.uidSign = item(balance, "sign");
        account.password = item(balance, "pwd");
    }
    if (server().requestCount("/user_type") >= phoneWindows)
        account.mobile = item(server().lastRequest("/user_type"), "phone");
    return account;
}

} // namespace corvid::signintest
