// Calls of the engine adaptor against sipp peers on loopback.
#include "engine_handlers.h"
#include "engine_testkit.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QRegularExpression>
#include <QSet>

#include <chrono>
#include <thread>

using namespace std::chrono_literals;
using namespace corvid;
using namespace corvid::enginetest;

namespace {

class EngineCall : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(engineStart(), 0); }
    void TearDown() override { engineShutdown(0); }

    QString sippTarget(const Sipp& sipp, const char* user = "13912345678") const {
        return QString("sip:%1@127.0.0.1:%2").arg(user).arg(sipp.port());
    }
    QString engineAddress() const { return QString("127.0.0.1:%1").arg(engineSipPort()); }
    // Calls a sipp callee running the scenario from the line; true once connected.
    bool connectCall(Sipp& callee, int slot, const char* scenario = "uas_wait_bye.xml",
                     const char* user = "13912345678") {
        if (!callee.start(scenario, {"-m", "1"}))
            return false;
        enginePlaceCall(slot, sippTarget(callee, user));
        return waitForText(slot, "Call answered", 10s);
    }

    TestFolder folder;
};

TEST_F(EngineCall, OutgoingCallGoesThroughProgressRingingAnsweredEnded) {
    Sipp callee;
    ASSERT_TRUE(callee.start("uas_answer.xml", {"-m", "1"}));
    enginePlaceCall(3, sippTarget(callee));
    {
        std::lock_guard<std::recursive_mutex> lock(engineLock);
        EXPECT_NE(callSlots[3], nullptr);
        EXPECT_EQ(linMsg[0], QString()); // the first states belong to line 3 already
    }
    const QStringList seen = traceTexts(3, "Call ended", 15s);
    EXPECT_EQ(seen, QStringList({"Call progress", "Remote ringing", "Call answered", "Call ended"}));
    EXPECT_EQ(callee.waitExit(10s), 0);
    std::lock_guard<std::recursive_mutex> lock(engineLock);
    EXPECT_EQ(callSlots[3], nullptr);
}

TEST_F(EngineCall, PlacingIntoATakenLineDoesNothing) {
    Sipp callee;
    ASSERT_TRUE(callee.start("uas_answer.xml", {"-m", "1"}));
    enginePlaceCall(3, sippTarget(callee));
    LinphoneCall* first = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(engineLock);
        first = callSlots[3];
        ASSERT_NE(first, nullptr);
    }
    enginePlaceCall(3, sippTarget(callee, "13900000000"));
    std::lock_guard<std::recursive_mutex> lock(engineLock);
    EXPECT_EQ(callSlots[3], first);
    EXPECT_EQ(linphone_core_get_calls_nb(core), 1);
}

TEST_F(EngineCall, SecondOutgoingCallLeavesTheFirstCallOnItsLine) {
    Sipp first;
    ASSERT_TRUE(first.start("uas_wait_bye.xml", {"-m", "1"}));
    enginePlaceCall(0, sippTarget(first));
    ASSERT_TRUE(waitForText(0, "Call answered", 10s));
    Sipp second;
    ASSERT_TRUE(second.start("uas_wait_bye.xml", {"-m", "1"}));
    enginePlaceCall(3, sippTarget(second, "13900000003"));
    {
        // The engine may pause line 0's call inside the new invite; that call
        // still belongs to line 0.
        std::lock_guard<std::recursive_mutex> lock(engineLock);
        ASSERT_NE(callSlots[0], nullptr);
        ASSERT_NE(callSlots[3], nullptr);
        EXPECT_EQ(reinterpret_cast<std::intptr_t>(linphone_call_get_user_data(callSlots[0])), 0);
        EXPECT_EQ(reinterpret_cast<std::intptr_t>(linphone_call_get_user_data(callSlots[3])), 3);
        linMsg[0].clear();
        linphone_call_terminate(callSlots[0]);
    }
    EXPECT_TRUE(waitForText(0, "Call ended", 10s)) << lineText(0).toStdString();
    std::lock_guard<std::recursive_mutex> lock(engineLock);
    EXPECT_EQ(callSlots[0], nullptr);
    EXPECT_NE(callSlots[3], nullptr);
}

