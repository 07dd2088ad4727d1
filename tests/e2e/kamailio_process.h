#pragma once
// The local SIP server (Kamailio with deploy/kamailio.cfg) on a free loopback
// port, authenticating against a reference service's subscriber table.
#include <QTemporaryDir>

#include <sys/types.h>

#include <string>

namespace corvid::e2etest {

class KamailioProcess {
public:
    // Starts it and waits (bounded) until it answers OPTIONS and has forked
    // its workers.
    KamailioProcess(const std::string& configFile, const std::string& realm, const std::string& dbPath);
    ~KamailioProcess();
    KamailioProcess(const KamailioProcess&) = delete;
    KamailioProcess& operator=(const KamailioProcess&) = delete;

    bool running();
    int port() const { return m_port; }
    // The end of its log.
    std::string log() const;

private:
    bool exited();
    void stop();
    QTemporaryDir m_dir;
    pid_t m_pid = -1;
    bool m_exited = false;
    int m_port = 0;
};

// True once a SIP server on the loopback port answers an OPTIONS with 200.
bool answersOptions(int port);

} // namespace corvid::e2etest
