// Real calls between the phone window and sipp peers through the running
// SIP engine: the panel follows the engine, the call is recorded and listed,
// incoming calls are presented and answered, DTMF keys reach the peer.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <linphone/core.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "calls_fixture.h"
#include "deployment.h"
#include "engine_handlers.h"
#include "engine_testkit.h"
#include "ports.h"
#include "sipp_process.h"
#include "wait.h"

using namespace corvid;
using namespace corvid::callstest;
using namespace corvid::testkit;
using namespace std::chrono_literals;

namespace {

// One sipp peer with a scenario of this folder's sipp/.
class SippPeer : public SippProcess {
public:
    // As a callee (remote empty) or a caller of remote ("127.0.0.1:port");
    // keys: pairs of name and value.
    bool start(const QString& scenario, const QStringList& keys, const QString& address = "127.0.0.1",
               const QString& remote = {}, int port = 0)
    {
        Options options;
        options.address = address;
        options.remote = remote;
        options.port = port;
        options.keys = keys;
        return SippProcess::start(QStringLiteral(CORVID_CALLS_SIPP_DIR "/") + scenario, options);
    }
    int waitExit(std::chrono::milliseconds bound = 20s) { return SippProcess::waitExit(bound); }
};

// A UDP socket that takes the RTP a call sends and keeps its telephone events.
class RtpEventRecorder {
public:
    RtpEventRecorder() { m_fd = bindReservedPort(SOCK_DGRAM, &m_port); }
    ~RtpEventRecorder()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    int port() const { return m_port; }
    // Reads what has arrived; returns the keys of the completed events so far
    // (payload type 101, the end bit set), each once.
    QString keys()
    {
        unsigned char buffer[2048];
        for (;;) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0) break;
            if (n < 16 || (buffer[1] & 0x7f) != 101) continue;
            const unsigned timestamp = (buffer[4] << 24) | (buffer[5] << 16) | (buffer[6] << 8) | buffer[7];
            const bool end = buffer[13] & 0x80;
            if (!end || timestamp == m_lastEnd) continue; // an end packet is sent three times
            m_lastEnd = timestamp;
            const int event = buffer[12];
            m_keys += event < 10 ? QChar(u'0' + event) : event == 10 ? QChar(u'*') : event == 11 ? QChar(u'#') : QChar(u'?');
        }
        return m_keys;
    }

private:
    int m_fd = -1;
    int m_port = 0;
    unsigned m_lastEnd = 0xffffffffu;
    QString m_keys;
};

class CallsSipTest : public CallsTest {
protected:
    void SetUp() override
    {
        CallsTest::SetUp();
        // The engine's files stay in the test's folder.
        m_engine.emplace(work);
        ASSERT_TRUE(m_engine->started());
        engineUseSounds(QStringLiteral(CORVID_BIN_DIR));
        ASSERT_TRUE(m_registrar.start("registrar.xml", {}));
    }
    void TearDown() override
    {
        closeWindow();
        m_engine.reset();
        m_registrar.stop();
        CallsTest::TearDown();
    }
    // The account of the window registers at the registrar; numbers it
    // dials go to sip:<number>@127.0.0.2:<calleePort>.
    void registerAccount(int calleePort)
    {
        work.setDeploymentValue("sip_domain", "127.0.0.2");
        work.setDeploymentValue("sip_port", QString::number(calleePort));
        engineSetOutboundRoute(QStringLiteral("sip:127.0.0.1:%1").arg(m_registrar.port()));
        engineRegisterAccount(kMobile, kPassword, true);
    }
    // The engine takes requests only from its SIP server: a caller calls
    // from the registrar's address once the account is registered there.
    int registerForACaller()
    {
        registerAccount(m_registrar.port());
        EXPECT_TRUE(waitFor([] { return engineRegistrationState() == "LinphoneRegistrationOk"; }, 10s));
        const int port = m_registrar.port();
        m_registrar.stop();
        return port;
    }
    // Opens the window with its real one-second poll.
    OVUI& openLive()
    {
        answerSetUpRequests();
        server().setReply("/smartresult-xml/search.s", StubReply::text(""));
        return openWindow();
    }
    QString engineAddress() const { return QStringLiteral("127.0.0.1:%1").arg(enginetest::engineSipPort()); }
    // Follows the shown status until it is `last`; the distinct statuses seen.
    QStringList followStatus(const QString& last, std::chrono::milliseconds bound = 20s)
    {
        QStringList seen;
        waitFor(
            [&] {
                const QString status = textOf("callstatus");
                if (!status.isEmpty() && (seen.isEmpty() || seen.last() != status)) seen << status;
                return status == last;
            },
            bound);
        return seen;
    }

    // The window calls a callee at 127.0.0.2 running the scenario (its
    // audio goes to media); true once the panel shows the call connected.
    bool connectCall(SippPeer& callee, const QString& scenario, const RtpEventRecorder& media)
    {
        if (!callee.start(scenario, {"rtpport", QString::number(media.port())}, "127.0.0.2")) return false;
        registerAccount(callee.port());
        openLive();
        dial("13912345678");
        return followStatus("通话中").contains("通话中");
    }

