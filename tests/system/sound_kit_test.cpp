// The sound test kit against a real PulseAudio server: what is played into
// "mouth" comes out of "mic", what a client plays on "speaker" is recorded,
// both on one clock; and the likeness measure tells a heard signal from
// silence and from another signal.
#include "audio_signal.h"
#include "sound_server.h"
#include "wait.h"
#include "work_folder.h"

#include <gtest/gtest.h>

#include <pulse/error.h>
#include <pulse/simple.h>

#include <thread>

namespace corvid::testkit {
namespace {

// What a client does: records the default source and plays it on the
// default sink, 10 ms at a time, for `seconds`.
void loopThrough(const SoundServer& server, double seconds)
{
    const QByteArray address = server.address().toLocal8Bit();
    pa_sample_spec format{PA_SAMPLE_S16LE, 48000, 1};
    pa_buffer_attr attr{uint32_t(-1), 1920, uint32_t(-1), uint32_t(-1), 960};
    int error = 0;
    pa_simple* in = pa_simple_new(address.constData(), "loop", PA_STREAM_RECORD, nullptr, "in", &format, nullptr,
                                  &attr, &error);
    pa_simple* out = pa_simple_new(address.constData(), "loop", PA_STREAM_PLAYBACK, nullptr, "out", &format,
                                   nullptr, &attr, &error);
    ASSERT_TRUE(in && out) << pa_strerror(error);
    std::vector<int16_t> buffer(480);
    for (int i = 0; i < int(seconds * 100); ++i) {
        if (pa_simple_read(in, buffer.data(), buffer.size() * 2, &error) < 0) break;
        if (pa_simple_write(out, buffer.data(), buffer.size() * 2, &error) < 0) break;
    }
    pa_simple_free(in);
    pa_simple_free(out);
}

bool hasStreamOf(const std::vector<std::vector<std::pair<QString, QString>>>& streams, const QString& application)
{
    for (const auto& stream : streams)
        for (const auto& [key, value] : stream)
            if (key == "application.name" && value == application) return true;
    return false;
}

class SoundKitTest : public ::testing::Test {
protected:
    // Starts a client that loops its microphone to its speaker and waits
    // until both of its streams are open.
    std::thread startLoop(double seconds)
    {
        std::thread client([this, seconds] { loopThrough(*server, seconds); });
        waitFor([&] { return hasStreamOf(server->playbackStreams(), "loop") && hasStreamOf(server->recordStreams(), "loop"); });
        return client;
    }
    void SetUp() override
    {
        if (!soundServerAvailable()) GTEST_SKIP() << "pulseaudio is not installed";
        server = std::make_unique<SoundServer>(folder.path() + "/pulse-a", "a");
        ASSERT_TRUE(server->start()) << server->lastError();
    }
    WorkFolder folder;
    std::unique_ptr<SoundServer> server;
};

TEST_F(SoundKitTest, WhatIsPlayedIntoTheMouthIsRecordedFromTheSpeakerOfAClientThatLoopsIt)
{
    const AudioClip signal = speechLikeSignal(3.0);
    ASSERT_TRUE(server->startRecording());
    std::thread client = startLoop(4.0);
    ASSERT_TRUE(server->play(signal));
    client.join();
    const AudioClip heard = server->stopRecording();

    EXPECT_GT(similarity(signal, heard), 0.9);
    EXPECT_NEAR(peakDbfs(heard), -6.0, 1.0);
    EXPECT_LT(similarity(speechLikeSignal(3.0, 48000, -6.0, 2), heard), 0.5);
}

TEST_F(SoundKitTest, ClicksAreTimedOnOneClock)
{
    const AudioClip clicks = impulseTrain(3.0, 0.5);
    ASSERT_TRUE(server->startRecording());
    std::thread client = startLoop(4.0);
    ASSERT_TRUE(server->play(clicks));
    client.join();
    const AudioClip heard = server->stopRecording();

    const std::vector<double> delays =
        clickDelays(clicks, server->playStartedAt(), heard, server->recordStartedAt());
    ASSERT_GE(delays.size(), 5u);
    // A loop through the server's own buffers: no more than a few tens of ms,
    // and never negative beyond the clock's reading error.
    for (double d : delays) {
        EXPECT_GT(d, -0.02);
        EXPECT_LT(d, 0.25);
    }
}

TEST(SoundSimilarity, TellsAHeardSignalFromSilenceNoiseAndAnotherSignal)
{
    const AudioClip reference = speechLikeSignal(3.0);
    AudioClip delayed = silence(0.7);
    delayed.samples.insert(delayed.samples.end(), reference.samples.begin(), reference.samples.end());
    AudioClip dropped{reference.rate, {}};
    for (size_t i = 0; i < reference.samples.size(); ++i)
        if (i < size_t(reference.rate) || i % size_t(reference.rate) >= size_t(reference.rate / 100))
            dropped.samples.push_back(reference.samples[i]);
    AudioClip noisy = reference;
    uint32_t state = 1;
    for (int16_t& s : noisy.samples) {
        state = state * 1664525u + 1013904223u;
        s = int16_t(std::clamp(int(s) + int(int16_t(state >> 16)) / 4, -32768, 32767));
    }
    struct Case {
        const char* name;
        AudioClip recorded;
        double atLeast, below;
    } cases[] = {
        {"itself later", delayed, 0.95, 1.01},
        {"itself at 8 kHz", resampled(reference, 8000), 0.8, 1.01},
        {"itself with 10 ms dropped every second", dropped, 0.9, 1.01},
        {"with loud noise", noisy, 0.0, 0.9},
        {"silence", silence(3.0), 0.0, 0.01},
        {"another signal", speechLikeSignal(3.0, 48000, -6.0, 7), 0.0, 0.5},
        {"a tone", toneSignal(440, 3.0), 0.0, 0.5},
    };
    for (const Case& c : cases) {
        const double value = similarity(reference, c.recorded);
        EXPECT_GE(value, c.atLeast) << c.name;
        EXPECT_LT(value, c.below) << c.name;
    }
}

} // namespace
} // namespace corvid::testkit
