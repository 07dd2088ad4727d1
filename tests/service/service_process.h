#pragma once
// Runs corvid-service in a temporary folder on free ports, with a deployment
// file of its own (a salt and scramble table that differ from the defaults,
// so a service that ignored the file would fail), and talks to it over HTTP,
// or over HTTPS checked against the test authority (tests/testkit/test_certs.h).
#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct ssl_st;

namespace corvid::testkit { class WorkFolder; }

namespace corvid::servicetest {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct Reply {
    int status = 0; // 0 when the request failed
    std::string body;
    std::string contentType;
    // replyValue-style lookup in a {"k":"v",...} body.
    std::string value(const std::string& key) const;
};

// The values the test deployment uses.
extern const char* const kSalt;
extern const char* const kRealm;

std::string md5(const std::string& bytes);
std::string sign(const std::string& value); // md5(value + kSalt)
// The test deployment's substitution (pairs of neighbours swapped).
std::string scramble(const std::string& text);
// RFC 3986 percent-encoding of a query value.
std::string encode(const std::string& value);
// path?k=v&... with the values percent-encoded, in the given order.
std::string target(const std::string& path, const Pairs& query);

class ServiceProcess {
public:
    struct Options {
        bool demo = false;
        std::vector<std::string> extraArgs;
        // The service program; empty = the one this build made.
        std::string binary;
        // Listen on ports reserved once (tests/testkit/ports.h) and kept for
        // every later start, so a client keeps reaching it after a restart;
        // otherwise each start takes whatever ports the kernel gives.
        bool samePorts = false;
        // Every endpoint URL of its deployment https://, served with the
        // test authority's server() certificate, or with what tlsArgs gives
        // instead of --tls-cert and --tls-key.
        bool https = false;
        std::optional<std::vector<std::string>> tlsArgs;
        // More key=value lines of its deployment, after the others.
        std::vector<std::string> deploymentLines;
    };
    ServiceProcess();
    explicit ServiceProcess(Options options);
    ~ServiceProcess();

    bool running() const { return m_pid > 0 && m_apiPort > 0; }
    // The exit status of a start that ended on its own; -1 otherwise.
    int exitStatus() const { return m_exitStatus; }
    bool https() const { return m_options.https; }
    // "http://127.0.0.1:N" or "https://127.0.0.1:N" of the API or web port.
    std::string apiBase() const;
    std::string webBase() const;
    // Starts (again) on the same data folder; false when it does not come up.
    bool start();
    // A frozen service is killed, so the requests it holds are never answered.
    void stop();
    // Stops it answering without closing anything: connections are still
    // accepted by the kernel and their requests wait unread.
    void freeze();
    // Ends it at once (SIGKILL), as a crash would: its listening sockets and
    // every connection waiting on them are reset.
    void kill();

    int apiPort() const { return m_apiPort; }
    int webPort() const { return m_webPort; }
    std::string dataDir() const;
    std::string dbPath() const { return dataDir() + "/corvid.db"; }
    std::string deploymentFile() const { return m_dir.filePath("deployment.conf").toStdString(); }
    std::string log() const;

    // Makes a client's work folder use this service: its deployment values
    // (salt, table, SIP domain, ...) copied into the folder's deployment
    // file, the account API and message server at the API port, every web
    // endpoint at the web port, and over HTTPS the test authority as its
    // ca_file. False when its deployment file cannot be read.
    bool pointClientAt(testkit::WorkFolder& work) const;

    // GET path?k=v&... with the values percent-encoded, in the given order.
    Reply api(const std::string& path, const Pairs& query) const;
    Reply web(const std::string& path, const Pairs& query) const;
    // GET of a raw target (path and query exactly as given).
    Reply rawApi(const std::string& target) const;
    Reply rawWeb(const std::string& target) const;

    // Registers phone/password through "/reg"; returns the uid ("" on failure).
    std::string registerAccount(const std::string& phone, const std::string& password) const;

    // Direct SQL on the service's database (set-up of states such as a
    // frozen account); returns false on error. The text of the first column
    // of the first row goes to *first when given.
    bool sql(const std::string& statement, std::string* first = nullptr) const;

private:
    Reply get(int port, const std::string& target) const;

    Options m_options;
    QTemporaryDir m_dir;
    pid_t m_pid = -1;
    int m_exitStatus = -1;
    int m_apiPort = 0;
    int m_webPort = 0;
    int m_fixedApiPort = 0; // with Options::samePorts
    int m_fixedWebPort = 0;
    bool m_frozen = false;
};

// A TCP connection to the service from a chosen loopback source address
// (127.0.0.2 ... 127.0.0.254 are all this host), so a test can tell a flood
// from one address apart from a client at another.
class RawConnection {
public:
    RawConnection(const std::string& source, int port);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return m_fd >= 0; }
    // A TLS handshake on the connection, the server's certificate checked
    // against caFile for 127.0.0.1; from then on send and read go through
    // it. False when the handshake fails within the time. onlyVersion (such
    // as OpenSSL's TLS1_1_VERSION) offers that version alone, however weak.
    bool startTls(const std::string& caFile, std::chrono::milliseconds within = std::chrono::seconds(10),
                  int onlyVersion = 0);
    bool send(const std::string& bytes);
    // One reply (status line, headers, a Content-Length body) within the
    // time; status 0 when none came.
    Reply read(std::chrono::milliseconds within);
    // Whether the service closed (or reset) the connection within the time.
    bool closedByPeer(std::chrono::milliseconds within);

private:
    // Waits for data within the deadline; the bytes read, 0 at the end of
    // the stream, -1 on time-out or error.
    long readSome(std::chrono::steady_clock::time_point deadline);

    int m_fd = -1;
    ::ssl_st* m_tls = nullptr; // OpenSSL's SSL, once startTls succeeded
    std::string m_buffer;
};

// GET of target from the source address, on a connection of its own; over
// TLS checked against tlsCa when given.
Reply getFrom(const std::string& source, int port, const std::string& target,
              std::chrono::milliseconds within = std::chrono::seconds(30), const std::string& tlsCa = {});
// The same to a ServiceProcess's API port, in the scheme it serves.
Reply getFrom(const std::string& source, const ServiceProcess& service, const std::string& target,
              std::chrono::milliseconds within = std::chrono::seconds(30));

// A mobile number nobody has used yet in this test program.
std::string freshPhone();

} // namespace corvid::servicetest
