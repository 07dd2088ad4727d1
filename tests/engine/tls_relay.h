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
    // For a second engine as the peer: its SIP says TCP where the client's
    // says TLS, and its Contact names its own TCP port, which the client must
    // reach through the relay. Each message is rewritten on its way, byte
    // for byte of the same length ("TLS"/"TCP", "tls"/"tcp", and
    // "127.0.0.1:<backend port>" as "localhost:<relay port>"; both ports are
    // test ports of five digits). Call before start.
    void rewriteForEnginePeer() { rewrite_ = true; }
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
    void rewrite(char* data, int size, bool towardsBackend) const;

    void* context_ = nullptr; // SSL_CTX
    int listenFd_ = -1;
    int wakeFds_[2] = {-1, -1};
    int port_ = 0;
    int fixedPort_ = 0;
    int backendPort_ = 0;
    bool rewrite_ = false;
    std::atomic<int> handshakes_{0};
    std::atomic<int> failedHandshakes_{0};
    std::atomic<bool> running_{false};
    std::thread thread_;
};

} // namespace corvid::enginetest
