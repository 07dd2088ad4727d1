#pragma once
// The phones of the voice benchmark: the client (real corvid processes driven
// through their automation channel) and the two console phones beside it,
// linphonec (the same liblinphone, started with the product's factory file)
// and baresip, each with its own PulseAudio server and its own account on the
// local Kamailio. Every phone answers calls by itself once told to
// (answerNext); corvid's answer is the click a user makes.
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>

namespace corvid::servicetest { class ServiceProcess; }

namespace corvid::bench {

struct Account {
    QString number;
    QString password;
};

class Phone {
public:
    virtual ~Phone() = default;
    // Starts with the sound server's client environment ("NAME=value") and
    // waits (bounded) until the account is registered.
    virtual bool start(const QStringList& soundEnvironment) = 0;
    virtual bool dial(const QString& number) = 0;
    // Before the call: from here on the phone waits for one.
    virtual void expectCall() {}
    // Waits for the incoming call and answers it.
    virtual bool answer() = 0;
    // Waits until this side reports the call as talking.
    virtual bool waitTalking() = 0;
    virtual void hangUp() = 0;
    virtual void stop() = 0;
    virtual pid_t pid() const = 0;
    virtual std::string log() const = 0;
    virtual QString kind() const = 0;
};

// name: tells folders and logs apart. extraEngineConfig: lines added to the
// engine's configuration file (corvid only; the benchmark's loss setting).
std::unique_ptr<Phone> makeCorvid(const std::string& name, const Account& account,
                                  const servicetest::ServiceProcess& service, int sipPort,
                                  const QByteArray& extraEngineConfig = {});
std::unique_ptr<Phone> makeLinphonec(const std::string& name, const Account& account, int sipPort,
                                     const QString& factoryFile);
std::unique_ptr<Phone> makeBaresip(const std::string& name, const Account& account, int sipPort);

// User and system CPU seconds of a process so far (/proc/<pid>/stat); -1 when unreadable.
double cpuSeconds(pid_t pid);

} // namespace corvid::bench
