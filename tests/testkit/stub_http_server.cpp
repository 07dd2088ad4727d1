/*
 * Runs a small scripted web server inside the test process, over plain TCP or TLS. listen() opens
 * the socket and starts the accept thread, which gives each connection its own thread running
 * serve(). That thread does the handshake if there is one, reads and records the request, asks
 * pickReply() for an answer and acts it out through a Channel. Scripts, recorded requests and
 * counters are shared between these threads and the test, under m_mutex. stop() wakes every poll
 * through a pipe and joins the threads before the descriptors they use are closed.
 */
#include "stub_http_server.h"

#include "ports.h"
#include "wait.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>

namespace corvid::testkit {
namespace {

// 1 MiB, used twice in serve(): a head that grows past it without a blank line ends the
// connection, and a Content-Length at or above it is not waited for.
constexpr qsizetype maxHeadBytes = 1024 * 1024;

// errno is read here, so nothing that might change it should run between the failing call and this
// one.
[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "StubHttpServer: %s: %s\n", what, std::strerror(errno));
    std::abort();
}

// Codes outside the list get a generic phrase, so 418 yields "HTTP/1.1 418 Status" and the status
// line keeps its three parts.
const char* reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// One accepted connection, plain or TLS. Every wait also watches the
// server's wake pipe, so stop() ends it; reads and writes report the end
// (closed, failed, stopped or timed out) the same way.
class Channel {
public:
    // Both descriptors are borrowed: serve() closes fd, and stop() closes the wake pipe after the
    // connection threads have ended.
    Channel(int fd, int wake) : m_fd(fd), m_wake(wake) {}
    // Frees only the TLS state. SSL_set_fd does not make OpenSSL the owner of the socket, so there
    // is no second close after the one in serve().
    ~Channel()
    {
        if (m_ssl) SSL_free(m_ssl);
    }
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // The server's side of the handshake; false when it failed or stop() came first.
    bool handshake(SSL_CTX* context)
    {
        // Non-blocking, so a client that never finishes cannot hold stop().
        ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
        m_ssl = SSL_new(context);
        if (!m_ssl || SSL_set_fd(m_ssl, m_fd) != 1) return false;
        // On a non-blocking socket SSL_accept returns early whenever it needs the peer, so it is
        // repeated after each wait until it succeeds or waitFor() gives up. There is no time
        // limit; the client's close or stop() ends a stalled handshake.
        for (;;) {
            const int rc = SSL_accept(m_ssl);
            if (rc == 1) return true;
            if (!waitFor(SSL_get_error(m_ssl, rc), -1)) {
                // OpenSSL keeps errors in a per-thread queue that SSL_get_error also consults, so
                // leftovers could distort the result of a later call on this thread.
                ERR_clear_error();
                return false;
            }
        }
    }

    // Some bytes (> 0), or <= 0 at the end. timeoutMs < 0 waits without limit.
    ssize_t read(char* buffer, size_t size, int timeoutMs = -1)
    {
        if (!m_ssl) {
            for (;;) {
                // Polls before recv because a plain socket stays blocking: stop() could not
                // interrupt a thread already sitting in recv.
                if (!wait(POLLIN, timeoutMs)) return 0;
                const ssize_t got = ::recv(m_fd, buffer, size, 0);
                if (got < 0 && errno == EINTR) continue;
                return got;
            }
        }
        // TLS tries SSL_read before polling, the reverse of the plain path. OpenSSL may already
        // hold decrypted bytes in its own buffer, which poll cannot see, so waiting first could
        // stall with data at hand.
        for (;;) {
            const int got = SSL_read(m_ssl, buffer, static_cast<int>(size));
            if (got > 0) return got;
            if (!waitFor(SSL_get_error(m_ssl, got), timeoutMs)) {
                ERR_clear_error();
                return 0;
            }
        }
    }

