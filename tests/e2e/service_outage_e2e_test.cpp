// End to end: the operator service goes away in the middle of a session.
// The real phone window, its account menu and contact editor (offscreen)
// are signed in against the reference service; then the service is stopped,
// or killed while it holds a request unanswered, and every window that makes
// a request is used. Each request says "网络连接失败" once (one box per
// request), followed only by the window's own message for the operation; the
// window stays open and usable. Started again on the same ports, the service
// answers the same requests, made again from the same windows.
#include <QFile>

#include <gtest/gtest.h>
#include <sodium.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "account_service.h"
#include "address_book_dialog.h"
#include "main_meun.h"
#include "ovui.h"
#include "phone_windows.h"
#include "service_process.h"
#include "toolkit.h"
#include "tray_number.h"
#include "ui_driver.h"
#include "work_folder.h"

using namespace corvid;
using namespace corvid::testkit;
using namespace std::chrono_literals;
using servicetest::ServiceProcess;

namespace {

const QString kNetwork = QStringLiteral("网络连接失败");
const std::string kRegular = "13800138000";
const std::string kTrial = "13900139000";
const char* const kDemoPassword = "Demo12345";

ServiceProcess::Options restartableDemoService()
{
    ServiceProcess::Options options;
    options.demo = true;
    options.samePorts = true;
    return options;
}

// Connections to a loopback port whose request the server has not read yet
// (accepted by the kernel, bytes waiting), from /proc/net/tcp.
int unreadRequests(int port)
{
    std::ifstream f("/proc/net/tcp");
    std::string line;
    std::getline(f, line); // header
    int n = 0;
    while (std::getline(f, line)) {
        std::istringstream in(line);
        std::string slot, local, remote, state, queues;
        in >> slot >> local >> remote >> state >> queues;
        const size_t colon = local.find(':');
        const size_t queueColon = queues.find(':');
        if (colon == std::string::npos || queueColon == std::string::npos) continue;
        const int localPort = std::stoi(local.substr(colon + 1), nullptr, 16);
        const long unread = std::stol(queues.substr(queueColon + 1), nullptr, 16);
        if (localPort == port && state == "01" && unread > 0) ++n;
    }
    return n;
}

enum class Outage {
    Stopped,          // stopped before the request is made
    KilledMidRequest, // holds the request unanswered, then dies
    Hung,             // holds every request and never answers
};

const char* outageName(Outage outage)
{
    switch (outage) {
    case Outage::Stopped: return "service stopped";
    case Outage::KilledMidRequest: return "killed mid-request";
    case Outage::Hung: return "service hung";
    }
    return "";
}

const int kHttpTimeoutS = 3;

// Public: the cases of the table below act on the fixture.
class ServiceOutage : public WorkFolderTest {
public:
    void SetUp() override
    {
        ASSERT_TRUE(m_service.running()) << m_service.log();
        ASSERT_GE(sodium_init(), 0);
        phonetest::useProgramLook();
        work.makeDataFolder();
        ASSERT_TRUE(m_service.pointClientAt(work));
        // Short, so a request that hung would fail the wait for its box.
        work.setHttpTimeout(kHttpTimeoutS);
    }
    void TearDown() override { closePhone(); }

