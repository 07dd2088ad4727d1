// The whole product with real pieces only: corvid-service with its demo
// accounts, Kamailio (deploy/kamailio.cfg) on a reserved port and two
// separate corvid program processes, each with its own user, folders and
// runtime folder, driven through their windows over the automation channel.
//
// The regular account calls the trial account through the SIP server; the
// callee's window comes up, it answers; both talk, the caller hangs up, both
// histories show the call in their direction and the caller's balance is
// fetched anew. Then the trial account orders a callback, which reaches the
// service. At the end every process is gone.
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>

#include "client_process.h"
#include "kamailio_process.h"
#include "service_process.h"
#include "wait.h"

using namespace corvid;
using namespace corvid::e2etest;
using namespace std::chrono_literals;
using servicetest::ServiceProcess;
using testkit::waitFor;

namespace {

// The two demo accounts play fixed parts in both tests: kRegular can place a call, while kTrial
// can answer one but gets a callback order when it dials. Swapping them would break the call
// steps.
const QString kRegular = QStringLiteral("13800138000");
const QString kTrial = QStringLiteral("13900139000");
const QString kDemoPassword = QStringLiteral("Demo12345");
// These three name the windows and the history control as the automation calls look them up, so
// they have to match the program's own names exactly, the Chinese one included.
const QString kLogin = QStringLiteral("LoginWin");
const QString kPhone = QStringLiteral("禾音网络电话");
const QString kHistory = QStringLiteral("calledListUI");

// Options with the demo switch on; without it the sign-ins below would have no accounts to rely
// on. It is a function so that the fixture's member initializer can call it.
ServiceProcess::Options demoService()
{
    ServiceProcess::Options options;
    options.demo = true;
    return options;
}

// Pids of the living children of this process (read from /proc).
std::vector<pid_t> livingChildren()
{
    // The list stays empty when /proc cannot be opened.
    std::vector<pid_t> children;
    DIR* proc = ::opendir("/proc");
    if (!proc) return children;
    while (dirent* entry = ::readdir(proc)) {
        // Entries of /proc that are not processes, such as "meminfo", turn into 0 here and are
        // skipped, as are "." and "..".
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
        std::string line;
        // A process may end between the directory listing and this read; it then has no line to
        // give and is no longer of interest.
        if (!std::getline(stat, line)) continue;
        // pid (comm) state ppid ...: comm may hold spaces, so read after the last ")".
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        // For "4242 (my prog) S 4200 ..." the text after the last bracket is " S 4200 ...", giving
        // state S and parent 4200. Only direct children of this process count. A zombie (state Z)
        // has already ended and merely waits to be reaped, so it is left out.
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == ::getpid() && state != 'Z')
            children.push_back(pid);
    }
    ::closedir(proc);
    return children;
}

// Each test gets a fixture of its own, and with it a new service, SIP server and pair of clients.
// The helpers read everything through a ClientProcess, so one helper serves both the caller and
// the callee.
class TwoClients : public ::testing::Test {
protected:
    // The order follows the dependencies: Kamailio is given the service's database path, and the
    // clients need the service and Kamailio's port. A fatal failure here keeps the test body from
    // running, so the bodies may use m_caller and m_callee without checking them.
    void SetUp() override
    {
        ASSERT_TRUE(m_service->running()) << m_service->log();
        m_sip = std::make_unique<KamailioProcess>(CORVID_KAMAILIO_CFG, servicetest::kRealm, m_service->dbPath());
        ASSERT_TRUE(m_sip->running()) << "kamailio (package kamailio) is not running\n" << m_sip->log();
        m_caller = std::make_unique<ClientProcess>("caller", *m_service, m_sip->port());
        m_callee = std::make_unique<ClientProcess>("callee", *m_service, m_sip->port());
        ASSERT_TRUE(m_caller->start()) << m_caller->lastError().toStdString() << "\n" << m_caller->log();
        ASSERT_TRUE(m_callee->start()) << m_callee->lastError().toStdString() << "\n" << m_callee->log();
    }

    // Clients go first, so that neither is left running against a server that has gone. This also
    // runs after a failed SetUp or a test that has already reset m_sip; resetting an empty pointer
    // does nothing.
    void TearDown() override
    {
        m_caller.reset();
        m_callee.reset();
        m_sip.reset();
        m_service.reset();
    }

