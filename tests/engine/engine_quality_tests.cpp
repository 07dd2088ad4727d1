// The quality of a line's call as the engine rates it, against sipp callees
// on loopback whose media is an echo of the engine's own RTP: sipp's clean
// echo, or one in this test that loses and bunches packets on purpose.
#include "engine_handlers.h"
#include "engine_testkit.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using namespace corvid;
using namespace corvid::enginetest;

namespace {

// The engine sends RTP only when it has something to send: without a sound
// card it reads this file (looped) as its microphone.
const char* const kMicrophoneFile = CORVID_ENGINE_TEST_DIR "/../../sound/ringback.wav";

class EngineQuality : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(engineStart(), 0);
        std::lock_guard<std::recursive_mutex> lock(engineLock);
        linphone_core_set_play_file(core, kMicrophoneFile);
    }
    void TearDown() override { engineShutdown(0); }

    QString sippTarget(const Sipp& sipp) const { return QString("sip:13912345678@127.0.0.1:%1").arg(sipp.port()); }

    static bool hasMedia(int slot) { return engineCallQuality(slot).hasMedia; }
    // Ends the line's call from this side at once (engineTerminateCall would
    // wait its 3 s first).
    static void hangUp(int slot) {
        std::lock_guard<std::recursive_mutex> lock(engineLock);
        ASSERT_NE(callSlots[slot], nullptr);
        linphone_call_terminate(callSlots[slot]);
    }

    TestFolder folder;
};

// An RTP echo on a reserved loopback port that drops every tenth packet and
// holds every other one back until the next arrives, so the engine receives
// 10 % loss and packets in pairs (one 20 ms late). RTCP, on the same port, is
// read and dropped.
class LossyEcho {
public:
    LossyEcho() {
        fd_ = testkit::bindReservedPort(SOCK_DGRAM, &port_);
        if (fd_ >= 0)
            thread_ = std::thread([this] { run(); });
    }
    ~LossyEcho() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            ::close(fd_);
    }
    int port() const { return fd_ >= 0 ? port_ : 0; }

private:
    void run() {
        std::vector<char> held;
        unsigned count = 0;
        while (!stop_) {
            pollfd waiting{fd_, POLLIN, 0};
            if (::poll(&waiting, 1, 20) <= 0)
                continue;
            char packet[2048];
            sockaddr_in from{};
            socklen_t fromSize = sizeof from;
            const ssize_t size = ::recvfrom(fd_, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&from), &fromSize);
            if (size < 12)
                continue;
            const auto type = static_cast<unsigned char>(packet[1]);
            if (type >= 192 && type <= 223)
                continue; // RTCP (RFC 5761 demultiplexing)
            if (++count % 10 == 0)
                continue;
            auto send = [&](const char* data, size_t length) {
                ::sendto(fd_, data, length, 0, reinterpret_cast<const sockaddr*>(&from), fromSize);
            };
            if (held.empty() && count % 2 == 1) {
                held.assign(packet, packet + size);
                continue;
            }
            if (!held.empty()) {
                send(held.data(), held.size());
                held.clear();
            }
            send(packet, static_cast<size_t>(size));
        }
    }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(EngineQuality, LinesWithoutACallHaveNoQuality) {
    for (int slot : {-1, 0, 5, 6, 7}) {
        const EngineCallQuality quality = engineCallQuality(slot);
        EXPECT_FALSE(quality.hasMedia) << slot;
        EXPECT_EQ(quality.rating, 0) << slot;
    }
    engineShutdown(0);
    EXPECT_FALSE(hasMedia(0));
}

TEST_F(EngineQuality, QualityFollowsTheCallFromAnswerToHangUp) {
    Sipp callee;
    ASSERT_TRUE(callee.start("uas_wait_bye.xml", {"-m", "1", "-rtp_echo"}));
    enginePlaceCall(1, sippTarget(callee));

    // Ringing: no media yet. Under the lock the engine cannot move on.
    ASSERT_TRUE(waitForText(1, "Remote ringing", 10s)) << lineText(1).toStdString();
    {
        std::lock_guard<std::recursive_mutex> lock(engineLock);
        ASSERT_NE(callSlots[1], nullptr);
        if (linphone_call_get_state(callSlots[1]) == LinphoneCallStateOutgoingRinging) {
            EXPECT_FALSE(hasMedia(1));
        }
    }

    // Answered: the stream runs and is rated; a clean echo rates it high.
    ASSERT_TRUE(waitFor([] { return hasMedia(1); }, 10s));
    EXPECT_TRUE(waitFor([] { return engineCallQuality(1).rating >= 4; }, 10s)) << engineCallQuality(1).rating;
    const EngineCallQuality up = engineCallQuality(1);
    EXPECT_LE(up.rating, 5);
    EXPECT_GE(up.lossPercent, 0);
    EXPECT_LT(up.lossPercent, 5);
    EXPECT_GE(up.jitterMs, 0);
    EXPECT_FALSE(hasMedia(0)); // only the call's own line
    EXPECT_FALSE(hasMedia(6));

    hangUp(1);
    EXPECT_TRUE(waitForText(1, "Call ended", 10s)) << lineText(1).toStdString();
    EXPECT_FALSE(hasMedia(1));
    EXPECT_EQ(callee.waitExit(10s), 0);
}

// The figures are those of the received direction, in percent and in
// milliseconds: the echo's loss and bunching show in the engine's own
// report, once it has sent one (every few seconds).
TEST_F(EngineQuality, LossAndJitterAreThoseOfTheReceivedAudio) {
    LossyEcho echo;
    ASSERT_NE(echo.port(), 0);
    Sipp callee;
    ASSERT_TRUE(callee.start(scenarioWith("uas_media_at.xml", "MEDIA", QString::number(echo.port())), {"-m", "1"}));
    enginePlaceCall(2, sippTarget(callee));
    ASSERT_TRUE(waitFor([] { return hasMedia(2); }, 10s));
    ASSERT_TRUE(waitFor([] { return engineCallQuality(2).lossPercent > 0; }, 20s));
    const EngineCallQuality lossy = engineCallQuality(2);
    EXPECT_TRUE(lossy.hasMedia);
    // 1 in 10 lost; a 20 ms swing between arrivals settles near 20 ms.
    EXPECT_GT(lossy.lossPercent, 5);
    EXPECT_LT(lossy.lossPercent, 15);
    EXPECT_GT(lossy.jitterMs, 10);
    EXPECT_LT(lossy.jitterMs, 40);
    EXPECT_LT(lossy.rating, 4.5);
    hangUp(2);
    EXPECT_TRUE(waitForText(2, "Call ended", 10s)) << lineText(2).toStdString();
    EXPECT_FALSE(hasMedia(2));
    EXPECT_EQ(callee.waitExit(10s), 0);
}

} // namespace