    // The phone window of a signed-in account, once its set-up requests
    // have all been answered (every account of these tests has a contact,
    // so the list's fetch shows when it is done): no request of its own
    // is still on its way when the service goes.
    OVUI& openPhone(const std::string& phone, const std::string& password)
    {
        closePhone();
        const std::string uid = uidOf(phone);
        m_phone = phonetest::createPhoneWindow(QString::fromStdString(phone), QString::fromStdString(uid),
                                               QString::fromLatin1(password));
        EXPECT_TRUE(waitFor([&] {
            return !balanceShown().isEmpty() && balanceShown() != "查询失败" && !shownText("userNameLayout").isEmpty()
                   && contactRows() > 0;
        }, 20s)) << m_service.log();
        // the contacts tab of a list already there starts no fetch
        EXPECT_TRUE(selectOption(*m_phone, "tab_heade2"));
        m_rowsAtOpen = contactRows();
        m_balanceAtOpen = balanceShown();
        m_openedFor = phone;
        return *m_phone;
    }
    std::string uidOf(const std::string& phone)
    {
        std::string uid;
        EXPECT_TRUE(m_service.sql("SELECT uid FROM account WHERE phone = '" + phone + "'", &uid));
        EXPECT_FALSE(uid.empty()) << m_service.log();
        return uid;
    }
    void closePhone()
    {
        phonetest::closePhoneWindow(m_phone);
    }
    MainMeun* openMenu(const char* option)
    {
        if (!MainMeun::menuOf(m_phone.get())) m_phone->openAccountMenu(QString());
        processEvents();
        MainMeun* m = MainMeun::menuOf(m_phone.get());
        if (m && option) {
            EXPECT_TRUE(selectOption(*m, option));
        }
        return m;
    }
    addressBookDialog* editor() { return findWindowAs<addressBookDialog>(QStringLiteral("addressBookDialog")); }
    CListUI* contacts() { return m_phone ? findControlAs<CListUI>(*m_phone, "Maillist") : nullptr; }
    int contactRows() { return contacts() ? contacts()->GetCount() : -1; }
    QString shownText(const QString& name)
    {
        CControlUI* c = m_phone ? findControl(*m_phone, name) : nullptr;
        return c ? c->GetText() : QString();
    }
    // The name in the row selected in "Maillist" ("" when none is).
    QString selectedContactName()
    {
        CListUI* list = contacts();
        CControlUI* row = list && list->GetCurSel() >= 0 ? list->GetItemAt(list->GetCurSel()) : nullptr;
        CControlUI* name = row ? row->FindSubControl("user_text") : nullptr;
        return name ? name->GetText() : QString();
    }
    // Whether a click on the contacts page's "add" opens an editor now,
    // which it does only while no other editor is open; one it opened is
    // closed again.
    bool opensAnEditor()
    {
        const size_t before = findWindows("addressBookDialog").size();
        if (!click(*m_phone, "add_mailList_info")) return false;
        const std::vector<addressBookDialog*> after = findWindowsAs<addressBookDialog>("addressBookDialog");
        if (after.size() <= before) return false;
        EXPECT_TRUE(click(*after.back(), "cancelBtn"));
        EXPECT_TRUE(waitFor([&] { return findWindows("addressBookDialog").size() == before; }));
        return true;
    }
    // No menu is open, and the phone window's menu button opens one (closed again).
    bool menuGoneAndOpensAgain()
    {
        if (!findWindows("MainMeun").empty()) return false;
        if (!click(*m_phone, "mainuneuBtn") || findWindows("MainMeun").size() != 1) return false;
        return click(*findWindow("MainMeun"), "closebtn") && waitFor([] { return findWindows("MainMeun").empty(); });
    }
    // Whether the service takes the password of the phone window's next
    // balance query: it shows the balance the account has now.
    bool balanceQueryAccepted()
    {
        if (!m_service.sql("UPDATE account SET balance_cents = 1234 WHERE phone = '" + m_openedFor + "'")) return false;
        m_phone->updateBalance(QString());
        return waitFor([&] { return balanceShown() == "12.34"; }, 20s);
    }
    QString balanceShown()
    {
        CControlUI* c = findControl(*m_phone, "RemainderMoney");
        return c ? c->GetText() : QString();
    }
    // A contact added at the service only: a window open meanwhile shows it
    // once it fetches its list again.
    void addContactAtTheService(const std::string& account, const std::string& name, const std::string& phone)
    {
        const std::string uid = uidOf(account);
        const servicetest::Reply r = m_service.web("/pcphone/addContacte.php", {{"uid", uid},
                                                                                {"sign", servicetest::sign(uid)},
                                                                                {"phone", phone},
                                                                                {"cornet", phone.substr(phone.size() - 4)},
                                                                                {"action", "add"},
                                                                                {"username", name}});
        EXPECT_EQ(r.body, "操作成功") << m_service.log();
    }
    // A newly registered account, with one contact.
    std::string freshAccount(const std::string& password)
    {
        const std::string phone = servicetest::freshPhone();
        EXPECT_FALSE(m_service.registerAccount(phone, password).empty()) << m_service.log();
        addContactAtTheService(phone, "张伟", "13712345678");
        return phone;
    }
    // A new 禾音 card worth 50 yuan; its number.
    QString seedCard()
    {
        static int serial = 0;
        char number[32];
        std::snprintf(number, sizeof number, "1234567890123456%05d", ++serial);
        char hash[crypto_pwhash_STRBYTES];
        EXPECT_EQ(crypto_pwhash_str(hash, "654321", 6, crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN), 0);
        EXPECT_TRUE(m_service.sql(std::string("INSERT INTO card (card_type, card_no, pwd_hash, value_yuan) VALUES ('98', '")
                                  + number + "', '" + hash + "', 50)"));
        return QString::fromLatin1(number);
    }

