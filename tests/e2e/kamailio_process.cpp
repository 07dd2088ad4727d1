/*
 * Spawns children in process groups of their own and builds a restartable local SIP server on top
 * of that. The server's constructor reserves ports, writes the TLS settings if asked and calls
 * start(), which spawns the child, polls it with OPTIONS requests and then waits for its workers.
 * Ports, defines and secret are kept in the object, so a later start() after kill() brings up the
 * same server. All knowledge of a child's end goes through exited(), which collects the exit
 * status once and stores it for the other methods.
 */
#include "kamailio_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ports.h"
#include "wait.h"

// Declared by hand because POSIX does not require a header to declare it.
extern char** environ;

namespace corvid::e2etest {

using namespace std::chrono_literals;

// Sends a single probe and waits at most 300 ms. A lost datagram yields false, so callers that
// wait for a server must repeat the call.
bool answersOptions(int port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    sockaddr_in me{};
    me.sin_family = AF_INET;
    // The port stays 0, so bind() picks a free one; getsockname() then reads it back for the Via
    // header, which tells the server where to reply.
    me.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me);
    socklen_t len = sizeof me;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&me), &len);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string p = std::to_string(port), l = std::to_string(ntohs(me.sin_port));
    const std::string msg = "OPTIONS sip:127.0.0.1:" + p + " SIP/2.0\r\n"
        "Via: SIP/2.0/UDP 127.0.0.1:" + l + ";branch=z9hG4bK-probe" + l + "\r\n"
        "From: <sip:probe@127.0.0.1:" + l + ">;tag=probe\r\n"
        "To: <sip:127.0.0.1:" + p + ">\r\n"
        "Call-ID: probe-" + l + "@127.0.0.1\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\n"
        "Content-Length: 0\r\n\r\n";
    ::sendto(fd, msg.data(), msg.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    pollfd pfd{fd, POLLIN, 0};
    bool ok = false;
    // A timeout gives 0 and an error -1; both leave the result false.
    if (::poll(&pfd, 1, 300) == 1) {
        char buf[2048];
        const ssize_t n = ::recv(fd, buf, sizeof buf - 1, 0);
        // Searching backwards from position 0 is a prefix test: "SIP/2.0 200 OK" passes, "SIP/2.0
        // 404 Not Found" does not.
        ok = n > 0 && std::string(buf, static_cast<size_t>(n)).rfind("SIP/2.0 200", 0) == 0;
    }
    ::close(fd);
    return ok;
}

ChildProcess::ChildProcess(std::vector<std::string> args, const std::string& logPath,
                           const std::vector<std::string>& env)
    : m_log(logPath)
{
    // Holds pointers into the strings of args, which must stay unchanged until the spawn call; the
    // null pointer ends the list.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> own = env;
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e) {
        const std::string_view inherited(*e);
        bool replaced = false;
        // Names are compared including their '=', so an entry for PATH does not replace one for
        // PATHEXT. An inherited entry that is overridden is left out, since a lookup could
        // otherwise find the old value first.
        for (const std::string& o : own)
            replaced = replaced || inherited.substr(0, inherited.find('=') + 1) == o.substr(0, o.find('=') + 1);
        if (!replaced) envp.push_back(*e);
    }
    for (std::string& e : own) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // Must follow the open of descriptor 1: stderr then shares the log's file description and both
    // streams append in order.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group whose id is the child's own pid, which is what lets kill(-m_pid,
    // ...) reach everything it forked.
    posix_spawnattr_setpgroup(&attr, 0);
    // The call returns an error number rather than -1. On failure the pid is not meaningful, so it
    // is reset to the value that started() and exited() take as no process.
    if (posix_spawnp(&m_pid, argv[0], &actions, &attr, argv.data(), envp.data()) != 0) m_pid = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
}

// waitpid() hands out a status once and reaps the child, so the status is stored and later calls
// answer from it. A child that never started counts as exited, but without a status.
bool ChildProcess::exited()
{
    if (m_status) return true;
    int status = 0;
    if (m_pid > 0 && ::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_status = status;
        return true;
    }
    return m_pid <= 0;
}

