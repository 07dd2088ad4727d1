#pragma once
// A PulseAudio server of a test's own, for one client under test.
//
// The daemon runs with `pulseaudio -n` (no default script) in a private
// runtime folder, with only the native protocol and these devices:
//   "speaker"  a null sink: what the client plays ends here; its monitor
//              "speaker.monitor" is what the test records;
//   "mouth"    a null sink the test plays into;
//   "mic"      a source remapped from "mouth.monitor": the client's
//              microphone, so what the test plays into "mouth" is what the
//              client records.
// Both are the server's defaults. From the start the kit keeps both sinks
// running with 10 ms buffers (silence into "mouth", "speaker.monitor" read),
// as a sound card runs: an idle null sink renders up to 2 s ahead, and a
// client starting on one would keep that delay for its whole call. Those
// streams are named "corvid-test-keeper". A client finds the server through the
// environment from clientEnvironment() (or by sharing the runtime folder:
// libpulse looks for "<XDG_RUNTIME_DIR>/pulse/native").
//
// Playing and recording go through libpulse's simple API on threads of
// their own, and every buffer is stamped on CLOCK_MONOTONIC, so signals on
// two servers (two clients) can be compared on one clock.
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace corvid::testkit {

// Mono 16-bit samples at one rate.
struct AudioClip {
    int rate = 48000;
    std::vector<int16_t> samples;
    double seconds() const { return rate ? double(samples.size()) / rate : 0; }
};

class SoundServer {
public:
    // folder: an empty folder the server may use as its runtime and home
    // folder (made 0700). name: tells its log apart.
    SoundServer(const QString& folder, const std::string& name);
    ~SoundServer(); // stops the daemon and every player and recorder
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    // Starts the daemon and waits (bounded) until it answers with its devices.
    bool start(std::chrono::milliseconds bound = std::chrono::seconds(15));
    void stop();
    bool running() const;

    // "unix:<folder>/pulse/native"
    QString address() const;
    QString runtimeFolder() const;
    // "PULSE_SERVER=…" and "PULSE_COOKIE=…" (no autospawn of another server).
    QStringList clientEnvironment() const;

    // Plays the clip into "mouth" (the client's microphone) from now on; when
    // loop is true it repeats until stopPlaying(). The monotonic time at
    // which the first sample reached the sink is startedAt() once known.
    bool play(const AudioClip& clip, bool loop = false);
    void stopPlaying();
    std::chrono::steady_clock::time_point playStartedAt() const;

    // Records "speaker.monitor" (what the client plays) at the given rate.
    bool startRecording(int rate = 48000);
    // Stops and returns what was recorded; recordStartedAt() is the monotonic
    // time of its first sample.
    AudioClip stopRecording();
    std::chrono::steady_clock::time_point recordStartedAt() const;

    // Device changes while a client runs: a further null sink (and a source
    // on its monitor) appears, or one goes away. Names must be plain words.
    bool addSink(const QString& name, const QString& description);
    bool removeSink(const QString& name);
    bool addSource(const QString& name, const QString& masterSink, const QString& description);
    bool removeSource(const QString& name);

    // `pactl` with this server; its standard output, empty on failure.
    QString pactl(const QStringList& args) const;
    // The properties of the playback and record streams clients have open,
    // one map per stream as `pactl list sink-inputs|source-outputs` gives
    // them ("media.role" → "phone", "application.name" → …).
    std::vector<std::vector<std::pair<QString, QString>>> playbackStreams() const;
    std::vector<std::vector<std::pair<QString, QString>>> recordStreams() const;

    const std::string& lastError() const { return m_error; }

private:
    struct Impl;
    std::unique_ptr<Impl> m;
    std::string m_error;
};

// True when `pulseaudio` can be run here (tests skip themselves otherwise).
bool soundServerAvailable();

} // namespace corvid::testkit
