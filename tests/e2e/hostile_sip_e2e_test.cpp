// End to end, what strangers and subscribers can send to the signed-in
// client's SIP port: one request of each method out of any dialog, sent
// straight to the client and through Kamailio by an authenticated
// subscriber. Straight ones never reach the engine (its socket takes only
// the SIP server's datagrams); relayed ones are answered or refused by
// Kamailio. Afterwards the client runs, is registered, changed none of its
// files, rang for nothing, and places a normal call; a relayed MESSAGE is
// shown from the tray with its sender and text.
#include <gtest/gtest.h>
#include <linphone/core.h>

#include <QCryptographicHash>
#include <QDirIterator>
#include <QMap>
#include <QTemporaryDir>

#include "desktop.h"
#include "engine.h"
#include "signed_in_client.h"
#include "ui_driver.h"

using namespace corvid;
using namespace corvid::e2etest;
using namespace corvid::testkit;
using namespace std::chrono_literals;

namespace {

struct HostileRequest {
    const char* name;     // the method, written into hostile_request.xml
    const char* scenario;
    QStringList keys;     // -key pairs of the scenario
};

QStringList headers(const char* extra1, const char* extra2, const char* body = "hostile request")
{
    return {"extra1", extra1, "extra2", extra2, "body", body};
}

const HostileRequest kRequests[] = {
    {"MESSAGE", "hostile_request.xml", headers("X-Case: 1", "X-Pad: 1", "hello from the table")},
    {"SUBSCRIBE", "hostile_request.xml", headers("Event: presence", "Expires: 60")},
    {"NOTIFY", "hostile_request.xml", headers("Event: presence", "Subscription-State: active")},
    {"REFER", "hostile_request.xml", headers("Refer-To: <sip:13900139000@127.0.0.1>", "X-Pad: 1")},
    {"OPTIONS", "hostile_request.xml", headers("Accept: application/sdp", "X-Pad: 1")},
    {"INFO", "hostile_request.xml", headers("Info-Package: dtmf", "X-Pad: 1")},
    {"UPDATE", "hostile_request.xml", headers("X-Case: 1", "X-Pad: 1")},
    {"re-INVITE", "hostile_reinvite.xml", {}},
};

// The scenario of a request with its method written in, in `folder`.
QString scenarioFor(const HostileRequest& r, const QString& folder)
{
    QFile source(QStringLiteral(CORVID_SIP_SCENARIOS "/") + r.scenario);
    source.open(QIODevice::ReadOnly);
    const QString path = folder + "/" + QString(r.name) + ".xml";
    QFile target(path);
    target.open(QIODevice::WriteOnly | QIODevice::Truncate);
    target.write(source.readAll().replace("@METHOD@", r.name));
    return path;
}

// Every file of the client below the work folder with a digest of its
// content (the test's sipp traces aside). The engine writes its
// configuration file a while after a change: what it holds is written first.
QMap<QString, QByteArray> clientFiles(const QString& root)
{
    {
        std::lock_guard<std::recursive_mutex> lock(engineLock);
        linphone_config_sync(linphone_core_get_config(core));
    }
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (QFileInfo(path).fileName().startsWith("sipp-")) continue;
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        files.insert(path.mid(root.size()), QCryptographicHash::hash(file.readAll(), QCryptographicHash::Md5));
    }
    return files;
}

int engineSipPort()
{
    std::lock_guard<std::recursive_mutex> lock(engineLock);
    LinphoneTransports* transports = linphone_core_get_transports_used(core);
    const int port = linphone_transports_get_udp_port(transports);
    linphone_transports_unref(transports);
    return port;
}

int engineCalls()
{
    std::lock_guard<std::recursive_mutex> lock(engineLock);
    return core ? linphone_core_get_calls_nb(core) : -1;
}

// The status codes sipp received, in order.
QStringList answersIn(const QByteArray& trace)
{
    QStringList codes;
    for (qsizetype at = trace.indexOf("SIP/2.0 "); at >= 0; at = trace.indexOf("SIP/2.0 ", at + 1))
        codes << QString::fromLatin1(trace.mid(at + 8, 3));
    return codes;
}

class HostileSip : public SignedInClient {
protected:
    HostileSip() : SignedInClient(Options{.sippTimeoutSeconds = 20}) {}

