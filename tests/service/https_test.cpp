// The service over HTTPS: the client's requests answered as over HTTP with
// the certificate checked, nothing in the clear on an HTTPS port, and a
// start refused unless the certificate and key can serve.
#include <QFile>
#include <QTemporaryDir>

#include <openssl/ssl.h>

#include <filesystem>
#include <string>
#include <vector>

#include "service_fixture.h"
#include "test_certs.h"

namespace corvid::servicetest {
namespace {

using namespace std::chrono_literals;
using testkit::TestCertificates;

// An unreadable file gives the same empty string as an empty one, so callers that need the content
// must check for it themselves, as expectNoKeyIn does.
std::string readText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

// Lines of the key's PEM body: none may ever reach the log.
std::vector<std::string> keyLines(const QString& keyFile)
{
    std::vector<std::string> lines;
    std::string text = readText(keyFile);
    // Takes text up to each newline and moves past it. A last piece without a newline at its end
    // is not taken.
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = text.substr(at, end - at);
        // The dashed header and footer are no secret, and a line of 16 characters or fewer could
        // turn up in a log by chance, so both are left out.
        if (line.size() > 16 && line.rfind("-----", 0) != 0)
            lines.push_back(line);
    }
    return lines;
}

// The key's text is searched for line by line, because a log could hold one part of it without the
// rest. The ASSERT ends only this helper: the calling test goes on, with the failure recorded.
void expectNoKeyIn(const std::string& log, const QString& keyFile)
{
    const std::vector<std::string> lines = keyLines(keyFile);
    // Without lines the loop below would pass without having checked anything, for instance when
    // the key file could not be read.
    ASSERT_FALSE(lines.empty()) << keyFile.toStdString();
    // Looked for separately, since keyLines drops the header line that carries these words.
    EXPECT_EQ(log.find("PRIVATE KEY"), std::string::npos) << log;
    for (const std::string& line : lines)
        EXPECT_EQ(log.find(line), std::string::npos) << "the log holds the key:\n" << log;
}

// The requests made through api, web and rawWeb end in ServiceProcess::get, which checks the
// server's certificate when https is on. A failed check yields a reply without a body, so value()
// returns an empty string and the comparisons fail.
TEST_F(HttpsServiceTest, TheClientsRequestsAreAnsweredWithTheCertificateChecked)
{
    ASSERT_EQ(svc().apiBase().rfind("https://", 0), 0u);
    const Reply signIn = svc().api("/reg", signInQuery(kDemoRegular, kDemoPassword));
    ASSERT_EQ(signIn.value("result"), "0") << signIn.body << svc().log();
    const std::string uid = signIn.value("uid");
    EXPECT_EQ(svc().api("/reg", signInQuery(kDemoRegular, "not-the-password")).value("result"), "-2");
    EXPECT_EQ(svc().api("/search_balance", balanceQuery(uid, kDemoPassword)).value("result"), "0");
    // value() cuts an item at its first colon only, so the colons inside the address survive. The
    // version sent, 1.2, is below the 2.0 that the fixture passes as --update-version.
    EXPECT_EQ(svc().api("/msglist", {{"sc", "12345678"}, {"v", "1.2"}}).value("update_addr"),
              "http://127.0.0.1:1/corvid-2.0");

    // The password change gets an account of its own, so the demo account keeps the password that
    // other requests rely on.
    const Account a = newAccount("tls-pass1");
    EXPECT_EQ(svc().api("/change_pwd", changePwdQuery(a.phone, "tls-pass1", "tls-pass2")).value("result"), "0");
    EXPECT_EQ(svc().api("/reg", signInQuery(a.phone, "tls-pass2")).value("result"), "0");

    const Pairs owner = {{"uid", uid}, {"sign", sign(uid)}};
    Pairs contact = owner;
    contact.insert(contact.end(), {{"action", "add"}, {"username", "Kim"}, {"phone", "13600000000"}, {"cornet", ""}});
    // This page answers with bare text instead of key and value pairs, so the whole body is
    // compared.
    EXPECT_EQ(svc().web("/pcphone/addContacte.php", contact).body, "操作成功");
    EXPECT_NE(svc().web("/pcphone/getContacts.php", owner).body.find("Kim:13600000000:"), std::string::npos);
    EXPECT_EQ(svc().rawWeb("/").status, 200);
}

// Only a client that speaks TLS 1.2 or newer and trusts the authority of
// the service's certificate gets an answer, on either port.
TEST_F(HttpsServiceTest, NothingIsServedInTheClearNorOverOldTls)
{
    const std::string ca = TestCertificates::instance().caFile().toStdString();
    struct Case {
        const char* what;
        bool tls;
        std::string trusted;
        // Zero leaves the protocol range to OpenSSL; another value pins both the lowest and the
        // highest version.
        int onlyVersion;
        bool answered;
    };
    const Case cases[] = {
        {"plain HTTP", false, {}, 0, false},
        {"a client trusting another authority", true, TestCertificates::instance().otherCaFile().toStdString(), 0,
         false},
        {"TLS 1.0", true, ca, TLS1_VERSION, false},
        {"TLS 1.1", true, ca, TLS1_1_VERSION, false},
        {"TLS 1.2", true, ca, TLS1_2_VERSION, true},
        {"TLS 1.3", true, ca, TLS1_3_VERSION, true},
    };
    // The request is valid and signed, so when a case gets no answer the reason is the transport
    // and not the query.
    const std::string userType = target("/user_type", {{"phone", kDemoRegular}, {"sign", sign(kDemoRegular)}});
    for (int port : {svc().apiPort(), svc().webPort()}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " on " + std::to_string(port));
            // Each case needs a new connection: a failed startTls closes the socket, and a
            // finished handshake cannot be repeated with other settings.
            RawConnection link("127.0.0.1", port);
            ASSERT_TRUE(link.connected());
            // For plain HTTP the && stops before startTls, so handshake stays false and the
            // request goes out unencrypted.
            const bool handshake = c.tls && link.startTls(c.trusted, 10s, c.onlyVersion);
            EXPECT_EQ(handshake, c.tls && c.answered);
            // The result of send is left unchecked because it differs between the refused cases:
            // after a failed handshake the socket is gone and send returns false, while plain HTTP
            // bytes may well be sent. What counts is the reply read next.
            link.send("GET " + userType + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
            // A closed connection, a time-out and bytes that are no HTTP reply all end in an empty
            // body, for which value("type") is the empty string.
            EXPECT_EQ(link.read(10s).value("type"), c.answered ? "1" : "");
        }
    }
}

