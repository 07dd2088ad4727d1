// The transport over TLS, against the stub server speaking HTTPS with the
// test certificates: which certificates are accepted, what a refusal shows
// and logs, and that replies travel the same as over plain HTTP.
#include <gtest/gtest.h>

#include <algorithm>

#include "account_service.h"
#include "deployment.h"
#include "test_certs.h"
#include "wait.h"
#include "work_folder.h"

using namespace corvid;
using namespace corvid::testkit;
using namespace std::chrono_literals;

namespace {

const QString certificateMessage = QStringLiteral("服务器证书无效");

const TestCertificates& certs()
{
    return TestCertificates::instance();
}

enum class Outcome {
    Accepted,
    Refused,
};

struct CertificateCase {
    const char* name;
    CertificateFiles (TestCertificates::*served)() const;
    // ca_file in the deployment: "trusted", "" (the system's store), or a
    // file in the work folder ("missing", a folder, not PEM).
    QString caFile;
    Outcome outcome;
};

class HttpsCertificate : public WorkFolderTest, public ::testing::WithParamInterface<CertificateCase> {
protected:
    QString caFileFor(const QString& kind)
    {
        if (kind == "trusted") return certs().caFile();
        if (kind == "missing") return work.filePath("no-such-ca.pem");
        if (kind == "folder") return work.path();
        if (kind == "notPem") {
            work.writeFile("garbage.pem", "-----BEGIN CERTIFICATE-----\nnot base64 at all\n");
            return work.filePath("garbage.pem");
        }
        return kind;
    }
};

TEST_P(HttpsCertificate, OnlyAChainFromTheTrustedAuthorityForTheHostIsAccepted)
{
    const CertificateCase& c = GetParam();
    work.setDeploymentValue("ca_file", caFileFor(c.caFile));
    StubHttpServer tls((certs().*c.served)());
    ASSERT_TRUE(tls.secure());
    tls.setReply("/reg", StubReply::text("result:0,uid:42"));

    testing::internal::CaptureStderr();
    const QString reply = httpGetText(tls.url("/reg?phone=13800138000&pwd=secret77"), "");
    const std::string log = testing::internal::GetCapturedStderr();
    // Every connection is over before the count is read, so a request the
    // server is still reading cannot be missed.
    ASSERT_TRUE(waitFor([&] { return tls.openConnections() == 0; }));

    if (c.outcome == Outcome::Accepted) {
        EXPECT_EQ(reply, "result:0,uid:42");
        EXPECT_EQ(tls.lastRequest("/reg").queryItem("pwd"), "secret77");
        EXPECT_TRUE(boxes.boxes().isEmpty());
        EXPECT_EQ(log, "");
        return;
    }
    EXPECT_EQ(reply, "");
    EXPECT_EQ(tls.requestCount(), 0) << "the request (and its password) went out";
    ASSERT_EQ(boxes.count(), 1) << qPrintable(boxes.texts().join(", "));
    const RecordedBox box = boxes.last();
    EXPECT_EQ(box.text, certificateMessage);
    EXPECT_EQ(box.caption, QStringLiteral("提示"));
    EXPECT_EQ(box.buttons, MessageButtons::Ok);
    EXPECT_EQ(box.owner, noWindow);

    const std::string expected =
        "corvid: server certificate of 127.0.0.1:" + std::to_string(tls.port()) + " not accepted: ";
    EXPECT_EQ(log.rfind(expected, 0), 0u) << log;
    EXPECT_GT(log.size(), expected.size() + 1) << "no reason given";
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_EQ(log.find("secret77"), std::string::npos) << log;
    EXPECT_EQ(log.find("/reg"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Chains, HttpsCertificate,
    ::testing::Values(
        CertificateCase{"trusted", &TestCertificates::server, "trusted", Outcome::Accepted},
        CertificateCase{"otherAuthority", &TestCertificates::otherCa, "trusted", Outcome::Refused},
        CertificateCase{"expired", &TestCertificates::expired, "trusted", Outcome::Refused},
        CertificateCase{"otherHost", &TestCertificates::otherHost, "trusted", Outcome::Refused},
        // The test authority is in no system store.
        CertificateCase{"systemStore", &TestCertificates::server, "", Outcome::Refused},
        CertificateCase{"caFileMissing", &TestCertificates::server, "missing", Outcome::Refused},
        CertificateCase{"caFileIsAFolder", &TestCertificates::server, "folder", Outcome::Refused},
        CertificateCase{"caFileNotPem", &TestCertificates::server, "notPem", Outcome::Refused}),
    [](const ::testing::TestParamInfo<CertificateCase>& info) { return std::string(info.param.name); });

class Https : public WorkFolderTest {
protected:
    Https() { work.setDeploymentValue("ca_file", certs().caFile()); }
};

TEST_F(Https, RepliesTravelAsOverPlainHttp)
{
    StubHttpServer tls(certs().server());
    // Several TLS records, and a body that only ends when the server closes.
    QByteArray list;
    for (int i = 0; list.size() < 100000; ++i) list += "name" + QByteArray::number(i) + ":1380000,";
    list += "end:yes";
    StubReply unframed = StubReply::text(list);
    unframed.sendContentLength = false;
    tls.setReply("/pcphone/getContacts.php", unframed);
    EXPECT_EQ(httpGetText(tls.url("/pcphone/getContacts.php"), "").toLatin1(), list);

    StubReply cut = StubReply::text(QByteArray("result:0,") + QByteArray(500, 'x'));
    cut.cutAfterBytes = 150;
    tls.setReply("/cut", cut);
    EXPECT_EQ(httpGetText(tls.url("/cut"), ""), "");
    EXPECT_TRUE(boxes.boxes().isEmpty());

    // A server that dies after the handshake is out of reach, not a bad certificate.
    tls.setReply("/drop", StubReply::dropped());
    EXPECT_EQ(httpGetText(tls.url("/drop"), ""), "");
    EXPECT_EQ(boxes.texts(), QStringList{QStringLiteral("网络连接失败")});
    EXPECT_EQ(tls.failedHandshakes(), 0);
}

TEST_F(Https, ServerThatNeverAnswersTimesOut)
{
    work.setHttpTimeout(1);
    StubHttpServer tls(certs().server());
    tls.setReply("/reg", StubReply::never());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(httpGetText(tls.url("/reg"), ""), "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s) << "the time-out was not applied";
    EXPECT_EQ(tls.requestCount("/reg"), 1);
}

TEST_F(Https, PlainHttpIsUntouchedByTheCertificateSettings)
{
    // ca_file concerns https only: even one that cannot be read leaves http alone.
    work.setDeploymentValue("ca_file", work.filePath("no-such-ca.pem"));
    server().setReply("/reg", StubReply::text("result:0"));
    EXPECT_EQ(httpGetText(server().url("/reg"), ""), "result:0");
    EXPECT_TRUE(boxes.boxes().isEmpty());
}

TEST_F(Https, NothingFallsBackToPlainHttp)
{
    // A plain server where https was asked for: the TLS exchange fails, the
    // request is never sent in the clear.
    work.setHttpTimeout(1);
    server().setReply("/reg", StubReply::text("result:0"));
    QString url = server().url("/reg?pwd=secret77");
    url.replace("http://", "https://");
    EXPECT_EQ(httpGetText(url, ""), "");
    ASSERT_TRUE(waitFor([&] { return server().openConnections() == 0; }));
    EXPECT_EQ(server().requestCount(), 0);
}

TEST_F(Https, ClientWithoutTlsIsNeverRecorded)
{
    StubHttpServer tls(certs().server());
    QString url = tls.url("/reg");
    url.replace("https://", "http://");
    EXPECT_EQ(httpGetText(url, ""), "");
    ASSERT_TRUE(waitFor([&] { return tls.failedHandshakes() == 1 && tls.openConnections() == 0; }));
    EXPECT_EQ(tls.requestCount(), 0);
}

} // namespace
