// Timing of two things the tests check only as behaviour:
//  - the periodic timer keeps start + n * period while its callback works
//    (20 ms period, 10 ms of work per tick: 20 ticks take about 400 ms; a
//    timer that slept a period after each call would need 600 ms);
//  - terminating a free line hands nothing to the engine steps.
//   timing_bench [rounds]      (default 5)
// Prints one line per measurement; run it on an idle machine.
#include "engine.h"
#include "periodic_timer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

using namespace corvid;
using Clock = std::chrono::steady_clock;

namespace {

std::atomic<int> ticks{0};

void workingTick(PeriodicTimerId, std::uintptr_t) {
    const auto until = Clock::now() + std::chrono::milliseconds(10);
    while (Clock::now() < until) {
    }
    ++ticks;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

    std::vector<double> twentyTicks;
    for (int round = 0; round < rounds; ++round) {
        ticks = 0;
        const auto begin = Clock::now();
        const PeriodicTimerId id = periodicTimerStart(20, 1, workingTick, 0);
        while (ticks < 20)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        twentyTicks.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
        periodicTimerKill(id);
    }
    std::printf("periodic_timer period_ms=20 work_ms=10 ticks=20 median_ms=%.1f max_ms=%.1f "
                "(fixed period: about 400, target below 440)\n",
                median(twentyTicks), *std::max_element(twentyTicks.begin(), twentyTicks.end()));

    // The engine in a folder of its own, so nothing of the user's is touched,
    // with the client's factory file (random ports, no video).
    QTemporaryDir folder;
    QFile::copy(QStringLiteral(CORVID_FACTORY_FILE), folder.path() + "/corvidrc.factory");
    QDir::setCurrent(folder.path());
    QDir(folder.path()).mkpath("run");
    QFile::setPermissions(folder.path() + "/run", QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                      QFileDevice::ExeOwner);
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder.path()));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(folder.path() + "/run"));
    qputenv("USER", "timing-bench");
    if (engineStart() != 0) {
        std::fprintf(stderr, "timing_bench: the engine did not start\n");
        return 1;
    }
    std::vector<double> freeLine;
    for (int round = 0; round < rounds; ++round) {
        const auto begin = Clock::now();
        for (int slot : {0, 2, 5, 6, 7, -1})
            engineTerminateCall(slot);
        freeLine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count() / 6);
    }
    engineShutdown(0);
    std::printf("terminate_free_line median_us=%.1f max_us=%.1f (nothing handed to the engine steps)\n",
                median(freeLine), *std::max_element(freeLine.begin(), freeLine.end()));
    return 0;
}