// A folder with a file that is neither a certificate nor a key, and a copy
// of the server key with the given mode.
struct OddFiles {
    explicit OddFiles(std::filesystem::perms keyMode = std::filesystem::perms::owner_read
                                                       | std::filesystem::perms::owner_write)
    {
        QFile junk(dir.filePath("junk.pem"));
        junk.open(QIODevice::WriteOnly);
        junk.write("-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n");
        junk.close();
        const std::string copy = dir.filePath("key.pem").toStdString();
        std::filesystem::copy_file(TestCertificates::instance().server().key.toStdString(), copy);
        // The mode is set after the copy and replaces whatever mode the copy got, so neither the
        // source file nor the umask has a say in it.
        std::filesystem::permissions(copy, keyMode);
    }
    std::string junk() const { return dir.filePath("junk.pem").toStdString(); }
    std::string key() const { return dir.filePath("key.pem").toStdString(); }
    // Removed with its files when the object goes, so an OddFiles must outlive the service that
    // was given its paths.
    QTemporaryDir dir;
};

TEST(ServiceTlsStartTest, RefusedWithoutACertificateAndKeyThatServe)
{
    const OddFiles files;
    const std::string cert = TestCertificates::instance().server().cert.toStdString();
    const std::string key = TestCertificates::instance().server().key.toStdString();
    const std::string otherKey = TestCertificates::instance().otherCa().key.toStdString();
    struct Case {
        const char* what;
        // Unset and empty differ: unset lets ServiceProcess::start add the matching pair, while an
        // empty list starts the service with no TLS arguments.
        std::optional<std::vector<std::string>> tlsArgs; // unset: the right pair
        std::vector<std::string> deploymentLines;
        const char* says;
    };
    // Each case expects its own message, so a start refused for some other reason still fails the
    // test. In the last case the http line is written after the https one for the same key, and
    // the expected text shows that the later line counts.
    const Case cases[] = {
        {"no certificate", std::vector<std::string>{}, {}, "https:// endpoints (account_api, message_server, mobile_site"},
        {"a certificate without its key", std::vector<std::string>{"--tls-cert", cert}, {},
         "--tls-cert and --tls-key go together"},
        {"a key without its certificate", std::vector<std::string>{"--tls-key", key}, {},
         "--tls-cert and --tls-key go together"},
        {"the key of another certificate", std::vector<std::string>{"--tls-cert", cert, "--tls-key", otherKey}, {},
         "cannot serve TLS: The certificate and the given key do not match"},
        {"a key that is not there", std::vector<std::string>{"--tls-cert", cert, "--tls-key", "/nonexistent/key.pem"},
         {}, "cannot read the key /nonexistent/key.pem: No such file"},
        {"a key that is no key", std::vector<std::string>{"--tls-cert", cert, "--tls-key", files.junk()}, {},
         "cannot serve TLS: the key file holds no unencrypted private key"},
        {"a certificate for a key", std::vector<std::string>{"--tls-cert", cert, "--tls-key", cert}, {},
         "cannot serve TLS: the key file holds no unencrypted private key"},
        {"a certificate that is no certificate",
         std::vector<std::string>{"--tls-cert", files.junk(), "--tls-key", key}, {},
         "cannot serve TLS: the certificate file holds no certificate"},
        {"a key for a certificate", std::vector<std::string>{"--tls-cert", key, "--tls-key", key}, {},
         "cannot serve TLS: the certificate file holds no certificate"},
        {"a folder for a certificate", std::vector<std::string>{"--tls-cert", "/", "--tls-key", key}, {},
         "cannot read the certificate /"},
        {"a port of http and https endpoints", std::nullopt, {"message_server=http://127.0.0.1"},
         "would serve http:// (message_server) and https:// (account_api)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ServiceProcess::Options options;
        options.https = true;
        options.tlsArgs = c.tlsArgs;
        options.deploymentLines = c.deploymentLines;
        // The constructor waits up to 30 seconds for the process to exit or publish its ports, so
        // the checks below need no wait of their own.
        ServiceProcess svc(options);
        EXPECT_FALSE(svc.running());
        // The status is -1 while no exit was seen. Death by a signal also gives a positive number,
        // 128 plus the signal, which is why the message is checked as well.
        EXPECT_GT(svc.exitStatus(), 0);
        const std::string log = svc.log();
        EXPECT_NE(log.find(c.says), std::string::npos) << log;
        expectNoKeyIn(log, TestCertificates::instance().server().key);
        expectNoKeyIn(log, TestCertificates::instance().otherCa().key);
        // Refused before anything was stored.
        EXPECT_FALSE(std::filesystem::exists(svc.dbPath()));
    }
}

TEST(ServiceTlsStartTest, StartsWithAWarning)
{
    using std::filesystem::perms;
    const std::string cert = TestCertificates::instance().server().cert.toStdString();
    struct Case {
        const char* what;
        bool https;
        perms keyMode;
        const char* says;
    };
    // The expected modes are the octal sums of the flags: 0400 + 0200 + 0040 is 0640, and 0400 +
    // 0004 is 0404.
    const Case cases[] = {
        {"a key its group can read", true, perms::owner_read | perms::owner_write | perms::group_read,
         "can be read by its group or others (mode 0640)"},
        {"a key anyone can read", true, perms::owner_read | perms::others_read,
         "can be read by its group or others (mode 0404)"},
        {"a certificate for a deployment of plain HTTP", false, perms::owner_read | perms::owner_write,
         "no endpoint of the deployment is https://"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared before the service, so it is destroyed after it and the key file exists as long
        // as the process runs.
        const OddFiles files(c.keyMode);
        ServiceProcess::Options options;
        options.https = c.https;
        options.tlsArgs = std::vector<std::string>{"--tls-cert", cert, "--tls-key", files.key()};
        ServiceProcess svc(options);
        // Ends the test here if the start failed, because the request below needs a running
        // service. A warning must not keep it from serving.
        ASSERT_TRUE(svc.running()) << svc.log();
        const std::string log = svc.log();
        EXPECT_NE(log.find(c.says), std::string::npos) << log;
        expectNoKeyIn(log, QString::fromStdString(files.key()));
        // Served, in the scheme of its deployment.
        EXPECT_EQ(svc.api("/user_type", {{"phone", kDemoRegular}, {"sign", sign(kDemoRegular)}}).status, 200)
            << svc.log();
    }
}

} // namespace
} // namespace corvid::servicetest