    // Signs in through the sign-in window; the phone window replaces it, the
    // SIP account is registered and the account's type and balance are shown.
    void signIn(ClientProcess& client, const QString& mobile, const QString& typeText)
    {
        // A failed ASSERT leaves only this helper, not the test that called it. Callers therefore
        // check HasFatalFailure() before going on.
        ASSERT_TRUE(client.waitForWindow(kLogin)) << client.lastError().toStdString() << "\n" << client.log();
        ASSERT_TRUE(client.type(kLogin, "user", mobile)) << client.lastError().toStdString();
        ASSERT_TRUE(client.type(kLogin, "password", kDemoPassword)) << client.lastError().toStdString();
        ASSERT_TRUE(client.click(kLogin, "login_btn")) << client.lastError().toStdString();
        ASSERT_TRUE(client.waitForWindow(kPhone, 30s)) << client.log() << m_service->log();
        // The sign-in window may be gone altogether or still be listed but hidden; both count as
        // replaced.
        EXPECT_FALSE(client.window(kLogin).has_value() && client.window(kLogin)->shown);
        // The phone window can be up before the SIP server has accepted the account, so
        // registration is waited for separately. A call placed earlier might find nobody to ring.
        EXPECT_TRUE(waitFor([&] { return client.probe("registration") == "LinphoneRegistrationOk"; }, 30s))
            << client.probe("registration").toStdString() << "\n" << m_sip->log() << client.log();
        // Number and account type stand in one control with nothing between them, for example
        // "13800138000正式用户".
        EXPECT_TRUE(client.waitForControl(kPhone, "userNameLayout", [&](const ClientControl& c) {
            return c.text == mobile + typeText;
        })) << client.text(kPhone, "userNameLayout").toStdString();
        // The balance arrives on its own time. An empty text means it is not there yet, and "查询失败"
        // says that the query failed, so neither ends the wait.
        EXPECT_TRUE(client.waitForControl(kPhone, "RemainderMoney", [](const ClientControl& c) {
            return !c.text.isEmpty() && c.text != QStringLiteral("查询失败");
        })) << client.text(kPhone, "RemainderMoney").toStdString();
        // Any message box open at this point is a failure, and each is reported with its text.
        for (const ClientBox& box : client.boxes()) ADD_FAILURE() << "unexpected box: " << box.text.toStdString();
    }

    // The three timer controls joined as "hh:mm:ss". With two digits in each part, comparing such
    // strings orders them as times.
    QString talkTime(ClientProcess& client)
    {
        return client.text(kPhone, "calledTimer_h") + ":" + client.text(kPhone, "calledTimer_m") + ":" +
               client.text(kPhone, "calledTimer_s");
    }

    // The history's entry rows: those with a call-type picture (a header
    // row has the expand icon).
    static std::vector<ClientRow> entries(ClientProcess& client)
    {
        // Rows hidden in the window are kept as well: the filter looks at the pictures and not at
        // visibility, so the count covers every recorded call in the list.
        std::vector<ClientRow> rows = client.rows(kPhone, kHistory);
        std::erase_if(rows, [](const ClientRow& r) {
            return !r.images.contains(QStringLiteral("Skins/calledOut.png")) &&
                   !r.images.contains(QStringLiteral("Skins/calledIn.png")) &&
                   !r.images.contains(QStringLiteral("Skins/imgcallmiss.png"));
        });
        return rows;
    }
    // Used in failure messages only; it lists all rows, headers too, with their visibility, texts
    // and pictures.
    static std::string describe(const std::vector<ClientRow>& rows)
    {
        std::string out;
        for (const ClientRow& r : rows)
            out += (r.visible ? "[shown] " : "[hidden] ") + r.texts.join(" | ").toStdString() + " / " +
                   r.images.join(" ").toStdString() + "\n";
        return out;
    }
    // The call record the program keeps on disk for one account, found by the account's number in
    // the client's own work folder. A file that cannot be opened gives an empty array, which fails
    // the checks for expected fields.
    static QByteArray recordFile(ClientProcess& client, const QString& mobile)
    {
        QFile file(client.workFolder() + "/OVPhone/calledLog" + mobile + ".called");
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Started while the fixture is constructed, before SetUp, which only checks that it runs.
    // Being declared first, it is also destroyed last, after everything that uses it.
    std::unique_ptr<ServiceProcess> m_service = std::make_unique<ServiceProcess>(demoService());
    std::unique_ptr<KamailioProcess> m_sip;
    std::unique_ptr<ClientProcess> m_caller, m_callee;
};

} // namespace

