#pragma once
// The phone window with calls: engine reports are simulated by putting the
// engine's line texts in place (engineSetLineText) and ticking the call
// timer; no engine runs, so the engine's operations find no call.
#include <QStringList>

#include <mutex>

#include "desktop.h"
#include "call_records.h"
#include "engine.h"
#include "off_thread.h"
#include "phone_window_fixture.h"
#include "storage.h"
#include "text.h"

#include <ostream>

// Readable texts in failure messages.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace corvid::callstest {

using namespace corvid::phonetest;

inline const QString kRecordFile = QStringLiteral("OVPhone/calledLog13800138000.called");

// Records the incoming-call notices instead of showing them.
class RecordingCallNotices {
public:
    RecordingCallNotices()
    {
        m_previous = setTrayMessagePresenter([this](WindowHandle, unsigned, const QString& title, const QString& text) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_notices << title + "|" + text;
        });
    }
    ~RecordingCallNotices() { setTrayMessagePresenter(m_previous); }
    QStringList notices() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_notices;
    }

private:
    mutable std::mutex m_mutex;
    QStringList m_notices;
    TrayMessagePresenter m_previous;
};

class CallsTest : public PhoneWindowTest {
protected:
    void SetUp() override
    {
        PhoneWindowTest::SetUp();
        work.makeDataFolder();
        for (int line = 0; line < engineCallSlotCount; ++line) engineReleaseLine(line);
    }
    void TearDown() override
    {
        for (int line = 0; line < engineCallSlotCount; ++line) engineReleaseLine(line);
        PhoneWindowTest::TearDown();
    }

    // A window whose contact list holds the given contacts.
    OVUI& open(const QByteArray& contacts = "Ann:13700000001:12:7", const QByteArray& type = "result:0,type:1")
    {
        answerSetUpRequests(type, "result:0,balance:8.00,package:,validate:2027-01-01", contacts);
        server().setReply("/smartresult-xml/search.s", testkit::StubReply::text(""));
        OVUI& w = openWindow();
        // the contact rows are built once their posted result has been applied
        if (contacts.contains(':')) {
            EXPECT_TRUE(testkit::waitFor([&] { return contactList() && contactList()->GetCount() > 0; }));
        }
        // The poll runs only when a test ticks: the real one-second timer
        // is restarted with a period no test reaches.
        w.GetPaintManagerRef().SetTimer(control("calledTimer_Container"), callTimerId, 24u * 3600u * 1000u);
        return w;
    }
    // Waits until every request made off the interface thread has handed
    // its result back (and the window has acted on it).
    bool waitForRequestsDone()
    {
        return testkit::waitFor([] { return offThreadRunning() == 0; });
    }
    // One tick of the one-second call timer.
    void tick() { ASSERT_TRUE(testkit::fireTimer(control("calledTimer_Container"), callTimerId)); }
    // The engine reports a text on a line; the next tick reads it.
    void report(int line, const QString& text)
    {
        engineSetLineText(line, text);
        tick();
    }
    void ticks(int n, int line, const QString& text)
    {
        for (int i = 0; i < n; ++i) report(line, text);
    }
    // Types a number and clicks "CalledBtn".
    void dial(const QString& number)
    {
        ASSERT_TRUE(testkit::typeText(*window, "input_phoneText", number));
        ASSERT_TRUE(testkit::click(*window, "CalledBtn"));
    }
    // Texts of the call tabs in order.
    QStringList tabTexts()
    {
        QStringList texts;
        COptionGroupUI* group = window->GetPaintManagerRef().GetOptionGroup("callingoption");
        for (int i = 0; group && i < group->GetSize(); ++i) texts << group->GetAt(i)->GetText();
        return texts;
    }
    // The call tab of a line (its user data names the line), or nullptr.
    COptionUI* callTab(int line)
    {
        COptionGroupUI* group = window->GetPaintManagerRef().GetOptionGroup("callingoption");
        for (int i = 0; group && i < group->GetSize(); ++i)
            if (group->GetAt(i)->GetUserData() == QString::number(line)) return group->GetAt(i);
        return nullptr;
    }
    // The line of the selected call tab, the call the panel and the buttons
    // act on; -1 when no tab is selected.
    int shownLine()
    {
        COptionGroupUI* group = window->GetPaintManagerRef().GetOptionGroup("callingoption");
        for (int i = 0; group && i < group->GetSize(); ++i)
            if (group->GetAt(i)->IsSelected()) return textToInt(group->GetAt(i)->GetUserData());
        return -1;
    }
    // Who a line's tab stands for, in its tooltip: the number, after the
    // name when there is one; "<no tab>" for a line without a tab.
    QString tabTip(int line)
    {
        COptionUI* tab = callTab(line);
        return tab ? tab->GetToolTip() : QStringLiteral("<no tab>");
    }
    // The page "tabs" shows: 0 the dial pad, 1 the contacts, 2 the history.
    int page()
    {
        auto* tabs = testkit::findControlAs<CTabLayoutUI>(*window, "tabs");
        return tabs ? tabs->GetCurSel() : -1;
    }
    CListUI* contactList() { return testkit::findControlAs<CListUI>(*window, "Maillist"); }
    CListUI* historyList() { return testkit::findControlAs<CListUI>(*window, "calledListUI"); }
    std::vector<CallRecord> records() { return splitCallRecords(fromAnsi(work.readFile(kRecordFile))); }
    QString panel() { return textOf("calledUserName") + "|" + textOf("callstatus"); }
    QString timer() { return textOf("calledTimer_h") + ":" + textOf("calledTimer_m") + ":" + textOf("calledTimer_s"); }
    int recordIndexSetting() { return textToInt(readSetting("CalledListIndex")); }
};

} // namespace corvid::callstest