    void SetUp() override
    {
        SignedInClient::SetUp();
        m_previousPresenter = setTrayMessagePresenter([this](WindowHandle, unsigned, const QString& title,
                                                             const QString& text) { m_notices << title + "|" + text; });
    }
    void TearDown() override
    {
        setTrayMessagePresenter(m_previousPresenter);
        SignedInClient::TearDown();
    }
    // Sends one request with sipp to `remote` as the trial subscriber (its
    // credentials answer the server's challenge); the codes it was answered with.
    QStringList send(const HostileRequest& r, const QString& remote)
    {
        SippProcess sender;
        SippProcess::Options options;
        options.remote = remote;
        // Straight to the client nothing answers: sipp ends after 3 s.
        options.timeoutSeconds = remote == serverAddress() ? 20 : 3;
        options.keys = QStringList{"from", kTrial} + r.keys;
        options.args = {"-timeout_error", "-s", kRegular, "-au", kTrial, "-ap", kDemoPassword};
        EXPECT_TRUE(sender.start(scenarioFor(r, m_scenarios.path()), options)) << r.name;
        sender.waitExit(25s);
        return answersIn(sender.messages());
    }
    bool engineSteps()
    {
        const unsigned long before = engineStepCount();
        return waitFor([&] { return engineStepCount() > before + 2; }, 5s);
    }

    QTemporaryDir m_scenarios;
    QStringList m_notices;
    TrayMessagePresenter m_previousPresenter;
};

} // namespace

TEST_F(HostileSip, EveryMethodStraightAndRelayedLeavesTheClientRunningRegisteredAndAbleToCall)
{
    OVUI& w = signIn();
    ASSERT_EQ(engineTrustedServer(), serverAddress());
    const QString client = QStringLiteral("127.0.0.1:%1").arg(engineSipPort());
    const QMap<QString, QByteArray> filesBefore = clientFiles(work.path());

    for (const HostileRequest& r : kRequests) {
        SCOPED_TRACE(r.name);
        // Straight to the client's port: the kernel drops it, nobody answers.
        EXPECT_EQ(send(r, client), QStringList()) << r.name;
        // Through the SIP server, authenticated: whatever the answer, the
        // client lives on. (Today the client answers MESSAGE, SUBSCRIBE and
        // OPTIONS 200, NOTIFY and INFO 481, REFER 603, UPDATE 405 (relayed
        // without a challenge); the server itself refuses the re-INVITE 404.)
        const QStringList relayed = send(r, serverAddress());
        EXPECT_FALSE(relayed.isEmpty()) << r.name << m_sip->log();
        if (QByteArray(r.name) == "MESSAGE") {
            EXPECT_TRUE(relayed.contains("200") || relayed.contains("202")) << relayed.join(",").toStdString();
        }
        EXPECT_TRUE(engineSteps()) << r.name << " (answered " << relayed.join(",").toStdString() << ")";
        EXPECT_EQ(registrationState(), LinphoneRegistrationOk) << r.name;
        EXPECT_EQ(engineCalls(), 0) << r.name; // no REFER made it call, nothing rings
        // no line taken for a caller: no call tab, no answer button
        EXPECT_EQ(openTabs(), 0) << r.name;
        EXPECT_FALSE(findControl(w, "answer_btn")->IsVisible()) << r.name;
    }

    // The relayed MESSAGE is shown from the tray once, with its sender.
    EXPECT_TRUE(waitFor([&] { return !m_notices.isEmpty(); }, 5s));
    EXPECT_EQ(m_notices, QStringList{QString(kTrial) + "|hello from the table"}) << m_notices.join("\n").toStdString();
    const QMap<QString, QByteArray> filesAfter = clientFiles(work.path());
    EXPECT_EQ(filesAfter.keys(), filesBefore.keys());
    for (auto it = filesAfter.begin(); it != filesAfter.end(); ++it)
        EXPECT_EQ(it.value(), filesBefore.value(it.key())) << it.key().toStdString();

    // A normal call afterwards.
    Sipp callee;
    startTrialCallee(callee);
    dial(kTrial);
    EXPECT_TRUE(waitFor([&] { return status() == "通话中"; }, 20s)) << status().toStdString() << m_sip->log();
    ASSERT_TRUE(click(w, "hangupBtn"));
    EXPECT_EQ(callee.waitExit(), 0) << callee.log() << m_sip->log();
    EXPECT_TRUE(waitFor([&] { return openTabs() == 0; }, 10s));
}