TEST_F(TwoClients, CallBetweenTwoProgramsThenACallbackOrderThenEverythingStops)
{
    ClientProcess& caller = *m_caller;
    ClientProcess& callee = *m_callee;
    {
        SCOPED_TRACE("both sign in");
        signIn(caller, kRegular, QStringLiteral("正式用户"));
        signIn(callee, kTrial, QStringLiteral("体验用户"));
        ASSERT_FALSE(HasFatalFailure());
    }
    // The callee's window goes out of the way (to the notification area, or
    // to the task bar on a desktop without one).
    ASSERT_TRUE(callee.click(kPhone, "closebtn"));
    // Waiting until the window is really hidden or minimized gives the later check its meaning: a
    // window that had never left could not show that the incoming call brings it back.
    ASSERT_TRUE(waitFor([&] {
        const auto w = callee.window(kPhone);
        return w && (!w->shown || w->minimized);
    })) << "the callee's window stayed up";
    // Read before the call, to prove further down that the new amount was not on display already.
    const QString balanceBefore = caller.text(kPhone, "RemainderMoney");

    {
        SCOPED_TRACE("the regular account calls the trial account; the callee's window comes up");
        ASSERT_TRUE(caller.type(kPhone, "input_phoneText", kTrial)) << caller.lastError().toStdString();
        ASSERT_TRUE(caller.click(kPhone, "CalledBtn")) << caller.lastError().toStdString();
        // The answer button becoming visible is the sign that the call has reached the callee; the
        // texts and the window state are looked at only after that.
        ASSERT_TRUE(callee.waitForControl(kPhone, "answer_btn", [](const ClientControl& c) { return c.visible; }, 30s))
            << caller.text(kPhone, "callstatus").toStdString() << "\n" << m_sip->log() << callee.log();
        EXPECT_TRUE(callee.waitForText(kPhone, "callstatus", QStringLiteral("来电..")))
            << callee.text(kPhone, "callstatus").toStdString();
        EXPECT_EQ(callee.text(kPhone, "calledUserName"), kRegular);
        const auto w = callee.window(kPhone);
        ASSERT_TRUE(w.has_value());
        EXPECT_TRUE(w->shown);
        EXPECT_FALSE(w->minimized);
        // Becoming the active window may lag behind being shown, so this is polled, unlike the two
        // checks above.
        EXPECT_TRUE(waitFor([&] { return callee.window(kPhone) && callee.window(kPhone)->active; }, 10s))
            << "the callee's window was not raised";
        EXPECT_TRUE(caller.waitForText(kPhone, "callstatus", QStringLiteral("响铃")))
            << caller.text(kPhone, "callstatus").toStdString();
    }
    // The balance is changed behind the caller's back while the phone still rings. The caller can
    // learn of 7777 cents, shown as 77.77, only by asking the service again.
    ASSERT_TRUE(m_service->sql("UPDATE account SET balance_cents = 7777 WHERE phone = '" + kRegular.toStdString() + "'"));
    {
        SCOPED_TRACE("the callee answers; both talk and their talk time counts");
        ASSERT_TRUE(callee.click(kPhone, "answer_btn")) << callee.lastError().toStdString();
        for (ClientProcess* client : {&caller, &callee}) {
            EXPECT_TRUE(client->waitForText(kPhone, "callstatus", QStringLiteral("通话中"), 30s))
                << client->text(kPhone, "callstatus").toStdString() << "\n" << client->log();
            // The first value that passes is 00:00:02, so the timer has to be counting and not
            // merely be set.
            EXPECT_TRUE(waitFor([&] { return talkTime(*client) > QStringLiteral("00:00:01"); }, 15s))
                << talkTime(*client).toStdString();
        }
        EXPECT_FALSE(callee.control(kPhone, "answer_btn")->visible);
    }
    {
        SCOPED_TRACE("the caller hangs up; both histories show the call in their direction");
        ASSERT_TRUE(caller.click(kPhone, "hangupBtn")) << caller.lastError().toStdString();
        for (ClientProcess* client : {&caller, &callee}) {
            // The hang-up button going disabled marks the end of the call on each side. The
            // callee, which pressed nothing, has to get there through the SIP signalling.
            EXPECT_TRUE(client->waitForControl(kPhone, "hangupBtn", [](const ClientControl& c) { return !c.enabled; }, 30s))
                << client->text(kPhone, "callstatus").toStdString();
            EXPECT_TRUE(client->waitForText(kPhone, "callstatus", QString()));
        }
        // Exactly one entry each: a call recorded twice would fail here just as a missing one
        // would.
        ASSERT_TRUE(waitFor([&] { return entries(caller).size() == 1 && entries(callee).size() == 1; }, 10s))
            << describe(caller.rows(kPhone, kHistory)) << caller.lastError().toStdString() << "\n"
            << describe(callee.rows(kPhone, kHistory)) << callee.lastError().toStdString();
        const ClientRow out = entries(caller).front();
        EXPECT_TRUE(out.texts.contains(kTrial)) << out.texts.join(",").toStdString();
        // Comparing the whole list also rules out a second picture on the row.
        EXPECT_EQ(out.images, QStringList{QStringLiteral("Skins/calledOut.png")});
        const ClientRow in = entries(callee).front();
        EXPECT_TRUE(in.texts.contains(kRegular)) << in.texts.join(",").toStdString();
        EXPECT_EQ(in.images, QStringList{QStringLiteral("Skins/calledIn.png")}); // answered, not missed
        // The history on screen and the file are checked separately. In the file, phone= holds the
        // other party's number, and an outgoing call has an empty state where an incoming one says
        // answered or missed.
        const QByteArray outRecord = recordFile(caller, kRegular);
        EXPECT_TRUE(outRecord.contains("phone=" + kTrial.toUtf8() + ",")) << outRecord.toStdString();
        EXPECT_TRUE(outRecord.contains(",calledType=callOut,state=,")) << outRecord.toStdString();
        const QByteArray inRecord = recordFile(callee, kTrial);
        EXPECT_TRUE(inRecord.contains("phone=" + kRegular.toUtf8() + ",")) << inRecord.toStdString();
        EXPECT_TRUE(inRecord.contains(",calledType=callIn,state=answered,")) << inRecord.toStdString();
        // A call without talk time is written as "timeLen=," with nothing after the equals sign,
        // as the test of the missed call below expects. Its absence here means that a length was
        // stored.
        EXPECT_FALSE(outRecord.contains("timeLen=,")) << outRecord.toStdString(); // it was talked
    }
    {
        SCOPED_TRACE("the caller's balance is fetched again after the call");
        // Guards the next check: had the balance been 77.77 from the start, seeing it now would
        // prove nothing.
        EXPECT_NE(balanceBefore, QStringLiteral("77.77"));
        EXPECT_TRUE(caller.waitForText(kPhone, "RemainderMoney", QStringLiteral("77.77"), 20s))
            << caller.text(kPhone, "RemainderMoney").toStdString();
    }
    {
        SCOPED_TRACE("the trial account orders a callback; the service takes it and the answer is shown");
        const QString called = QStringLiteral("01088886666");
        ASSERT_TRUE(callee.type(kPhone, "input_phoneText", called));
        // The same button that placed the regular account's call. For the trial account it brings
        // up a notice that only callbacks are available, and the order is confirmed by answering
        // that box.
        ASSERT_TRUE(callee.click(kPhone, "CalledBtn"));
        const QString notice = QStringLiteral("您当前是体验用户，只能使用回拨功能！");
        ASSERT_TRUE(callee.waitForBox(notice).has_value()) << callee.log();
        ASSERT_TRUE(callee.answerBox(QStringLiteral("确定"), notice)) << callee.lastError().toStdString();
        const std::optional<ClientBox> answer = callee.waitForBox(QStringLiteral("提交成功！"));
        ASSERT_TRUE(answer.has_value()) << m_service->log();
        EXPECT_EQ(answer->caption, QStringLiteral("提示"));
        std::string stored;
        // Reads the order from the service's database, looked up through the trial account's uid,
        // so the success box alone is not taken as proof.
        EXPECT_TRUE(m_service->sql("SELECT called FROM callback WHERE uid = (SELECT uid FROM account WHERE phone = '" +
                                       kTrial.toStdString() + "')",
                                   &stored));
        EXPECT_EQ(stored, called.toStdString());
        ASSERT_TRUE(callee.answerBox(QStringLiteral("确定")));
        EXPECT_TRUE(waitFor([&] { return callee.boxes().empty(); }));
        // The one entry is still the call answered earlier.
        EXPECT_EQ(entries(callee).size(), 1u); // a callback order writes no record
    }
    {
        SCOPED_TRACE("everything stops");
        EXPECT_EQ(caller.quit(), 0) << caller.lastError().toStdString() << "\n" << caller.log();
        EXPECT_EQ(callee.quit(), 0) << callee.lastError().toStdString() << "\n" << callee.log();
        EXPECT_TRUE(caller.processGroupGone());
        EXPECT_TRUE(callee.processGroupGone());
        // The SIP server goes before the service whose database it was given. The service is
        // stopped but not reset, so that running() can still be asked. All of this has to precede
        // livingChildren(), which would otherwise count these processes as left over.
        m_sip.reset();
        m_service->stop();
        EXPECT_FALSE(m_service->running());
        const std::vector<pid_t> left = livingChildren();
        // The message is evaluated only when the check fails, that is when the list has an entry,
        // so front() is never called on an empty one.
        EXPECT_TRUE(left.empty()) << "still running: " << left.size() << " child process(es), first " << left.front();
    }
}

