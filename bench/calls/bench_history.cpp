// Rebuilds the phone window's call history (rebuildCallHistory("")) from
// record files of 100, 1,000, 10,000 and 50,000 records and reports the time
// of a rebuild (median of the rounds), the time per record and the memory
// the rows take (resident set before and after the rebuild).
// Usage: bench_call_history [rounds] [records...]   (QT_QPA_PLATFORM=offscreen)
// Records: one number per five records, every type and state, names on half.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <vector>

#include "account_service.h"
#include "deployment.h"
#include "ovui.h"
#include "recorders.h"
#include "storage.h"
#include "process_memory.h"
#include "render_stage.h"
#include "stub_http_server.h"
#include "toolkit.h"
#include "wait.h"
#include "work_folder.h"

using namespace corvid;

namespace {

// Record 7 shows the pattern: 7 / 5 gives number 1, which is odd and so has the name 联系人1, phone
// 13900000001, time 10:07:49 (7 * 7 = 49), length 7, type callIn, state answered and index 8.
// Records are joined by ";" without line breaks.
QString recordFile(int count)
{
    // Cycles of two and five have no common factor, so ten records in a row hold every pairing of
    // type and state.
    static const char* const types[] = {"callOut", "callIn"};
    static const char* const states[] = {"", "Call terminated", "answered", "missed", "Call failed"};
    QString text;
    // An estimate per record that saves repeated regrowth; the string still grows if the text is
    // longer.
    text.reserve(count * 110);
    for (int i = 0; i < count; ++i) {
        const int number = i / 5;
        text += QStringLiteral("calledUser=%1,phone=139%2,time=2026-12-18 10:%3:%4,timeLen=%5秒,calledType=%6,state=%7,index=%8;")
                    .arg(number % 2 ? QStringLiteral("联系人%1").arg(number) : QString())
                    .arg(number, 8, 10, QLatin1Char('0'))
                    .arg(i % 60, 2, 10, QLatin1Char('0'))
                    .arg((i * 7) % 60, 2, 10, QLatin1Char('0'))
                    .arg(i % 90)
                    .arg(QLatin1String(types[i % 2]))
                    .arg(QLatin1String(states[i % 5]))
                    .arg(i + 1);
    }
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    testkit::RenderStage stage(argc, argv);
    testkit::WorkFolder& work = stage.work;
    testkit::StubHttpServer& server = stage.server;
    // At least one round, because the median below needs an element. Text that is not a number
    // reads as 0 and so becomes 1.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::vector<int> sizes;
    for (int i = 2; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {100, 1000, 10000, 50000};

    work.makeDataFolder();
    // The replies are in place before the window is created, so its first requests already find
    // them.
    stage.setPhoneReplies("result:0,balance:1.00", "Ann:801:12:7");

    OVUI window;
    window.m_mobile = QStringLiteral("13800138000");
    window.m_uid = QStringLiteral("10086");
    // The signature is computed from m_uid, which therefore has to be set first.
    window.m_uidSign = makeSign(window.m_uid, deployment().signSalt);
    if (window.Create(noWindow, QStringLiteral("禾音网络电话"), UI_WNDSTYLE_FRAME, 0, 0, 0, 300, 550) == noWindow) {
        std::fprintf(stderr, "bench_call_history: no window\n");
        return 1;
    }
    // Lets the start-up requests and their events finish, so they do not fall into the first
    // measurement.
    server.waitForRequests(3);
    testkit::processEvents();
    if (auto* tab = window.GetPaintManagerRef().FindControlAs<COptionUI>(QStringLiteral("tab_heade3"))) tab->Activate();
    testkit::processEvents();

    std::printf("%10s %12s %14s %12s %12s\n", "records", "rows", "rebuild ms", "us/record", "rows KiB");
    for (const int size : sizes) {
        writeTextFile(window.m_callLogPath, recordFile(size), false);
        window.rebuildCallHistory(QString()); // warm: file cache, skin, fonts
        // The warm-up's rows are dropped and their deletion processed before memory is read, so
        // the first reading holds the caches but no rows.
        window.m_historyList->RemoveAll();
        testkit::processEvents();
        const long before = testkit::residentKiB();
        std::vector<double> times;
        for (int round = 0; round < rounds; ++round) {
            QElapsedTimer timer;
            timer.start();
            window.rebuildCallHistory(QString());
            // The layout belongs to the measured time. The clock is read right after it, so
            // deleting the old rows is not counted.
            window.GetPaintManagerRef().UpdateLayout();
            times.push_back(timer.nsecsElapsed() / 1e6);
            testkit::processEvents(); // deferred deletion of the previous rows
        }
        // Taken after the last round with its rows still in the list, so the difference stands for
        // one set of rows, not one per round.
        const long after = testkit::residentKiB();
        std::sort(times.begin(), times.end());
        // With 5 rounds this is the third value; with an even count it is the upper of the two
        // middle ones, index 2 of 4.
        const double median = times[times.size() / 2];
        // Milliseconds times 1000 are microseconds: 250 ms for 10,000 records print as 25.00 per
        // record.
        std::printf("%10d %12d %14.1f %12.2f %12ld\n", size, window.m_historyList->GetCount(), median,
                    median * 1000.0 / size, after - before);
        std::fflush(stdout);
    }
    // The icon is removed by the window's handle, so this comes before the window closes.
    removeTrayIcon(window.GetHWND(), trayIconId);
    window.Close(IDOK);
    testkit::waitFor([&] { return !window.IsWindow(); });
    return 0;
}
