// The program itself: a second start for the same user ends at once, with
// exit code 0 and without any window, while the first keeps running; the
// first ends with exit code 0 on SIGTERM.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

#include "stub_http_server.h"

#ifndef CORVID_PROGRAM
#error "CORVID_PROGRAM must name the corvid executable"
#endif

namespace {

using corvid::testkit::StubHttpServer;
using corvid::testkit::StubReply;

class CorvidProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        const QString root = m_dir.path();
        for (const char* sub : {"run", "config", "home", "data", "work"}) QDir(root).mkpath(sub);
        QFile::setPermissions(root + "/run",
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        m_server.setReply("/msglist", StubReply::text("result:0"));
        QFile conf(root + "/deployment.conf");
        ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
        for (const char* key : {"account_api", "message_server", "mobile_site", "user_center",
                                "payment_site", "official_site", "info_site", "location_service"})
            conf.write(QByteArray(key) + "=" + m_server.baseUrl().toUtf8() + "\n");
        conf.write("http_timeout_s=5\n");
        conf.close();

        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert("USER", "corvid-process-test-" + QString::number(::getpid()));
        m_env.insert("XDG_RUNTIME_DIR", root + "/run");
        m_env.insert("XDG_CONFIG_HOME", root + "/config");
        m_env.insert("XDG_DATA_HOME", root + "/data");
        m_env.insert("HOME", root + "/home");
        m_env.insert("CORVID_DEPLOYMENT", root + "/deployment.conf");
        m_env.insert("QT_QPA_PLATFORM", "offscreen");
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
        process.setWorkingDirectory(m_dir.path() + "/work");
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(CORVID_PROGRAM), {});
    }

    QTemporaryDir m_dir;
    StubHttpServer m_server;
    QProcessEnvironment m_env;
    QProcess m_first;
};

TEST_F(CorvidProcess, SecondStartForTheSameUserEndsSilently)
{
    start(m_first, m_env);
    ASSERT_TRUE(m_first.waitForStarted(10000));
    // The sign-in window is up once it asks for the message list.
    ASSERT_TRUE(m_server.waitForRequests("/msglist", 1, std::chrono::seconds(30)));
    EXPECT_TRUE(QFile::exists(m_dir.path() + "/work/OVPhone"));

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
