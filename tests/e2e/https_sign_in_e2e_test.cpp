// The corvid program signing in through its sign-in window against the
// reference service over HTTPS, its deployment trusting the test authority
// (ca_file): with the service's certificate checking, the phone window shows
// the account's type and balance; with one that does not check, the program
// says "服务器证书无效", stays at the sign-in window and logs why, without
// the request or the password.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "client_process.h"
#include "ports.h"
#include "service_process.h"
#include "test_certs.h"
#include "wait.h"

using namespace corvid;
using namespace corvid::e2etest;
using namespace std::chrono_literals;
using servicetest::ServiceProcess;
using testkit::CertificateFiles;
using testkit::TestCertificates;

namespace {

// The service's certificate, and whether the client accepts it.
struct Served {
    const char* what;
    // A pointer to a member function, so listing a case in the table at the end only names its
    // certificate; the test body calls it on the shared instance when the case runs.
    CertificateFiles (TestCertificates::*certificate)() const;
    bool accepted;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const Served& served, std::ostream* out) { *out << served.what; }

class HttpsSignIn : public ::testing::TestWithParam<Served> {};

TEST_P(HttpsSignIn, SignsInOnlyWithACertificateThatChecks)
{
    const Served& served = GetParam();
    const CertificateFiles files = (TestCertificates::instance().*served.certificate)();
    ServiceProcess::Options options;
    options.demo = true;
    options.https = true;
    options.tlsArgs = std::vector<std::string>{"--tls-cert", files.cert.toStdString(), "--tls-key",
                                               files.key.toStdString()};
    // Declared before the client, so it is destroyed after it, also when a failed ASSERT leaves
    // the body early.
    ServiceProcess service(options);
    ASSERT_TRUE(service.running()) << service.log();
    // No SIP server: the sign-in is the service's alone.
    ClientProcess client("https", service, testkit::reservePort());
    ASSERT_TRUE(client.start()) << client.lastError().toStdString() << "\n" << client.log();

    ASSERT_TRUE(client.waitForWindow(program::kLogin)) << client.lastError().toStdString() << "\n" << client.log();
    ASSERT_TRUE(client.type(program::kLogin, "user", program::kRegular)) << client.lastError().toStdString();
    ASSERT_TRUE(client.type(program::kLogin, "password", program::kDemoPassword)) << client.lastError().toStdString();
    ASSERT_TRUE(client.click(program::kLogin, "login_btn")) << client.lastError().toStdString();

    if (served.accepted) {
        ASSERT_TRUE(client.waitForWindow(program::kPhone, 30s)) << client.log() << service.log();
        // The control must hold the account number directly followed by the label for a regular
        // account, so a missing or different type fails as well.
        EXPECT_TRUE(client.waitForControl(program::kPhone, "userNameLayout", [](const ClientControl& c) {
            return c.text == program::kRegular + QStringLiteral("正式用户");
        })) << client.text(program::kPhone, "userNameLayout").toStdString();
        // The amount itself is not pinned: any text passes except an empty one and the query
        // failure message.
        EXPECT_TRUE(client.waitForControl(program::kPhone, "RemainderMoney", [](const ClientControl& c) {
            return !c.text.isEmpty() && c.text != QStringLiteral("查询失败");
        })) << client.text(program::kPhone, "RemainderMoney").toStdString();
        for (const ClientBox& box : client.boxes())
            ADD_FAILURE() << "unexpected box: " << box.text.toStdString();
    } else {
        const std::optional<ClientBox> box = client.waitForBox(QStringLiteral("服务器证书无效"), 30s);
        // Fatal on purpose, because the lines below dereference the optional.
        ASSERT_TRUE(box) << client.log();
        EXPECT_EQ(box->caption, QStringLiteral("提示"));
        // A phone window that exists but is hidden passes; the left operand also guards the
        // dereference on the right.
        EXPECT_FALSE(client.window(program::kPhone).has_value() && client.window(program::kPhone)->shown);
        // One snapshot serves all the checks below, so they judge the same text.
        const std::string log = client.log();
        const std::string host = "127.0.0.1:" + std::to_string(service.apiPort());
        EXPECT_NE(log.find("corvid: server certificate of " + host), std::string::npos) << log;
        // The request path and the parameter name are searched besides the password, so a logged
        // request is caught even if the password in it is encoded.
        for (const std::string& secret : {program::kDemoPassword.toStdString(), std::string("/reg?"),
                                         std::string("pwd=")})
            EXPECT_EQ(log.find(secret), std::string::npos) << "the log holds " << secret << ":\n" << log;
        EXPECT_TRUE(client.answerBox(QStringLiteral("确定"), box->text)) << client.lastError().toStdString();
    }
    // Both branches end here, so a crash or an error code on the way out fails accepted and
    // refused cases alike.
    EXPECT_EQ(client.quit(), 0) << client.lastError().toStdString() << "\n" << client.log();
}

// The last argument turns the case name into the test name suffix, as in
// Certificates/HttpsSignIn.SignsInOnlyWithACertificateThatChecks/Expired. Names must therefore be
// unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Certificates, HttpsSignIn,
    ::testing::Values(Served{"Trusted", &TestCertificates::server, true},
                      Served{"UnknownAuthority", &TestCertificates::otherCa, false},
                      Served{"Expired", &TestCertificates::expired, false},
                      Served{"AnotherHost", &TestCertificates::otherHost, false}),
    [](const ::testing::TestParamInfo<Served>& info) { return std::string(info.param.what); });

} // namespace
