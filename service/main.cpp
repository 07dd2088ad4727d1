// corvid-service: the reference operator service for local runs and tests.
//
//   corvid-service [--data DIR] [--deployment FILE] [--bind ADDR]
//                  [--api-port N] [--web-port N] [--demo-password P | --no-demo]
//                  [--update-version V --update-addr URL]
//
// Ports default to those of the deployment's endpoint URLs (account API and
// message server on one, the web sites on the other); 0 picks free ports.
// Once listening, DIR/service.ports holds "api=N" and "web=N".
#include <httplib.h>
#include <sodium.h>

#include <QUrl>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <pthread.h>
#include <sys/socket.h>
#include <string>
#include <thread>
#include <vector>

#include "deployment.h"
#include "service.h"

using namespace corvid;
using namespace corvid::service;

namespace {

void usage()
{
    std::fprintf(stderr,
                 "usage: corvid-service [--data DIR] [--deployment FILE] [--bind ADDR]\n"
                 "                      [--api-port N] [--web-port N] [--demo-password P | --no-demo]\n"
                 "                      [--update-version V --update-addr URL]\n");
}

bool parsePort(const char* text, int* port)
{
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (!*text || *end || v < 0 || v > 65535)
        return false;
    *port = static_cast<int>(v);
    return true;
}

int urlPort(const QString& url, int fallback)
{
    return QUrl(url).port(fallback);
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::string dataDir = "service-data";
    std::string deploymentFile;
    std::string bindAddr = "127.0.0.1";
    int apiPort = -1, webPort = -1;
    ServiceOptions options;

    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "corvid-service: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--data")
            dataDir = value();
        else if (a == "--deployment")
            deploymentFile = value();
        else if (a == "--bind")
            bindAddr = value();
        else if (a == "--api-port" || a == "--web-port") {
            int* port = a == "--api-port" ? &apiPort : &webPort;
            if (!parsePort(value(), port)) {
                std::fprintf(stderr, "corvid-service: bad port for %s\n", a.c_str());
                return 2;
            }
        } else if (a == "--demo-password")
            options.demoPassword = value();
        else if (a == "--no-demo")
            options.seedDemo = false;
        else if (a == "--update-version")
            options.updateVersion = value();
        else if (a == "--update-addr")
            options.updateAddr = value();
        else if (a == "--help" || a == "-h") {
            usage();
            return 0;
        } else {
            std::fprintf(stderr, "corvid-service: unknown option %s\n", a.c_str());
            usage();
            return 2;
        }
    }

    if (sodium_init() < 0) {
        std::fprintf(stderr, "corvid-service: libsodium cannot start\n");
        return 1;
    }
    if (!deploymentFile.empty())
        ::setenv("CORVID_DEPLOYMENT", deploymentFile.c_str(), 1);
    reloadDeployment();
    QStringList problems;
    const QString path = deploymentPath();
    loadDeployment(path, &problems);
    for (const QString& p : problems)
        std::fprintf(stderr, "corvid-service: %s: %s\n", path.toLocal8Bit().constData(),
                     p.toLocal8Bit().constData());
    const Deployment& d = deployment();

    options.dataDir = dataDir;
    options.sipRealm = d.sipDomain;
    options.signSalt = d.signSalt;

    // Block the stop signals in every thread; the main thread waits for them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    Service service(options);
    std::string error;
    if (!service.start(&error)) {
        std::fprintf(stderr, "corvid-service: %s\n", error.c_str());
        return 1;
    }

    // Port of every endpoint kind; the overrides replace the API or web kinds.
    const int defaultApi = urlPort(d.accountApi, 8899);
    const int defaultWeb = urlPort(d.mobileSite, 8898);
    struct Kind {
        bool api;
        int port;
    };
    const std::vector<Kind> kinds = {
        {true, urlPort(d.accountApi, 8899)},      {true, urlPort(d.messageServer, 8899)},
        {false, urlPort(d.mobileSite, 8898)},     {false, urlPort(d.userCenter, 8898)},
        {false, urlPort(d.paymentSite, 8898)},    {false, urlPort(d.officialSite, 8898)},
        {false, urlPort(d.infoSite, 8898)},       {false, urlPort(d.locationService, 8898)},
    };
    std::vector<int> wanted;
    auto want = [&](int port) {
        for (int p : wanted)
            if (p == port && port != 0)
                return;
        wanted.push_back(port);
    };
    const int api = apiPort >= 0 ? apiPort : defaultApi;
    const int web = webPort >= 0 ? webPort : defaultWeb;
    want(api);
    if (!(web == api && web != 0))
        want(web);
    for (const Kind& k : kinds) {
        if ((k.api && apiPort >= 0) || (!k.api && webPort >= 0))
            continue;
        want(k.port);
    }

    std::vector<std::unique_ptr<httplib::Server>> servers;
    std::vector<int> bound;
    for (int port : wanted) {
        auto server = std::make_unique<httplib::Server>();
        server->new_task_queue = [] { return new httplib::ThreadPool(32); };
        // Address reuse for quick restarts, but no SO_REUSEPORT (the
        // library's default): a second service on the same port must fail
        // instead of silently sharing the requests with this one.
        int listenFd = -1;
        server->set_socket_options([&listenFd](int fd) {
            const int yes = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
            listenFd = fd;
        });
        server->set_tcp_nodelay(true);
        server->set_keep_alive_max_count(1000);
        server->set_read_timeout(10, 0);
        server->set_write_timeout(10, 0);
        server->set_payload_max_length(64 * 1024);
        service.install(*server);
        int actual = port;
        if (port == 0)
            actual = server->bind_to_any_port(bindAddr);
        else if (!server->bind_to_port(bindAddr, port))
            actual = -1;
        if (actual <= 0) {
            std::fprintf(stderr, "corvid-service: cannot listen on %s:%d\n", bindAddr.c_str(), port);
            return 1;
        }
        // The library listens with a backlog of 5; clients that open one
        // connection per request need more.
        if (listenFd >= 0)
            ::listen(listenFd, 1024);
        bound.push_back(actual);
        servers.push_back(std::move(server));
    }
    const int boundApi = bound[0];
    const int boundWeb = (web == api && web != 0) ? bound[0] : bound[1];

    std::vector<std::thread> threads;
    for (auto& s : servers)
        threads.emplace_back([srv = s.get()] { srv->listen_after_bind(); });

    {
        const std::string portsPath = dataDir + "/service.ports";
        const std::string tmp = portsPath + ".tmp";
        {
            std::ofstream f(tmp, std::ios::trunc);
            f << "api=" << boundApi << "\nweb=" << boundWeb << "\n";
        }
        std::rename(tmp.c_str(), portsPath.c_str());
    }
    std::string list;
    for (int p : bound)
        list += " " + bindAddr + ":" + std::to_string(p);
    std::printf("corvid-service: listening on%s (data in %s)\n", list.c_str(), dataDir.c_str());

    int sig = 0;
    sigwait(&stopSignals, &sig);
    std::printf("corvid-service: stopping\n");
    for (auto& s : servers)
        s->stop();
    for (auto& t : threads)
        t.join();
    return 0;
}
