/*
 * Runs the service as a child process in its own folder and talks to it as a client would. The
 * constructor writes the deployment file and calls start, which spawns the program and waits for
 * the ports file to name both ports; get, api and web then use these ports until stop or kill ends
 * the process. Signing and scrambling use the same salt and table that are written to the
 * deployment file, so both sides agree. RawConnection is the lower-level path, for tests that
 * choose their source address, TLS version or exact bytes.
 */
#include "service_process.h"

#include <httplib.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sqlite3.h>

#include <QCryptographicHash>
#include <QFile>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <fstream>
#include <random>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "ports.h"
#include "test_certs.h"
#include "wait.h"
#include "work_folder.h"

extern char** environ;

namespace corvid::servicetest {

// Written to the deployment file and used by sign(), so the service accepts the signatures made
// here.
const char* const kSalt = "Tst#Salt_01";
const char* const kRealm = "127.0.0.1";

namespace {

// Three runs in a fixed order: 26 entries for small letters, 26 for capitals and 10 for digits.
// scramble() finds them at offsets 0, 26 and 52.
const char* const kTable =
    "badcfehgjilknmporqtsvuxwzyBADCFEHGJILKNMPORQTSVUXWZY1032547698";

} // namespace

// Meant for flat replies whose values hold no commas: brackets and quotes are dropped, the rest is
// split at commas, and each item at its first colon. {"result":"0","uid":"7"} becomes
// result:0,uid:7, and asking for uid gives 7. The first match wins. A missing key and an empty
// value both give an empty string.
std::string Reply::value(const std::string& key) const
{
    std::string text;
    for (char c : body)
        if (c != '{' && c != '}' && c != '[' && c != ']' && c != '"')
            text += c;
    std::stringstream items(text);
    std::string item;
    while (std::getline(items, item, ',')) {
        const size_t colon = item.find(':');
        if (colon == std::string::npos)
            continue;
        std::string k = item.substr(0, colon);
        std::erase(k, ' ');
        if (k == key)
            return item.substr(colon + 1);
    }
    return {};
}

std::string md5(const std::string& bytes)
{
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Md5)
        .toHex()
        .toStdString();
}

// The salt comes after the value; the other order would give a different digest.
std::string sign(const std::string& value) { return md5(value + kSalt); }

std::string scramble(const std::string& text)
{
    // Only the first 32 characters are kept. Characters outside letters and digits pass through
    // unchanged.
    std::string out = text.substr(0, 32);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z')
            c = kTable[c - 'a'];
        else if (c >= 'A' && c <= 'Z')
            c = kTable[26 + c - 'A'];
        else if (c >= '0' && c <= '9')
            c = kTable[52 + c - '0'];
    }
    return out;
}

std::string encode(const std::string& value)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // Read as unsigned, so the bytes of UTF-8 text above 127 give valid indexes into hex. A space,
    // 0x20, becomes %20.
    for (unsigned char c : value) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'
            || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string freshPhone()
{
    // A random start makes it unlikely that test processes running side by side pick the same
    // numbers; the counter keeps them distinct within one process.
    static std::atomic<unsigned> counter{std::random_device{}() % 50000000u};
    const unsigned n = counter.fetch_add(1) % 100000000u;
    char buf[16];
    // Padded to eight digits, so the number has 11 in all: 42 gives 15800000042.
    std::snprintf(buf, sizeof buf, "158%08u", n);
    return buf;
}

ServiceProcess::ServiceProcess() : ServiceProcess(Options{}) {}

ServiceProcess::ServiceProcess(Options options) : m_options(std::move(options))
{
    std::ofstream f(m_dir.filePath("deployment.conf").toStdString());
    f << "sign_salt=" << kSalt << "\n"
      << "scramble_table=" << kTable << "\n"
      << "sip_domain=" << kRealm << "\n"
      << "client_code=12345678\n";
    if (m_options.https) {
        // The ports come from --api-port and --web-port; the URLs say https.
        for (const char* key : {"account_api", "message_server", "mobile_site", "user_center", "payment_site",
                                "official_site", "info_site", "location_service"})
            f << key << "=https://127.0.0.1\n";
    }
    // Written last, after the standard entries, so a test can give a key a second time with
    // another value.
    for (const std::string& line : m_options.deploymentLines)
        f << line << "\n";
    // Closed before the start, or the service could read a file whose text is still in the buffer.
    f.close();
    // Reserved once and kept in the object, so a later start() comes back on the same ports.
    if (m_options.samePorts) {
        m_fixedApiPort = testkit::reservePort(testkit::PortKind::Tcp);
        m_fixedWebPort = testkit::reservePort(testkit::PortKind::Tcp);
    }
    // The result is dropped here: whoever creates the object asks running() or exitStatus().
    start();
}

