#pragma once
// Known signals to play into a microphone and measures of what came out of
// a speaker: level, likeness after alignment, and the delay of an impulse
// train. The likeness is mediastreamer's own `ms_audio_diff` (spectral
// comparison over the best alignment), applied to WAV files.
#include "sound_server.h"

#include <QString>

#include <optional>

namespace corvid::testkit {

// A speech-like test signal: several tones whose pitch and loudness change
// every 200 ms (no two windows alike, so an alignment is unambiguous).
// Peak level in dBFS; another seed gives another signal.
AudioClip speechLikeSignal(double seconds, int rate = 48000, double peakDbfs = -6.0, unsigned seed = 1);
// A sine tone.
AudioClip toneSignal(double frequencyHz, double seconds, int rate = 48000, double peakDbfs = -6.0);
// Short clicks (5 ms of a 1 kHz burst) every `period` seconds, silence
// between. The period must be longer than the longest delay to be measured.
AudioClip impulseTrain(double seconds, double period = 1.0, int rate = 48000, double peakDbfs = -6.0);
AudioClip silence(double seconds, int rate = 48000);

// Peak and RMS level in dBFS (-inf for silence, as -200).
double peakDbfs(const AudioClip& clip);
double rmsDbfs(const AudioClip& clip);
// A part of a clip, in seconds from its start.
AudioClip slice(const AudioClip& clip, double from, double length);
AudioClip resampled(const AudioClip& clip, int rate);

bool writeWav(const QString& path, const AudioClip& clip);
std::optional<AudioClip> readWav(const QString& path);

// How alike `recorded` is to `reference`, 0 .. 1, after finding the best
// alignment within maxShiftSeconds. A silent or garbled call gives a low
// figure. Uses mediastreamer's ms_audio_diff on WAV files in a temporary
// folder, 250 ms at a time, each part aligned on its own within 50 ms (a
// receiver's jitter buffer moves its playback by some ms now and then);
// the mean over the parts, a part heard as silence counting 0.
double similarity(const AudioClip& reference, const AudioClip& recorded, double maxShiftSeconds = 2.0);

// Delay of each click of an impulse train in a recording: for each click
// found, the time from the click's start in the played clip to its start in
// the recording, in seconds, using the two start times on one clock.
// Clicks are found by their level rising above thresholdDbfs.
std::vector<double> clickDelays(const AudioClip& played, std::chrono::steady_clock::time_point playedAt,
                                const AudioClip& recorded, std::chrono::steady_clock::time_point recordedAt,
                                double thresholdDbfs = -30.0);

} // namespace corvid::testkit
