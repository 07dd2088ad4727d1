// How long the interface thread stalls while each action waits for the
// account service or the engine. A watchdog timer on the interface thread
// fires every 5 ms; its worst lateness (the gap between two firings beyond
// the 5 ms) while an action runs is that action's stall. The actions are
// driven through the real windows, offscreen, with the test driver's clicks;
// the account service is a stub in this process that answers each of them
// after 5 s (with a refusal, so the window stays as it was and the action
// can be repeated); the hang-up ends a call answered by a sipp callee.
//
// Then sign-in against a service that answers at once: from the click on
// "login_btn" to the phone window's first paint, with the moment of each
// step on the way (the requests as the service sees them arrive, the sign-in
// window hidden, the phone window shown and painted).
//
// Every wait runs the Qt event loop, as the program's own loop does, so the
// watchdog sees only what the program's code holds the thread for.
//
// Usage: bench_stall [rounds] [sign-in rounds]   (defaults 3 and 10; needs sipp)
// Prints one line per round and a Markdown table of medians (ranges).
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "account_service.h"
#include "address_book_dialog.h"
#include "deployment.h"
#include "engine.h"
#include "login_win.h"
#include "main_meun.h"
#include "ovui.h"
#include "ports.h"
#include "program_windows.h"
#include "render_stage.h"
#include "sipp_process.h"
#include "storage.h"
#include "toolkit.h"
#include "ui_driver.h"
#include "wait.h"

using namespace corvid;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

const QString kMobile = QStringLiteral("13800138000");
const QString kPassword = QStringLiteral("bench2468");
const QString kUid = QStringLiteral("10086");
constexpr auto kSlowAnswer = 5s;
constexpr auto kTick = 5ms;

double msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Runs the event loop until the predicate holds (checked every 2 ms) or the
// bound passes; true when it held.
bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = 15s)
{
    if (done()) return true;
    QEventLoop loop;
    QTimer poll;
    poll.setTimerType(Qt::PreciseTimer);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    QTimer::singleShot(bound, &loop, &QEventLoop::quit);
    poll.start(2);
    loop.exec();
    return done();
}

// The watchdog: a 5 ms timer on the interface thread and the worst lateness
// of its firings since start().
class Watchdog {
public:
    Watchdog()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(kTick);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    }
    // Starts afresh and lets the timer fire a few times first.
    void start()
    {
        m_worst = 0;
        m_ticks = 0;
        m_last = Clock::now();
        m_timer.start();
        runUntil([&] { return m_ticks >= 3; });
        m_worst = 0;
    }
    // Lets it fire a few more times (a stall at the very end counts), stops it
    // and returns the worst lateness in ms.
    double stop()
    {
        const int ticks = m_ticks;
        runUntil([&] { return m_ticks >= ticks + 3; });
        m_timer.stop();
        return m_worst;
    }

private:
    void tick()
    {
        const Clock::time_point now = Clock::now();
        m_worst = std::max(m_worst, msBetween(m_last, now) - std::chrono::duration<double, std::milli>(kTick).count());
        m_last = now;
        ++m_ticks;
    }

    QTimer m_timer;
    Clock::time_point m_last;
    double m_worst = 0;
    int m_ticks = 0;
};

// The account service: every path's reply, and when each request arrived.
class Service {
public:
    explicit Service(testkit::StubHttpServer& server) : m_server(server)
    {
        server.clearReplies();
        server.setHandler([this](const testkit::StubRequest& request) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_arrivals[request.path].push_back(Clock::now());
            const auto it = m_replies.find(request.path);
            return it == m_replies.end() ? testkit::StubReply::text("") : it->second;
        });
    }
    void reply(const QByteArray& path, const QByteArray& body, std::chrono::milliseconds delay = 0ms)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_replies[path] = testkit::StubReply::text(body).after(delay);
    }
    // The first arrival at path after `since`, if any.
    std::optional<Clock::time_point> arrivalAfter(const QByteArray& path, Clock::time_point since) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_arrivals.find(path);
        if (it == m_arrivals.end()) return std::nullopt;
        for (Clock::time_point at : it->second)
            if (at >= since) return at;
        return std::nullopt;
    }
    int count(const QByteArray& path) const { return m_server.requestCount(path); }

private:
    testkit::StubHttpServer& m_server;
    mutable std::mutex m_mutex;
    std::map<QByteArray, testkit::StubReply> m_replies;
    std::map<QByteArray, std::vector<Clock::time_point>> m_arrivals;
};

