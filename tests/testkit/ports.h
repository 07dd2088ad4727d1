#pragma once
// Loopback ports for tests, safe whatever ctest's parallelism.
//
// A test port comes from a range below the kernel's ephemeral ports (read
// from /proc/sys/net/ipv4/ip_local_port_range; normally 20000-32767), so no
// socket bound to port 0 -- the engine's SIP and media sockets, the stub
// HTTP server, corvid-service started on port 0, every outgoing connection --
// can ever be given one. Each port is reserved across all test processes of
// the machine by an exclusive lock (flock) on a file of its own in
// /tmp/corvid-test-ports/ (CORVID_TEST_PORT_DIR moves the folder), held by
// the test process until it exits. A port is handed out only when its lock
// is taken AND it can be bound on 127.0.0.1 right then, so a port still held
// by a process left over from a crashed test is skipped as well.
//
// So a port may be passed to sipp, Kamailio, corvid-service or run.sh and
// bound there later: no other test can be given it meanwhile, and nothing
// that asks the kernel for a port can take it.
#include <QString>

#include <string>
#include <vector>

namespace corvid::testkit {

enum class PortKind {
    Tcp,
    Udp,
    UdpAndTcp, // SIP listens on both
};

// The range test ports come from (first..last, inclusive), outside the
// kernel's ephemeral range.
struct PortRange {
    int first = 0;
    int last = 0;
};
PortRange testPortRange();

// A port reserved for this process until it exits; 0 when none is left.
int reservePort(PortKind kind = PortKind::UdpAndTcp);
// `count` consecutive reserved ports (sipp's media ports); the first, or 0.
int reservePorts(PortKind kind, int count);
// Reserves exactly this port: false when it lies outside testPortRange(),
// another process (or this one) holds its lock, or it cannot be bound.
bool reserveThisPort(int port, PortKind kind);
// The lock file of a port.
QString portLockPath(int port);

// sipp's ports besides its SIP port, reserved: its control port ("-cp") and
// its media ports ("-mp" m; sipp binds m and m + 2).
std::vector<std::string> sippPortArguments();

// A socket of `type` (SOCK_STREAM, SOCK_DGRAM) bound to a reserved port on
// 127.0.0.1 and kept bound (no moment in which anyone else could take it);
// returns the descriptor (-1 on failure) and sets *port.
int bindReservedPort(int type, int* port);

// True when something has bound the port on 127.0.0.1 or on every address
// (read from /proc/net, so looking never disturbs the program that is about
// to bind it). For TCP only listening sockets count.
bool portListening(PortKind kind, int port);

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