TEST_F(TwoClients, ACallTheCallerGivesUpOnIsMissedAtTheCallee)
{
    ClientProcess& caller = *m_caller;
    ClientProcess& callee = *m_callee;
    signIn(caller, kRegular, QStringLiteral("正式用户"));
    signIn(callee, kTrial, QStringLiteral("体验用户"));
    ASSERT_FALSE(HasFatalFailure());

    ASSERT_TRUE(caller.type(kPhone, "input_phoneText", kTrial));
    ASSERT_TRUE(caller.click(kPhone, "CalledBtn"));
    // The caller may hang up only once the callee is ringing; giving up sooner could end the call
    // before the callee knew of it, leaving no missed call to record.
    ASSERT_TRUE(callee.waitForControl(kPhone, "answer_btn", [](const ClientControl& c) { return c.visible; }, 30s))
        << m_sip->log() << callee.log();
    // The caller hangs up while it rings: the server relays the CANCEL.
    ASSERT_TRUE(caller.click(kPhone, "hangupBtn"));
    for (ClientProcess* client : {&caller, &callee}) {
        EXPECT_TRUE(client->waitForControl(kPhone, "hangupBtn", [](const ClientControl& c) { return !c.enabled; }, 30s))
            << client->text(kPhone, "callstatus").toStdString() << "\n" << client->log();
    }
    EXPECT_FALSE(callee.control(kPhone, "answer_btn")->visible);
    ASSERT_TRUE(waitFor([&] { return entries(caller).size() == 1 && entries(callee).size() == 1; }, 10s))
        << describe(caller.rows(kPhone, kHistory)) << "\n" << describe(callee.rows(kPhone, kHistory));
    // The caller's side has no picture for an unanswered call: it is the same as for one that was
    // talked. The callee's picture is what tells them apart.
    EXPECT_EQ(entries(caller).front().images, QStringList{QStringLiteral("Skins/calledOut.png")});
    EXPECT_EQ(entries(callee).front().images, QStringList{QStringLiteral("Skins/imgcallmiss.png")});
    EXPECT_TRUE(entries(callee).front().texts.contains(kRegular));
    const QByteArray outRecord = recordFile(caller, kRegular);
    // The empty length and the fields after it are matched as one piece, so their order in the
    // record matters too.
    EXPECT_TRUE(outRecord.contains(",timeLen=,calledType=callOut,state=,")) << outRecord.toStdString();
    const QByteArray inRecord = recordFile(callee, kTrial);
    EXPECT_TRUE(inRecord.contains(",timeLen=,calledType=callIn,state=missed,")) << inRecord.toStdString();

    EXPECT_EQ(caller.quit(), 0) << caller.log();
    EXPECT_EQ(callee.quit(), 0) << callee.log();
    EXPECT_TRUE(caller.processGroupGone());
    EXPECT_TRUE(callee.processGroupGone());
}
