// The watch on the sound server's devices, against a PulseAudio server of
// the test's own: devices that come and go are reported on the application's
// thread, a restarted server is connected to again, and without a server
// there is no watch.
#include "sound_server.h"
#include "sound_watch.h"
#include "wait.h"
#include "work_folder.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <functional>
#include <memory>

using namespace std::chrono_literals;
using namespace corvid;
using namespace corvid::testkit;

namespace {

// Sets the variables for the test's duration and puts the old values back.
class Environment {
public:
    void set(const char* name, const QByteArray& value)
    {
        m_saved.emplace_back(name, qgetenv(name), qEnvironmentVariableIsSet(name));
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    void use(const SoundServer& server)
    {
        for (const QString& variable : server.clientEnvironment()) {
            const qsizetype equals = variable.indexOf('=');
            set(qPrintable(variable.left(equals)), variable.mid(equals + 1).toLocal8Bit());
        }
    }
    ~Environment()
    {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (std::get<2>(*it))
                qputenv(std::get<0>(*it).c_str(), std::get<1>(*it));
            else
                qunsetenv(std::get<0>(*it).c_str());
        }
    }

private:
    std::vector<std::tuple<std::string, QByteArray, bool>> m_saved;
};

class SoundWatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!soundServerAvailable()) GTEST_SKIP() << "pulseaudio is not installed";
        ASSERT_TRUE(server.start()) << server.lastError();
        environment.use(server);
        watch.reset(SoundWatch::start(nullptr, [this] {
            // always on the application's thread
            EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
            ++changes;
        }));
        ASSERT_NE(watch, nullptr);
        ASSERT_TRUE(waitFor([&] { return watch->connected(); }, 10s));
        // the connection itself is the first report
        ASSERT_TRUE(reported());
    }
    // Waits for a report and starts counting again.
    bool reported()
    {
        const bool seen = waitFor([&] { return changes > 0; }, 10s);
        changes = 0;
        return seen;
    }

    WorkFolder work;
    SoundServer server{work.filePath("pulse"), "watch"};
    Environment environment;
    std::unique_ptr<SoundWatch> watch;
    int changes = 0;
};

TEST_F(SoundWatchTest, DevicesThatComeAndGoAreReported)
{
    const struct {
        const char* what;
        std::function<bool(SoundServer&)> change;
    } cases[] = {
        {"sink added", [](SoundServer& s) { return s.addSink("headset", "Headset"); }},
        {"source added", [](SoundServer& s) { return s.addSource("headmic", "headset", "Headmic"); }},
        {"source removed", [](SoundServer& s) { return s.removeSource("headmic"); }},
        {"sink removed", [](SoundServer& s) { return s.removeSink("headset"); }},
        {"default sink changed", [](SoundServer& s) {
             s.pactl({"set-default-sink", "mouth"}); // prints nothing either way
             return s.pactl({"get-default-sink"}).trimmed() == "mouth";
         }},
    };
    for (const auto& step : cases) {
        SCOPED_TRACE(step.what);
        processEvents();
        changes = 0;
        ASSERT_TRUE(step.change(server));
        EXPECT_TRUE(reported());
    }
    EXPECT_EQ(watch->connections(), 1u);
}

TEST_F(SoundWatchTest, RestartedServerIsWatchedAgain)
{
    server.stop();
    ASSERT_TRUE(waitFor([&] { return !watch->connected(); }, 10s));
    ASSERT_TRUE(server.start()) << server.lastError();
    ASSERT_TRUE(waitFor([&] { return watch->connected(); }, 20s));
    EXPECT_EQ(watch->connections(), 2u);
    // what came or went while it was away: reported
    EXPECT_TRUE(reported());
    // and it listens again
    ASSERT_TRUE(server.addSink("headset", "Headset"));
    EXPECT_TRUE(reported());
}

TEST(SoundWatchWithoutServer, ThereIsNoWatch)
{
    WorkFolder work;
    const QByteArray missing = ("unix:" + work.filePath("none")).toLocal8Bit();
    const struct {
        const char* what;
        QByteArray server; // PULSE_SERVER (null: unset)
    } cases[] = {
        {"no server named, none in the runtime folder", QByteArray()},
        {"a server named that is not there", missing},
    };
    for (const auto& setting : cases) {
        SCOPED_TRACE(setting.what);
        Environment environment;
        environment.set("PULSE_SERVER", setting.server);
        environment.set("XDG_RUNTIME_DIR", work.path().toLocal8Bit());
        std::unique_ptr<SoundWatch> watch(
            SoundWatch::start(nullptr, [] { ADD_FAILURE() << "no change without a server"; }));
        EXPECT_EQ(watch, nullptr);
    }
    processEvents();
}

} // namespace
