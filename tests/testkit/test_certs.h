#pragma once
// Certificates for TLS tests, made once per test process (OpenSSL, P-256
// keys) in a private folder that is removed when the process ends. Keys are
// written 0600.
//
//   caFile()     the authority the client is told to trust (its ca_file)
//   server()     for 127.0.0.1, ::1 and localhost, by that authority
//   otherCa()    the same names, by an authority nobody trusts
//   expired()    by the trusted authority, expired a day ago
//   otherHost()  by the trusted authority, for "other.example" only
#include <QString>

namespace corvid::testkit {

struct CertificateFiles {
    QString cert;  // PEM: the certificate, then its authority's (the chain)
    QString key;   // PEM private key, mode 0600
};

class TestCertificates {
public:
    // Made on first use; aborts the test program when OpenSSL fails.
    static const TestCertificates& instance();

    QString caFile() const { return m_caFile; }
    QString otherCaFile() const { return m_otherCaFile; }
    CertificateFiles server() const { return m_server; }
    CertificateFiles otherCa() const { return m_otherCa; }
    CertificateFiles expired() const { return m_expired; }
    CertificateFiles otherHost() const { return m_otherHost; }
    // The folder holding them all.
    QString folder() const { return m_folder; }

private:
    TestCertificates();
    QString m_folder, m_caFile, m_otherCaFile;
    CertificateFiles m_server, m_otherCa, m_expired, m_otherHost;
};

} // namespace corvid::testkit
