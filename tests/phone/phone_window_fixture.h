#pragma once
// A real phone window, offscreen, for an account whose requests go to the
// stub server of the fixture.
#include <QString>

#include <atomic>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "account_service.h"
#include "ovui.h"
#include "ports.h"
#include "toolkit.h"
#include "ui_driver.h"
#include "work_folder.h"

namespace corvid::phonetest {

inline const QString kMobile = QStringLiteral("13800138000");
inline const QString kUid = QStringLiteral("10086");
// Characters that must travel encoded in the balance query.
inline const QString kPassword = QStringLiteral("pa ss&1");

using testkit::RefusedPort;

// The real SIP engine, started with its folders (XDG_CONFIG_HOME,
// XDG_RUNTIME_DIR, HOME) in the test's folder and the program's engine
// defaults (random SIP port, no video, no databases). The destructor shuts
// the engine down (close the windows first), drops an outbound route and
// puts the variables back.
class WorkFolderEngine {
public:
    explicit WorkFolderEngine(testkit::WorkFolder& work);
    ~WorkFolderEngine();
    WorkFolderEngine(const WorkFolderEngine&) = delete;
    WorkFolderEngine& operator=(const WorkFolderEngine&) = delete;
    // False when the defaults could not be copied in or the engine did not start.
    bool started() const { return m_started; }

private:
    std::vector<std::pair<const char*, QByteArray>> m_saved;
    bool m_started = false;
};

class PhoneWindowTest : public testkit::WorkFolderTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Standing replies for the three set-up requests.
    void answerSetUpRequests(const QByteArray& userType = "result:0,type:1",
                             const QByteArray& balance = "result:0,balance:8.00,package:,validate:2027-01-01",
                             const QByteArray& contacts = "Ann:801:12:7");
    // Creates the window (set-up runs) and waits for the given number of
    // task results to be posted back to it.
    // `object` replaces the plain OVUI (a subclass with another skin).
    OVUI& openWindow(int expectedResults = 3, std::unique_ptr<OVUI> object = nullptr);
    // Closes the window and waits until its handle is gone.
    void closeWindow();
    // Task results posted to the current window so far.
    int postedResults() const { return m_posted.load(); }
    bool waitForPostedResults(int n);

    // Whether the desktop reports a notification area (true unless a test says otherwise).
    void reportTray(bool available);

    CControlUI* control(const QString& name) { return testkit::findControl(*window, name); }
    QString textOf(const QString& name);
    // The contact list "Maillist", the history list "calledListUI".
    CListUI* contactList() { return testkit::findControlAs<CListUI>(*window, QStringLiteral("Maillist")); }
    CListUI* historyList() { return testkit::findControlAs<CListUI>(*window, QStringLiteral("calledListUI")); }
    // The number field "input_phoneText": its text, and a text put there.
    QString numberText() { return textOf(QStringLiteral("input_phoneText")); }
    void setNumberText(const QString& text);
    // The page "tabs" shows (0 dial pad .. 3 web page); -1 without the tabs.
    int shownPage();
    // What the account menu, opened by "mainuneuBtn" and closed again, shows
    // of the account: "balance|validity|package|minutes|date"; the package's
    // three are empty while the menu hides them (no package).
    QString accountMenuShows();

    std::unique_ptr<OVUI> window;

private:
    std::atomic<int> m_posted{0};
    WindowPostObserver m_previousObserver;
    std::optional<testkit::ReportedTray> m_tray;
};

} // namespace corvid::phonetest