    // Makes the service unavailable for `request` and runs it. Killed
    // mid-request: the service is frozen, so the request reaches it and
    // waits unanswered, and it is killed as soon as the request is there.
    // Hung: it stays frozen; the client's time-out (one second here) ends
    // the request.
    void runWithout(Outage outage, const std::function<void()>& request)
    {
        if (outage == Outage::Stopped) {
            m_service.stop();
            request();
            return;
        }
        if (outage == Outage::Hung) {
            m_service.freeze();
            work.setHttpTimeout(1);
            request();
            return;
        }
        const int api = m_service.apiPort(), web = m_service.webPort();
        m_service.freeze();
        std::atomic<bool> held{false};
        std::thread killer([&] {
            held = waitFor([&] { return unreadRequests(api) + unreadRequests(web) > 0; }, 10s);
            m_service.kill();
        });
        request();
        // A request made on a worker thread is still waiting here; the
        // killer ends it.
        waitFor([&] { return held.load(); }, 10s);
        killer.join();
        EXPECT_TRUE(held) << "the request never reached the frozen service";
    }

    ServiceProcess m_service{restartableDemoService()};
    // Runs every case of the table with the service made unavailable so.
    void runCases(Outage outage);

    std::unique_ptr<OVUI> m_phone;
    int m_rowsAtOpen = 0;
    QString m_balanceAtOpen;
    std::string m_openedFor; // the number the phone window was opened for
    QString m_card;        // the card a recharge case uses
    std::string m_changed; // the number a change of number case binds
};

// One request a user makes from a window, and what each outcome shows.
struct RequestCase {
    const char* name;
    // Opens the window with what the request needs, the service up.
    std::function<void(ServiceOutage&)> prepare;
    // The user's action that sends the request.
    std::function<void(ServiceOutage&)> request;
    QStringList boxesWithout; // every box of the action, service down
    // The state the window keeps without the service (the window usable).
    std::function<bool(ServiceOutage&)> keptWithout;
    QStringList boxesWith; // service back
    // The request's effect, once it is answered again.
    std::function<bool(ServiceOutage&)> answered;
};

// The cases, in the order they run; each opens its own phone window.
std::vector<RequestCase> requestCases()
{
    return {
        {"balance and package refresh",
         [](ServiceOutage& t) {
             t.openPhone(kRegular, kDemoPassword);
             ASSERT_TRUE(t.m_service.sql("UPDATE account SET balance_cents = 4321 WHERE phone = '" + kRegular + "'"));
         },
         [](ServiceOutage& t) { t.m_phone->updateBalance(QString()); },
         {kNetwork},
         [](ServiceOutage& t) { return t.balanceShown() != "43.21" && t.balanceShown() == t.m_balanceAtOpen; },
         {},
         [](ServiceOutage& t) { return t.balanceShown() == "43.21"; }},
        {"contact list refresh",
         [](ServiceOutage& t) {
             t.openPhone(kRegular, kDemoPassword);
             t.addContactAtTheService(kRegular, "刘洋", "13500005555");
         },
         [](ServiceOutage& t) { t.m_phone->updateContacts(QString()); },
         {kNetwork},
         [](ServiceOutage& t) { return t.contactRows() == t.m_rowsAtOpen; },
         {},
         [](ServiceOutage& t) { return t.contactRows() == t.m_rowsAtOpen + 1; }},
        {"new contact",
         [](ServiceOutage& t) {
             t.openPhone(kRegular, kDemoPassword);
             ASSERT_TRUE(click(*t.m_phone, "add_mailList_info"));
             ASSERT_NE(t.editor(), nullptr);
         },
         [](ServiceOutage& t) {
             ASSERT_NE(t.editor(), nullptr);
             ASSERT_TRUE(typeText(*t.editor(), "ContactesName", "王小明"));
             ASSERT_TRUE(typeText(*t.editor(), "ContactesPhone", "13600001234"));
             ASSERT_TRUE(click(*t.editor(), "saveContacetBtn"));
         },
         {kNetwork, ""},
         [](ServiceOutage& t) {
             return t.editor() && t.contactRows() == t.m_rowsAtOpen && !t.opensAnEditor();
         },
         {"操作成功"},
         [](ServiceOutage& t) {
             return !t.editor() && t.contactRows() == t.m_rowsAtOpen + 1 && t.opensAnEditor();
         }},
        {"edited contact",
         [](ServiceOutage& t) {
             t.openPhone(kRegular, kDemoPassword);
             ASSERT_TRUE(clickListRow(t.contacts(), 0));
             ASSERT_TRUE(click(*t.m_phone, "edit_mailList_info"));
             ASSERT_NE(t.editor(), nullptr);
         },
         [](ServiceOutage& t) {
             ASSERT_NE(t.editor(), nullptr);
             ASSERT_TRUE(typeText(*t.editor(), "ContactesPhone", "4008009001"));
             ASSERT_TRUE(click(*t.editor(), "saveContacetBtn"));
         },
         {kNetwork, ""},
         [](ServiceOutage& t) { return t.editor() && !t.opensAnEditor(); },
         {"操作成功"},
         [](ServiceOutage& t) {
             // editor() handles pending events (a rebuild of the list among
             // them), so the row is looked at only after it
             if (t.editor()) return false;
             CControlUI* row = t.contacts() ? t.contacts()->GetItemAt(0) : nullptr;
             CControlUI* phone = row ? row->FindSubControl("phoneText_Number") : nullptr;
             return phone && phone->GetText() == "4008009001";
         }},
        {"deleted contact",
         [](ServiceOutage& t) {
             t.openPhone(kRegular, kDemoPassword);
             ASSERT_TRUE(clickListRow(t.contacts(), 0));
         },
         [](ServiceOutage& t) { ASSERT_TRUE(click(*t.m_phone, "del_mailList_info")); },
         // the delete, then the list fetched again after the unknown answer
         {"确认删除吗？", kNetwork, "未知错误", kNetwork},
         [](ServiceOutage& t) { return t.contactRows() == t.m_rowsAtOpen && !t.selectedContactName().isEmpty(); },
         {"确认删除吗？", "删除成功"},
         [](ServiceOutage& t) { return t.contactRows() == t.m_rowsAtOpen - 1; }},
        {"change of number",
         [](ServiceOutage& t) {
             const std::string phone = t.freshAccount("number-pass");
             // a number is changed only with money on the account
             ASSERT_TRUE(t.m_service.sql("UPDATE account SET balance_cents = 1000 WHERE phone = '" + phone + "'"));
             t.openPhone(phone, "number-pass");
             t.m_changed = servicetest::freshPhone();
             ASSERT_NE(t.openMenu("changMobil"), nullptr);
         },
         [](ServiceOutage& t) {
             MainMeun* m = MainMeun::menuOf(t.m_phone.get());
             ASSERT_NE(m, nullptr);
             ASSERT_TRUE(typeText(*m, "newmobile", QString::fromStdString(t.m_changed)));
             ASSERT_TRUE(click(*m, "save_changeBtn"));
         },
         {kNetwork, "未知错误，请联系客服"},
         [](ServiceOutage& t) {
             return MainMeun::menuOf(t.m_phone.get())
                    && e2etest::trayNumberOf(*t.m_phone) == QString::fromStdString(t.m_openedFor);
         },
         {"绑定成功"},
         [](ServiceOutage& t) {
             return e2etest::trayNumberOf(*t.m_phone) == QString::fromStdString(t.m_changed) && t.menuGoneAndOpensAgain();
         }},
        {"change of password",
         [](ServiceOutage& t) {
             t.openPhone(t.freshAccount("first-pass"), "first-pass");
             ASSERT_NE(t.openMenu("changePwd"), nullptr);
         },
         [](ServiceOutage& t) {
             MainMeun* m = MainMeun::menuOf(t.m_phone.get());
             ASSERT_NE(m, nullptr);
             ASSERT_TRUE(typeText(*m, "oldPwd", "first-pass"));
             ASSERT_TRUE(typeText(*m, "newpwd1", "second-pass"));
             ASSERT_TRUE(typeText(*m, "newpwd2", "second-pass"));
             ASSERT_TRUE(click(*m, "submitChangepwdBtn"));
         },
         {kNetwork, "未知错误"},
         // nothing the window shows or sends while the service is away
         // carries the password: its own field
         [](ServiceOutage& t) { return MainMeun::menuOf(t.m_phone.get()) && t.m_phone->m_password == "first-pass"; },
         {"密码修改成功"},
         [](ServiceOutage& t) { return t.menuGoneAndOpensAgain() && t.balanceQueryAccepted(); }},
        {"card recharge",
         [](ServiceOutage& t) {
             t.openPhone(kRegular, kDemoPassword);
             t.m_card = t.seedCard();
             MainMeun* m = t.openMenu("rechargeOption");
             ASSERT_NE(m, nullptr);
             ASSERT_TRUE(selectOption(*m, "orvoCard"));
             ASSERT_TRUE(selectOption(*m, "rechargeForAccount"));
         },
         [](ServiceOutage& t) {
             MainMeun* m = MainMeun::menuOf(t.m_phone.get());
             ASSERT_NE(m, nullptr);
             ASSERT_TRUE(typeText(*m, "cardNum", t.m_card));
             ASSERT_TRUE(typeText(*m, "cardpwd", "654321"));
             ASSERT_TRUE(typeText(*m, "rechargeNum", "50"));
             ASSERT_TRUE(click(*m, "submitToRechargeNum"));
         },
         {kNetwork, "提交失败，请核实后再提交！"},
         [](ServiceOutage& t) { return MainMeun::menuOf(t.m_phone.get()) != nullptr; },
         {"提交成功正在处理中，请在2分钟以后查询余额！如果查询未到帐，请联系客服"},
         [](ServiceOutage& t) { return MainMeun::menuOf(t.m_phone.get()) != nullptr; }},
        {"callback ordered by a trial account",
         [](ServiceOutage& t) {
             t.addContactAtTheService(kTrial, "张伟", "13712345678");
             t.openPhone(kTrial, kDemoPassword);
             ASSERT_EQ(t.shownText("userNameLayout"), QString::fromStdString(kTrial) + "体验用户");
         },
         [](ServiceOutage& t) {
             ASSERT_TRUE(selectOption(*t.m_phone, "tab_heade1"));
             ASSERT_TRUE(typeText(*t.m_phone, "input_phoneText", "13800138000"));
             ASSERT_TRUE(click(*t.m_phone, "CalledBtn"));
         },
         {"您当前是体验用户，只能使用回拨功能！", kNetwork},
         [](ServiceOutage& t) { return t.m_phone->IsWindow(); },
         {"您当前是体验用户，只能使用回拨功能！", "提交成功！"},
         [](ServiceOutage& t) { return t.m_phone->IsWindow(); }},
    };
}

} // namespace