TEST_F(EngineCall, LineTextsAreHandedOverOnceWithTheLinesCalls) {
    Sipp callee;
    ASSERT_TRUE(callee.start("uas_wait_bye.xml", {"-m", "1"}));
    enginePlaceCall(4, sippTarget(callee));
    ASSERT_TRUE(waitForText(4, "Call answered", 10s)) << lineText(4).toStdString();

    const EngineLineTexts answered = engineTakeLineTexts();
    EXPECT_EQ(answered[4].text, "Call answered");
    EXPECT_TRUE(answered[4].hasCall);
    for (int slot = 0; slot < engineCallSlotCount; ++slot) {
        if (slot == 4)
            continue;
        EXPECT_EQ(answered[slot].text, QString()) << slot;
        EXPECT_FALSE(answered[slot].hasCall) << slot;
    }
    // Taken once: the line is empty now, and its call is still there.
    const EngineLineTexts again = engineTakeLineTexts();
    EXPECT_EQ(again[4].text, QString());
    EXPECT_TRUE(again[4].hasCall);
    EXPECT_EQ(lineText(4), QString());

    {
        std::lock_guard<std::recursive_mutex> lock(engineLock);
        ASSERT_NE(callSlots[4], nullptr);
        linphone_call_terminate(callSlots[4]);
    }
    ASSERT_TRUE(waitForText(4, "Call ended", 10s)) << lineText(4).toStdString();
    const EngineLineTexts ended = engineTakeLineTexts();
    EXPECT_EQ(ended[4].text, "Call ended");
    EXPECT_FALSE(ended[4].hasCall);
    EXPECT_EQ(engineTakeLineTexts()[4].text, QString());
    EXPECT_EQ(callee.waitExit(10s), 0);
}

TEST_F(EngineCall, LinesOutsideTheOutgoingRangeAreRefused) {
    for (int slot : {-1, 6, 7}) {
        enginePlaceCall(slot, "sip:1@127.0.0.1:9");
        std::lock_guard<std::recursive_mutex> lock(engineLock);
        EXPECT_EQ(linphone_core_get_calls_nb(core), 0) << slot;
    }
}

class EngineRefusedCall : public EngineCall, public ::testing::WithParamInterface<std::string> {};

TEST_P(EngineRefusedCall, RefusalGivesCallFailedAndFreesTheLine) {
    Sipp callee;
    ASSERT_TRUE(callee.start(scenarioWith("uas_reject.xml", "CODE", QString::fromStdString(GetParam())), {"-m", "1"}));
    enginePlaceCall(2, sippTarget(callee));
    const QStringList seen = traceTexts(2, "Call failed", 10s);
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_EQ(seen.first(), "Call progress");
    EXPECT_EQ(seen.last(), "Call failed");
    // The engine then releases the call (liblinphone 5 reports no end state
    // after an error): the line is free again and no later text is wrong.
    EXPECT_TRUE(waitFor(
        [] {
            std::lock_guard<std::recursive_mutex> lock(engineLock);
            return callSlots[2] == nullptr;
        },
        10s));
    const QString text = lineText(2);
    EXPECT_TRUE(text == "Call failed" || text == "Call ended") << text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Codes, EngineRefusedCall, ::testing::Values("486", "404"),
                         [](const auto& info) { return "Code" + info.param; });

// The engine has no call-history database; its in-memory call log must not
// grow with every call (a flood of INVITEs would fill it without end).
TEST_F(EngineCall, CallLogKeepsOnlyTheLastTenCalls) {
    constexpr int calls = 13;
    Sipp callee;
    ASSERT_TRUE(callee.start(scenarioWith("uas_reject.xml", "CODE", "486"), {"-m", QString::number(calls)}));
    for (int i = 0; i < calls; ++i) {
        enginePlaceCall(2, sippTarget(callee));
        ASSERT_TRUE(waitFor(
            [] {
                std::lock_guard<std::recursive_mutex> lock(engineLock);
                return callSlots[2] == nullptr && linphone_core_get_calls_nb(core) == 0;
            },
            10s))
            << "call " << i;
    }
    EXPECT_EQ(callee.waitExit(10s), 0);
    std::lock_guard<std::recursive_mutex> lock(engineLock);
    EXPECT_EQ(bctbx_list_size(linphone_core_get_call_logs(core)), 10u);
}

} // namespace

