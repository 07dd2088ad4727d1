#pragma once
// A TLS front for a plain TCP SIP peer of a test: accepts TLS on a reserved
// loopback port with the given certificate and relays the bytes of each
// connection, unchanged, to the peer's TCP port on 127.0.0.1. So sipp (built
// without TLS here) or a second engine on TCP can stand for a SIP server
// that speaks TLS, with any of the test certificates.
#include <QString>

#include <atomic>
#include <thread>

namespace corvid::enginetest {

class TlsRelay {
public:
    TlsRelay() = default;
    ~TlsRelay();
    TlsRelay(const TlsRelay&) = delete;
    TlsRelay& operator=(const TlsRelay&) = delete;

    // The next start listens on this port (reserved by the caller) instead
    // of a newly reserved one.
    void usePort(int port) { fixedPort_ = port; }
    // Listens on a newly reserved port; false when the certificate or the
    // port cannot be had.
    bool start(const QString& certFile, const QString& keyFile, int backendPort);
    void stop();
    int port() const { return port_; }
    // Connections whose TLS handshake completed / failed so far.
    int handshakes() const { return handshakes_; }
    int failedHandshakes() const { return failedHandshakes_; }

private:
    void run();
    void relay(int client);

    void* context_ = nullptr; // SSL_CTX
    int listenFd_ = -1;
    int wakeFds_[2] = {-1, -1};
    int port_ = 0;
    int fixedPort_ = 0;
    int backendPort_ = 0;
    std::atomic<int> handshakes_{0};
    std::atomic<int> failedHandshakes_{0};
    std::atomic<bool> running_{false};
    std::thread thread_;
};

} // namespace corvid::enginetest