ServiceProcess::~ServiceProcess() { stop(); }

std::string ServiceProcess::dataDir() const { return m_dir.filePath("data").toStdString(); }

// The log is opened for appending at each start, so after a restart it still holds the text of
// earlier runs.
std::string ServiceProcess::log() const
{
    QFile f(m_dir.filePath("service.log"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

// Returns true once both ports are known. A process that exits first leaves its exit status and no
// pid; one that is merely too slow keeps its pid, so that stop() can still end it.
bool ServiceProcess::start()
{
    stop();
    // The file of an earlier run is removed first, or its old ports would be taken for those of
    // the new process.
    const std::string portsFile = dataDir() + "/service.ports";
    ::unlink(portsFile.c_str());
    std::vector<std::string> args = {m_options.binary.empty() ? std::string(CORVID_SERVICE_BIN) : m_options.binary,
                                     "--data",
                                     dataDir(),
                                     "--deployment",
                                     m_dir.filePath("deployment.conf").toStdString(),
                                     "--api-port",
                                     std::to_string(m_fixedApiPort),
                                     "--web-port",
                                     std::to_string(m_fixedWebPort)};
    if (m_options.demo) {
        args.push_back("--demo-password");
        args.push_back("Demo12345");
    } else {
        args.push_back("--no-demo");
    }
    // Arguments set by the test win even when the list is empty; that is how a test starts an
    // HTTPS deployment without a certificate.
    if (m_options.tlsArgs) {
        args.insert(args.end(), m_options.tlsArgs->begin(), m_options.tlsArgs->end());
    } else if (m_options.https) {
        const testkit::CertificateFiles server = testkit::TestCertificates::instance().server();
        args.insert(args.end(), {"--tls-cert", server.cert.toStdString(), "--tls-key", server.key.toStdString()});
    }
    for (const std::string& a : m_options.extraArgs)
        args.push_back(a);
    // The pointers lead into the strings of args, so args must not change from here until the
    // spawn. The list ends with a null pointer, as posix_spawn requires.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string logPath = m_dir.filePath("service.log").toStdString();
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // Comes after the redirection of descriptor 1, so that errors go to the same log file.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // Returns the error number directly, zero meaning success.
    const int rc = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        m_pid = -1;
        return false;
    }
    bool exited = false;
    m_exitStatus = -1;
    const bool up = testkit::waitFor(
        [&] {
            int status = 0;
            // With WNOHANG the call returns 0 while the process runs. Once it returns the pid, the
            // process is reaped and the pid must not be used again.
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                exited = true;
                // A normal exit keeps its code. A death by signal becomes 128 plus the signal, so
                // SIGKILL, 9, gives 137.
                m_exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return true;
            }
            // The file may not exist yet or may hold one line so far. A port not found stays 0,
            // and the wait goes on until both are above 0.
            std::ifstream f(portsFile);
            std::string line;
            int api = 0, web = 0;
            while (std::getline(f, line)) {
                if (line.rfind("api=", 0) == 0)
                    api = std::atoi(line.c_str() + 4);
                if (line.rfind("web=", 0) == 0)
                    web = std::atoi(line.c_str() + 4);
            }
            m_apiPort = api;
            m_webPort = web;
            return api > 0 && web > 0;
        },
        std::chrono::seconds(30));
    if (exited) {
        // The system may give this pid to another process, so it is forgotten before stop() could
        // signal it.
        m_pid = -1;
        m_apiPort = m_webPort = 0;
        return false;
    }
    return up;
}

// Can be called at any time, also twice: without a process it does nothing. A running one gets
// SIGTERM and 10 seconds to finish, then SIGKILL.
void ServiceProcess::stop()
{
    if (m_pid <= 0)
        return;
    if (m_frozen) {
        // Woken, it would still answer the requests it holds, long after
        // their clients gave up: those are dropped instead.
        kill();
        return;
    }
    ::kill(m_pid, SIGTERM);
    int status = 0;
    const bool gone = testkit::waitFor([&] { return ::waitpid(m_pid, &status, WNOHANG) == m_pid; },
                                       std::chrono::seconds(10));
    // SIGKILL cannot be ignored, so the blocking wait that follows ends, and it leaves no zombie
    // behind.
    if (!gone) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, &status, 0);
    }
    m_pid = -1;
    m_apiPort = m_webPort = 0;
}