    SippPeer m_registrar;
    std::optional<WorkFolderEngine> m_engine;
};

} // namespace

TEST_F(CallsSipTest, OutgoingCallRingsIsAnsweredEndsAndIsRecorded)
{
    RtpEventRecorder media;
    SippPeer callee;
    ASSERT_TRUE(callee.start("uas_talk_bye.xml", {"rtpport", QString::number(media.port())}, "127.0.0.2"));
    registerAccount(callee.port());
    openLive();
    // the program's ringback plays while it rings (silently without a sound device)
    EXPECT_EQ(engineRingbackPath(), QFile::encodeName(QStringLiteral(CORVID_BIN_DIR "/sound/ringback.wav")));
    dial("13912345678");
    const QStringList seen = followStatus("通话中");
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_EQ(seen.last(), "通话中");
    EXPECT_TRUE(seen.contains("响铃") || seen.contains("等待接通")) << seen.join(",").toStdString();
    EXPECT_TRUE(waitFor([&] { return timer() != "00:00:00"; }, 5s)); // the talk time counts
    // the callee hangs up
    ASSERT_TRUE(waitFor([&] { return tabTexts().isEmpty(); }, 15s));
    EXPECT_EQ(callee.waitExit(), 0);
    const std::vector<CallRecord> r = records();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].phone, "13912345678");
    EXPECT_EQ(r[0].calledType, "callOut");
    EXPECT_EQ(r[0].state, "Call terminated");
    EXPECT_FALSE(r[0].timeLen.isEmpty());
    EXPECT_EQ(historyList()->GetCount(), 2); // its header and its entry
    EXPECT_TRUE(server().waitForRequests("/search_balance", 2)); // the balance again
    EXPECT_TRUE(callee.messages().contains("INVITE sip:13912345678@127.0.0.2"));
}

TEST_F(CallsSipTest, UserHangsUpAndThePrefixReachesOnlyTheEngine)
{
    RtpEventRecorder media;
    SippPeer callee;
    ASSERT_TRUE(callee.start("uas_talk_wait.xml", {"rtpport", QString::number(media.port())}, "127.0.0.2"));
    registerAccount(callee.port());
    OVUI& w = openLive();
    ASSERT_TRUE(selectOption(w, "whetherShowPhoen"));
    dial("13912345678");
    EXPECT_TRUE(followStatus("通话中").contains("通话中"));
    EXPECT_EQ(textOf("calledUserName"), "13912345678");
    EXPECT_EQ(tabTexts(), QStringList{"通话1"});
    ASSERT_TRUE(click(w, "hangupBtn"));
    EXPECT_EQ(callee.waitExit(), 0); // it received the BYE
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(records()[0].phone, "13912345678");
    EXPECT_EQ(records()[0].state, "");
    const QByteArray sip = callee.messages();
    EXPECT_TRUE(sip.contains("INVITE sip:51213912345678@127.0.0.2")) << sip.left(600).toStdString();
    EXPECT_TRUE(sip.contains("BYE sip:"));
}

// A hang-up is done in the window at once, as it always was (the tab, the
// record, the index, the buttons, the balance), while the engine still
// waits to send the BYE; the peer then never answers it, and the window
// goes on handling events and sees nothing more of that call.
TEST_F(CallsSipTest, HangUpReturnsAtOnceWhileThePeerNeverAnswersTheBye)
{
    RtpEventRecorder media;
    SippPeer callee;
    ASSERT_TRUE(connectCall(callee, "uas_talk_ignore_bye.xml", media));
    OVUI& w = *window;
    const int index = recordIndexSetting();
    ASSERT_TRUE(click(w, "hangupBtn"));
    // back before the engine has sent anything of the hang-up
    EXPECT_EQ(pendingHangUpCount(), 1u);
    EXPECT_FALSE(callee.messages().contains("BYE sip:"));
    auto windowAfterTheEnd = [&] {
        EXPECT_TRUE(tabTexts().isEmpty());
        EXPECT_EQ(panel(), "|");
        EXPECT_EQ(timer(), "00:00:00");
        EXPECT_FALSE(control("hangupBtn")->IsEnabled());
        EXPECT_TRUE(control("CalledBtn")->IsEnabled());
        EXPECT_EQ(recordIndexSetting(), index + 1);
        ASSERT_EQ(records().size(), 1u);
        EXPECT_EQ(records()[0].phone, "13912345678");
        EXPECT_EQ(records()[0].state, "");
    };
    windowAfterTheEnd();
    EXPECT_TRUE(server().waitForRequests("/search_balance", 2)); // the balance again

    ASSERT_TRUE(waitFor([&] { return callee.messages().contains("BYE sip:"); }, 10s));
    // the BYE is out and unanswered: the interface thread still runs what is posted to it
    bool handled = false;
    QMetaObject::invokeMethod(qApp, [&] { handled = true; }, Qt::QueuedConnection);
    EXPECT_TRUE(waitFor([&] { return handled; }, 5s));
    EXPECT_EQ(pendingHangUpCount(), 0u);
    // the engine's end of the call reaches no poll: no second end, no record
    w.isCalltingTimer();
    windowAfterTheEnd();
}