namespace {

QString incomingText() { return lineText(incomingCallSlot); }

LinphoneCall* lineCall(int slot) {
    std::lock_guard<std::recursive_mutex> lock(engineLock);
    return callSlots[slot];
}

int engineCallCount() {
    std::lock_guard<std::recursive_mutex> lock(engineLock);
    return linphone_core_get_calls_nb(core);
}

TEST_F(EngineCall, IncomingCallIsPresentedOnLine6AndAnswered) {
    Sipp caller;
    ASSERT_TRUE(caller.start("uac_call.xml", {"-m", "1", "-s", "100", "-key", "caller", "13911112222"},
                             engineAddress()));
    ASSERT_TRUE(waitFor([] { return incomingText().startsWith("Incoming call "); }, 10s));
    EXPECT_TRUE(incomingText().contains("sip:13911112222@127.0.0.1")) << incomingText().toStdString();
    {
        std::lock_guard<std::recursive_mutex> lock(engineLock);
        ASSERT_NE(callSlots[6], nullptr);
        EXPECT_EQ(reinterpret_cast<std::intptr_t>(linphone_call_get_user_data(callSlots[6])), 6);
        EXPECT_FALSE(linphone_call_camera_enabled(callSlots[6]));
        linMsg[6].clear(); // as the phone window does once it presents the call
    }
    engineAnswerCall();
    EXPECT_TRUE(waitForText(6, "Call answered", 10s));
    EXPECT_TRUE(waitForText(6, "Call ended", 10s)) << incomingText().toStdString(); // sipp hangs up
    EXPECT_EQ(lineCall(6), nullptr);
    EXPECT_EQ(caller.waitExit(10s), 0);
}

TEST_F(EngineCall, SecondIncomingCallLeavesLine6Alone) {
    Sipp first;
    ASSERT_TRUE(first.start("uac_call.xml", {"-m", "1", "-s", "100", "-key", "caller", "13911110001"},
                            engineAddress()));
    ASSERT_TRUE(waitFor([] { return incomingText().startsWith("Incoming call "); }, 10s));
    LinphoneCall* held = lineCall(6);
    ASSERT_NE(held, nullptr);
    {
        std::lock_guard<std::recursive_mutex> lock(engineLock);
        linMsg[6].clear();
    }
    Sipp second;
    ASSERT_TRUE(second.start("uac_cancel.xml", {"-m", "1", "-s", "100", "-key", "caller", "13911110002"},
                             engineAddress()));
    ASSERT_TRUE(waitFor([] { return engineCallCount() == 2; }, 10s));
    {
        std::lock_guard<std::recursive_mutex> lock(engineLock);
        EXPECT_EQ(callSlots[6], held);
        EXPECT_EQ(linMsg[6], QString());
        for (const bctbx_list_t* it = linphone_core_get_calls(core); it; it = it->next) {
            auto* call = static_cast<LinphoneCall*>(it->data);
            EXPECT_EQ(reinterpret_cast<std::intptr_t>(linphone_call_get_user_data(call)), 6);
            EXPECT_FALSE(linphone_call_camera_enabled(call));
        }
    }
    // The second caller gives up; its end leaves the first call on line 6.
    EXPECT_EQ(second.waitExit(15s), 0);
    ASSERT_TRUE(waitFor([] { return engineCallCount() == 1; }, 10s));
    EXPECT_EQ(lineCall(6), held);
    EXPECT_EQ(incomingText(), QString());
    engineAnswerCall();
    EXPECT_TRUE(waitForText(6, "Call answered", 10s));
}

TEST_F(EngineCall, CallerThatCancelsEndsTheIncomingCall) {
    Sipp caller;
    ASSERT_TRUE(caller.start("uac_cancel.xml", {"-m", "1", "-s", "100", "-key", "caller", "13911113333"},
                             engineAddress()));
    ASSERT_TRUE(waitFor([] { return incomingText().startsWith("Incoming call "); }, 10s));
    ASSERT_TRUE(waitFor([] { return incomingText() == "Call ended" || incomingText() == "Call missed"; }, 10s))
        << incomingText().toStdString();
    EXPECT_EQ(lineCall(6), nullptr);
    EXPECT_EQ(caller.waitExit(10s), 0);
}

TEST_F(EngineCall, AnsweringWithoutAnIncomingCallDoesNothing) {
    engineAnswerCall();
    EXPECT_EQ(engineCallCount(), 0);
}

// A free line (or no line at all) is left alone: no engine call, no status
// text. That it also skips the hang-up wait is timed in bench/timing.
TEST_F(EngineCall, TerminatingAFreeLineDoesNothing) {
    for (int slot : {2, 6, 7, -1}) {
        const bool line = slot >= 0 && slot <= 6;
        const QString before = line ? lineText(slot) : QString();
        engineTerminateCall(slot);
        EXPECT_EQ(engineCallCount(), 0) << slot;
        if (line)
            EXPECT_EQ(lineText(slot), before) << slot;
    }
}

// The hang-up returns before the engine has done anything of it: the call
// stays up on its line for the customary 3 s while the engine keeps
// stepping, then the BYE goes and the end is written to the line.
TEST_F(EngineCall, TerminatingAnOutgoingCallReturnsAtOnceAndEndsItThreeSecondsLater) {
    Sipp callee;
    ASSERT_TRUE(connectCall(callee, 2));
    const auto begin = std::chrono::steady_clock::now();
    engineTerminateCall(2);
    {
        std::lock_guard<std::recursive_mutex> lock(engineLock);
        ASSERT_NE(callSlots[2], nullptr);
        EXPECT_EQ(linphone_call_get_state(callSlots[2]), LinphoneCallStateStreamsRunning);
    }
    EXPECT_FALSE(callee.messages().contains("BYE sip:"));
    const unsigned long steps = engineStepCount();
    EXPECT_TRUE(waitFor([&] { return engineStepCount() >= steps + 3; }));
    EXPECT_NE(lineCall(2), nullptr);
    EXPECT_TRUE(waitForText(2, "Call ended", 10s)) << lineText(2).toStdString();
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 3s);
    EXPECT_EQ(lineCall(2), nullptr);
    EXPECT_EQ(pendingHangUpCount(), 0u);
    EXPECT_EQ(callee.waitExit(10s), 0);
}

