// Two-way voice of the client beside linphonec and baresip, in one run on
// this machine, each phone with a PulseAudio server of its own (the test
// kit's SoundServer: "mic" fed from "mouth", "speaker" recorded) and an
// account of its own on the local Kamailio (deploy/kamailio.cfg) with the
// reference service's subscribers:
//   1. mouth-to-ear delay, one way, both directions at once: a click every
//      2 s played into each caller's and callee's microphone (the callee's
//      train 1 s later), found at the other phone's speaker, both ends
//      stamped on CLOCK_MONOTONIC; corvid→corvid, linphonec→linphonec,
//      baresip→baresip, each pair in one call of --seconds;
//   2. CPU seconds of each phone over that call (/proc/<pid>/stat);
//   3. likeness (the kit's similarity) of a 10 s speech-like signal from the
//      caller's microphone to the callee's speaker, 3 s into a call, for
//      each pair; and through corvid→corvid calls with random loss of
//      received RTP packets (the engine's `[net] corvid_bench_loss`) at
//      5, 15 and 30 %.
// corvid runs as real program processes driven through their automation
// channel, so the figures are those of the product: its own engine set-up,
// its sound devices, its answer click.
// Prints one Markdown table per part.
//   bench_audio [--seconds S] [--phones corvid,linphonec,baresip] [--no-loss]
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio_signal.h"
#include "kamailio_process.h"
#include "peers.h"
#include "service_process.h"
#include "sound_server.h"

using namespace corvid;
using namespace corvid::bench;
using namespace std::chrono_literals;
using testkit::AudioClip;
using testkit::SoundServer;

namespace {

constexpr double kClickPeriod = 2.0; // longer than any delay worth measuring
constexpr double kSettled = 3.0;     // the start-up part of a call, in seconds
const char* const kPassword = "Bench2468";

std::string ms(double seconds) { return std::to_string(int(std::lround(seconds * 1000))); }

// A second likeness, less strict than the kit's spectral one: the
// correlation of the 10 ms level envelopes of the two clips at the best
// delay of the recording (0 .. maxShift s). A codec that keeps the sound
// but not its waveform keeps the envelope; lost packets and gaps do not.
double envelopeLikeness(const AudioClip& reference, const AudioClip& recorded, double maxShift)
{
    auto envelope = [](const AudioClip& clip) {
        std::vector<double> e;
        const size_t step = size_t(clip.rate / 100);
        for (size_t i = 0; step && i + step <= clip.samples.size(); i += step) {
            double sum = 0;
            for (size_t j = i; j < i + step; ++j) sum += double(clip.samples[j]) * clip.samples[j];
            e.push_back(std::sqrt(sum / double(step)));
        }
        return e;
    };
    const std::vector<double> a = envelope(reference), b = envelope(testkit::resampled(recorded, reference.rate));
    double best = 0;
    for (size_t shift = 0; shift <= size_t(maxShift * 100) && shift < b.size(); ++shift) {
        const size_t n = std::min(a.size(), b.size() - shift);
        if (n < 100) break;
        double ma = 0, mb = 0;
        for (size_t i = 0; i < n; ++i) ma += a[i], mb += b[i + shift];
        ma /= double(n), mb /= double(n);
        double num = 0, da = 0, db = 0;
        for (size_t i = 0; i < n; ++i) {
            num += (a[i] - ma) * (b[i + shift] - mb);
            da += (a[i] - ma) * (a[i] - ma);
            db += (b[i + shift] - mb) * (b[i + shift] - mb);
        }
        if (da > 0 && db > 0) best = std::max(best, num / std::sqrt(da * db));
    }
    return best;
}

void note(const char* format, const std::string& text)
{
    std::fprintf(stderr, format, text.c_str());
    std::fputc('\n', stderr);
}

// Delay of each click (its time in the played clip → delay), lost clicks left out.
std::map<double, double> delaysByClick(const AudioClip& played, std::chrono::steady_clock::time_point playedAt,
                                       const AudioClip& recorded, std::chrono::steady_clock::time_point recordedAt,
                                       double offset)
{
    std::map<double, double> out;
    // One click more than was played, so the last one has a next one and
    // the kit sees the period; it was never played, so nothing matches it.
    AudioClip train = played;
    const AudioClip more = testkit::impulseTrain(kClickPeriod * 1.5, kClickPeriod, played.rate);
    train.samples.resize(size_t(std::ceil((played.seconds() - offset) / kClickPeriod) * kClickPeriod * played.rate +
                                offset * played.rate));
    train.samples.insert(train.samples.end(), more.samples.begin(), more.samples.end());
    for (double at = offset; at + 0.01 < played.seconds(); at += kClickPeriod) {
        // Two clicks from this one on.
        const AudioClip part = testkit::slice(train, at, 2 * kClickPeriod);
        const auto partAt = playedAt + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                           std::chrono::duration<double>(at));
        const std::vector<double> d = testkit::clickDelays(part, partAt, recorded, recordedAt);
        if (!d.empty()) out[at - offset] = d.front();
    }
    return out;
}

