#pragma once
// The client as a signed-in user has it, for the end-to-end tests: the
// reference service, the local Kamailio, and this process's phone window and
// engine, in a fresh work folder whose deployment points at both servers.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <linphone/core.h>

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "call_records.h"
#include "kamailio_process.h"
#include "ovui.h"
#include "service_process.h"
#include "sipp_process.h"
#include "tray_number.h"
#include "work_folder.h"

namespace corvid::e2etest {

// The demo accounts of the service started with demo data.
inline const QString kRegular = QStringLiteral("13800138000");
inline const QString kTrial = QStringLiteral("13900139000");
inline const char* const kDemoPassword = "Demo12345";

// The state of the engine's registration (none without an account).
LinphoneRegistrationState registrationState();
// From now on, adds one to *counter for every registration the server
// accepts, as the running engine reports them (set to 0 here).
void countAcceptedRegistrations(std::atomic<int>* counter);

// One sipp run against the SIP server (or, without a remote, as a callee on
// its own reserved port), with a scenario of the e2e folder.
class Sipp : public testkit::SippProcess {
public:
    explicit Sipp(int timeoutSeconds = 40) : m_timeoutSeconds(timeoutSeconds) {}
    bool start(const QString& scenario, const QStringList& args, const QString& remote = {});

private:
    int m_timeoutSeconds;
};

class SignedInClient : public testkit::WorkFolderTest {
protected:
    struct Options {
        bool demoService = true;   // the service seeded with the demo accounts
        bool sipServer = true;     // Kamailio started, the deployment pointing at it, a media port held
        int sippTimeoutSeconds = 40;
        bool https = false;        // the service over HTTPS, the client trusting the test authority
    };
    SignedInClient();
    explicit SignedInClient(const Options& options);

    void SetUp() override;
    void TearDown() override;

    // The engine's defaults as the work folder gets them, from the product's
    // factory file; a test may change them (such as the registration period).
    virtual QByteArray engineDefaults(QByteArray factory) const { return factory; }
    // Called once the engine runs, before the account registers.
    virtual void engineStarted() {}

    std::string uidOf(const QString& phone);
    // The phone window of a signed-in account, once its balance is shown.
    OVUI& openPhone(const QString& mobile, const QString& uid, const QString& password);
    // The regular demo account signed in: registered with the SIP server,
    // its phone window open with the balance shown.
    OVUI& signIn();

    QString serverAddress() const;
    // A sipp callee on its own port, registered as the trial demo account.
    void startTrialCallee(Sipp& callee, const char* scenario = "uas_answer.xml", const QStringList& args = {});
    void dial(const QString& number);
    // The call status the phone window shows.
    QString status();
    // The text of a control of the phone window ("" when it has none).
    QString shownText(const QString& name);
    int openTabs();
    QString balanceShown();
    // The call records of the regular demo account.
    std::vector<CallRecord> records();

    const Options m_options;
    servicetest::ServiceProcess m_service;
    std::unique_ptr<KamailioProcess> m_sip;
    std::unique_ptr<OVUI> m_phone;
    int m_media = -1, m_mediaPort = 0;

private:
    std::vector<std::pair<const char*, QByteArray>> m_saved;
};

} // namespace corvid::e2etest