// The first show, paint and hide of top-level windows, by window object name.
class WindowEvents : public QObject {
public:
    WindowEvents() { qApp->installEventFilter(this); }
    ~WindowEvents() override { qApp->removeEventFilter(this); }
    void clear() { m_first.clear(); }
    std::optional<Clock::time_point> first(const QString& windowName, QEvent::Type type) const
    {
        const auto it = m_first.find({windowName, type});
        if (it == m_first.end()) return std::nullopt;
        return it->second;
    }

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type != QEvent::Show && type != QEvent::Paint && type != QEvent::Hide) return false;
        auto* widget = qobject_cast<QWidget*>(object);
        if (!widget) return false;
        // A paint of any of its controls paints the window; show and hide count for the window itself.
        if (type != QEvent::Paint && !widget->isWindow()) return false;
        const QString name = widget->window()->objectName();
        m_first.try_emplace({name, type}, Clock::now());
        return false;
    }

private:
    std::map<std::pair<QString, QEvent::Type>, Clock::time_point> m_first;
};

struct Spread {
    double median = 0, low = 0, high = 0;
    int n = 0;
};

Spread spread(std::vector<double> values)
{
    Spread s;
    if (values.empty()) return s;
    std::sort(values.begin(), values.end());
    s.n = static_cast<int>(values.size());
    s.median = values.size() % 2 ? values[values.size() / 2]
                                 : (values[values.size() / 2 - 1] + values[values.size() / 2]) / 2;
    s.low = values.front();
    s.high = values.back();
    return s;
}

QString cell(const std::vector<double>& values)
{
    if (values.empty()) return QStringLiteral("n/a");
    const Spread s = spread(values);
    if (s.n == 1) return QString::number(s.median, 'f', 1);
    return QStringLiteral("%1 (%2–%3)").arg(s.median, 0, 'f', 1).arg(s.low, 0, 'f', 1).arg(s.high, 0, 'f', 1);
}

struct Measured {
    std::vector<double> stall; // worst lateness of the watchdog (ms)
    std::vector<double> total; // from the click to the action's visible end (ms)
    int unfinished = 0;        // rounds that did not end within the bound
};

// One round: the watchdog runs from just before act() until done() holds.
void measure(Watchdog& dog, Measured& into, const char* name, const std::function<bool()>& act,
             const std::function<bool()>& done)
{
    dog.start();
    const Clock::time_point t0 = Clock::now();
    const bool acted = act();
    const bool ended = acted && runUntil(done, 20s);
    const Clock::time_point t1 = Clock::now();
    const double worst = dog.stop();
    if (!ended) {
        ++into.unfinished;
        std::fprintf(stderr, "bench_stall: %s: %s\n", name, acted ? "did not end within 20 s" : "could not be done");
        return;
    }
    into.stall.push_back(worst);
    into.total.push_back(msBetween(t0, t1));
    std::printf("%-22s stall %8.1f ms   click to end %8.1f ms\n", name, worst, msBetween(t0, t1));
    std::fflush(stdout);
}

// Removes the phone window's tray icon, closes it and frees the object.
void closePhone(OVUI* phone)
{
    if (!phone) return;
    if (phone->IsWindow()) {
        removeTrayIcon(phone->GetHWND(), trayIconId);
        phone->Close(IDOK);
        testkit::waitForClosed(*phone);
    }
    delete phone;
}

void closeLogin(LoginWin* login)
{
    if (!login) return;
    const QPointer<QWidget> widget = login->GetWidget();
    const HWND handle = login->GetHWND();
    if (isWindow(handle)) postWindowMessage(handle, WM_CLOSE, IDOK);
    runUntil([&] { return widget.isNull() && !isWindow(handle); }, 5s);
}

// A sign-in window on a fresh phone window object, as the program entry opens it.
LoginWin* openLogin(Service& service)
{
    phoneWindow = new OVUI;
    const int checks = service.count("/msglist");
    LoginWin* login = LoginWin::open(phoneWindow, false);
    // Until the update check has been answered and handled.
    if (login) runUntil([&] { return service.count("/msglist") > checks && LoginWin::runningWorkers() == 0; }, 5s);
    return login;
}