// What may happen to a line between the hang-up and its end: the call ends
// once, with one BYE on the wire, and the line is left as after any end.
TEST_F(EngineCall, HangingUpTwiceOrALineThatIsEndingIsHarmless) {
    struct Case {
        const char* name;
        const char* scenario;
        bool hangUpAgain; // else the callee hangs up during the wait
    };
    const Case cases[] = {
        {"hung up twice", "uas_wait_bye.xml", true},
        {"callee hangs up during the wait", "uas_answer.xml", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sipp callee;
        ASSERT_TRUE(connectCall(callee, 1, c.scenario));
        engineTerminateCall(1);
        if (c.hangUpAgain) {
            engineTerminateCall(1);
            EXPECT_EQ(pendingHangUpCount(), 1u);
        }
        EXPECT_TRUE(waitForText(1, "Call ended", 10s)) << lineText(1).toStdString();
        EXPECT_EQ(lineCall(1), nullptr);
        // once its end is in, a hang-up of the line finds nothing to do
        engineTerminateCall(1);
        EXPECT_TRUE(waitFor([] { return pendingHangUpCount() == 0; }, 10s));
        EXPECT_EQ(callee.waitExit(10s), 0);
        // one BYE transaction, however often a slow side sent it again
        QSet<QString> byes;
        static const QRegularExpression cseq("CSeq: *(\\d+) +BYE");
        for (auto it = cseq.globalMatch(QString::fromLatin1(callee.messages())); it.hasNext();)
            byes.insert(it.next().captured(1));
        EXPECT_EQ(byes.size(), 1) << callee.messages().toStdString();
        EXPECT_TRUE(waitFor([] { return engineCallCount() == 0; }, 10s));
        engineTakeLineTexts();
    }
}

// The window lets go of a line it hung up at once: the line is free, and
// the call's end, which comes later, never reaches it.
TEST_F(EngineCall, AReleasedHungUpLineIsFreeAndTheEndStaysOffIt) {
    Sipp first;
    ASSERT_TRUE(connectCall(first, 2));
    engineTerminateCall(2);
    engineReleaseLine(2);
    EXPECT_EQ(lineCall(2), nullptr);
    EXPECT_EQ(lineText(2), QString());
    // the call ends (its BYE answered) with nothing on any line
    EXPECT_TRUE(waitFor([] { return pendingHangUpCount() == 0; }, 10s));
    EXPECT_EQ(first.waitExit(10s), 0);
    EXPECT_TRUE(waitFor([] { return engineCallCount() == 0; }, 10s));
    for (int slot = 0; slot < engineCallSlotCount; ++slot)
        EXPECT_EQ(lineText(slot), QString()) << slot;

    Sipp second;
    EXPECT_TRUE(connectCall(second, 2, "uas_wait_bye.xml", "13900000002")) << lineText(2).toStdString();
}

// A program that quits during the wait still says goodbye to the peer.
TEST_F(EngineCall, ShutdownDuringTheHangUpWaitEndsTheCall) {
    Sipp callee;
    ASSERT_TRUE(connectCall(callee, 0));
    engineTerminateCall(0);
    engineShutdown(0);
    EXPECT_EQ(pendingHangUpCount(), 0u);
    EXPECT_EQ(callee.waitExit(10s), 0); // it received the BYE
    EXPECT_TRUE(callee.messages().contains("BYE sip:"));
}

} // namespace

namespace {

TEST(EngineFiles, OnlyTheConfigurationFileIsWritten) {
    TestFolder folder;
    {
        ASSERT_EQ(engineStart(), 0);
        Sipp callee;
        ASSERT_TRUE(callee.start("uas_answer.xml", {"-m", "1"}));
        enginePlaceCall(0, QString("sip:13912345678@127.0.0.1:%1").arg(callee.port()));
        EXPECT_TRUE(waitForText(0, "Call ended", 15s));
        engineShutdown(0);
    }
    QStringList written;
    QDirIterator it(folder.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString relative = QDir(folder.path()).relativeFilePath(it.next());
        if (relative != "deployment.conf" && !relative.startsWith("sipp-"))
            written << relative;
    }
    EXPECT_EQ(written, QStringList({"config/Linphone/corvidrc"}));
}

} // namespace
