#pragma once
// Unix-domain stream sockets for the single-instance channel. The socket
// lives in a private per-user folder: $XDG_RUNTIME_DIR when it is a folder
// of this user that nobody else may enter, otherwise a 0700 folder
// "corvid-<uid>" under $TMPDIR (or /tmp) that this user owns.
#include <string>

namespace corvid {

// Full socket path for a name ("/" in the name becomes "_"); "" when no
// private folder is available or the path does not fit a socket address.
std::string localSocketPath(const std::string& name);
// Connects to a listening socket; -1 when nobody listens there.
int localSocketConnect(const std::string& path);
// Listens at path. A socket file left behind by a process that is gone
// (nobody accepts on it) is replaced. -1 on failure.
int localSocketListen(const std::string& path);
// Waits for one client; -1 on error.
int localSocketAccept(int listenFd);
// Writes all bytes (false on error) / reads up to size bytes (count, -1 on error).
bool localSocketWrite(int fd, const void* data, std::size_t size);
long localSocketRead(int fd, void* data, std::size_t size);
void localSocketClose(int fd);

} // namespace corvid
