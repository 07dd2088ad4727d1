#pragma once
// The service's HTTP layer: requests and replies of its own, served by
// libmicrohttpd. A few event threads per listening port (epoll) hold every
// connection, so an idle or slow client costs a socket, never a thread.
// Handlers answer on the event thread; one with slow work ahead moves to a
// small pool of workers while its connection waits suspended. Each
// connection has a limited time for each request, each source address a
// limited number of connections. A port may serve HTTPS instead (TLS 1.2 or
// 1.3, GnuTLS under libmicrohttpd); its handshake counts as part of the
// first request, so the same limits bind a client that never finishes one.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct MHD_Daemon;
struct MHD_Connection;

namespace corvid::service {

struct HttpRequest {
    std::string method;
    std::string path;                                        // decoded
    std::vector<std::pair<std::string, std::string>> params; // decoded query, in order
    std::string remoteAddress;                               // "127.0.0.2", "2001:db8::1"

    bool has_param(const char* key) const;
    // The first value of the key; "" when it is missing.
    std::string get_param_value(const char* key) const;
};

struct HttpResponse {
    int status = 200;
    std::string body;
    std::string contentType;

    void set_content(std::string text, const char* type)
    {
        body = std::move(text);
        contentType = type;
    }
};

using HttpHandler = std::function<void(const HttpRequest&, HttpResponse&)>;

// Handlers run first on the event thread of their port. One about to do
// slow work (a password hash) calls this first: on the event thread it
// abandons the handler, which then runs again from the start on a worker,
// so a handler must change nothing before it. On a worker it returns.
void slowWorkAhead();

struct HttpLimits {
    unsigned connections = 2000;     // open connections of one port
    unsigned perAddress = 64;        // open connections of one source address
    unsigned idleSeconds = 10;       // nothing received or sent
    unsigned requestSeconds = 15;    // from the start of a request to its reply sent
    unsigned eventThreads = 4;       // threads of one port reading and writing (epoll each)
    unsigned workers = 16;           // threads running the handlers
    size_t maxRequestBytes = 16384;  // request line and headers
};

// A port's certificate (the server's first, then its authorities) and its
// private key, both PEM. The key is wiped from memory when this goes.
struct TlsCredentials {
    std::string certificatePem;
    std::string keyPem;

    TlsCredentials() = default;
    TlsCredentials(const TlsCredentials&) = default;
    TlsCredentials& operator=(const TlsCredentials&) = default;
    ~TlsCredentials();
};

// Whether this libmicrohttpd can serve TLS at all.
bool tlsAvailable();
// Whether the pair loads as the TLS library will load it: a certificate and
// a key that parse and belong together. "" when it does, else the reason.
std::string checkTlsCredentials(const TlsCredentials& tls);

class HttpServer {
public:
    explicit HttpServer(HttpLimits limits = {});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // GET (and HEAD) of exactly this path.
    void get(const std::string& path, HttpHandler handler);
    // Everything else: the reply starts as an empty 404.
    void setNotFound(HttpHandler handler);
    // Answers a handler that throws.
    void setExceptionHandler(std::function<void(HttpResponse&)> handler);

    // Listens on addr:port (0: a free port) and starts serving, HTTPS with
    // tls when given; the port actually bound, or -1 with a reason. May be
    // called for several ports.
    int listen(const std::string& addr, int port, std::string* error, const TlsCredentials* tls = nullptr);
    // Stops every port: no new connections, the running handlers finish.
    void stop();

private:
    friend struct HttpCallbacks;
    struct Connection;
    struct Exchange;
    struct Port;

    // false when the handler had slow work ahead on the event thread.
    bool run(Exchange* e, bool onWorker);
    void post(std::function<void()> job);
    void workerLoop();
    void watchdogLoop();

    HttpLimits m_limits;
    std::map<std::string, HttpHandler> m_routes;
    HttpHandler m_notFound;
    std::function<void(HttpResponse&)> m_onException;
    std::vector<std::unique_ptr<Port>> m_ports;

    std::mutex m_jobsMutex;
    std::condition_variable m_jobsReady;
    std::deque<std::function<void()>> m_jobs;
    size_t m_running = 0;
    std::condition_variable m_jobsIdle;
    bool m_stopping = false;
    std::vector<std::thread> m_workers;

    // Open connections, for the watchdog that ends those over their time.
    std::mutex m_connMutex;
    std::condition_variable m_watchdogWake;
    std::set<Connection*> m_connections;
    bool m_watchdogStop = false;
    std::thread m_watchdog;
};

} // namespace corvid::service
