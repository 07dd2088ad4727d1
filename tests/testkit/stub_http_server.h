#pragma once
// A scripted HTTP server on 127.0.0.1, on a reserved test port (ports.h), for
// tests that talk to the account service, the web sites or the number-location
// service.
//
// Each request is recorded exactly as it arrived (path and query bytes, no
// decoding) the moment its head has been read, before the reply is chosen.
// Replies are picked in this order:
//   1. the next one-shot reply queued for the request's path (queueReply(path, ...)),
//   2. the next one-shot reply queued for any path (queueReply(reply)),
//   3. the standing reply of the path (setReply),
//   4. the handler (setHandler), when one is installed,
//   5. the default reply (404 with an empty body unless setDefaultReply).
// Every connection carries one request and is closed after the reply.
// All members are safe to call from any thread.
//
// Made with CertificateFiles, the server speaks HTTPS: each connection's TLS
// handshake comes first, and a client that refuses the certificate (or any
// handshake that fails) is never recorded. Every reply works the same.
#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "test_certs.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace corvid::testkit {

struct StubRequest {
    QByteArray method;      // "GET"
    QByteArray target;      // request target as sent: path + "?" + query
    QByteArray path;        // target up to the first "?"
    QByteArray query;       // raw bytes after the first "?" ("" when there is none)
    bool hasQuery = false;  // a "?" was present (possibly followed by nothing)
    QByteArray requestLine; // "GET /reg?a=1 HTTP/1.1"
    QByteArray head;        // request line and headers as received, without the blank line
    QByteArray body;        // Content-Length bytes after the head, if any

    // Value of one header (case-insensitive name), trimmed; "" when absent.
    QByteArray header(const QByteArray& name) const;
    // Raw (still encoded) value of the first query item with this key; "" when absent.
    QByteArray queryItem(const QByteArray& key) const;
    // Query keys in the order they were sent.
    QList<QByteArray> queryKeys() const;
};

struct StubReply {
    enum class Action {
        Answer, // send status line, headers and body
        Drop,   // close the connection without sending anything
        Hang,   // keep the connection open and never answer (until the server stops)
    };

    int status = 200;
    QByteArray body;
    QByteArray contentType = "text/plain; charset=utf-8";
    QByteArray extraHeaders;                 // raw "Name: value\r\n" lines
    std::chrono::milliseconds delay{0};      // wait before acting (cut short by stop())
    Action action = Action::Answer;
    // When >= 0, only this many bytes of the whole response (head included)
    // are sent, then the connection is closed.
    qint64 cutAfterBytes = -1;
    // With cutAfterBytes: keep the connection open after the cut (a server
    // that stalls mid-reply) instead of closing it.
    bool holdAfterCut = false;
    // When false, no Content-Length is sent; the body ends when the connection closes.
    bool sendContentLength = true;

    static StubReply text(const QByteArray& body, int status = 200);
    static StubReply withStatus(int status, const QByteArray& body = {});
    static StubReply dropped();
    static StubReply never();
    StubReply& after(std::chrono::milliseconds wait)
    {
        delay = wait;
        return *this;
    }
};

class StubHttpServer {
public:
    using Handler = std::function<StubReply(const StubRequest&)>;

    // Listens at once; aborts the test program if no socket can be had.
    StubHttpServer();
    // HTTPS with this certificate chain and key; aborts when they cannot be loaded.
    explicit StubHttpServer(const CertificateFiles& certificate);
    ~StubHttpServer();
    StubHttpServer(const StubHttpServer&) = delete;
    StubHttpServer& operator=(const StubHttpServer&) = delete;

    quint16 port() const { return m_port; }
    bool secure() const { return m_tls != nullptr; }
    // "http://127.0.0.1:<port>" ("https://..." when secure)
    QString baseUrl() const;
    // baseUrl() + path (path starts with "/").
    QString url(const QString& pathAndQuery) const;

    void setReply(const QByteArray& path, const StubReply& reply);
    void queueReply(const QByteArray& path, const StubReply& reply);
    void queueReply(const StubReply& reply);
    void setHandler(Handler handler);
    void setDefaultReply(const StubReply& reply);
    // Forgets every scripted reply and the handler (recorded requests stay).
    void clearReplies();

    QList<StubRequest> requests() const;
    QList<StubRequest> requestsTo(const QByteArray& path) const;
    int requestCount() const;
    int requestCount(const QByteArray& path) const;
    // The last request (to path, when given); a default StubRequest when none.
    StubRequest lastRequest(const QByteArray& path = {}) const;
    void clearRequests();

    // Waits until at least n requests (to path, when given) have arrived.
    // Processes Qt events meanwhile when called on the application's thread.
    bool waitForRequests(int n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    bool waitForRequests(const QByteArray& path, int n,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // Number of connections currently open (hanging ones included).
    int openConnections() const;
    // TLS handshakes that failed (the client refused the certificate, or spoke no TLS).
    int failedHandshakes() const;

    // Closes the listening socket and every connection, joins the threads.
    // Called by the destructor; safe to call twice.
    void stop();

private:
    void listen();
    void acceptLoop();
    void serve(int fd);
    StubReply pickReply(const StubRequest& request);
    bool pauseUnlessStopped(std::chrono::milliseconds wait);

    int m_listenFd = -1;
    int m_wakeRead = -1;  // closed-on-stop pipe: every poll also watches it
    int m_wakeWrite = -1;
    quint16 m_port = 0;
    SSL_CTX* m_tls = nullptr; // set: every connection is TLS

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_stopping = false;
    std::map<QByteArray, std::deque<StubReply>> m_pathQueues;
    std::deque<StubReply> m_queue;
    std::map<QByteArray, StubReply> m_standing;
    Handler m_handler;
    StubReply m_default;
    QList<StubRequest> m_requests;
    int m_open = 0;
    int m_failedHandshakes = 0;

    std::thread m_acceptThread;
    std::vector<std::thread> m_connectionThreads; // guarded by m_mutex
};

} // namespace corvid::testkit
