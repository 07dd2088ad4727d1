// How long each call operation holds the interface thread, against sipp
// peers on loopback: place a call, DTMF, mute and unmute, hang up, answer an
// incoming call, and the wait to take engineLock while a call runs (what any
// operation waits for an engine step to finish). The hang-up returns at once
// (the engine steps end the call after its 3 s); the others are one engine
// call under the lock.
//   call_stall_bench [rounds]   (default 5; needs sipp)
// Prints one line per operation: median and max in microseconds. Run it on
// an idle machine.
#include "engine_handlers.h"
#include "engine_testkit.h"
#include "wait.h"

#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

using namespace corvid;
using namespace corvid::enginetest;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

std::map<std::string, std::vector<double>> samples;

template <typename F>
void timed(const char* name, F&& operation) {
    const auto begin = Clock::now();
    operation();
    samples[name].push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
}

bool outgoingRound() {
    Sipp callee;
    if (!callee.start("uas_wait_bye.xml", {"-m", "1"}))
        return false;
    const QString target = QString("sip:13912345678@127.0.0.1:%1").arg(callee.port());
    timed("place_call", [&] { enginePlaceCall(0, target); });
    if (!waitForText(0, "Call answered", 10s))
        return false;
    for (char key : {'1', '5', '#'}) {
        timed("dtmf", [&] { engineSendDtmf(0, key); });
        testkit::waitFor([] { return false; }, 100ms); // a person's pace between keys
    }
    timed("mute", [] { engineSetMicrophoneMuted(0, true); });
    timed("unmute", [] { engineSetMicrophoneMuted(0, false); });
    for (int i = 0; i < 100; ++i) {
        timed("take_lock_in_call", [] { std::lock_guard<std::recursive_mutex> lock(engineLock); });
        testkit::waitFor([] { return false; }, 7ms);
    }
    timed("hang_up", [] {
        engineTerminateCall(0);
        engineReleaseLine(0);
    });
    testkit::waitFor([] { return pendingHangUpCount() == 0; }, 10s);
    return callee.waitExit(10s) == 0;
}

bool callsGone() {
    return testkit::waitFor([] {
        std::lock_guard<std::recursive_mutex> lock(engineLock);
        return linphone_core_get_calls_nb(core) == 0;
    }, 10s);
}

bool incomingRound() {
    if (!callsGone())
        return false;
    Sipp caller;
    if (!caller.start("uac_call.xml", {"-m", "1", "-s", "100", "-key", "caller", "13911112222"},
                      QString("127.0.0.1:%1").arg(engineSipPort())))
        return false;
    if (!testkit::waitFor([] { return lineText(incomingCallSlot).startsWith("Incoming call "); }, 10s))
        return false;
    timed("answer", [] { engineAnswerCall(); });
    if (!waitForText(incomingCallSlot, "Call answered", 10s))
        return false;
    timed("hang_up_incoming", [] {
        engineTerminateCall(incomingCallSlot);
        engineReleaseLine(incomingCallSlot);
    });
    testkit::waitFor([] { return pendingHangUpCount() == 0; }, 10s);
    caller.waitExit(10s); // its BYE meets a call that is gone already
    return callsGone();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    TestFolder folder;
    // the client's factory file (random ports, no video), as the program has beside it
    QFile::copy(QStringLiteral(CORVID_FACTORY_FILE), folder.path() + "/corvidrc.factory");
    qputenv("USER", "call-stall-bench");
    if (engineStart() != 0) {
        std::fprintf(stderr, "call_stall_bench: the engine did not start\n");
        return 1;
    }
    for (int round = 0; round < rounds; ++round) {
        if (!outgoingRound() || !incomingRound()) {
            std::fprintf(stderr, "call_stall_bench: round %d failed\n", round);
            engineShutdown(0);
            return 1;
        }
    }
    engineShutdown(0);
    for (auto& [name, values] : samples) {
        std::sort(values.begin(), values.end());
        std::printf("%s n=%zu median_us=%.1f max_us=%.1f\n", name.c_str(), values.size(), values[values.size() / 2],
                    values.back());
    }
    return 0;
}