QString digits(int n, char first = '1')
{
    QString text;
    for (int i = 0; i < n; ++i) text += QChar(char16_t(u'0' + (first - '0' + i) % 10));
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    testkit::RenderStage stage(argc, argv);
    testkit::WorkFolder& work = stage.work;
    testkit::RecordingMessageBoxes& boxes = stage.boxes;
    testkit::RecordingQuit quits;
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const int signInRounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;

    work.makeDataFolder();
    for (const char* folder : {"config", "home", "run"}) QDir(work.path()).mkpath(folder);
    QFile::setPermissions(work.path() + "/run", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_CONFIG_HOME", (work.path() + "/config").toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", (work.path() + "/run").toLocal8Bit());
    qputenv("HOME", (work.path() + "/home").toLocal8Bit());
    QFile::copy(QStringLiteral(CORVID_SOURCE_DIR "/deploy/corvidrc.factory"), work.filePath("corvidrc.factory"));
    applyToolkitStyle();
    installWindowOpeners();

    Service service(stage.server);
    service.reply("/msglist", "result:0");
    service.reply("/user_type", "result:0,type:1");
    service.reply("/search_balance", "result:0,balance:8.00,package:");
    service.reply("/pcphone/getContacts.php", "Ann:801:12:7,Bob:802::8");

    if (engineStart() != 0) {
        std::fprintf(stderr, "bench_stall: no engine\n");
        return 1;
    }
    // REGISTER goes to a loopback port where nobody listens, until the call.
    engineSetOutboundRoute(QStringLiteral("sip:127.0.0.1:9"));

    Watchdog dog;
    WindowEvents windows;
    std::vector<std::pair<QString, Measured>> table;
    auto row = [&](const QString& name) -> Measured& {
        table.emplace_back(name, Measured{});
        return table.back().second;
    };
    auto boxesGrewBy = [&](int before, int n) { return [&boxes, before, n] { return boxes.count() >= before + n; }; };

    // ---- The sign-in window ------------------------------------------------------------------
    {
        // Registration (注册), refused after 5 s.
        Measured& m = row(QStringLiteral("registration (注册)"));
        LoginWin* login = openLogin(service);
        if (login && testkit::click(*login, "registerBtn") && testkit::typeText(*login, "user", kMobile)
            && testkit::typeText(*login, "password", kPassword) && testkit::typeText(*login, "password2", kPassword)) {
            service.reply("/reg", "result:-1", kSlowAnswer);
            for (int i = 0; i < rounds; ++i) {
                const int before = boxes.count();
                measure(dog, m, "registration", [&] { return testkit::click(*login, "registerBtn"); },
                        boxesGrewBy(before, 1));
            }
        } else {
            std::fprintf(stderr, "bench_stall: the registration form could not be filled\n");
        }
        closeLogin(login);
        closePhone(phoneWindow);
    }
    {
        // Sign-in answered after 5 s: to the phone window shown.
        Measured& m = row(QStringLiteral("sign-in"));
        service.reply("/reg", "result:0,uid:" + kUid.toUtf8(), kSlowAnswer);
        for (int i = 0; i < rounds; ++i) {
            LoginWin* login = openLogin(service);
            if (!login) break;
            const QPointer<QWidget> loginWidget = login->GetWidget();
            OVUI* phone = phoneWindow;
            testkit::typeText(*login, "user", kMobile);
            testkit::typeText(*login, "password", kPassword);
            measure(dog, m, "sign-in", [&] { return testkit::click(*login, "login_btn"); },
                    [&] { return phone->IsWindow() && loginWidget.isNull(); });
            closeLogin(loginWidget ? login : nullptr);
            closePhone(phoneWindow);
        }
    }

    // ---- Sign-in against a service that answers at once: where the time goes ---------------------
    struct Step {
        const char* name;
        std::vector<double> ms;
    };
    std::vector<Step> steps = {
        {"click handled (the driver's click returns)", {}},
        {"\"/reg\" at the service", {}},
        {"sign-in window hidden", {}},
        {"phone window shown", {}},
        {"phone window first painted", {}},
        {"\"/user_type\" at the service", {}},
        {"\"/search_balance\" at the service", {}},
        {"\"/pcphone/getContacts.php\" at the service", {}},
    };
    Measured signInStall;
    {
        service.reply("/reg", "result:0,uid:" + kUid.toUtf8());
        for (int i = 0; i < signInRounds; ++i) {
            LoginWin* login = openLogin(service);
            if (!login) break;
            const QPointer<QWidget> loginWidget = login->GetWidget();
            const QString loginName = loginWidget ? loginWidget->objectName() : QString();
            OVUI* phone = phoneWindow;
            testkit::typeText(*login, "user", kMobile);
            testkit::typeText(*login, "password", kPassword);
            const QString phoneName = QStringLiteral("OVUI");
            windows.clear();
            Clock::time_point t0, clicked;
            dog.start();
            t0 = Clock::now();
            const bool acted = testkit::click(*login, "login_btn");
            clicked = Clock::now();
            const bool painted = acted && runUntil([&] {
                return phone->IsWindow() && phone->GetWidget()
                       && windows.first(phone->GetWidget()->objectName(), QEvent::Paint);
            }, 10s);
            const double worst = dog.stop();
            const QString phoneWidgetName = phone->GetWidget() ? phone->GetWidget()->objectName() : phoneName;
            // The three start-up requests of the phone window, after the paint.
            runUntil([&] {
                return service.arrivalAfter("/user_type", t0) && service.arrivalAfter("/search_balance", t0)
                       && service.arrivalAfter("/pcphone/getContacts.php", t0);
            }, 5s);
            if (!painted) {
                std::fprintf(stderr, "bench_stall: sign-in round %d: no phone window painted within 10 s\n", i + 1);
                ++signInStall.unfinished;
            } else {
                signInStall.stall.push_back(worst);
                const std::optional<Clock::time_point> at[] = {
                    clicked,
                    service.arrivalAfter("/reg", t0),
                    windows.first(loginName, QEvent::Hide),
                    windows.first(phoneWidgetName, QEvent::Show),
                    windows.first(phoneWidgetName, QEvent::Paint),
                    service.arrivalAfter("/user_type", t0),
                    service.arrivalAfter("/search_balance", t0),
                    service.arrivalAfter("/pcphone/getContacts.php", t0),
                };
                std::printf("sign-in round %2d        stall %8.1f ms  ", i + 1, worst);
                for (size_t s = 0; s < steps.size(); ++s) {
                    if (!at[s]) {
                        std::printf(" -");
                        continue;
                    }
                    steps[s].ms.push_back(msBetween(t0, *at[s]));
                    std::printf(" %.1f", msBetween(t0, *at[s]));
                }
                std::printf("\n");
                std::fflush(stdout);
            }
            closeLogin(loginWidget ? login : nullptr);
            closePhone(phoneWindow);
        }
    }

    // What the click handler does before its worker starts: it stores the
    // account first. One write of a setting, timed alone.
    std::vector<double> settingWrites;
    for (int i = 0; i < signInRounds; ++i) {
        const Clock::time_point t0 = Clock::now();
        setSetting(QStringLiteral("user"), kMobile);
        settingWrites.push_back(msBetween(t0, Clock::now()));
    }
    // What the hand-over does once the answer is back: it registers the SIP
    // account with the engine and creates the phone window. Each timed alone.
    std::vector<double> accountRegistrations;
    std::vector<double> phoneCreations;
    for (int i = 0; i < signInRounds; ++i) {
        const Clock::time_point t0 = Clock::now();
        engineRegisterAccount(kMobile, kPassword, i % 2 == 0);
        accountRegistrations.push_back(msBetween(t0, Clock::now()));

        auto* created = new OVUI;
        created->m_mobile = kMobile;
        created->m_uid = kUid;
        created->m_password = kPassword;
        created->m_uidSign = makeSign(kUid, deployment().signSalt);
        const Clock::time_point t1 = Clock::now();
        const bool made =
            created->Create(noWindow, QStringLiteral("禾音网络电话"), UI_WNDSTYLE_FRAME, 0, 0, 0, 300, 550) != noWindow;
        if (made) phoneCreations.push_back(msBetween(t1, Clock::now()));
        // Its start-up requests are answered before it goes.
        runUntil([&] { return created->m_userType == QLatin1String("1") && created->m_contactList->GetCount() >= 2; },
                 5s);
        closePhone(created);
    }

    // ---- The phone window and its menu, editor and call panel ----------------------------------------
    auto phone = std::make_unique<OVUI>();
    phone->m_mobile = kMobile;
    phone->m_uid = kUid;
    phone->m_password = kPassword;
    phone->m_uidSign = makeSign(kUid, deployment().signSalt);
    if (phone->Create(noWindow, QStringLiteral("禾音网络电话"), UI_WNDSTYLE_FRAME, 0, 0, 0, 300, 550) == noWindow) {
        std::fprintf(stderr, "bench_stall: the phone window could not be created\n");
        return 1;
    }
    OVUI& w = *phone;
    runUntil([&] { return w.m_userType == QLatin1String("1") && w.m_contactList->GetCount() >= 2; }, 10s);

    w.openAccountMenu(QString());
    MainMeun* menu = MainMeun::menuOf(&w);
    if (menu) {
        {
            Measured& m = row(QStringLiteral("change of number"));
            service.reply("/change_phone", "result:-2", kSlowAnswer);
            if (testkit::selectOption(*menu, "changMobil") && testkit::typeText(*menu, "newmobile", "13900139000"))
                for (int i = 0; i < rounds; ++i) {
                    const int before = boxes.count();
                    measure(dog, m, "change of number", [&] { return testkit::click(*menu, "save_changeBtn"); },
                            boxesGrewBy(before, 1));
                }
        }
        {
            Measured& m = row(QStringLiteral("change of password"));
            service.reply("/change_pwd", "result:-2", kSlowAnswer);
            if (testkit::selectOption(*menu, "changePwd") && testkit::typeText(*menu, "oldPwd", kPassword)
                && testkit::typeText(*menu, "newpwd1", "fresh-pass") && testkit::typeText(*menu, "newpwd2", "fresh-pass"))
                for (int i = 0; i < rounds; ++i) {
                    const int before = boxes.count();
                    measure(dog, m, "change of password",
                            [&] { return testkit::click(*menu, "submitChangepwdBtn"); }, boxesGrewBy(before, 1));
                }
        }
        {
            Measured& m = row(QStringLiteral("card recharge"));
            service.reply("/recharge/service/pay.php", "result:-4", kSlowAnswer);
            if (testkit::selectOption(*menu, "rechargeOption") && testkit::selectOption(*menu, "orvoCard")
                && testkit::selectOption(*menu, "rechargeForAccount")) {
                testkit::findControl(*menu, "cardNum")->SetText(digits(21));
                testkit::findControl(*menu, "cardpwd")->SetText(digits(6, '4'));
                testkit::findControl(*menu, "rechargeNum")->SetText("50");
                for (int i = 0; i < rounds; ++i) {
                    const int before = boxes.count();
                    measure(dog, m, "card recharge", [&] { return testkit::click(*menu, "submitToRechargeNum"); },
                            boxesGrewBy(before, 1));
                }
            }
        }
        menu->Close(1);
        runUntil([&] { return MainMeun::menuOf(&w) == nullptr; }, 5s);
    } else {
        std::fprintf(stderr, "bench_stall: the account menu did not open\n");
    }

    {
        Measured& m = row(QStringLiteral("contact editor save"));
        service.reply("/pcphone/addContacte.php", "操作成功", kSlowAnswer);
        testkit::selectOption(w, "tab_heade2");
        for (int i = 0; i < rounds; ++i) {
            w.m_editorOpen = true;
            addressBookDialog* editor = addressBookDialog::open(w, QStringLiteral("add"));
            if (!editor || !testkit::typeText(editor->m_nameEdit, "Carl")
                || !testkit::typeText(editor->m_phoneEdit, "13812345678")) {
                std::fprintf(stderr, "bench_stall: the contact editor could not be filled\n");
                break;
            }
            const int before = boxes.count();
            measure(dog, m, "contact editor save", [&] { return testkit::click(*editor, "saveContacetBtn"); },
                    [&] { return boxes.count() > before && !w.m_editorOpen; });
        }
    }
    {
        Measured& m = row(QStringLiteral("contact delete"));
        service.reply("/pcphone/deleteContacte.php", "F", kSlowAnswer);
        for (int i = 0; i < rounds; ++i) {
            runUntil([&] { return w.m_contactList->GetCount() >= 2; }, 5s);
            if (!testkit::clickListRow(w.m_contactList, 0)) {
                std::fprintf(stderr, "bench_stall: no contact to select\n");
                break;
            }
            // The question is answered Yes, then the refusal is told.
            const int before = boxes.count();
            measure(dog, m, "contact delete", [&] { return testkit::click(w, "del_mailList_info"); },
                    boxesGrewBy(before, 2));
        }
    }
    {
        Measured& m = row(QStringLiteral("trial callback order"));
        service.reply("/call", "result:-2", kSlowAnswer);
        w.m_userType = QStringLiteral("0");
        testkit::selectOption(w, "tab_heade1");
        for (int i = 0; i < rounds; ++i) {
            w.m_numberEdit->SetText("13912345678");
            // The trial notice, then the refusal.
            const int before = boxes.count();
            measure(dog, m, "trial callback order", [&] { return testkit::click(w, "CalledBtn"); },
                    boxesGrewBy(before, 2));
        }
        w.m_userType = QStringLiteral("1");
    }

    {
        // A call answered by a sipp callee, then hung up with "hangupBtn".
        Measured& m = row(QStringLiteral("hang-up of a call"));
        testkit::SippProcess registrar;
        testkit::SippProcess::Options at;
        if (!registrar.start(QStringLiteral(CORVID_CALLS_SIPP_DIR "/registrar.xml"), at)) {
            std::fprintf(stderr, "bench_stall: sipp did not start\n");
        } else {
            service.reply("/smartresult-xml/search.s", "");
            for (int i = 0; i < rounds; ++i) {
                testkit::SippProcess callee;
                testkit::SippProcess::Options options;
                options.address = QStringLiteral("127.0.0.2");
                options.keys = {QStringLiteral("rtpport"), QString::number(testkit::reservePort(testkit::PortKind::Udp))};
                if (!callee.start(QStringLiteral(CORVID_CALLS_SIPP_DIR "/uas_talk_wait.xml"), options)) {
                    std::fprintf(stderr, "bench_stall: the sipp callee did not start\n");
                    break;
                }
                work.setDeploymentValue("sip_domain", "127.0.0.2");
                work.setDeploymentValue("sip_port", QString::number(callee.port()));
                engineSetOutboundRoute(QStringLiteral("sip:127.0.0.1:%1").arg(registrar.port()));
                engineRegisterAccount(kMobile, kPassword, true);
                testkit::typeText(w, "input_phoneText", "13912345678");
                testkit::click(w, "CalledBtn");
                if (!runUntil([&] { return w.m_callStatusLabel->GetText() == QStringLiteral("通话中"); }, 15s)) {
                    std::fprintf(stderr, "bench_stall: the call was not answered (status \"%s\")\n",
                                 qPrintable(w.m_callStatusLabel->GetText()));
                    break;
                }
                measure(dog, m, "hang-up", [&] { return testkit::click(w, "hangupBtn"); },
                        [&] { return callee.messages().contains("BYE sip:") && w.m_callSlots[0].number.isEmpty(); });
                callee.waitExit(10s);
            }
        }
    }

    closePhone(phone.release());
    runUntil([] { return LoginWin::runningWorkers() == 0; }, 10s);
    engineShutdown(0);

    // ---- The table -------------------------------------------------------------------------------
    std::printf("\n| action (service answers after %lld s) | worst stall (ms) | click to end (ms) | stall under 50 ms |\n",
                static_cast<long long>(kSlowAnswer.count()));
    std::printf("|---|---|---|---|\n");
    auto verdict = [](const Measured& m, double target) {
        if (m.stall.empty() || m.unfinished) return "n/a";
        return spread(m.stall).high < target ? "pass" : "**miss**";
    };
    for (const auto& [name, m] : table)
        std::printf("| %s | %s | %s | %s |\n", qPrintable(name), qPrintable(cell(m.stall)), qPrintable(cell(m.total)),
                    verdict(m, 50));
    std::printf("\nSign-in against a service that answers at once, %d rounds, ms after the click on \"login_btn\":\n\n",
                signInRounds);
    std::printf("| step | ms after the click |\n|---|---|\n");
    for (const Step& s : steps) std::printf("| %s | %s |\n", s.name, qPrintable(cell(s.ms)));
    std::printf("| worst stall of the interface thread on the way | %s |\n", qPrintable(cell(signInStall.stall)));
    std::printf("| one write of a setting, alone (the click stores two before the request) | %s |\n",
                qPrintable(cell(settingWrites)));
    std::printf("| one SIP account registration with the engine, alone (the hand-over makes one) | %s |\n",
                qPrintable(cell(accountRegistrations)));
    std::printf("| one phone window created, alone (the hand-over creates it) | %s |\n",
                qPrintable(cell(phoneCreations)));
    const std::vector<double>& paint = steps[4].ms; // "phone window first painted"
    std::printf("\n| target | measured | result |\n|---|---|---|\n");
    std::printf("| sign-in click to phone window painted under 250 ms | %s ms (median) | %s |\n",
                paint.empty() ? "n/a" : qPrintable(QString::number(spread(paint).median, 'f', 1)),
                paint.empty() ? "n/a" : spread(paint).median < 250 ? "pass" : "**miss**");
    int misses = 0;
    for (const auto& [name, m] : table) misses += !m.stall.empty() && spread(m.stall).high >= 50;
    std::printf("| every action's stall under 50 ms | %d of %zu over | %s |\n", misses, table.size(),
                misses ? "**miss**" : "pass");
    std::fflush(stdout);
    return 0;
}