    // Returns true only when every byte was handed over. A short send advances data and shrinks
    // size: 100 bytes with 60 accepted leaves 40 for the next round.
    bool write(const char* data, qsizetype size)
    {
        while (size > 0) {
            if (m_ssl) {
                const int sent = SSL_write(m_ssl, data, static_cast<int>(size));
                if (sent <= 0) {
                    // data and size are unchanged here, so the retry repeats the same SSL_write,
                    // as OpenSSL demands after a write that could not finish.
                    if (waitFor(SSL_get_error(m_ssl, sent), -1)) continue;
                    ERR_clear_error();
                    return false;
                }
                data += sent;
                size -= sent;
                continue;
            }
            // MSG_NOSIGNAL turns a vanished client into an error return instead of SIGPIPE.
            const ssize_t sent = ::send(m_fd, data, static_cast<size_t>(size), MSG_NOSIGNAL);
            if (sent < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            data += sent;
            size -= sent;
        }
        return true;
    }

    // No more bytes from this side (TLS: after its close alert).
    void finishWriting()
    {
        if (m_ssl) SSL_shutdown(m_ssl);
        ::shutdown(m_fd, SHUT_WR);
    }

private:
    // Waits for what OpenSSL asked for; false when it asked for nothing
    // waitable (an error or the peer's close).
    bool waitFor(int sslError, int timeoutMs)
    {
        if (sslError == SSL_ERROR_WANT_READ) return wait(POLLIN, timeoutMs);
        if (sslError == SSL_ERROR_WANT_WRITE) return wait(POLLOUT, timeoutMs);
        return false;
    }

    // False on time-out, stop() or a failed poll.
    bool wait(short events, int timeoutMs)
    {
        // An interrupted poll starts again with the full timeoutMs.
        for (;;) {
            pollfd fds[2] = {{m_fd, events, 0}, {m_wake, POLLIN, 0}};
            const int ready = ::poll(fds, 2, timeoutMs);
            if (ready < 0 && errno == EINTR) continue;
            // Tests for any event on the pipe, since closing its write end may show up as a
            // hang-up rather than as input. Stopping wins even when the socket is ready too.
            if (ready <= 0 || fds[1].revents) return false;
            // Also true when the socket reports an error or hang-up; the read or write that
            // follows then returns the failure.
            return true;
        }
    }

    int m_fd;
    // Shared by all connections and never read from, so once signalled it stays signalled for
    // every thread.
    int m_wake;
    // Null means plain TCP; read(), write() and finishWriting() choose their path by it.
    SSL* m_ssl = nullptr;
};

// Splits at the first "?" only: "/a?b=1?c" gives path "/a" and query "b=1?c". A target of "/a?"
// gives an empty query but sets hasQuery, which tells it apart from "/a".
void splitTarget(StubRequest& request)
{
    const qsizetype mark = request.target.indexOf('?');
    if (mark < 0) {
        request.path = request.target;
        return;
    }
    request.path = request.target.left(mark);
    request.query = request.target.mid(mark + 1);
    request.hasQuery = true;
}

} // namespace

QByteArray StubRequest::header(const QByteArray& name) const
{
    const QList<QByteArray> lines = head.split('\n');
    // Starts at 1 to skip the request line, which could itself contain a colon.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
        const qsizetype colon = line.indexOf(':');
        // Skips lines with no colon or nothing before it. Cutting at the first colon keeps later
        // ones in the value: "Host: a:80" gives "a:80". With repeated headers the first one wins.
        if (colon <= 0) continue;
        if (line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

// For "a=x=y&b", key "a" gives "x=y" and key "b" gives an empty value, the same result as for a
// missing key; queryKeys() can tell those two apart.
QByteArray StubRequest::queryItem(const QByteArray& key) const
{
    for (const QByteArray& item : query.split('&')) {
        const qsizetype eq = item.indexOf('=');
        const QByteArray itemKey = eq < 0 ? item : item.left(eq);
        if (itemKey == key) return eq < 0 ? QByteArray() : item.mid(eq + 1);
    }
    return {};
}

QList<QByteArray> StubRequest::queryKeys() const
{
    QList<QByteArray> keys;
    // Splitting an empty array gives one empty element, so without this test "/a?" would report
    // one empty key. Repeated keys are kept: "a=1&a=2" lists "a" twice.
    if (!hasQuery || query.isEmpty()) return keys;
    for (const QByteArray& item : query.split('&')) {
        const qsizetype eq = item.indexOf('=');
        keys.append(eq < 0 ? item : item.left(eq));
    }
    return keys;
}

StubReply StubReply::text(const QByteArray& body, int status)
{
    StubReply reply;
    reply.status = status;
    reply.body = body;
    return reply;
}

// Same reply as text(), with the arguments in the order that suits replies where the status
// matters most.
StubReply StubReply::withStatus(int status, const QByteArray& body)
{
    return text(body, status);
}

StubReply StubReply::dropped()
{
    StubReply reply;
    reply.action = Action::Drop;
    return reply;
}

StubReply StubReply::never()
{
    StubReply reply;
    reply.action = Action::Hang;
    return reply;
}

StubHttpServer::StubHttpServer()
{
    listen();
}

// The context must be complete before listen() runs, because listen() starts the thread whose
// connections use it.
StubHttpServer::StubHttpServer(const CertificateFiles& certificate)
{
    m_tls = SSL_CTX_new(TLS_server_method());
    if (!m_tls) fail("SSL_CTX_new");
    const QByteArray cert = QFile::encodeName(certificate.cert);
    const QByteArray key = QFile::encodeName(certificate.key);
    if (SSL_CTX_use_certificate_chain_file(m_tls, cert.constData()) != 1 ||
        SSL_CTX_use_PrivateKey_file(m_tls, key.constData(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(m_tls) != 1) {
        ERR_print_errors_fp(stderr);
        std::fprintf(stderr, "StubHttpServer: cannot serve %s with %s\n", cert.constData(),
                     key.constData());
        std::abort();
    }
    listen();
}

void StubHttpServer::listen()
{
    m_default = StubReply::withStatus(404);

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) fail("pipe");
    m_wakeRead = pipeFds[0];
    m_wakeWrite = pipeFds[1];

    // A reserved test port, bound here and held until stop().
    int port = 0;
    m_listenFd = bindReservedPort(SOCK_STREAM, &port);
    if (m_listenFd < 0) fail("bind");
    if (::listen(m_listenFd, 64) != 0) fail("listen");
    m_port = static_cast<quint16>(port);

    // Comes last: the new thread uses the listening socket and the wake pipe at once, without a
    // lock.
    m_acceptThread = std::thread([this] { acceptLoop(); });
}

StubHttpServer::~StubHttpServer()
{
    // Must precede freeing the context, since connection threads may still be using it until
    // stop() has joined them.
    stop();
    if (m_tls) SSL_CTX_free(m_tls);
}

QString StubHttpServer::baseUrl() const
{
    return QStringLiteral("%1://127.0.0.1:%2").arg(m_tls ? "https" : "http").arg(m_port);
}

QString StubHttpServer::url(const QString& pathAndQuery) const
{
    return baseUrl() + pathAndQuery;
}

// Replaces any earlier standing reply for the path. The key is compared with the raw path, without
// query or decoding, so "/a%20b" and "/a b" are different entries.
void StubHttpServer::setReply(const QByteArray& path, const StubReply& reply)
{
    std::lock_guard lock(m_mutex);
    m_standing[path] = reply;
}

void StubHttpServer::queueReply(const QByteArray& path, const StubReply& reply)
{
    std::lock_guard lock(m_mutex);
    m_pathQueues[path].push_back(reply);
}

void StubHttpServer::queueReply(const StubReply& reply)
{
    std::lock_guard lock(m_mutex);
    m_queue.push_back(reply);
}

void StubHttpServer::setHandler(Handler handler)
{
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
}

void StubHttpServer::setDefaultReply(const StubReply& reply)
{
    std::lock_guard lock(m_mutex);
    m_default = reply;
}

// Replies already picked are copies, so a connection that is waiting out its delay still carries
// on with the old one.
void StubHttpServer::clearReplies()
{
    std::lock_guard lock(m_mutex);
    m_pathQueues.clear();
    m_queue.clear();
    m_standing.clear();
    m_handler = nullptr;
    m_default = StubReply::withStatus(404);
}

// Returns a copy, so the caller can walk the list while further requests arrive.
QList<StubRequest> StubHttpServer::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

QList<StubRequest> StubHttpServer::requestsTo(const QByteArray& path) const
{
    std::lock_guard lock(m_mutex);
    QList<StubRequest> matching;
    for (const StubRequest& request : m_requests)
        if (request.path == path) matching.append(request);
    return matching;
}

int StubHttpServer::requestCount() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_requests.size());
}

int StubHttpServer::requestCount(const QByteArray& path) const
{
    return static_cast<int>(requestsTo(path).size());
}

// Searches from the newest backwards; an empty path matches every request.
StubRequest StubHttpServer::lastRequest(const QByteArray& path) const
{
    std::lock_guard lock(m_mutex);
    for (qsizetype i = m_requests.size() - 1; i >= 0; --i)
        if (path.isEmpty() || m_requests[i].path == path) return m_requests[i];
    return {};
}

void StubHttpServer::clearRequests()
{
    std::lock_guard lock(m_mutex);
    m_requests.clear();
}

// The condition takes m_mutex through requestCount(), so the caller must not hold it. Requests
// removed by clearRequests() no longer count towards n.
bool StubHttpServer::waitForRequests(int n, std::chrono::milliseconds timeout) const
{
    return waitFor([&] { return requestCount() >= n; }, timeout);
}

bool StubHttpServer::waitForRequests(const QByteArray& path, int n,
                                     std::chrono::milliseconds timeout) const
{
    return waitFor([&] { return requestCount(path) >= n; }, timeout);
}

int StubHttpServer::openConnections() const
{
    std::lock_guard lock(m_mutex);
    return m_open;
}

int StubHttpServer::failedHandshakes() const
{
    std::lock_guard lock(m_mutex);
    return m_failedHandshakes;
}

// The order matters. The flag is set under the lock so acceptLoop() cannot add a connection
// afterwards, and both wake-ups follow: the pipe for polls, m_changed for delayed replies. The
// lock is released before joining because the threads need it to finish.
void StubHttpServer::stop()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping) return;
        m_stopping = true;
    }
    // Closing the write end makes the read end readable for every poller.
    ::close(m_wakeWrite);
    m_changed.notify_all();
    if (m_acceptThread.joinable()) m_acceptThread.join();
    // Swapped out only after the accept thread has ended, so the list is final, and joined without
    // the lock, which serve() takes on its way out.
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_mutex);
        threads.swap(m_connectionThreads);
    }
    for (std::thread& thread : threads)
        if (thread.joinable()) thread.join();
    ::close(m_listenFd);
    ::close(m_wakeRead);
}

