// The line's state in the phone window with the real SIP engine: a sipp
// registrar that asks for digest credentials, and a server that is not there.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "engine.h"
#include "engine_testkit.h"
#include "phone_window_fixture.h"
#include "ports.h"
#include "wait.h"

using namespace corvid;
using namespace corvid::phonetest;
using namespace corvid::testkit;
using namespace std::chrono_literals;

namespace {

const QString kSipPassword = QStringLiteral("s3cret");

class LineStateSipTest : public PhoneWindowTest {
protected:
    void SetUp() override
    {
        PhoneWindowTest::SetUp();
        m_engine.emplace(work);
        ASSERT_TRUE(m_engine->started());
    }
    void TearDown() override
    {
        closeWindow();
        m_engine.reset();
        m_registrar.stop();
        PhoneWindowTest::TearDown();
    }
    // The account registers with `password` at the SIP server on `port` of
    // 127.0.0.1 (its domain, and the realm of the registrar).
    void registerAt(int port, const QString& password)
    {
        work.setDeploymentValue("sip_domain", "127.0.0.1");
        work.setDeploymentValue("sip_port", QString::number(port));
        engineSetOutboundRoute(QStringLiteral("sip:127.0.0.1:%1").arg(port));
        engineRegisterAccount(kMobile, password, true);
    }
    bool startRegistrar()
    {
        return m_registrar.start("registrar.xml",
                                 {"-key", "realm", "127.0.0.1", "-key", "password", kSipPassword});
    }
    // The window with its real one-second poll shows `text`.
    bool shows(const QString& text, std::chrono::milliseconds bound)
    {
        return waitFor([&] { return textOf("lineState") == text; }, bound);
    }

    enginetest::Sipp m_registrar;
    std::optional<WorkFolderEngine> m_engine;
};

} // namespace

TEST_F(LineStateSipTest, RegisteredAtTheRegistrarShowsOnline)
{
    ASSERT_TRUE(startRegistrar());
    answerSetUpRequests();
    openWindow();
    registerAt(m_registrar.port(), kSipPassword);
    ASSERT_TRUE(shows("在线", 20s)) << m_registrar.messages().left(3000).toStdString();
    EXPECT_TRUE(m_registrar.messages().contains("SIP/2.0 200 OK"));
    EXPECT_EQ(control("lineState")->GetToolTip(), "已注册，可以接听来电");
    ASSERT_EQ(trayIcons().size(), 1u);
    EXPECT_FALSE(trayIcons()[0].offline);
    EXPECT_EQ(trayIcons()[0].tip, "禾音网络电话 " + kMobile + "\n在线");
    EXPECT_EQ(boxes.count(), 0);
}

TEST_F(LineStateSipTest, AWrongPasswordShowsOfflineAndIsToldOnce)
{
    ASSERT_TRUE(startRegistrar());
    answerSetUpRequests();
    openWindow();
    registerAt(m_registrar.port(), QStringLiteral("wrong"));
    ASSERT_TRUE(shows("离线", 20s));
    ASSERT_TRUE(waitFor([&] { return control("lineState")->GetToolTip() == "SIP 密码错误"; }, 10s))
        << control("lineState")->GetToolTip().toStdString();
    ASSERT_TRUE(boxes.waitForBoxes(1));
    EXPECT_TRUE(boxes.last().text.contains("SIP 密码错误"));
    EXPECT_TRUE(trayIcons()[0].offline);
    // Further ticks with the same refusal add no box.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(fireTimer(control("calledTimer_Container"), callTimerId));
    processEvents();
    EXPECT_EQ(boxes.count(), 1);
}

TEST_F(LineStateSipTest, NoServerShowsOfflineUnreachable)
{
    // A reserved port nobody answers on: the REGISTER goes unanswered.
    const int nobody = reservePort(PortKind::UdpAndTcp);
    ASSERT_GT(nobody, 0);
    answerSetUpRequests();
    openWindow();
    registerAt(nobody, kSipPassword);
    // The engine gives up on an unanswered request after its transaction
    // time (32 s over UDP), retrying or not.
    ASSERT_TRUE(waitFor([&] {
        return textOf("lineState") == "离线"
               && control("lineState")->GetToolTip() == "无法连接服务器";
    }, 60s)) << textOf("lineState").toStdString() << " / "
             << control("lineState")->GetToolTip().toStdString();
    EXPECT_TRUE(trayIcons()[0].offline);
    EXPECT_EQ(trayIcons()[0].tip, "禾音网络电话 " + kMobile + "\n离线：无法连接服务器");
    EXPECT_EQ(boxes.count(), 0);
}
