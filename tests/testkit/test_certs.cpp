/*
 * Creates, once per process, a temporary folder of throwaway certificates covering a good TLS
 * server and several that a client should refuse. The constructor makes two self-signed
 * authorities, writes their certificates as CA files and has makeServer() issue server
 * certificates from them. These pass through makeCert(), which fills in, extends and signs each
 * one. Only file paths outlive the constructor; any failure that is checked aborts the test
 * program.
 */
#include "test_certs.h"

#include <QDir>
#include <QTemporaryDir>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace corvid::testkit {
namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "test certificates: %s failed\n", what);
    std::abort();
}

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

// A fresh P-256 key for each certificate, owned by the returned pointer.
Key newKey()
{
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (!key) fail("EVP_EC_gen");
    return Key(key, &EVP_PKEY_free);
}

// The context tells OpenSSL which certificates values such as "hash" and "keyid" refer to. The
// subject's public key must therefore be set before this is called with "hash".
void addExtension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension || !X509_add_ext(cert, extension, -1)) fail("X509_add_ext");
    // X509_add_ext stored a copy, so this one is still ours to free.
    X509_EXTENSION_free(extension);
}

void setName(X509* cert, const char* commonName)
{
    // Points into the certificate itself, so the entries added below take effect without setting
    // the name again.
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("corvid tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
}

struct Validity {
    long fromSeconds; // relative to now
    long toSeconds;
};

constexpr long day = 24 * 3600;

// The first value is 1001. Certificates from one authority need distinct serials, since issuer and
// serial together identify a certificate. The counter has no lock and relies on certificates being
// made by one thread.
long nextSerial()
{
    static long serial = 1000;
    return ++serial;
}

// issuer/issuerKey null: self-signed authority.
Cert makeCert(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey,
              const char* altNames, Validity validity)
{
    Cert cert(X509_new(), &X509_free);
    if (!cert) fail("X509_new");
    // X.509 versions count from zero, so 2 means version 3, the one that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), nextSerial());
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), validity.fromSeconds);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), validity.toSeconds);
    X509_set_pubkey(cert.get(), key);
    setName(cert.get(), commonName);
    const bool authority = issuer == nullptr;
    // An authority signs itself, so its own certificate serves as issuer. Its subject name must
    // already be set, because the next line copies it.
    X509* signer = authority ? cert.get() : issuer;
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    if (authority) {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        // Takes the key identifier from the issuer's certificate, which has one because every
        // certificate made here gets its subject key identifier first.
        addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth,clientAuth");
        // Used for server certificates only, so the null altNames given by makeAuthority() are
        // never read.
        addExtension(cert.get(), signer, NID_subject_alt_name, altNames);
    }
    // Comes last because the signature covers everything set above; a later change would
    // invalidate it.
    if (!X509_sign(cert.get(), authority ? key : issuerKey, EVP_sha256())) fail("X509_sign");
    return cert;
}

// Writes the certificates in the order given. For a server chain the server's own must come first,
// as OpenSSL takes the first one in the file as the certificate to present.
void writeCerts(const QString& path, std::initializer_list<X509*> certs)
{
    FILE* file = std::fopen(QFile::encodeName(path).constData(), "w");
    if (!file) fail("writing a certificate");
    for (X509* cert : certs) {
        if (!PEM_write_X509(file, cert)) fail("PEM_write_X509");
    }
    std::fclose(file);
}

void writeKey(const QString& path, EVP_PKEY* key)
{
    const QByteArray name = QFile::encodeName(path);
    // With this mask the file is created readable by its owner alone, leaving no moment with wider
    // access. The mask belongs to the whole process, so it is restored right after the open.
    const mode_t old = ::umask(077);
    FILE* file = std::fopen(name.constData(), "w");
    ::umask(old);
    if (!file) fail("writing a key");
    ::fchmod(fileno(file), 0600);
    // No cipher is given, so the key is stored unencrypted and loads without a password.
    if (!PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr)) fail("PEM_write_PrivateKey");
    std::fclose(file);
}

// Issuing needs both halves: the certificate supplies the name and key identifier, the key makes
// the signature. The deleters are spelled out because a function pointer deleter has no usable
// default.
struct Authority {
    Key key{nullptr, &EVP_PKEY_free};
    Cert cert{nullptr, &X509_free};
};

Authority makeAuthority(const char* commonName)
{
    Authority authority;
    authority.key = newKey();
    // Valid from one day ago for about ten years, well beyond the 365 days of the servers it
    // signs.
    authority.cert = makeCert(authority.key.get(), commonName, nullptr, nullptr, nullptr, {-day, 3650 * day});
    return authority;
}

// The name "server" gives server.pem and server.key. The key and certificate in memory are freed
// on return, leaving just the files.
CertificateFiles makeServer(const QDir& folder, const QString& name, const Authority& authority,
                            const char* altNames, Validity validity)
{
    Key key = newKey();
    Cert cert = makeCert(key.get(), "corvid test server", authority.cert.get(), authority.key.get(), altNames,
                         validity);
    CertificateFiles files{folder.filePath(name + ".pem"), folder.filePath(name + ".key")};
    writeCerts(files.cert, {cert.get(), authority.cert.get()});
    writeKey(files.key, key.get());
    return files;
}

} // namespace

// The first call builds everything; C++ makes other threads wait until that is done. Later calls
// return the same object.
const TestCertificates& TestCertificates::instance()
{
    static const TestCertificates certificates;
    return certificates;
}

TestCertificates::TestCertificates()
{
    // Lives as long as the process: the static object removes it at exit.
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/corvid-certs-XXXXXX"));
    if (!dir.isValid()) fail("making the folder");
    m_folder = dir.path();
    const QDir folder(m_folder);

    // Both authorities are local and their keys are never written, so no further certificates can
    // be issued from them once the constructor ends.
    const Authority trusted = makeAuthority("corvid test authority");
    const Authority stranger = makeAuthority("corvid unknown authority");
    m_caFile = folder.filePath(QStringLiteral("ca.pem"));
    m_otherCaFile = folder.filePath(QStringLiteral("other-ca.pem"));
    writeCerts(m_caFile, {trusted.cert.get()});
    writeCerts(m_otherCaFile, {stranger.cert.get()});

    // "127.0.0.1" as a name as well: the SIP engine's TLS layer (mbedtls
    // 2.28) matches a host only against the DNS names of a certificate, not
    // its IP addresses; OpenSSL and curl check an address against the IP
    // entries alone, so the name changes nothing for them.
    const char* local = "DNS:localhost,DNS:127.0.0.1,IP:127.0.0.1,IP:::1";
    m_server = makeServer(folder, QStringLiteral("server"), trusted, local, {-day, 365 * day});
    // Right name and dates but signed by the other authority: it fails against ca.pem and verifies
    // against other-ca.pem.
    m_otherCa = makeServer(folder, QStringLiteral("other-ca-server"), stranger, local, {-day, 365 * day});
    // Valid from 30 days ago until yesterday, so the dates are the only thing wrong with it.
    m_expired = makeServer(folder, QStringLiteral("expired"), trusted, local, {-30 * day, -day});
    m_otherHost = makeServer(folder, QStringLiteral("other-host"), trusted, "DNS:other.example",
                             {-day, 365 * day});
}

} // namespace corvid::testkit
