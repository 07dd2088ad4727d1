#include "ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace corvid::testkit {

int bindLoopback(int type, int* port)
{
    *port = 0;
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return fd;
}

int freeLoopbackPort(int type)
{
    int port = 0;
    const int fd = bindLoopback(type, &port);
    if (fd >= 0) ::close(fd);
    return port;
}

bool loopbackPortFree(int type, int port)
{
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return free;
}

int freeLoopbackUdpAndTcpPort()
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int port = freeLoopbackPort(SOCK_DGRAM);
        if (port != 0 && loopbackPortFree(SOCK_STREAM, port) && loopbackPortFree(SOCK_DGRAM, port))
            return port;
    }
    return 0;
}

RefusedPort::RefusedPort() : m_fd(bindLoopback(SOCK_STREAM, &m_port)) {}

RefusedPort::~RefusedPort()
{
    if (m_fd >= 0) ::close(m_fd);
}

QString RefusedPort::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

} // namespace corvid::testkit
