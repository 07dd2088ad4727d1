// From the click on "CalledBtn" to the INVITE at the callee, beside
// linphonec's "call" command and baresip's "/dial" in the same run (baresip
// is skipped when it is not installed). The callee is a sipp UAS that
// answers every INVITE with 486; its message trace stamps each INVITE on
// arrival (wall clock, microseconds), the click and the command are stamped
// just before they are made. "click" goes through the test driver's
// synthetic mouse click (QTest events, processed at once); "placeCall" is
// what the click's notification runs.
// Usage: bench_invite_latency [rounds]   (QT_QPA_PLATFORM=offscreen; needs sipp and linphonec)
// Prints one line per caller: "<who> rounds N median M ms min A ms max B ms".
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <sys/socket.h>
#include <vector>

#include "account_service.h"
#include "deployment.h"
#include "engine.h"
#include "ovui.h"
#include "ports.h"
#include "recorders.h"
#include "storage.h"
#include "render_stage.h"
#include "stub_http_server.h"
#include "toolkit.h"
#include "ui_driver.h"
#include "wait.h"
#include "work_folder.h"

using namespace corvid;
using namespace std::chrono_literals;

namespace {

double wallSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// True when something listens on the UDP port, on any address.

struct Sipp {
    QProcess process;
    int port = 0;
    QString log;
    bool start(const QString& scenario, const QString& address, int calls)
    {
        port = testkit::reservePort(testkit::PortKind::Udp);
        log = QDir::currentPath() + QStringLiteral("/sipp-%1.log").arg(port);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        QStringList args = {"-sf", scenario, "-i", address, "-p", QString::number(port), "-mi", "127.0.0.1"};
        for (const std::string& arg : testkit::sippPortArguments()) args << QString::fromStdString(arg);
        args << "-nostdin" << "-trace_msg" << "-message_file" << log << "-m" << QString::number(calls) << "-timeout"
             << "300";
        process.start("sipp", args);
        return process.waitForStarted(5000)
               && testkit::waitFor([&] { return testkit::portListening(testkit::PortKind::Udp, port); }, 5s);
    }
    // Arrival times of the INVITEs in the trace, in order.
    std::vector<double> invites() const
    {
        QFile file(log);
        std::vector<double> times;
        if (!file.open(QIODevice::ReadOnly)) return times;
        static const QRegularExpression stamp(
            QStringLiteral("(\\d{4}-\\d\\d-\\d\\d)\\s+(\\d\\d:\\d\\d:\\d\\d)\\.(\\d{6})[^\\n]*\\n[^\\n]*received[^\\n]*\\n+INVITE "));
        const QString text = QString::fromLatin1(file.readAll());
        for (auto it = stamp.globalMatch(text); it.hasNext();) {
            const auto m = it.next();
            const QDateTime at = QDateTime::fromString(m.captured(1) + " " + m.captured(2), "yyyy-MM-dd HH:mm:ss");
            times.push_back(at.toSecsSinceEpoch() + m.captured(3).toInt() / 1e6);
        }
        return times;
    }
    ~Sipp()
    {
        process.terminate();
        if (!process.waitForFinished(3000)) process.kill();
        process.waitForFinished(3000);
    }
};

void report(const char* who, std::vector<double> ms)
{
    if (ms.empty()) {
        std::printf("%-10s no INVITE arrived\n", who);
        return;
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%-10s rounds %3zu   median %7.2f ms   min %7.2f ms   max %7.2f ms\n", who, ms.size(),
                ms[ms.size() / 2], ms.front(), ms.back());
}

} // namespace

