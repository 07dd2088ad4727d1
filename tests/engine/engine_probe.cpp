// Helper process of the engine's process tests. Prints one line per event.
//   engine_probe once          start, shut down twice, exit with 0 / 1 / 2
//                              for start results 0 / -1 / -2
//   engine_probe hold          start and run until SIGINT or SIGTERM,
//                              printing each notice of a later start
//   engine_probe call <uri>    start, call uri on line 1 and run until a signal
#include "engine.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <cstring>

using namespace corvid;

namespace {

void say(const char* format, long value) {
    std::printf(format, value);
    std::printf("\n");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const char* mode = argc > 1 ? argv[1] : "once";
    const int started = engineStart();
    say("start %ld", started);
    if (std::strcmp(mode, "once") == 0 || started != 0) {
        engineShutdown(0);
        engineShutdown(0);
        return started == 0 ? 0 : (started == -1 ? 1 : 2);
    }
    if (!engineWatchSignals(&app)) {
        say("no signal pipe %ld", 0);
        return 3;
    }
    if (std::strcmp(mode, "call") == 0 && argc > 2)
        enginePlaceCall(1, QString::fromLocal8Bit(argv[2]));

    QTimer poll;
    int notices = 0;
    QString lastText;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (instanceNoticeCount() != notices) {
            notices = instanceNoticeCount();
            say("notice %ld", notices);
        }
        std::lock_guard<std::recursive_mutex> lock(engineLock);
        if (linMsg[1] != lastText) {
            lastText = linMsg[1];
            std::printf("line1 %s\n", lastText.toUtf8().constData());
            std::fflush(stdout);
        }
    });
    poll.start(10);
    const int result = app.exec();
    // engineShutdown ran on this thread before the loop ended.
    const unsigned long steps = engineStepCount();
    say("timer %ld", static_cast<long>(iterationTimer.load()));
    say("core %ld", core ? 1L : 0L);
    say("steps-stable %ld", engineStepCount() == steps ? 1L : 0L);
    return result;
}