void ServiceOutage::runCases(Outage outage)
{
    for (const RequestCase& c : requestCases()) {
        SCOPED_TRACE(std::string(c.name) + ", " + outageName(outage));
        ASSERT_TRUE(m_service.running());
        c.prepare(*this);
        ASSERT_FALSE(HasFatalFailure());
        boxes.clear();

        runWithout(outage, [&] { c.request(*this); });
        EXPECT_TRUE(boxes.waitForBoxes(static_cast<int>(c.boxesWithout.size())));
        EXPECT_EQ(boxes.texts(), c.boxesWithout) << boxes.texts().join(" | ").toStdString();
        EXPECT_TRUE(m_phone->IsWindow());
        EXPECT_TRUE(c.keptWithout(*this));
        work.setHttpTimeout(kHttpTimeoutS);

        // Back on the same ports: the same request from the same window.
        ASSERT_TRUE(m_service.start()) << m_service.log();
        boxes.clear();
        c.request(*this);
        EXPECT_TRUE(waitFor([&] { return c.answered(*this); }, 20s)) << m_service.log();
        EXPECT_TRUE(boxes.waitForBoxes(static_cast<int>(c.boxesWith.size())));
        // no late box of the failed request among them
        EXPECT_EQ(boxes.texts(), c.boxesWith) << boxes.texts().join(" | ").toStdString();
        closePhone();
    }
}

TEST_F(ServiceOutage, StoppedEveryRequestReportsTheNetworkOnceAndSucceedsOnceItIsBack)
{
    runCases(Outage::Stopped);
}

TEST_F(ServiceOutage, KilledWhileHoldingTheRequestTheSameHolds)
{
    runCases(Outage::KilledMidRequest);
}

TEST_F(ServiceOutage, HungEveryRequestEndsAtTheTimeOutWithTheSameMessages)
{
    runCases(Outage::Hung);
}