struct Direction {
    std::map<double, double> delays; // call time of the click (s) → delay (s)
    int clicks = 0;                  // clicks played
};

struct PairResult {
    bool ok = false;
    std::string failure;
    Direction forward, backward; // caller → callee, callee → caller
    double callerCpu = -1, calleeCpu = -1;
};

// One call between two phones of one kind: sets up, measures, tears down.
using PhoneMaker = std::function<std::unique_ptr<Phone>(const std::string& name, const Account&)>;

struct Call {
    ~Call() { close(); }
    QTemporaryDir folder;
    std::unique_ptr<SoundServer> callerSound, calleeSound;
    std::unique_ptr<Phone> caller, callee;
    std::string failure;

    bool open(const PhoneMaker& make, const Account& from, const Account& to)
    {
        callerSound = std::make_unique<SoundServer>(folder.path() + "/caller-sound", "caller");
        calleeSound = std::make_unique<SoundServer>(folder.path() + "/callee-sound", "callee");
        if (!callerSound->start() || !calleeSound->start())
            return fail("a sound server did not start: " + callerSound->lastError() + calleeSound->lastError());
        caller = make("caller", from);
        callee = make("callee", to);
        if (!caller->start(callerSound->clientEnvironment())) return fail("the caller did not register:\n" + caller->log());
        if (!callee->start(calleeSound->clientEnvironment())) return fail("the callee did not register:\n" + callee->log());
        callee->expectCall();
        if (!caller->dial(to.number)) return fail("the caller could not dial:\n" + caller->log());
        if (!callee->answer()) return fail("the call did not ring:\n" + callee->log());
        if (!callee->waitTalking()) return fail("the callee did not talk:\n" + callee->log());
        if (!caller->waitTalking()) return fail("the caller did not talk:\n" + caller->log());
        return true;
    }
    void close()
    {
        if (caller) caller->hangUp();
        if (callee) callee->stop();
        if (caller) caller->stop();
        if (callerSound) callerSound->stop();
        if (calleeSound) calleeSound->stop();
        caller.reset();
        callee.reset();
    }
    bool fail(const std::string& why)
    {
        failure = why;
        return false;
    }
};

PairResult measureDelays(const PhoneMaker& make, const Account& from, const Account& to, double seconds)
{
    PairResult result;
    Call call; // hangs up and stops everything when it goes
    if (!call.open(make, from, to)) {
        result.failure = call.failure;
        return result;
    }
    const AudioClip forward = testkit::impulseTrain(seconds, kClickPeriod);
    AudioClip backward = testkit::silence(kClickPeriod / 2);
    const AudioClip train = testkit::impulseTrain(seconds - kClickPeriod / 2, kClickPeriod);
    backward.samples.insert(backward.samples.end(), train.samples.begin(), train.samples.end());

    if (!call.callerSound->startRecording() || !call.calleeSound->startRecording()) {
        result.failure = "recording did not start";
        return result;
    }
    const double callerCpu0 = cpuSeconds(call.caller->pid()), calleeCpu0 = cpuSeconds(call.callee->pid());
    const auto t0 = std::chrono::steady_clock::now();
    if (!call.callerSound->play(forward) || !call.calleeSound->play(backward)) {
        result.failure = "playing did not start";
        return result;
    }
    // The measuring window: the call runs while both trains play.
    std::this_thread::sleep_until(t0 + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                           std::chrono::duration<double>(seconds + 2.5)));
    result.callerCpu = cpuSeconds(call.caller->pid()) - callerCpu0;
    result.calleeCpu = cpuSeconds(call.callee->pid()) - calleeCpu0;
    const AudioClip heardByCallee = call.calleeSound->stopRecording();
    const AudioClip heardByCaller = call.callerSound->stopRecording();
    result.forward.delays = delaysByClick(forward, call.callerSound->playStartedAt(), heardByCallee,
                                          call.calleeSound->recordStartedAt(), 0.0);
    result.backward.delays = delaysByClick(backward, call.calleeSound->playStartedAt(), heardByCaller,
                                           call.callerSound->recordStartedAt(), kClickPeriod / 2);
    for (const auto* d : {&result.forward.delays, &result.backward.delays}) {
        std::string list;
        for (const auto& [at, delay] : *d) list += " " + ms(at) + ":" + ms(delay);
        note("bench_audio:   click at ms:delay ms:%s", list);
    }
    result.forward.clicks = int(std::ceil(seconds / kClickPeriod));
    result.backward.clicks = int(std::ceil((seconds - kClickPeriod / 2) / kClickPeriod));
    if (result.forward.delays.empty() && result.backward.delays.empty())
        note("bench_audio: no click came through; the callee's log:\n%s", call.callee->log());
    result.ok = true;
    return result;
}

