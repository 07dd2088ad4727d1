/*
 * Runs a phone window inside a test: it sets the server's replies, opens the window, counts the
 * task results posted to it and reads its controls. SetUp installs an observer that raises
 * m_posted, and openWindow sets that count to zero before it creates a window and waits on it.
 * WorkFolderEngine stands apart from this and starts the engine with its folders inside the test's
 * folder.
 */
#include "phone_window_fixture.h"

#include <QDir>
#include <QFile>

#include "engine.h"
#include "main_meun.h"
#include "phone_windows.h"
#include "window_messages.h"

namespace corvid::phonetest {

// The folders are made before the variables name them, and the variables are set before
// engineStart. The last condition stops at its first failure, so the engine is not started without
// its factory defaults.
WorkFolderEngine::WorkFolderEngine(testkit::WorkFolder& work)
{
    QDir(work.path()).mkpath("config");
    QDir(work.path()).mkpath("home");
    QDir(work.path()).mkpath("run");
    // The XDG rules want the runtime directory open to its owner only.
    QFile::setPermissions(work.path() + "/run",
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "HOME"}) m_saved.emplace_back(name, qgetenv(name));
    qputenv("XDG_CONFIG_HOME", (work.path() + "/config").toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", (work.path() + "/run").toLocal8Bit());
    qputenv("HOME", (work.path() + "/home").toLocal8Bit());
    QFile factory(QStringLiteral(CORVID_BIN_DIR "/corvidrc.factory"));
    m_started = factory.open(QIODevice::ReadOnly) && work.writeFile("corvidrc.factory", factory.readAll())
                && engineStart() == 0;
}

WorkFolderEngine::~WorkFolderEngine()
{
    engineShutdown(0);
    engineSetOutboundRoute(QString());
    for (const auto& [name, value] : m_saved) qputenv(name, value);
}

void PhoneWindowTest::SetUp()
{
    useProgramLook();
    // Every window of a test is a phone window, one at a time; a result may
    // be posted before Create has returned the handle.
    m_previousObserver = setWindowPostObserver([this](WindowHandle, const WindowMessage& m) {
        // Other messages are posted to the window too; only task results count.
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
    // The window closes while the observer is still installed. The observer holds `this`, so it
    // has to be replaced before the fixture is destroyed.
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
    // Set to zero before the creation, since results may arrive while it still runs.
    m_posted = 0;
    window = createPhoneWindow(kMobile, kUid, kPassword, std::move(object));
    // Zero skips the wait, for tests in which the requests get no answer.
    if (expectedResults > 0) {
        EXPECT_TRUE(waitForPostedResults(expectedResults));
    }
    testkit::processEvents();
    return *window;
}

bool PhoneWindowTest::waitForPostedResults(int n)
{
    const bool ok = testkit::waitFor([&] { return m_posted.load() >= n; });
    // The count rises when a result is posted; the window handles it only when the events run.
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
    // A missing control gives a text with its name, so a comparison fails readably.
    return c ? c->GetText() : QStringLiteral("<missing %1>").arg(name);
}

void PhoneWindowTest::setNumberText(const QString& text)
{
    CControlUI* edit = control(QStringLiteral("input_phoneText"));
    ASSERT_NE(edit, nullptr);
    edit->SetText(text);
}

int PhoneWindowTest::shownPage()
{
    auto* tabs = testkit::findControlAs<CTabLayoutUI>(*window, QStringLiteral("tabs"));
    return tabs ? tabs->GetCurSel() : -1;
}

// Each failing step returns its own text. A menu without a package gives, for example,
// "8.00|2027-01-01|||". The menu must be gone before the return, so that the next call opens a
// fresh one.
QString PhoneWindowTest::accountMenuShows()
{
    if (!testkit::click(*window, QStringLiteral("mainuneuBtn"))) return QStringLiteral("<no menu button>");
    MainMeun* menu = MainMeun::menuOf(window.get());
    if (!menu || !menu->IsWindow()) return QStringLiteral("<no menu>");
    auto text = [menu](const char* name) {
        CControlUI* c = testkit::findControl(*menu, QString::fromLatin1(name));
        return c ? c->GetText() : QStringLiteral("<missing %1>").arg(QString::fromLatin1(name));
    };
    const bool package = testkit::isShown(testkit::findControl(*menu, QStringLiteral("packageInfoLayout")));
    const QStringList shown = {text("meun_balance"), text("balanceValidate"),
                               package ? text("packageSetMeal") : QString(),
                               package ? text("month_left_time") : QString(),
                               package ? text("packageDate") : QString()};
    const bool closed = testkit::click(*menu, QStringLiteral("closebtn"))
                        && testkit::waitFor([&] { return MainMeun::menuOf(window.get()) == nullptr; });
    return closed ? shown.join('|') : QStringLiteral("<menu stays open>");
}

} // namespace corvid::phonetest
