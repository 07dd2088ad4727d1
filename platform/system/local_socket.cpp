/*
 * Carries bytes between processes of one user over Unix stream sockets whose file sits in a folder
 * closed to others. localSocketPath picks that folder and yields the path that connect and listen
 * take. Descriptors from connect and accept go to the read and write loops, which resume after
 * interrupted or partial transfers; the caller owns each descriptor it gets and must close it.
 */
#include "local_socket.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace corvid {
namespace {

bool isPrivateFolder(const std::string& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0)
        return false;
    // lstat does not follow links, so a symbolic link fails S_ISDIR. One group or other bit is
    // enough to fail too: 0750 & 077 is 050.
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

std::string privateFolder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        if (isPrivateFolder(runtime))
            return runtime;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/corvid-" + std::to_string(::geteuid());
    // EEXIST is accepted because the check below decides whether a folder already there has the
    // right owner and mode.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    return isPrivateFolder(folder) ? folder : std::string();
}

bool makeAddress(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // The >= keeps one byte for the terminating zero left by memset.
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

} // namespace

std::string localSocketPath(const std::string& name) {
    std::string folder = privateFolder();
    if (folder.empty())
        return {};
    std::string safe = name;
    for (char& c : safe)
        if (c == '/')
            c = '_';
    std::string path = folder + "/" + safe;
    sockaddr_un address;
    return makeAddress(path, address) ? path : std::string();
}

int localSocketConnect(const std::string& path) {
    sockaddr_un address;
    if (!makeAddress(path, address))
        return -1;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int localSocketListen(const std::string& path) {
    sockaddr_un address;
    if (!makeAddress(path, address))
        return -1;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        struct stat st {};
        // errno is tested before lstat can overwrite it. Only a socket file is probed: if the
        // connection succeeds, a listener is alive and this call fails; otherwise the file is
        // unlinked and bind is tried once more.
        const bool stale = errno == EADDRINUSE && ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
        int probe = stale ? localSocketConnect(path) : -1;
        if (probe >= 0 || !stale) {
            if (probe >= 0)
                ::close(probe);
            ::close(fd);
            return -1;
        }
        ::unlink(path.c_str());
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return -1;
        }
    }
    if (::listen(fd, 8) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int localSocketAccept(int listenFd) {
    int fd;
    do {
        fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool localSocketWrite(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE. send may take
        // only 4 of 10 bytes; the loop then sends the other 6.
        ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

long localSocketRead(int fd, void* data, std::size_t size) {
    char* p = static_cast<char*>(data);
    std::size_t total = 0;
    // Goes on until size bytes have come or the peer ends its side, so a short count means the
    // stream ended or an error followed some bytes.
    while (total < size) {
        ssize_t n = ::recv(fd, p + total, size - total, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return total ? static_cast<long>(total) : -1;
        if (n == 0)
            break;
        total += static_cast<std::size_t>(n);
    }
    return static_cast<long>(total);
}

void localSocketClose(int fd) {
    if (fd >= 0)
        ::close(fd);
}

} // namespace corvid
