#pragma once
// Loopback ports for tests.
#include <QString>

namespace corvid::testkit {

// A new socket of `type` (SOCK_STREAM, SOCK_DGRAM) bound to a free port on
// 127.0.0.1; returns its descriptor (-1 on failure) and sets *port.
int bindLoopback(int type, int* port);

// A loopback port of `type` that was free a moment ago (its socket is closed
// again), 0 on failure.
int freeLoopbackPort(int type);

// True when a socket of `type` can bind 127.0.0.1:port right now.
bool loopbackPortFree(int type, int port);

// A loopback port free for both UDP and TCP a moment ago (SIP listens on
// both), 0 on failure.
int freeLoopbackUdpAndTcpPort();

// A loopback TCP port that refuses connections: bound, never listening, and
// held while the object lives so nobody else takes it.
class RefusedPort {
public:
    RefusedPort();
    ~RefusedPort();
    RefusedPort(const RefusedPort&) = delete;
    RefusedPort& operator=(const RefusedPort&) = delete;

    int port() const { return m_port; }
    // "http://127.0.0.1:<port>"
    QString baseUrl() const;

private:
    int m_fd = -1;
    int m_port = 0;
};

} // namespace corvid::testkit