int main(int argc, char** argv)
{
    testkit::RenderStage stage(argc, argv);
    testkit::WorkFolder& work = stage.work;
    testkit::StubHttpServer& server = stage.server;
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;

    work.makeDataFolder();
    stage.setPhoneReplies("result:0,balance:1.00", "Ann:801:12:7");
    server.setReply("/smartresult-xml/search.s", testkit::StubReply::text(""));
    for (const char* folder : {"config", "home", "run"}) QDir(work.path()).mkpath(folder);
    QFile::setPermissions(work.path() + "/run", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_CONFIG_HOME", (work.path() + "/config").toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", (work.path() + "/run").toLocal8Bit());
    qputenv("HOME", (work.path() + "/home").toLocal8Bit());
    QFile::copy(QStringLiteral(CORVID_BIN_DIR "/corvidrc.factory"), work.path() + "/corvidrc.factory");

    Sipp registrar, callee;
    if (!registrar.start(QStringLiteral(CORVID_CALLS_SIPP_DIR "/registrar.xml"), "127.0.0.1", 1000)
        || !callee.start(QStringLiteral(CORVID_BENCH_DIR "/uas_busy.xml"), "127.0.0.2", 4 * rounds)) {
        std::fprintf(stderr, "bench_invite_latency: sipp did not start\n");
        return 1;
    }
    work.setDeploymentValue("sip_domain", "127.0.0.2");
    work.setDeploymentValue("sip_port", QString::number(callee.port));
    if (engineStart() != 0) {
        std::fprintf(stderr, "bench_invite_latency: no engine\n");
        return 1;
    }
    engineSetOutboundRoute(QStringLiteral("sip:127.0.0.1:%1").arg(registrar.port));
    engineRegisterAccount(QStringLiteral("13800138000"), QStringLiteral("secret"), true);

    OVUI window;
    window.m_mobile = QStringLiteral("13800138000");
    window.m_uid = QStringLiteral("10086");
    window.m_uidSign = makeSign(window.m_uid, deployment().signSalt);
    window.Create(noWindow, QStringLiteral("禾音网络电话"), UI_WNDSTYLE_FRAME, 0, 0, 0, 300, 550);
    server.waitForRequests(3);
    testkit::processEvents();

    // The phone window: click (or the click's handler), INVITE, and the
    // engine's failure report ends the line.
    auto measure = [&](bool throughClick) {
        std::vector<double> ms;
        for (int i = 0; i < rounds; ++i) {
            window.m_numberEdit->SetText(QStringLiteral("13912345678"));
            const size_t before = callee.invites().size();
            const double t0 = wallSeconds();
            if (throughClick)
                testkit::click(window, "CalledBtn");
            else
                window.placeCall(QString());
            if (!testkit::waitFor([&] { return callee.invites().size() > before; }, 5s)) break;
            ms.push_back((callee.invites().back() - t0) * 1000.0);
            testkit::waitFor(
                [&] {
                    window.isCalltingTimer();
                    return window.m_callSlots[0].number.isEmpty();
                },
                5s);
        }
        return ms;
    };
    const std::vector<double> clicks = measure(true);
    const std::vector<double> handlers = measure(false);
    removeTrayIcon(window.GetHWND(), trayIconId);
    window.Close(IDOK);
    testkit::waitFor([&] { return !window.IsWindow(); });
    engineShutdown(0);

    // linphonec in the same run, to the same callee.
    std::vector<double> commands;
    // linphonec gets the program's own engine defaults (same liblinphone, same factory file).
    QFile rc(work.path() + "/linphonecrc");
    rc.open(QIODevice::WriteOnly);
    rc.close();
    QProcess linphonec;
    linphonec.setProcessChannelMode(QProcess::MergedChannels);
    linphonec.start("linphonec", {"-b", work.path() + "/corvidrc.factory", "-c", work.path() + "/linphonecrc"});
    if (linphonec.waitForStarted(5000)) {
        testkit::waitFor([&] {
            linphonec.waitForReadyRead(50);
            return linphonec.readAll().contains("linphonec>") || linphonec.state() != QProcess::Running;
        }, 10s);
        const QByteArray command = QStringLiteral("call sip:13912345678@127.0.0.2:%1\n").arg(callee.port).toUtf8();
        for (int i = 0; i < rounds; ++i) {
            const size_t before = callee.invites().size();
            const double t0 = wallSeconds();
            linphonec.write(command);
            linphonec.waitForBytesWritten(1000);
            if (!testkit::waitFor([&] { return callee.invites().size() > before; }, 5s)) break;
            commands.push_back((callee.invites().back() - t0) * 1000.0);
            testkit::waitFor([&] {
                linphonec.waitForReadyRead(20);
                const QByteArray out = linphonec.readAll();
                return out.contains("error") || out.contains("Busy") || out.contains("ended");
            }, 3s);
        }
        linphonec.write("quit\n");
        linphonec.waitForFinished(5000);
    }

    // baresip in the same run: no registration, PCMU only, no audio device
    // (a sine source and a bridge player), commands on standard input.
    std::vector<double> dials;
    QDir(work.path()).mkpath("baresip");
    QFile config(work.path() + "/baresip/config");
    config.open(QIODevice::WriteOnly);
    config.write("poll_method epoll\nsip_listen 127.0.0.1:0\naudio_player aubridge,x\naudio_alert aubridge,x\n"
                 "audio_source ausine,440\nausrc_srate 48000\nausrc_channels 2\n"
                 "module_path /usr/lib/baresip/modules\nmodule stdio.so\nmodule g711.so\nmodule ausine.so\n"
                 "module aubridge.so\nmodule_app account.so\nmodule_app menu.so\n");
    config.close();
    QFile accounts(work.path() + "/baresip/accounts");
    accounts.open(QIODevice::WriteOnly);
    accounts.write("<sip:13700137000@127.0.0.1>;regint=0\n");
    accounts.close();
    QProcess baresip;
    baresip.setProcessChannelMode(QProcess::MergedChannels);
    baresip.start("baresip", {"-f", work.path() + "/baresip"});
    if (baresip.waitForStarted(5000)) {
        QByteArray seen;
        testkit::waitFor([&] {
            baresip.waitForReadyRead(50);
            seen += baresip.readAll();
            return seen.contains("baresip is ready") || baresip.state() != QProcess::Running;
        }, 10s);
        const QByteArray command = QStringLiteral("/dial sip:13912345678@127.0.0.2:%1\n").arg(callee.port).toUtf8();
        for (int i = 0; i < rounds && baresip.state() == QProcess::Running; ++i) {
            const size_t before = callee.invites().size();
            const double t0 = wallSeconds();
            baresip.write(command);
            baresip.waitForBytesWritten(1000);
            if (!testkit::waitFor([&] { return callee.invites().size() > before; }, 5s)) {
                baresip.waitForReadyRead(100);
                std::fprintf(stderr, "bench_invite_latency: baresip sent no INVITE:\n%s\n",
                             (seen + baresip.readAll()).constData());
                break;
            }
            dials.push_back((callee.invites().back() - t0) * 1000.0);
            QByteArray out;
            testkit::waitFor([&] {
                baresip.waitForReadyRead(20);
                out += baresip.readAll();
                return out.contains("closed") || out.contains("terminated") || out.contains("486");
            }, 3s);
        }
        baresip.write("/quit\n");
        if (!baresip.waitForFinished(5000)) {
            baresip.kill();
            baresip.waitForFinished(3000);
        }
    }

    std::printf("From the command to the INVITE at the callee (sipp's arrival stamp):\n");
    report("click", clicks);   // the test driver's synthetic mouse click on "CalledBtn"
    report("placeCall", handlers); // what the click's notification runs
    report("linphonec", commands);
    if (baresip.error() == QProcess::FailedToStart)
        std::printf("%-10s not installed\n", "baresip");
    else
        report("baresip", dials);
    return 0;
}