void StubHttpServer::acceptLoop()
{
    for (;;) {
        pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_wakeRead, POLLIN, 0}};
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard lock(m_mutex);
        // stop() may have begun between the poll and this lock; a connection started now could
        // miss being joined.
        if (m_stopping) {
            ::close(fd);
            return;
        }
        // Counted before the thread exists, so serve() can never decrement first. Finished threads
        // stay in the list until stop() joins them.
        ++m_open;
        m_connectionThreads.emplace_back([this, fd] { serve(fd); });
    }
}

bool StubHttpServer::pauseUnlessStopped(std::chrono::milliseconds wait)
{
    std::unique_lock lock(m_mutex);
    // wait_for returns the value of the condition, so the result is true when the whole time
    // passed without a stop. Other notifications merely recheck the flag and go on waiting.
    return !m_changed.wait_for(lock, wait, [this] { return m_stopping; });
}

// Queued replies are consumed here, while standing and default ones are copied and stay in place.
StubReply StubHttpServer::pickReply(const StubRequest& request)
{
    Handler handler;
    {
        std::lock_guard lock(m_mutex);
        auto queued = m_pathQueues.find(request.path);
        // A queue used up earlier stays in the map as an empty entry, so finding the path is not
        // enough.
        if (queued != m_pathQueues.end() && !queued->second.empty()) {
            StubReply reply = queued->second.front();
            queued->second.pop_front();
            return reply;
        }
        if (!m_queue.empty()) {
            StubReply reply = m_queue.front();
            m_queue.pop_front();
            return reply;
        }
        auto standing = m_standing.find(request.path);
        if (standing != m_standing.end()) return standing->second;
        if (!m_handler) return m_default;
        // Copied so that setHandler() or clearReplies() can replace the original while this call
        // runs. Several connections may run the handler at the same time, so it must guard its own
        // state.
        handler = m_handler;
    }
    // The handler runs without the lock so it may use the server's own getters.
    return handler(request);
}

