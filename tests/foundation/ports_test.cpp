// Test ports: every test that passes a port to another program relies on
// these never being handed out twice, whatever runs beside it.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>

#include "ports.h"
#include "wait.h"

using namespace corvid::testkit;
using namespace std::chrono_literals;

namespace {

PortRange kernelEphemeralRange()
{
    QFile file(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (!file.open(QIODevice::ReadOnly)) return {32768, 60999};
    const QList<QByteArray> fields = file.readAll().simplified().split(' ');
    return {fields.value(0).toInt(), fields.value(1).toInt()};
}

// A socket of `type` bound to 127.0.0.1:port, or -1.
int bindLoopback(int type, int port)
{
    const int fd = ::socket(AF_INET, type, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

// Points the lock files at a private folder, so the cases below choose their
// ports without any other test process taking part.
class PrivatePortLocks : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_locks.isValid());
        qputenv("CORVID_TEST_PORT_DIR", QFile::encodeName(m_locks.path()));
    }
    void TearDown() override { qunsetenv("CORVID_TEST_PORT_DIR"); }

    // A port of the test range that nothing holds: no lock file yet and
    // free for UDP and TCP.
    int untouchedPort()
    {
        const PortRange range = testPortRange();
        for (int port = m_next ? m_next : range.first; port <= range.last; ++port) {
            if (QFile::exists(portLockPath(port))) continue;
            const int udp = bindLoopback(SOCK_DGRAM, port);
            const int tcp = bindLoopback(SOCK_STREAM, port);
            if (udp >= 0) ::close(udp);
            if (tcp >= 0) ::close(tcp);
            if (udp >= 0 && tcp >= 0) {
                m_next = port + 1;
                return port;
            }
        }
        return 0;
    }

    QTemporaryDir m_locks;
    int m_next = 0;
};

} // namespace

TEST(TestPorts, ComeFromOutsideTheKernelsEphemeralRangeAndAreNeverRepeated)
{
    const PortRange range = testPortRange();
    const PortRange ephemeral = kernelEphemeralRange();
    ASSERT_LT(range.first, range.last);
    EXPECT_TRUE(range.last < ephemeral.first || range.first > ephemeral.last)
        << range.first << "-" << range.last << " overlaps " << ephemeral.first << "-" << ephemeral.last;

    std::set<int> seen;
    for (const PortKind kind : {PortKind::Tcp, PortKind::Udp, PortKind::UdpAndTcp}) {
        for (int i = 0; i < 20; ++i) {
            const int port = reservePort(kind);
            ASSERT_NE(port, 0);
            EXPECT_GE(port, range.first);
            EXPECT_LE(port, range.last);
            EXPECT_TRUE(seen.insert(port).second) << port << " handed out twice";
            // Held by this process: not even this process gets it again.
            EXPECT_FALSE(reserveThisPort(port, kind)) << port;
        }
    }
    const int block = reservePorts(PortKind::Udp, 4);
    ASSERT_NE(block, 0);
    for (int port = block; port < block + 4; ++port) {
        EXPECT_TRUE(seen.insert(port).second) << port << " handed out twice";
        EXPECT_FALSE(reserveThisPort(port, PortKind::Udp)) << port;
    }
}

TEST_F(PrivatePortLocks, APortLockedByAnotherProcessIsHandedOutOnlyOnceItEnds)
{
    const int port = untouchedPort();
    ASSERT_NE(port, 0);
    // Another process holds the port's lock, as a test running beside this one would.
    QProcess holder;
    holder.start(QStringLiteral("flock"),
                 {QStringLiteral("-n"), portLockPath(port), QStringLiteral("sh"), QStringLiteral("-c"),
                  QStringLiteral("echo held; read line")});
    ASSERT_TRUE(holder.waitForStarted()) << "flock (util-linux) is missing";
    ASSERT_TRUE(waitFor([&] {
        holder.waitForReadyRead(10);
        return holder.canReadLine();
    }));
    ASSERT_EQ(holder.readLine().trimmed(), "held");

    EXPECT_FALSE(reserveThisPort(port, PortKind::Udp));
    holder.closeWriteChannel(); // its "read" returns and the lock goes with the process
    ASSERT_TRUE(holder.waitForFinished());
    EXPECT_TRUE(reserveThisPort(port, PortKind::Udp));
}

TEST_F(PrivatePortLocks, APortBoundByAnyoneIsNotHandedOutEvenWithItsLockFree)
{
    const struct {
        int boundType; // what someone else has bound on the port
        PortKind asked;
        bool handedOut;
    } cases[] = {
        {SOCK_DGRAM, PortKind::Udp, false},
        {SOCK_DGRAM, PortKind::UdpAndTcp, false},
        {SOCK_DGRAM, PortKind::Tcp, true},
        {SOCK_STREAM, PortKind::Tcp, false},
        {SOCK_STREAM, PortKind::UdpAndTcp, false},
        {SOCK_STREAM, PortKind::Udp, true},
    };
    for (const auto& c : cases) {
        const int port = untouchedPort();
        ASSERT_NE(port, 0);
        const int bound = bindLoopback(c.boundType, port);
        ASSERT_GE(bound, 0);
        EXPECT_EQ(reserveThisPort(port, c.asked), c.handedOut)
            << port << " bound " << (c.boundType == SOCK_DGRAM ? "udp" : "tcp") << ", asked "
            << static_cast<int>(c.asked);
        ::close(bound);
    }
    // A port outside the test range is never handed out.
    EXPECT_FALSE(reserveThisPort(kernelEphemeralRange().first, PortKind::Udp));
    EXPECT_FALSE(reserveThisPort(testPortRange().last + 1, PortKind::Udp));
}

TEST(TestPorts, ListeningIsSeenWithoutTouchingThePort)
{
    int udpPort = 0, tcpPort = 0;
    const int udp = bindReservedPort(SOCK_DGRAM, &udpPort);
    const int tcp = bindReservedPort(SOCK_STREAM, &tcpPort);
    ASSERT_GE(udp, 0);
    ASSERT_GE(tcp, 0);
    EXPECT_TRUE(portListening(PortKind::Udp, udpPort));
    EXPECT_FALSE(portListening(PortKind::Tcp, udpPort));
    EXPECT_FALSE(portListening(PortKind::Tcp, tcpPort)) << "bound but not yet listening";
    ASSERT_EQ(::listen(tcp, 1), 0);
    EXPECT_TRUE(portListening(PortKind::Tcp, tcpPort));
    EXPECT_TRUE(portListening(PortKind::UdpAndTcp, tcpPort));
    ::close(udp);
    ::close(tcp);
    EXPECT_FALSE(portListening(PortKind::Udp, udpPort));
    EXPECT_FALSE(portListening(PortKind::Tcp, tcpPort));
}
