// The sign-in window against an account service whose certificate does not
// check: the user is told, and neither the update check nor the password
// ever reaches the server.
#include "signin_fixture.h"

#include "test_certs.h"

namespace corvid::signintest {
namespace {

TEST_F(SignInTest, UntrustedServerCertificateIsReportedAndNothingIsSent)
{
    const testkit::TestCertificates& certs = testkit::TestCertificates::instance();
    work.setDeploymentValue("ca_file", certs.caFile());
    testkit::StubHttpServer untrusted(certs.otherCa());
    untrusted.setReply("/msglist", testkit::StubReply::text("result:0"));
    untrusted.setReply("/reg", testkit::StubReply::text("result:0,uid:42"));
    useStubServer(untrusted);

    LoginWin* login = openLogin();
    ASSERT_NE(login, nullptr);
    // The update check on opening is refused first.
    ASSERT_TRUE(boxes.waitForBoxes(1));
    ASSERT_TRUE(signIn(*login, QStringLiteral("13800138000"), QStringLiteral("abc123")));
    ASSERT_TRUE(boxes.waitForBoxes(3));
    EXPECT_EQ(boxes.texts(), (QStringList{QStringLiteral("服务器证书无效"), QStringLiteral("服务器证书无效"),
                                          QStringLiteral("登录失败")}));
    for (const testkit::RecordedBox& box : boxes.boxes()) EXPECT_EQ(box.caption, QStringLiteral("提示"));

    ASSERT_TRUE(testkit::waitFor([&] { return LoginWin::runningWorkers() == 0; }));
    ASSERT_TRUE(testkit::waitFor([&] { return untrusted.openConnections() == 0; }));
    EXPECT_EQ(untrusted.failedHandshakes(), 2);
    EXPECT_EQ(untrusted.requestCount(), 0);
    EXPECT_TRUE(login->IsWindow());
    EXPECT_FALSE(phoneWindow->IsWindow());
}

} // namespace
} // namespace corvid::signintest