// Owns fd and closes it on every path. When the handshake or the head fails, ok turns false and
// the connection goes straight to that close without being recorded.
void StubHttpServer::serve(int fd)
{
    // A client gone mid-write must end the write, not the test program
    // (OpenSSL writes to the socket without MSG_NOSIGNAL).
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);

    Channel channel(fd, m_wakeRead);
    bool ok = true;
    if (m_tls && !channel.handshake(m_tls)) {
        ok = false;
        std::lock_guard lock(m_mutex);
        ++m_failedHandshakes;
    }
    if (m_tls) m_changed.notify_all();

    // Read the head: everything up to the blank line.
    QByteArray received;
    qsizetype headEnd = -1;
    while (ok && headEnd < 0) {
        char buffer[8192];
        const ssize_t got = channel.read(buffer, sizeof buffer);
        if (got <= 0) {
            ok = false;
            break;
        }
        received.append(buffer, got);
        // Searches everything received so far, because the blank line may be split between two
        // reads.
        headEnd = received.indexOf("\r\n\r\n");
        if (headEnd < 0 && received.size() > maxHeadBytes) {
            ok = false;
            break;
        }
    }

    if (ok) {
        StubRequest request;
        request.head = received.left(headEnd);
        const qsizetype lineEnd = request.head.indexOf("\r\n");
        request.requestLine = lineEnd < 0 ? request.head : request.head.left(lineEnd);
        const QList<QByteArray> parts = request.requestLine.split(' ');
        // value() gives an empty array when the line has too few parts, so a malformed request
        // line is still recorded and answered.
        request.method = parts.value(0);
        request.target = parts.value(1);
        splitTarget(request);
        bool lengthOk = false;
        const qint64 length = request.header("Content-Length").toLongLong(&lengthOk);
        // Bytes after the four of "\r\n\r\n" may have arrived with the head. With a Content-Length
        // of 10 and 4 bytes already here, the loop below reads on for the other 6; without a valid
        // length it does not read at all.
        request.body = received.mid(headEnd + 4);
        while (lengthOk && request.body.size() < length && length < maxHeadBytes) {
            char buffer[8192];
            const ssize_t got = channel.read(buffer, sizeof buffer);
            if (got <= 0) break;
            request.body.append(buffer, got);
        }

        {
            std::lock_guard lock(m_mutex);
            // Recorded after the body was read and before the reply is picked, so a test woken by
            // waitForRequests() finds the body filled in, and a handler can see its own request in
            // the list.
            m_requests.append(request);
        }
        m_changed.notify_all();

        const StubReply reply = pickReply(request);
        // If stop() cuts the delay short, go is false and the connection closes without any
        // action.
        bool go = reply.delay.count() <= 0 || pauseUnlessStopped(reply.delay);
        if (go && reply.action == StubReply::Action::Answer) {
            QByteArray response = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' +
                                  reasonPhrase(reply.status) + "\r\n";
            if (!reply.contentType.isEmpty())
                response += "Content-Type: " + reply.contentType + "\r\n";
            if (reply.sendContentLength)
                response += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
            // Inserted as it stands, so each extra line must bring its own "\r\n" or it would run
            // into the Connection header.
            response += reply.extraHeaders;
            response += "Connection: close\r\n\r\n";
            response += reply.body;
            // Counts head and body together. Cutting a 200-byte response at 50 sends 50 bytes,
            // while Content-Length still announces the full body. A limit of 200 or more is no
            // cut, and holdAfterCut then has no effect.
            const bool cut = reply.cutAfterBytes >= 0 && reply.cutAfterBytes < response.size();
            if (cut) response.truncate(reply.cutAfterBytes);
            channel.write(response.constData(), response.size());
            // A held connection must not signal its end, or the client would see a finished reply
            // instead of a stall.
            if (!(cut && reply.holdAfterCut)) channel.finishWriting();
            // Let the client read everything before the socket goes away
            // (a held connection waits for the client or stop()).
            const int waitMs = cut && reply.holdAfterCut ? -1 : 2000;
            char buffer[1024];
            // The limit applies to each read, not to the whole loop. Closing a TCP socket with
            // unread input can trigger a reset that destroys reply bytes still on their way.
            while (channel.read(buffer, sizeof buffer, waitMs) > 0) {
            }
        } else if (go && reply.action == StubReply::Action::Hang) {
            // Wait for the client to give up or the server to stop.
            char buffer[1024];
            // Incoming bytes are discarded; only the client's close, an error or stop() ends the
            // loop.
            while (channel.read(buffer, sizeof buffer) > 0) {
            }
        } else if (go && reply.action == StubReply::Action::Drop) {
            // Reset rather than an orderly close, like a server that died.
            linger hard{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        }
    }

    ::close(fd);
    {
        // Lowered after the close, so a count of zero means the sockets of all counted connections
        // are closed.
        std::lock_guard lock(m_mutex);
        --m_open;
    }
    m_changed.notify_all();
}

} // namespace corvid::testkit
