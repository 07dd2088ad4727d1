// Pieces of the engine adaptor that need no SIP traffic: configuration
// lookup, the single-instance channel's name and folder, the periodic timer.
#include "engine_handlers.h"
#include "engine_testkit.h"
#include "local_socket.h"
#include "periodic_timer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using namespace corvid;
using namespace corvid::enginetest;

namespace {

struct ConfigCase {
    const char* name;
    int workingFileSize;   // -1: no "corvidrc" in the working folder
    int folderFileSize;    // -1: no file in the configuration folder
    bool expectWorking;    // the path is "corvidrc" in the working folder
    bool expectHasData;
};

void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.name; }

class FindEngineConfig : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(FindEngineConfig, FollowsTheLookupRules) {
    const ConfigCase& c = GetParam();
    TestFolder folder;
    if (c.workingFileSize >= 0)
        folder.writeFile("corvidrc", QByteArray(c.workingFileSize, 'x'));
    if (c.folderFileSize >= 0)
        folder.writeFile("config/Linphone/corvidrc", QByteArray(c.folderFileSize, 'x'));
    bool hasData = !c.expectHasData;
    const QByteArray path = findEngineConfig(&hasData);
    if (c.expectWorking)
        EXPECT_EQ(path, "corvidrc");
    else
        EXPECT_EQ(QString::fromLocal8Bit(path), folder.configFolder() + "/corvidrc");
    EXPECT_EQ(hasData, c.expectHasData);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FindEngineConfig,
    ::testing::Values(ConfigCase{"WorkingFileWins", 10, 300, true, true},
                      ConfigCase{"EmptyWorkingFileSmallFolderFile", 0, 200, false, false},
                      ConfigCase{"FolderFileAtThreshold", 0, 250, false, false},
                      ConfigCase{"FolderFileAboveThreshold", -1, 251, false, true},
                      ConfigCase{"NothingYet", -1, -1, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FindEngineConfigWithoutHome, UsesTheWorkingFolderEvenWithoutAFile) {
    TestFolder folder;
    qunsetenv("XDG_CONFIG_HOME");
    qunsetenv("HOME");
    bool hasData = true;
    EXPECT_EQ(findEngineConfig(&hasData), "corvidrc");
    EXPECT_FALSE(hasData);
    EXPECT_FALSE(QFileInfo::exists("corvidrc"));
}

TEST(FindEngineConfigWithoutHome, FallsBackToDotConfigAndCreatesTheFolder) {
    TestFolder folder;
    qunsetenv("XDG_CONFIG_HOME");
    bool hasData = true;
    const QString path = QString::fromLocal8Bit(findEngineConfig(&hasData));
    EXPECT_EQ(path, folder.path() + "/home/.config/Linphone/corvidrc");
    EXPECT_TRUE(QFileInfo(folder.path() + "/home/.config/Linphone").isDir());
    EXPECT_FALSE(hasData);
}

TEST(FindFactoryConfig, PrefersTheWorkingFolderThenTheProgramFolder) {
    TestFolder folder;
    folder.writeFile("corvidrc.factory", "");
    const QByteArray beside = findFactoryConfig(); // empty working file does not count
    if (!beside.isNull()) {
        EXPECT_TRUE(beside.endsWith("/corvidrc.factory"));
        EXPECT_TRUE(QFileInfo(QString::fromLocal8Bit(beside)).isAbsolute());
    }
    folder.writeFile("corvidrc.factory", "[sip]\n");
    EXPECT_EQ(findFactoryConfig(), "corvidrc.factory");
}

TEST(InstanceChannel, NameFollowsTheUser) {
    const QByteArray saved = qgetenv("USER");
    struct Case {
        const char* user;
        const char* expected;
    };
    for (const Case& c : {Case{"alice", "corvid-alice"}, Case{nullptr, "corvid"}, Case{"", "corvid"}}) {
        if (c.user)
            qputenv("USER", c.user);
        else
            qunsetenv("USER");
        EXPECT_EQ(instanceChannelName(), c.expected) << (c.user ? c.user : "(unset)");
    }
    qputenv("USER", saved);
}

TEST(InstanceChannel, SocketPathStaysInAPrivateFolder) {
    TestFolder folder;
    EXPECT_EQ(QString::fromStdString(localSocketPath("corvid-a/b")), folder.path() + "/run/corvid-a_b");

    // A runtime folder others may enter is not used; the fallback is made 0700.
    ::chmod((folder.path() + "/run").toLocal8Bit().constData(), 0755);
    qputenv("TMPDIR", (folder.path() + "/tmp").toLocal8Bit());
    QDir().mkpath(folder.path() + "/tmp");
    const QString fallback = QString::fromStdString(localSocketPath("corvid-x"));
    EXPECT_EQ(fallback, folder.path() + "/tmp/corvid-" + QString::number(::geteuid()) + "/corvid-x");
    struct stat st {};
    ASSERT_EQ(::stat(QFileInfo(fallback).absolutePath().toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A name too long for a socket address gives no path (no channel).
    EXPECT_EQ(localSocketPath(std::string(200, 'n')), "");
    qunsetenv("TMPDIR");
}

TEST(InstanceChannel, StaleSocketFileIsReplaced) {
    TestFolder folder;
    const std::string path = localSocketPath("corvid-stale");
    int first = localSocketListen(path);
    ASSERT_GE(first, 0);
    EXPECT_LT(localSocketListen(path), 0); // a live listener is never taken over
    localSocketClose(first);               // the file stays behind, nobody listens
    int second = localSocketListen(path);
    EXPECT_GE(second, 0);
    localSocketClose(second);
    ::unlink(path.c_str());
}

// Records every call of a timer.
struct TickLog {
    std::atomic<int> calls{0};
    std::atomic<unsigned> lastId{0};
    std::atomic<bool> killed{false};
    std::atomic<int> callsAfterKill{0};
};

void recordTick(PeriodicTimerId id, std::uintptr_t user) {
    auto* log = reinterpret_cast<TickLog*>(user);
    log->lastId = id;
    ++log->calls;
    if (log->killed)
        ++log->callsAfterKill;
}

TEST(PeriodicTimer, CallsWithItsIdAndStopsWhenKilled) {
    TickLog log;
    const PeriodicTimerId id = periodicTimerStart(5, 1, recordTick, reinterpret_cast<std::uintptr_t>(&log));
    ASSERT_NE(id, 0u);
    EXPECT_NE(id, 1u); // 1 stands for "no timer" in the engine
    ASSERT_TRUE(waitFor([&] { return log.calls >= 3; }));
    EXPECT_EQ(log.lastId.load(), id);
    EXPECT_TRUE(periodicTimerKill(id));
    log.killed = true;
    EXPECT_FALSE(periodicTimerKill(id));

    // Another timer ticks several times meanwhile; the killed one stays silent.
    TickLog other;
    const PeriodicTimerId second = periodicTimerStart(5, 1, recordTick, reinterpret_cast<std::uintptr_t>(&other));
    EXPECT_NE(second, id);
    EXPECT_TRUE(waitFor([&] { return other.calls >= 5; }));
    periodicTimerKill(second);
    EXPECT_EQ(log.callsAfterKill.load(), 0);
}

TEST(PeriodicTimer, RefusesAZeroPeriodAndUnknownIds) {
    EXPECT_EQ(periodicTimerStart(0, 1, recordTick, 0), 0u);
    EXPECT_EQ(periodicTimerStart(10, 1, nullptr, 0), 0u);
    EXPECT_FALSE(periodicTimerKill(0));
    EXPECT_FALSE(periodicTimerKill(1));
}

std::atomic<int> selfKillCalls{0};
std::atomic<bool> selfKillAccepted{false};
// Counts only once its kill has returned, so a test that sees the count sees
// the timer gone.
void killSelf(PeriodicTimerId id, std::uintptr_t) {
    selfKillAccepted = periodicTimerKill(id);
    ++selfKillCalls;
}

TEST(PeriodicTimer, CanBeKilledFromItsOwnCallback) {
    const PeriodicTimerId id = periodicTimerStart(5, 1, killSelf, 0);
    ASSERT_TRUE(waitFor([] { return selfKillCalls >= 1; }));
    EXPECT_TRUE(selfKillAccepted);
    EXPECT_FALSE(periodicTimerKill(id)); // already gone
    TickLog other;
    const PeriodicTimerId second = periodicTimerStart(5, 1, recordTick, reinterpret_cast<std::uintptr_t>(&other));
    EXPECT_TRUE(waitFor([&] { return other.calls >= 5; }));
    periodicTimerKill(second);
    EXPECT_EQ(selfKillCalls.load(), 1);
}

// That ticks keep to start + n * period while the callback works is a
// matter of time: bench/timing measures it.

} // namespace
