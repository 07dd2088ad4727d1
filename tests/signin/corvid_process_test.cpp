// The program itself: a second start for the same user ends at once, with
// exit code 0 and without any window, while the first keeps running; the
// first ends with exit code 0 on SIGTERM.
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <unistd.h>

#include "program_home.h"

#ifndef CORVID_PROGRAM
#error "CORVID_PROGRAM must name the corvid executable"
#endif

namespace {

using corvid::testkit::ProgramHome;
using corvid::testkit::StubHttpServer;

class CorvidProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.valid());
        m_work = m_home.folder("work");
        m_env = m_home.environment();
    }

    void TearDown() override
    {
        if (m_first.state() != QProcess::NotRunning) {
            m_first.kill();
            m_first.waitForFinished(10000);
        }
    }

    void start(QProcess& process, const QProcessEnvironment& env)
    {
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(m_work);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(CORVID_PROGRAM), {});
    }

    ProgramHome m_home{"corvid-process-test-" + QString::number(::getpid())};
    StubHttpServer& m_server = m_home.server();
    QString m_work;
    QProcessEnvironment m_env;
    QProcess m_first;
};

TEST_F(CorvidProcess, SecondStartForTheSameUserEndsSilently)
{
    start(m_first, m_env);
    ASSERT_TRUE(m_first.waitForStarted(10000));
    // The sign-in window is up once it asks for the message list.
    ASSERT_TRUE(m_server.waitForRequests("/msglist", 1, std::chrono::seconds(30)));
    EXPECT_TRUE(QFile::exists(m_work + "/OVPhone"));

    // A second start must end before it makes any window: with a display
    // platform that does not exist, making one would abort the process.
    QProcessEnvironment second = m_env;
    second.insert("QT_QPA_PLATFORM", "no-such-platform");
    QProcess process;
    start(process, second);
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_EQ(m_server.requestCount("/msglist"), 1);

    // The first instance is unaffected and ends with 0 on SIGTERM.
    EXPECT_EQ(m_first.state(), QProcess::Running);
    m_first.terminate();
    ASSERT_TRUE(m_first.waitForFinished(30000));
    EXPECT_EQ(m_first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_first.exitCode(), 0);
}

TEST_F(CorvidProcess, AnotherUserStartsItsOwnInstance)
{
    start(m_first, m_env);
    ASSERT_TRUE(m_server.waitForRequests("/msglist", 1, std::chrono::seconds(30)));
    QProcessEnvironment other = m_env;
    other.insert("USER", m_env.value("USER") + "-other");
    QProcess process;
    start(process, other);
    ASSERT_TRUE(m_server.waitForRequests("/msglist", 2, std::chrono::seconds(30)));
    EXPECT_EQ(process.state(), QProcess::Running);
    process.terminate();
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 0);
}

} // namespace