int ChildProcess::wait(std::chrono::milliseconds bound)
{
    if (!testkit::waitFor([&] { return exited(); }, bound) || !m_status) return -1;
    // A child ended by a signal is reported as the shell does it: SIGKILL, signal 9, gives 137.
    return WIFEXITED(*m_status) ? WEXITSTATUS(*m_status) : 128 + WTERMSIG(*m_status);
}

// If the main process has already ended, the polite SIGTERM and its wait are skipped, but the rest
// of the group still gets SIGKILL. The final wait reaps the main process.
void ChildProcess::terminate()
{
    if (m_pid <= 0) return;
    if (!exited()) {
        ::kill(-m_pid, SIGTERM);
        wait(10s);
    }
    // Anything of the group still there (a hung shutdown) goes for good.
    ::kill(-m_pid, SIGKILL);
    wait(5s);
}

std::string fileText(const std::string& path)
{
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
        std::fclose(f);
    }
    return text;
}

std::string ChildProcess::log() const
{
    const std::string out = fileText(m_log);
    // Keeps the last 6000 bytes, so the first line shown may be cut.
    return out.size() > 6000 ? out.substr(out.size() - 6000) : out;
}

namespace {

// "processes (at least): N" from Kamailio's start-up log; 0 if not there.
int processesExpected(const std::string& log)
{
    const size_t at = log.find("processes (at least): ");
    // 22 is the length of the text searched for, so atoi() starts at the number and stops at the
    // first character that is no digit.
    return at == std::string::npos ? 0 : std::atoi(log.c_str() + at + 22);
}

// How many children the process has forked so far; -1 if that cannot be read.
int childCount(pid_t pid)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return -1;
    int n = 0, c;
    bool inNumber = false;
    // The file lists pids separated by spaces; each run of digits counts once, so "101 102 " gives
    // 2.
    while ((c = std::fgetc(f)) != EOF) {
        const bool digit = c >= '0' && c <= '9';
        if (digit && !inNumber) ++n;
        inNumber = digit;
    }
    std::fclose(f);
    return n;
}

// `bytes` random bytes from the kernel as hex text.
std::string randomHex(size_t bytes)
{
    std::string out;
    if (FILE* f = std::fopen("/dev/urandom", "rb")) {
        static const char digits[] = "0123456789abcdef";
        for (size_t i = 0; i < bytes; ++i) {
            const int c = std::fgetc(f);
            if (c == EOF) break;
            // One byte makes two digits, high half first: 171 becomes "ab".
            out += digits[c >> 4];
            out += digits[c & 15];
        }
        std::fclose(f);
    }
    return out;
}

} // namespace

KamailioProcess::KamailioProcess(const std::string& configFile, const std::string& realm,
                                 const std::string& dbPath, std::vector<std::string> defines,
                                 std::optional<testkit::CertificateFiles> tls)
    : m_configFile(configFile), m_realm(realm), m_dbPath(dbPath), m_secret(randomHex(16)),
      m_defines(std::move(defines)), m_tls(std::move(tls))
{
    m_port = testkit::reservePort(testkit::PortKind::UdpAndTcp);
    if (m_tls) {
        m_tlsPort = testkit::reservePort(testkit::PortKind::Tcp);
        // The tls module's own file: the certificate it shows, and the
        // authority its own connections out must be signed by.
        const std::string text = "[server:default]\n"
                                 "method = TLSv1.2+\n"
                                 "certificate = " + m_tls->cert.toStdString() + "\n"
                                 "private_key = " + m_tls->key.toStdString() + "\n"
                                 "\n[client:default]\n"
                                 "method = TLSv1.2+\n"
                                 "verify_certificate = yes\n"
                                 "require_certificate = yes\n"
                                 "ca_list = " + testkit::TestCertificates::instance().caFile().toStdString() + "\n";
        const std::string path = m_dir.filePath(QStringLiteral("tls.cfg")).toStdString();
        FILE* f = std::fopen(path.c_str(), "w");
        const bool written = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
        if (f) std::fclose(f);
        // Port 0 marks the failure: the constructor then skips start(), a later start() refuses,
        // and started() stays false.
        if (m_tlsPort <= 0 || !written) m_port = 0;
        // Stored with the caller's defines, so a restart gets the same TLS port and settings file.
        // The inner quotes are part of the define's value.
        m_defines.insert(m_defines.end(), {"WITH_TLS", "SIP_TLS_PORT=" + std::to_string(m_tlsPort),
                                           "TLS_CONFIG=\"" + path + "\""});
    }
    if (m_port > 0) start();
}

