// The TLS test certificates: each one fails (or passes) a real OpenSSL check
// for the reason its name gives, so a test refused by a client is refused for
// that reason and no other.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include <openssl/pem.h>
#include <openssl/x509_vfy.h>

#include <cstdio>

#include "test_certs.h"

using corvid::testkit::CertificateFiles;
using corvid::testkit::TestCertificates;

namespace {

// OpenSSL's verdict on the leaf of files.cert against the authority file
// for the host: X509_V_OK or the error code.
int verify(const CertificateFiles& files, const QString& caFile, const char* host)
{
    FILE* file = std::fopen(QFile::encodeName(files.cert).constData(), "r");
    if (!file) return -1;
    X509* leaf = PEM_read_X509(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    X509_STORE* store = X509_STORE_new();
    X509_STORE_load_file(store, QFile::encodeName(caFile).constData());
    X509_STORE_CTX* context = X509_STORE_CTX_new();
    X509_STORE_CTX_init(context, store, leaf, nullptr);
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context);
    if (!X509_VERIFY_PARAM_set1_ip_asc(param, host)) X509_VERIFY_PARAM_set1_host(param, host, 0);
    const int result = X509_verify_cert(context) == 1 ? X509_V_OK : X509_STORE_CTX_get_error(context);
    X509_STORE_CTX_free(context);
    X509_STORE_free(store);
    X509_free(leaf);
    return result;
}

} // namespace

TEST(TestCertificates, EachFailsForItsOwnReason)
{
    const TestCertificates& certs = TestCertificates::instance();
    struct Case {
        const char* name;
        CertificateFiles files;
        const char* host;
        int expected;
    } cases[] = {
        {"server by IPv4", certs.server(), "127.0.0.1", X509_V_OK},
        {"server by IPv6", certs.server(), "::1", X509_V_OK},
        {"server by name", certs.server(), "localhost", X509_V_OK},
        {"unknown authority", certs.otherCa(), "127.0.0.1", X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
        {"expired", certs.expired(), "127.0.0.1", X509_V_ERR_CERT_HAS_EXPIRED},
        {"another host", certs.otherHost(), "127.0.0.1", X509_V_ERR_IP_ADDRESS_MISMATCH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(verify(c.files, certs.caFile(), c.host), c.expected);
    }
    EXPECT_EQ(verify(certs.otherCa(), certs.otherCaFile(), "127.0.0.1"), X509_V_OK);
}

TEST(TestCertificates, KeysAreTheUsersOnly)
{
    const TestCertificates& certs = TestCertificates::instance();
    for (const CertificateFiles& files : {certs.server(), certs.otherCa(), certs.expired(), certs.otherHost()}) {
        SCOPED_TRACE(files.key.toStdString());
        EXPECT_EQ(QFileInfo(files.key).permissions() & ~(QFile::ReadOwner | QFile::WriteOwner |
                                                          QFile::ReadUser | QFile::WriteUser),
                  QFile::Permissions());
    }
}