// Likeness of a speech-like signal from the caller's microphone to the callee's speaker.
struct Likeness {
    double spectral = 0; // testkit::similarity
    double envelope = 0; // envelopeLikeness
};

std::string likenessCell(const Likeness& l)
{
    char text[48];
    std::snprintf(text, sizeof text, "%.3f / %.3f", l.spectral, l.envelope);
    return text;
}

std::optional<Likeness> measureLikeness(const PhoneMaker& make, const Account& from, const Account& to, std::string* failure)
{
    Call call; // hangs up and stops everything when it goes
    if (!call.open(make, from, to)) {
        *failure = call.failure;
        return std::nullopt;
    }
    const AudioClip speech = testkit::speechLikeSignal(10.0);
    // Past the call's start-up, whose buffering drains over the first seconds.
    std::this_thread::sleep_for(std::chrono::duration<double>(kSettled));
    if (!call.calleeSound->startRecording() || !call.callerSound->play(speech)) {
        *failure = "playing or recording did not start";
        return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(speech.seconds() + 2.5));
    const AudioClip heard = call.calleeSound->stopRecording();
    const QString keep = qEnvironmentVariable("CORVID_BENCH_KEEP_WAV");
    if (!keep.isEmpty()) {
        static int n = 0;
        ++n;
        testkit::writeWav(keep + QStringLiteral("/reference-%1.wav").arg(n), speech);
        testkit::writeWav(keep + QStringLiteral("/heard-%1.wav").arg(n), heard);
    }
    std::fprintf(stderr, "bench_audio:   heard peak %.1f dBFS, rms %.1f dBFS (sent peak %.1f, rms %.1f)\n",
                 testkit::peakDbfs(heard), testkit::rmsDbfs(heard), testkit::peakDbfs(speech), testkit::rmsDbfs(speech));
    return Likeness{testkit::similarity(speech, heard, 2.5), envelopeLikeness(speech, heard, 2.5)};
}