bool KamailioProcess::start()
{
    if (m_port <= 0) return false;
    if (m_child && !m_child->exited()) return running();
    // Destroying the old child kills whatever is left of its group before the new one needs the
    // ports.
    m_child.reset();
    // The first run logs to kamailio.log and the second to kamailio.2.log, as the counter is
    // raised before it is printed.
    const std::string run = m_dir.path().toStdString();
    // A log of its own per run, so the log shown is this run's.
    const std::string log = run + "/kamailio" + (m_runs++ ? "." + std::to_string(m_runs) : std::string()) + ".log";
    std::vector<std::string> args = {
        // One UDP worker: the server passes messages on in the order they
        // came (with two, a 200 may overtake its 180, a BYE its ACK).
        "kamailio", "-f", m_configFile, "-DD", "-E", "-m", "32", "-M", "8", "-n", "1",
        "-P", run + "/kamailio.pid", "-Y", run, "-w", run,
        "-A", "SIP_PORT=" + std::to_string(m_port),
        "-A", "SIP_REALM=\"" + m_realm + "\"",
        "-A", "DBURL=\"sqlite:///" + m_dbPath + "\""};
    for (const std::string& d : m_defines) {
        args.push_back("-A");
        args.push_back(d);
    }
    // The secret travels in the environment, which keeps it out of the argument list.
    m_child.emplace(std::move(args), log, std::vector<std::string>{"CORVID_SIP_SECRET=" + m_secret});
    if (!m_child->started()) return false;
    // An early exit also ends the wait, so a broken configuration fails at once instead of after
    // 30 s; the check below tells the two outcomes apart.
    const bool up = testkit::waitFor([&] {
        return m_child->exited() || (answersOptions(m_port) &&
                                     (m_tlsPort <= 0 || testkit::portListening(testkit::PortKind::Tcp, m_tlsPort)));
    }, 30s);
    if (!up || m_child->exited()) return false;
    // Answering comes before the main process has forked all its workers;
    // a stop in that window can hang Kamailio, so let it finish.
    const int expected = processesExpected(m_child->log());
    testkit::waitFor([&] { 
        const int n = childCount(m_child->pid());
        // The main process is not its own child, hence one less: 9 expected means 8 children. If
        // either number cannot be read there is nothing to wait for, and running out of time here
        // does not fail the start.
        return expected <= 0 || n < 0 || n >= expected - 1;
    }, 10s);
    return true;
}

void KamailioProcess::kill()
{
    if (!m_child || !m_child->started()) return;
    ::kill(-m_child->pid(), SIGKILL);
    // Reaps the main process only. The child object is kept, so log() still works until the next
    // start().
    m_child->wait(10s);
    // Its workers are gone with it only once nothing holds the port.
    testkit::waitFor([&] {
        // All ports must be free before returning, because start() binds the same numbers again.
        return !testkit::portListening(testkit::PortKind::Udp, m_port)
            && !testkit::portListening(testkit::PortKind::Tcp, m_port)
            && (m_tlsPort <= 0 || !testkit::portListening(testkit::PortKind::Tcp, m_tlsPort));
    }, 10s);
}

bool KamailioProcess::running()
{
    // The probe comes last, so a dead server is reported without its 300 ms wait.
    return started() && !exited() && answersOptions(m_port);
}

} // namespace corvid::e2etest
