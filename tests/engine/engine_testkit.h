#pragma once
// Helpers of the engine tests: a private working folder with its own
// configuration, deployment and runtime folders; sipp peers on reserved
// loopback ports (tests/testkit/ports.h); bounded waits (tests/testkit/wait.h).
//
// The engine itself binds its SIP and media ports with port 0 (the factory
// file asks for random ports), so the kernel picks them from its ephemeral
// range: never a reserved test port, never another engine's.
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <memory>

#include "ports.h"
#include "wait.h"

namespace corvid::enginetest {

using testkit::waitFor;

// Makes a fresh folder the working folder and points XDG_CONFIG_HOME,
// XDG_RUNTIME_DIR, HOME and CORVID_DEPLOYMENT (sip_domain given) into it.
class TestFolder {
public:
    explicit TestFolder(const QString& sipDomain = "corvid.test");
    ~TestFolder();
    QString path() const { return dir_.path(); }
    QString configFolder() const { return dir_.path() + "/config/Linphone"; }
    void writeFile(const QString& relative, const QByteArray& bytes) const;

private:
    QTemporaryDir dir_;
    QString oldCwd_;
};

// Copy of a scenario of this folder, with "@<key>@" replaced by value, in
// the working folder; its absolute path.
QString scenarioWith(const QString& scenario, const QString& key, const QString& value);

// One sipp process with a scenario of this folder (or an absolute path).
class Sipp {
public:
    ~Sipp();
    // Starts sipp with the scenario; as a caller when remote is given
    // ("127.0.0.1:port"). Waits until its SIP port is bound.
    bool start(const QString& scenario, const QStringList& extraArgs, const QString& remote = {});
    int port() const { return port_; }
    // The next start uses this SIP port (reserved by the caller) first.
    void usePort(int port) { fixedPort_ = port; }
    // The next start speaks SIP over TCP (one connection) instead of UDP.
    void useTcp() { tcp_ = true; }
    // Waits for sipp to end on its own; its exit code, or -1 on time-out.
    int waitExit(std::chrono::milliseconds bound);
    void stop();
    // Every SIP message sipp sent or received so far.
    QByteArray messages() const;

private:
    std::unique_ptr<QProcess> process_;
    int port_ = 0;
    int fixedPort_ = 0;
    bool tcp_ = false;
    QString messageFile_;
};

// A bare UDP peer on 127.0.0.1 that sends hand-written SIP requests (in bulk,
// or with headers sipp would write otherwise) and collects the answers.
class RawSipPeer {
public:
    ~RawSipPeer();
    // Binds this port (0: a newly reserved one); tries for a while when the
    // port is still being released by another process.
    bool bind(int port = 0);
    void close();
    int port() const { return port_; }
    bool send(int toPort, const QByteArray& datagram);
    // Answers ("SIP/2.0 ...") read until `count` arrived or the bound passed.
    QList<QByteArray> receive(int count, std::chrono::milliseconds bound);

private:
    int fd_ = -1;
    int port_ = 0;
};

// An out-of-dialog request from `fromPort` on 127.0.0.1 to the engine
// (user 13800138000 at toPort). Via names viaPort (a sender can write any);
// extraHeaders end with CRLF each.
QByteArray sipRequest(const QByteArray& method, int toPort, int fromPort, int viaPort, const QByteArray& callId,
                      const QByteArray& contentType = {}, const QByteArray& body = {},
                      const QByteArray& extraHeaders = {}, const QByteArray& sender = "13911112222");

// The engine's UDP SIP port (under engineLock); 0 when not running.
int engineSipPort();
// True while the server holds the default account's binding.
bool engineRegistered();
// Status text of a line, read under engineLock.
QString lineText(int slot);
// Waits until the line's text equals the expected one.
bool waitForText(int slot, const QString& expected, std::chrono::milliseconds bound);

} // namespace corvid::enginetest

namespace corvid::enginetest {
// Follows a line's text until it equals last (or the bound passes) and
// returns the distinct texts seen, in order, without empty ones.
QStringList traceTexts(int slot, const QString& last, std::chrono::milliseconds bound);
} // namespace corvid::enginetest
