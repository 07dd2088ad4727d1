#pragma once
// Another SIP telephone at the far end of a call, for the voice tests: the
// command-line phones linphonec and baresip, each with a folder of its own,
// its own reserved SIP and media ports on the loopback and its own sound
// server (the environment of a testkit::SoundServer), registered as a
// subscriber of the local SIP server.
//
// linphonec takes its commands on its standard input and reports on its
// standard output; baresip takes them on its TCP control channel, which also
// carries its events. Both write everything to a log file in the folder.
// Every wait is bounded; failures come back as false and lastError() says why.
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>

namespace corvid::e2etest {

enum class FarPhoneKind { Linphonec, Baresip };

// "linphonec" / "baresip": the program, and the name of a test case.
const char* farPhoneProgram(FarPhoneKind kind);
// True when the program is installed here (tests skip themselves otherwise).
bool farPhoneAvailable(FarPhoneKind kind);

class FarPhone {
public:
    // folder: an empty folder of its own. phone/password: a subscriber of the
    // SIP server on the loopback at sipPort. soundEnvironment: NAME=value
    // entries that lead it to its own sound server.
    FarPhone(FarPhoneKind kind, const QString& folder, int sipPort, const std::string& phone,
             const std::string& password, const QStringList& soundEnvironment);
    ~FarPhone();
    FarPhone(const FarPhone&) = delete;
    FarPhone& operator=(const FarPhone&) = delete;

    FarPhoneKind kind() const { return m_kind; }
    const std::string& phone() const { return m_phone; }

    // Starts it and waits until the SIP server has accepted its registration.
    bool start(std::chrono::milliseconds bound = std::chrono::seconds(20));
    bool running();
    // Ends it (asks first, then SIGTERM, then SIGKILL for its process group).
    void stop();

    // Calls a number at the SIP server.
    bool call(const std::string& number);
    // Until a call comes in.
    bool waitForIncoming(std::chrono::milliseconds bound = std::chrono::seconds(20));
    bool answer();
    // Until the call is connected (media flowing).
    bool waitForConnected(std::chrono::milliseconds bound = std::chrono::seconds(20));
    bool hangUp();
    // Until its call has ended (either side hung up).
    bool waitForEnded(std::chrono::milliseconds bound = std::chrono::seconds(20));

    // The end of its log.
    std::string log() const;
    QString lastError() const { return m_lastError; }

private:
    struct Impl;
    bool command(const std::string& text);
    // Until its output (inOutput) or its event stream holds `marker` after
    // where the last wait there found one.
    bool waitForMarker(const std::string& marker, const char* what, std::chrono::milliseconds bound,
                       bool inOutput = false);

    FarPhoneKind m_kind;
    std::string m_phone;
    std::unique_ptr<Impl> m;
    QString m_lastError;
};

} // namespace corvid::e2etest