// Holds the process while its sockets stay open, so clients connect or wait without getting an
// answer. Only kill() clears the flag, and stop() goes that way too.
void ServiceProcess::freeze()
{
    if (m_pid <= 0 || m_frozen)
        return;
    ::kill(m_pid, SIGSTOP);
    // WUNTRACED makes waitpid report a stop as well as an exit. If the process ended instead, the
    // flag stays false.
    int status = 0;
    // Stopped for sure before anyone counts on it.
    m_frozen = ::waitpid(m_pid, &status, WUNTRACED) == m_pid && WIFSTOPPED(status);
}

// Ends the process without giving it a chance to clean up. SIGKILL also works on a stopped
// process, which SIGTERM would not end until it is continued.
void ServiceProcess::kill()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGKILL);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
    m_frozen = false;
    m_apiPort = m_webPort = 0;
}

std::string ServiceProcess::apiBase() const
{
    return (m_options.https ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(m_apiPort);
}

std::string ServiceProcess::webBase() const
{
    return (m_options.https ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(m_webPort);
}

// A failed connection, a refused certificate and a time-out all return a Reply with nothing filled
// in, so callers see an empty body instead of an error.
Reply ServiceProcess::get(int port, const std::string& target) const
{
    httplib::Client client((m_options.https ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port));
    if (m_options.https) {
        // The test authority is not among the system's trusted ones, so it is named here; without
        // it the check enabled next would refuse the service.
        client.set_ca_cert_path(testkit::TestCertificates::instance().caFile().toStdString().c_str());
        client.enable_server_certificate_verification(true);
    }
    // The target is already encoded. Encoding it again would turn %20 into %2520.
    client.set_url_encode(false);
    client.set_connection_timeout(10, 0);
    client.set_read_timeout(30, 0);
    Reply reply;
    auto res = client.Get(target.c_str());
    if (!res)
        return reply;
    reply.status = res->status;
    reply.body = res->body;
    reply.contentType = res->get_header_value("Content-Type");
    return reply;
}

// Joins the pairs in their given order, encoding the values but not the keys: "/reg" with phone=1
// and v=1.2 gives "/reg?phone=1&v=1.2". Without pairs no question mark is added.
std::string target(const std::string& path, const Pairs& query)
{
    std::string t = path;
    char sep = '?';
    for (const auto& [k, v] : query) {
        t += sep + k + "=" + encode(v);
        sep = '&';
    }
    return t;
}

Reply ServiceProcess::api(const std::string& path, const Pairs& query) const
{
    return get(m_apiPort, target(path, query));
}

Reply ServiceProcess::web(const std::string& path, const Pairs& query) const
{
    return get(m_webPort, target(path, query));
}

// The target is sent as the test wrote it, so it must be encoded already where that is needed.
Reply ServiceProcess::rawApi(const std::string& t) const { return get(m_apiPort, t); }
Reply ServiceProcess::rawWeb(const std::string& t) const { return get(m_webPort, t); }

std::string ServiceProcess::registerAccount(const std::string& phone, const std::string& password) const
{
    const Reply r = api("/reg", {{"phone", phone},
                                 {"pwd", scramble(password)},
                                 {"agent_id", ""},
                                 {"sign", sign(phone)},
                                 {"pv", "pc"},
                                 {"v", "1.2"}});
    // An empty string means the registration was refused or got no reply.
    return r.value("result") == "0" ? r.value("uid") : std::string();
}

// Runs a single statement for a single step: enough for an INSERT or UPDATE to finish, or for a
// SELECT to yield its first row. Later statements in the same string are not run.
bool ServiceProcess::sql(const std::string& statement, std::string* first) const
{
    sqlite3* db = nullptr;
    // Without the create flag a missing database is an error and no empty file appears.
    if (sqlite3_open_v2(dbPath().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        // SQLite can hand out a handle even when opening fails, and it has to be closed as well.
        sqlite3_close(db);
        return false;
    }
    // The service may be writing to the same database, so a lock is waited for up to 5 seconds.
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* s = nullptr;
    bool ok = sqlite3_prepare_v2(db, statement.c_str(), -1, &s, nullptr) == SQLITE_OK;
    if (ok) {
        const int rc = sqlite3_step(s);
        ok = rc == SQLITE_ROW || rc == SQLITE_DONE;
        if (first) {
            // No row and a NULL column both give an empty string. The text belongs to the
            // statement, so it is copied before the statement is finalized. If the statement does
            // not compile, *first keeps its old value.
            const unsigned char* t = rc == SQLITE_ROW ? sqlite3_column_text(s, 0) : nullptr;
            *first = t ? reinterpret_cast<const char*>(t) : "";
        }
    }
    // Finalized before the close, which would fail with a statement still open. After a failed
    // compile s is null, which is allowed here.
    sqlite3_finalize(s);
    sqlite3_close(db);
    return ok;
}

// Connects to the service from a chosen local address, so one test can appear as several clients.
// On any failure m_fd is left at -1, which the other methods take as no connection.
RawConnection::RawConnection(const std::string& source, int port)
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return;
    // The port stays zero, so the system picks a free one at bind.
    sockaddr_in from{};
    from.sin_family = AF_INET;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    // Switches off the gathering of small writes, so pieces a test sends one by one leave without
    // delay.
    const int one = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::inet_pton(AF_INET, source.c_str(), &from.sin_addr) != 1
        || ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr) != 1
        || ::bind(m_fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0
        || ::connect(m_fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

RawConnection::~RawConnection()
{
    // The TLS object goes first. It does not own the socket set with SSL_set_fd, so the socket is
    // closed separately.
    if (m_tls)
        SSL_free(m_tls);
    if (m_fd >= 0)
        ::close(m_fd);
}

// Works once per connection, and only before other bytes are exchanged. After a failed handshake
// the socket is closed, so later calls to send and read return at once with nothing.
bool RawConnection::startTls(const std::string& caFile, std::chrono::milliseconds within, int onlyVersion)
{
    if (m_fd < 0 || m_tls)
        return false;
    // OpenSSL writes with write(), which raises SIGPIPE on a closed
    // connection: a connection the service closed is a result, not an end
    // of the test program.
    std::signal(SIGPIPE, SIG_IGN);
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx)
        return false;
    // Makes the handshake fail unless the certificate leads to an authority loaded below.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    if (onlyVersion) {
        SSL_CTX_set_min_proto_version(ctx, onlyVersion);
        SSL_CTX_set_max_proto_version(ctx, onlyVersion);
        // Old versions need the old ciphers OpenSSL no longer offers.
        SSL_CTX_set_cipher_list(ctx, "DEFAULT:@SECLEVEL=0");
    }
    if (SSL_CTX_load_verify_locations(ctx, caFile.c_str(), nullptr) != 1) {
        SSL_CTX_free(ctx);
        return false;
    }
    m_tls = SSL_new(ctx);
    SSL_CTX_free(ctx); // the connection holds its own reference
    // A valid chain alone would accept whatever certificate the authority issued; this also
    // requires it to name the address 127.0.0.1.
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_tls), "127.0.0.1");
    SSL_set_fd(m_tls, m_fd);
    // The socket blocks; the handshake is bounded by a receive time-out.
    const auto ms = within.count();
    // Split into seconds and microseconds: 1500 ms gives 1 and 500000.
    timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000 * 1000)};
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const bool ok = SSL_connect(m_tls) == 1;
    // Zero removes the time-out again, as later reads wait with poll against their own deadline.
    timeval none{};
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
    // Errors left in OpenSSL's queue would distort what SSL_get_error says about a later read.
    ERR_clear_error();
    if (!ok) {
        SSL_free(m_tls);
        m_tls = nullptr;
        ::close(m_fd);
        m_fd = -1;
    }
    return ok;
}