TEST_F(CallsSipTest, DialKeysReachTheConnectedCallAsTelephoneEvents)
{
    RtpEventRecorder media;
    SippPeer callee;
    ASSERT_TRUE(connectCall(callee, "uas_talk_wait.xml", media));
    OVUI& w = *window;
    for (const char* key : {"nuberBtn1", "nuberBtn2", "asterisk", "poundSign"}) {
        ASSERT_TRUE(click(w, key));
        // one key after the other, as a person presses them
        const int expected = media.keys().size() + 1;
        EXPECT_TRUE(waitFor([&] { return media.keys().size() >= expected; }, 5s)) << key;
    }
    EXPECT_EQ(media.keys(), "12*#");
    EXPECT_EQ(textOf("input_phoneText"), "12*#"); // the keys still edit the field
    // keys typed into the focused number field go too
    ASSERT_TRUE(typeText(w, "input_phoneText", "9", false));
    EXPECT_TRUE(waitFor([&] { return media.keys().size() >= 5; }, 5s));
    EXPECT_EQ(media.keys(), "12*#9");
    // the microphone mute reaches the engine and resets with the call
    ASSERT_TRUE(click(w, "muteBtn"));
    EXPECT_TRUE(engineMicrophoneMuted(0));
    ASSERT_TRUE(click(w, "hangupBtn"));
    EXPECT_EQ(callee.waitExit(), 0);
    // the next call on the line starts with the microphone on
    dial("13912345678");
    ASSERT_EQ(tabTip(0), "13912345678");
    EXPECT_EQ(textOf("muteBtn"), "静音");
    ASSERT_TRUE(click(w, "hangupBtn"));
}

TEST_F(CallsSipTest, IncomingCallRaisesTheWindowIsAnsweredAndRecorded)
{
    RecordingCallNotices notices;
    const int serverPort = registerForACaller();
    OVUI& w = openLive();
    ASSERT_TRUE(click(w, "closebtn"));
    EXPECT_EQ(engineRingPath(), QFile::encodeName(QStringLiteral(CORVID_BIN_DIR "/sound/ring.wav")));
    RtpEventRecorder media;
    SippPeer caller;
    ASSERT_TRUE(caller.start("uac_call.xml", {"caller", "13511112222", "rtpport", QString::number(media.port())},
                             "127.0.0.1", engineAddress(), serverPort));
    ASSERT_TRUE(waitFor([&] { return control("answer_btn")->IsVisible(); }, 15s));
    EXPECT_TRUE(w.IsWindowVisible());
    EXPECT_EQ(notices.notices(), QStringList{"来电|13511112222"});
    EXPECT_EQ(tabTip(6), "13511112222");
    EXPECT_EQ(panel(), "13511112222|来电..");
    // the caller hears it ring (it waits for the 180 before anything else)
    EXPECT_TRUE(waitFor([&] { return caller.messages().contains("SIP/2.0 180 Ringing"); }, 5s));
    ASSERT_TRUE(click(w, "answer_btn"));
    EXPECT_TRUE(waitFor([&] { return timer() != "00:00:00"; }, 10s));
    ASSERT_TRUE(waitFor([&] { return tabTexts().isEmpty(); }, 15s));
    EXPECT_EQ(caller.waitExit(), 0);
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(records()[0].phone, "13511112222");
    EXPECT_EQ(records()[0].calledType, "callIn");
    EXPECT_EQ(records()[0].state, "answered");
    EXPECT_FALSE(control("answer_btn")->IsVisible());
}

TEST_F(CallsSipTest, IncomingCallThatRingsOutIsRecordedAsMissed)
{
    const int serverPort = registerForACaller();
    {
        std::lock_guard<std::recursive_mutex> lock(engineLock);
        linphone_core_set_inc_timeout(core, 2); // the engine gives up after 2 s of ringing
    }
    openLive();
    RtpEventRecorder media;
    SippPeer caller;
    ASSERT_TRUE(caller.start("uac_unanswered.xml",
                             {"caller", "13511113333", "rtpport", QString::number(media.port())}, "127.0.0.1",
                             engineAddress(), serverPort));
    ASSERT_TRUE(waitFor([&] { return control("answer_btn")->IsVisible(); }, 15s));
    ASSERT_TRUE(waitFor([&] { return !control("answer_btn")->IsVisible(); }, 15s));
    EXPECT_EQ(caller.waitExit(), 0);
    waitFor([&] { return !records().empty(); }, 5s);
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(records()[0].phone, "13511113333");
    EXPECT_EQ(records()[0].state, "missed");
    EXPECT_EQ(records()[0].timeLen, "");
    EXPECT_TRUE(tabTexts().isEmpty());
}
