#include "phone_window_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "deployment.h"
#include "window_messages.h"

namespace corvid::phonetest {

RefusedPort::RefusedPort() : m_fd(::socket(AF_INET, SOCK_STREAM, 0))
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
}

RefusedPort::~RefusedPort()
{
    if (m_fd >= 0) ::close(m_fd);
}

QString RefusedPort::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

void PhoneWindowTest::SetUp()
{
    applyToolkitStyle();
    CPaintManagerUI::SetInstancePath(QStringLiteral(CORVID_BIN_DIR "/"));
    // Every window of a test is a phone window, one at a time; a result may
    // be posted before Create has returned the handle.
    m_previousObserver = setWindowPostObserver([this](WindowHandle, const WindowMessage& m) {
        if (m.message == taskResultMessage) ++m_posted;
    });
}

void PhoneWindowTest::TearDown()
{
    closeWindow();
    setWindowPostObserver(m_previousObserver);
    CPaintManagerUI::SetInstancePath(QString());
}

void PhoneWindowTest::answerSetUpRequests(const QByteArray& userType, const QByteArray& balance,
                                          const QByteArray& contacts)
{
    server().setReply("/user_type", testkit::StubReply::text(userType));
    server().setReply("/search_balance", testkit::StubReply::text(balance));
    server().setReply("/pcphone/getContacts.php", testkit::StubReply::text(contacts));
}

OVUI& PhoneWindowTest::openWindow(int expectedResults, std::unique_ptr<OVUI> object)
{
    closeWindow();
    m_posted = 0;
    window = object ? std::move(object) : std::make_unique<OVUI>();
    window->m_mobile = kMobile;
    window->m_uid = kUid;
    window->m_password = kPassword;
    window->m_uidSign = makeSign(kUid, deployment().signSalt);
    const HWND hwnd = window->Create(noWindow, QStringLiteral("禾音网络电话"), UI_WNDSTYLE_FRAME, 0, 0, 0,
                                     300, 550);
    EXPECT_NE(hwnd, noWindow);
    if (expectedResults > 0) {
        EXPECT_TRUE(waitForPostedResults(expectedResults));
    }
    testkit::processEvents();
    return *window;
}

bool PhoneWindowTest::waitForPostedResults(int n)
{
    const bool ok = testkit::waitFor([&] { return m_posted.load() >= n; });
    testkit::processEvents();
    return ok;
}

void PhoneWindowTest::closeWindow()
{
    if (!window) return;
    if (window->IsWindow()) {
        removeTrayIcon(window->GetHWND(), trayIconId);
        window->Close(IDOK);
        testkit::waitForClosed(*window);
    }
    window.reset();
}

QString PhoneWindowTest::textOf(const QString& name)
{
    CControlUI* c = control(name);
    return c ? c->GetText() : QStringLiteral("<missing %1>").arg(name);
}

} // namespace corvid::phonetest