bool RawConnection::send(const std::string& bytes)
{
    size_t done = 0;
    // One call may take only part of the bytes, so the loop continues from where it stopped.
    while (m_fd >= 0 && done < bytes.size()) {
        const ssize_t n = m_tls ? SSL_write(m_tls, bytes.data() + done, static_cast<int>(bytes.size() - done))
                                : ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    // True for empty input on an open connection, false when there is none.
    return m_fd >= 0;
}

// Adds what arrives to m_buffer and returns the number of bytes, 0 when the connection has ended,
// or -1 when the deadline passed. read() and closedByPeer() rely on telling the last two apart.
long RawConnection::readSome(std::chrono::steady_clock::time_point deadline)
{
    // Bytes TLS already decrypted are read without waiting on the socket.
    if (!m_tls || SSL_pending(m_tls) == 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return -1;
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return -1;
    }
    char buf[4096];
    long n = 0;
    if (m_tls) {
        n = SSL_read(m_tls, buf, sizeof buf);
        if (n <= 0) {
            const int why = SSL_get_error(m_tls, static_cast<int>(n));
            ERR_clear_error();
            // Record bytes that make no whole record yet: nothing to read.
            if (why == SSL_ERROR_WANT_READ)
                return readSome(deadline);
            return 0;
        }
    } else {
        n = ::recv(m_fd, buf, sizeof buf, 0);
    }
    if (n > 0)
        m_buffer.append(buf, static_cast<size_t>(n));
    return n < 0 ? 0 : n; // a reset is an end too
}

// Reads one reply and leaves any bytes after it in m_buffer for the next call, so several replies
// can be read from one connection. When time runs out, the bytes received so far stay there too.
// The status and body are filled in only for a complete reply.
Reply RawConnection::read(std::chrono::milliseconds within)
{
    Reply reply;
    if (m_fd < 0)
        return reply;
    const auto deadline = std::chrono::steady_clock::now() + within;
    size_t headerEnd;
    while ((headerEnd = m_buffer.find("\r\n\r\n")) == std::string::npos)
        if (readSome(deadline) <= 0)
            return reply;
    const std::string head = m_buffer.substr(0, headerEnd);
    // Stays zero without a Content-Length header, and the body is then empty.
    size_t length = 0;
    std::stringstream lines(head);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Header names may come in any case, so the comparison uses a lower-case copy while values
        // are taken from the original line.
        std::string lower = line;
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower.rfind("content-length:", 0) == 0)
            length = std::strtoul(line.c_str() + 15, nullptr, 10);
        else if (lower.rfind("content-type:", 0) == 0)
            reply.contentType = line.substr(line.find_first_not_of(' ', 13));
    }
    // The four bytes are the blank line after the header. A header ending at 80 with a length of
    // 20 needs 104 bytes.
    while (m_buffer.size() < headerEnd + 4 + length)
        if (readSome(deadline) <= 0)
            return reply;
    // "HTTP/1.1 200" has 12 characters, and the status starts at offset 9. Anything shorter or
    // different is not taken as a reply.
    if (head.rfind("HTTP/1.", 0) != 0 || head.size() < 12)
        return reply;
    reply.status = std::atoi(head.c_str() + 9);
    reply.body = m_buffer.substr(headerEnd + 4, length);
    m_buffer.erase(0, headerEnd + 4 + length);
    return reply;
}

