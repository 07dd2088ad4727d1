#pragma once
// Processes the end-to-end tests run: any child with its output in a log
// file (sipp), and the local SIP server (Kamailio with deploy/kamailio.cfg)
// on a reserved loopback port, authenticating against a reference service's
// subscriber table.
#include <QTemporaryDir>

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "test_certs.h"

namespace corvid::e2etest {

// A child process with its output in a log file. It leads a process group
// of its own, so stopping it also stops whatever it forked (Kamailio's
// workers), even when its main process hangs on the way down. `env` adds
// NAME=value entries to the environment it inherits.
class ChildProcess {
public:
    ChildProcess(std::vector<std::string> args, const std::string& logPath,
                 const std::vector<std::string>& env = {});
    ~ChildProcess() { terminate(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return m_pid > 0; }
    bool exited();
    // Exit code once it has ended within the bound; -1 otherwise.
    int wait(std::chrono::milliseconds bound);
    void terminate();
    pid_t pid() const { return m_pid; }
    // The end of its log.
    std::string log() const;

private:
    pid_t m_pid = -1;
    std::optional<int> m_status;
    std::string m_log;
};

class KamailioProcess {
public:
    // Starts it and waits (bounded) until it answers OPTIONS and has forked
    // its workers. `defines` are more NAME=value defines of the config
    // (e.g. its flood limits). Its dialog secret is its own, the same for
    // every start, so dialogs outlive a restart as with `make run`.
    // With `tls` it listens on TLS as well, on a port of its own
    // (tlsPort()), showing that certificate (testkit::TestCertificates:
    // server() for one the clients trust, otherCa() or expired() for one
    // they must refuse); its own connections out check their peer against
    // the test authority.
    KamailioProcess(const std::string& configFile, const std::string& realm, const std::string& dbPath,
                    std::vector<std::string> defines = {},
                    std::optional<testkit::CertificateFiles> tls = std::nullopt);
    KamailioProcess(const KamailioProcess&) = delete;
    KamailioProcess& operator=(const KamailioProcess&) = delete;

    // Ends it and all its workers at once (SIGKILL), as a crash would; it
    // forgets every registration (locations are kept in memory only).
    void kill();
    // Starts it again on the same port; false when it does not come up.
    bool start();

    // False when it could not be spawned (not installed) or had no port.
    bool started() const { return m_child.has_value() && m_child->started(); }
    bool exited() { return !m_child || m_child->exited(); }
    bool running();
    int port() const { return m_port; }
    // The TLS port; 0 when started without TLS.
    int tlsPort() const { return m_tlsPort; }
    // The end of its log.
    std::string log() const { return m_child ? m_child->log() : std::string(); }

private:
    QTemporaryDir m_dir;
    std::string m_configFile, m_realm, m_dbPath, m_secret;
    std::vector<std::string> m_defines;
    std::optional<testkit::CertificateFiles> m_tls;
    int m_port = 0;
    int m_tlsPort = 0;
    int m_runs = 0;
    std::optional<ChildProcess> m_child;
};

// The whole text of a file; empty when it cannot be read.
std::string fileText(const std::string& path);

// True once a SIP server on the loopback port answers an OPTIONS with 200.
bool answersOptions(int port);

} // namespace corvid::e2etest
