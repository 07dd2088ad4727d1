// Calls of the engine adaptor against sipp peers on loopback.
#include "engine_handlers.h"
#include "engine_testkit.h"

#include <gtest/gtest.h>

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
    EXPECT_TRUE(waitUntil(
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

} // namespace