// Bytes that arrive meanwhile do not count as a close: they are kept for read() and the wait goes
// on. A connection that was never made counts as closed.
bool RawConnection::closedByPeer(std::chrono::milliseconds within)
{
    if (m_fd < 0)
        return true;
    const auto deadline = std::chrono::steady_clock::now() + within;
    for (;;) {
        const long n = readSome(deadline);
        if (n == 0)
            return true;
        if (n < 0)
            return false;
    }
}

// An empty tlsCa means plain HTTP. A failed connection needs no check of its own, since startTls
// and send both return false for it. The time limit applies to the handshake and to the reply
// separately.
Reply getFrom(const std::string& source, int port, const std::string& target, std::chrono::milliseconds within,
              const std::string& tlsCa)
{
    RawConnection c(source, port);
    if (!tlsCa.empty() && !c.startTls(tlsCa, within))
        return {};
    if (!c.send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"))
        return {};
    return c.read(within);
}

// Asks the API port, with TLS or without as the service was set up.
Reply getFrom(const std::string& source, const ServiceProcess& service, const std::string& target,
              std::chrono::milliseconds within)
{
    const std::string ca =
        service.https() ? testkit::TestCertificates::instance().caFile().toStdString() : std::string();
    return getFrom(source, service.apiPort(), target, within, ca);
}

bool ServiceProcess::pointClientAt(testkit::WorkFolder& work) const
{
    QFile file(QString::fromStdString(deploymentFile()));
    if (!file.open(QIODevice::ReadOnly)) return false;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const int eq = line.indexOf('=');
        // Only the first equals sign divides the line, so a value may contain more. Lines without
        // one, or beginning with one, are skipped.
        if (eq > 0) work.setDeploymentValue(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
    }
    // Follows the copying above, because the deployment file's HTTPS addresses carry no port. The
    // two API endpoints are set after pointEndpointsAt, so that the web address given there does
    // not replace them.
    const QString api = QString::fromStdString(apiBase());
    work.pointEndpointsAt(QString::fromStdString(webBase()));
    work.setDeploymentValue(QStringLiteral("account_api"), api);
    work.setDeploymentValue(QStringLiteral("message_server"), api);
    // Without the test authority's file the client would have no reason to accept the service's
    // certificate.
    if (m_options.https)
        work.setDeploymentValue(QStringLiteral("ca_file"), testkit::TestCertificates::instance().caFile());
    return true;
}

} // namespace corvid::servicetest
