#include "phone_window_fixture.h"

#include "phone_windows.h"
#include "window_messages.h"

namespace corvid::phonetest {

void PhoneWindowTest::SetUp()
{
    useProgramLook();
    // Every window of a test is a phone window, one at a time; a result may
    // be posted before Create has returned the handle.
    m_previousObserver = setWindowPostObserver([this](WindowHandle, const WindowMessage& m) {
        if (m.message == taskResultMessage) ++m_posted;
    });
    // The window runs as on a desktop with a notification area; tests of a
    // desktop without one say so with reportTray(false).
    reportTray(true);
}

void PhoneWindowTest::reportTray(bool available)
{
    m_tray.reset();
    m_tray.emplace(available);
}

void PhoneWindowTest::TearDown()
{
    closeWindow();
    setWindowPostObserver(m_previousObserver);
    m_tray.reset();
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
    window = createPhoneWindow(kMobile, kUid, kPassword, std::move(object));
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
    closePhoneWindow(window);
}

QString PhoneWindowTest::textOf(const QString& name)
{
    CControlUI* c = control(name);
    return c ? c->GetText() : QStringLiteral("<missing %1>").arg(name);
}

} // namespace corvid::phonetest