double median(std::vector<double> v)
{
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// "first | median / max after 3 s | clicks heard"
struct DelayCells {
    std::string first = "n/a", settled = "n/a", heard = "n/a";
    double settledMedian = NAN;
};

DelayCells cells(const Direction& d)
{
    DelayCells c;
    if (d.clicks == 0) return c;
    auto first = d.delays.find(0.0);
    if (first != d.delays.end() && first->first < 1.0) c.first = ms(first->second);
    else c.first = "lost";
    std::vector<double> later;
    for (const auto& [at, delay] : d.delays)
        if (at >= kSettled) later.push_back(delay);
    if (!later.empty()) {
        c.settledMedian = median(later);
        c.settled = ms(c.settledMedian) + " / " + ms(*std::max_element(later.begin(), later.end()));
    }
    c.heard = std::to_string(d.delays.size()) + " of " + std::to_string(d.clicks);
    return c;
}

std::string cpuCell(const PairResult& r)
{
    if (!r.ok || r.callerCpu < 0 || r.calleeCpu < 0) return "n/a";
    char text[64];
    std::snprintf(text, sizeof text, "%.2f / %.2f", r.callerCpu, r.calleeCpu);
    return text;
}

bool engineHasLossSetting(const QString& program)
{
    QFile file(program);
    return file.open(QIODevice::ReadOnly) && file.readAll().contains("corvid_bench_loss");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    double seconds = 20;
    QStringList kinds = {"corvid", "linphonec", "baresip"};
    bool loss = true;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) seconds = std::max(6.0, std::atof(argv[++i]));
        else if (!std::strcmp(argv[i], "--phones") && i + 1 < argc) kinds = QString(argv[++i]).split(',');
        else if (!std::strcmp(argv[i], "--no-loss")) loss = false;
        else {
            std::fprintf(stderr, "usage: bench_audio [--seconds S] [--phones corvid,linphonec,baresip] [--no-loss]\n");
            return 2;
        }
    }
    if (!testkit::soundServerAvailable()) {
        std::fprintf(stderr, "bench_audio: pulseaudio cannot run here (make deps)\n");
        return 1;
    }

    servicetest::ServiceProcess::Options options;
    options.demo = true;
    servicetest::ServiceProcess service(options);
    if (!service.running()) {
        note("bench_audio: corvid-service did not start:\n%s", service.log());
        return 1;
    }
    e2etest::KamailioProcess sip(CORVID_KAMAILIO_CFG, servicetest::kRealm, service.dbPath());
    if (!sip.running()) {
        note("bench_audio: kamailio did not start:\n%s", sip.log());
        return 1;
    }
    // The regular demo account places corvid's calls (a trial account may
    // only order callbacks); every other phone has an account of its own.
    const Account regular{"13800138000", "Demo12345"};
    const Account trial{"13900139000", "Demo12345"};
    auto fresh = [&] {
        Account a{QString::fromStdString(servicetest::freshPhone()), kPassword};
        if (service.registerAccount(a.number.toStdString(), kPassword).empty())
            note("bench_audio: account %s could not be registered", a.number.toStdString());
        return a;
    };

    const QString factory = QStringLiteral(CORVID_BIN_DIR "/corvidrc.factory");
    auto maker = [&](const QString& kind, const QByteArray& engineConfig = {}) -> PhoneMaker {
        return [&, kind, engineConfig](const std::string& name, const Account& a) -> std::unique_ptr<Phone> {
            if (kind == "linphonec") return makeLinphonec(name, a, sip.port(), factory);
            if (kind == "baresip") return makeBaresip(name, a, sip.port());
            return makeCorvid(name, a, service, sip.port(), engineConfig);
        };
    };

    std::map<QString, PairResult> results;
    std::map<QString, std::string> plainLikeness;
    std::map<QString, double> spectral, envelopes; // of the calls without loss
    for (const QString& kind : kinds) {
        std::fprintf(stderr, "bench_audio: %s → %s, a %g s call\n", qPrintable(kind), qPrintable(kind), seconds);
        const Account from = kind == "corvid" ? regular : fresh();
        const Account to = kind == "corvid" ? trial : fresh();
        results[kind] = measureDelays(maker(kind), from, to, seconds);
        if (!results[kind].ok) note("bench_audio: %s", kind.toStdString() + ": " + results[kind].failure);
        std::fprintf(stderr, "bench_audio: %s → %s likeness, no loss\n", qPrintable(kind), qPrintable(kind));
        std::string failure;
        if (const std::optional<Likeness> value = measureLikeness(maker(kind), from, to, &failure)) {
            plainLikeness[kind] = likenessCell(*value);
            spectral[kind] = value->spectral;
            envelopes[kind] = value->envelope;
        } else {
            plainLikeness[kind] = "no call";
            note("bench_audio: %s", failure);
        }
    }

    std::printf("| measure | %s |\n|---|", qPrintable(kinds.join(" | ")));
    for (int i = 0; i < kinds.size(); ++i) std::printf("---|");
    std::printf("\n");
    auto row = [&](const char* label, const std::function<std::string(const PairResult&)>& cell) {
        std::printf("| %s |", label);
        for (const QString& kind : kinds) std::printf(" %s |", results[kind].ok ? cell(results[kind]).c_str() : "no call");
        std::printf("\n");
    };
    row("caller → callee, first click (ms)", [](const PairResult& r) { return cells(r.forward).first; });
    row("caller → callee after 3 s, median / max (ms)", [](const PairResult& r) { return cells(r.forward).settled; });
    row("caller → callee, clicks heard", [](const PairResult& r) { return cells(r.forward).heard; });
    row("callee → caller, first click (ms)", [](const PairResult& r) { return cells(r.backward).first; });
    row("callee → caller after 3 s, median / max (ms)", [](const PairResult& r) { return cells(r.backward).settled; });
    row("callee → caller, clicks heard", [](const PairResult& r) { return cells(r.backward).heard; });
    char cpuLabel[96];
    std::snprintf(cpuLabel, sizeof cpuLabel, "CPU over %g s of two-way audio, caller / callee (s)", seconds + 2.5);
    row(cpuLabel, cpuCell);
    std::printf("| caller → callee likeness of a 10 s speech-like signal, no loss, spectral / envelope (0..1) |");
    for (const QString& kind : kinds) std::printf(" %s |", plainLikeness[kind].c_str());
    std::printf("\n");

    std::map<int, std::string> likeness;
    std::map<int, Likeness> lossy;
    const int levels[] = {0, 5, 15, 30};
    if (loss && kinds.contains("corvid")) {
        const bool hasSetting = engineHasLossSetting(QStringLiteral(CORVID_BIN_DIR "/corvid"));
        likeness[0] = plainLikeness["corvid"];
        if (spectral.count("corvid")) lossy[0] = Likeness{spectral["corvid"], envelopes["corvid"]};
        for (int level : levels) {
            if (level == 0) continue; // measured above, the same call
            if (!hasSetting) {
                likeness[level] = "n/a (this build's engine has no loss setting)";
                continue;
            }
            std::fprintf(stderr, "bench_audio: corvid → corvid likeness, %d %% loss\n", level);
            const QByteArray config = "[net]\ncorvid_bench_loss=" + QByteArray::number(level) + "\n";
            std::string failure;
            const std::optional<Likeness> value = measureLikeness(maker("corvid", config), regular, trial, &failure);
            likeness[level] = value ? likenessCell(*value) : "no call";
            if (value) lossy[level] = *value;
            else note("bench_audio: %s", failure);
        }
        std::printf("\n| corvid → corvid, received RTP lost | 0 %% | 5 %% | 15 %% | 30 %% |\n|---|---|---|---|---|\n");
        std::printf("| likeness of a 10 s speech-like signal, spectral / envelope (0..1) |");
        for (int level : levels) std::printf(" %s |", likeness[level].c_str());
        std::printf("\n");
    }

    // The targets.
    const bool targets = (results.count("corvid") && results["corvid"].ok) || !likeness.empty();
    if (targets) std::printf("\n| target | measured | result |\n|---|---|---|\n");
    auto verdict = [](bool met) { return met ? "pass" : "**miss**"; };
    if (results.count("corvid") && results["corvid"].ok) {
        const DelayCells f = cells(results["corvid"].forward), b = cells(results["corvid"].backward);
        const double worst = std::max(f.settledMedian, b.settledMedian);
        std::printf("| corvid mouth-to-ear under 150 ms (median after 3 s, worse direction) | %s ms | %s |\n",
                    std::isnan(worst) ? "n/a" : ms(worst).c_str(), verdict(!std::isnan(worst) && worst < 0.150));
        if (results.count("linphonec") && results["linphonec"].ok) {
            const double l = std::max(cells(results["linphonec"].forward).settledMedian,
                                      cells(results["linphonec"].backward).settledMedian);
            std::printf("| corvid no later than linphonec | %s vs %s ms | %s |\n",
                        std::isnan(worst) ? "n/a" : ms(worst).c_str(), std::isnan(l) ? "n/a" : ms(l).c_str(),
                        verdict(!std::isnan(worst) && !std::isnan(l) && worst <= l));
            const PairResult& c = results["corvid"];
            const PairResult& lp = results["linphonec"];
            const double cc = std::max(c.callerCpu, c.calleeCpu), lc = std::max(lp.callerCpu, lp.calleeCpu);
            std::printf("| corvid CPU per call no more than linphonec (busier side) | %.2f vs %.2f s | %s |\n", cc, lc,
                        verdict(cc >= 0 && lc >= 0 && cc <= lc));
        }
    }
    if (lossy.count(0) && lossy.count(5)) {
        const Likeness& zero = lossy[0];
        const Likeness& five = lossy[5];
        std::printf("| likeness at 5 %% loss no more than 10 %% below 0 %%, spectral | %.3f vs %.3f | %s |\n", five.spectral,
                    zero.spectral, verdict(five.spectral >= 0.9 * zero.spectral));
        std::printf("| likeness at 5 %% loss no more than 10 %% below 0 %%, envelope | %.3f vs %.3f | %s |\n", five.envelope,
                    zero.envelope, verdict(five.envelope >= 0.9 * zero.envelope));
    } else if (!likeness.empty()) {
        std::printf("| likeness at 5 %% loss no more than 10 %% below 0 %% | %s vs %s | n/a |\n", likeness[5].c_str(),
                    likeness[0].c_str());
    }
    return 0;
}
