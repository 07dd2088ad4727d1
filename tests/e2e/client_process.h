#pragma once
// One real `corvid` program process for end-to-end tests, driven through its
// automation channel (platform/toolkit/automation.h).
//
// Each client gets a folder of its own: its working folder (so OVPhone/ and
// the remembered account start fresh), XDG_RUNTIME_DIR (0700: the
// single-instance socket and the automation socket), XDG_DATA_HOME,
// XDG_CONFIG_HOME and HOME, its own USER value and a deployment file that
// points at the given service (over HTTPS, trusting the test authority, when
// the service serves HTTPS) and SIP server. It runs offscreen and leads a
// process group of its own, so the test can check that nothing it started is
// left running.
//
// Every call is one request with a bounded wait for its reply; the waiting
// calls poll with a bound. Failures come back as false / empty values, and
// lastError() says why (the channel's own reason when it gave one).
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvid::servicetest { class ServiceProcess; }

namespace corvid::e2etest {

// What a program process is driven with: the service's demo accounts and
// the class names of the sign-in and phone windows.
namespace program {
inline const QString kRegular = QStringLiteral("13800138000");
inline const QString kTrial = QStringLiteral("13900139000");
inline const QString kDemoPassword = QStringLiteral("Demo12345");
inline const QString kLogin = QStringLiteral("LoginWin");
inline const QString kPhone = QStringLiteral("禾音网络电话");
} // namespace program

struct ClientWindow {
    QString className;
    QString title;
    bool shown = false;
    bool active = false;
    bool minimized = false;
};

struct ClientControl {
    QString className;
    QString text;
    bool visible = false;
    bool enabled = false;
    bool selected = false;
    QString image; // background image
};

struct ClientRow {
    bool visible = false;
    QStringList texts;  // of the row's controls, in tree order
    QStringList images; // their background images
};

struct ClientBox {
    QString caption;
    QString text;
    QStringList buttons;
};

class ClientProcess {
public:
    // name: tells this client's folders, USER and log apart.
    ClientProcess(const std::string& name, const servicetest::ServiceProcess& service, int sipPort);
    ~ClientProcess();
    ClientProcess(const ClientProcess&) = delete;
    ClientProcess& operator=(const ClientProcess&) = delete;

    // Before start(): more NAME=value entries for its environment (such as
    // the way to a sound server of its own), and a further deployment value.
    void addEnvironment(const QStringList& entries) { m_extraEnvironment += entries; }
    bool addDeploymentValue(const QString& key, const QString& value);

    // Starts the program and waits (bounded) until its channel answers.
    bool start(std::chrono::milliseconds bound = std::chrono::seconds(30));
    pid_t pid() const { return m_pid; }
    bool running();
    // Asks the program to quit through its channel and waits for its exit;
    // its exit code, or -1 when it did not end within the bound (it is then killed).
    int quit(std::chrono::milliseconds bound = std::chrono::seconds(30));
    // Stops it with SIGTERM (then SIGKILL) if it still runs.
    void stop();
    // True when no process of its process group is alive any more.
    bool processGroupGone() const;

    // Its standard output and error so far (the end), and its folders.
    std::string log() const;
    QString workFolder() const;
    QString lastError() const { return m_lastError; }

    // ---- Looking ----------------------------------------------------------------
    std::vector<ClientWindow> windows();
    std::optional<ClientWindow> window(const QString& className);
    std::optional<ClientControl> control(const QString& window, const QString& name);
    QString text(const QString& window, const QString& name);
    std::vector<ClientRow> rows(const QString& window, const QString& list);
    std::vector<ClientBox> boxes();
    // A value the program offers to tests ("registration": its SIP
    // registration state); "" when it has none.
    QString probe(const QString& name);

    // ---- Acting (real input in the program) ---------------------------------------
    bool click(const QString& window, const QString& name);
    bool type(const QString& window, const QString& name, const QString& text, bool replace = true);
    bool selectRow(const QString& window, const QString& list, int index);
    // Presses a button of the newest message box (of the newest one with
    // this text when given).
    bool answerBox(const QString& button, const QString& boxText = {});

    // ---- Waiting (bounded) ---------------------------------------------------------
    bool waitForWindow(const QString& className, std::chrono::milliseconds bound = std::chrono::seconds(20));
    bool waitForWindowGone(const QString& className, std::chrono::milliseconds bound = std::chrono::seconds(20));
    // Until the control exists and the predicate holds for it.
    bool waitForControl(const QString& window, const QString& name,
                        const std::function<bool(const ClientControl&)>& predicate,
                        std::chrono::milliseconds bound = std::chrono::seconds(20));
    bool waitForText(const QString& window, const QString& name, const QString& expected,
                     std::chrono::milliseconds bound = std::chrono::seconds(20));
    // Until a message box with exactly this text is open; returns it.
    std::optional<ClientBox> waitForBox(const QString& text, std::chrono::milliseconds bound = std::chrono::seconds(20));

    // One raw request (for what the typed calls do not cover); an object with
    // "ok" false and "error" when the channel did not answer.
    QJsonObject request(const QJsonObject& request, std::chrono::milliseconds bound = std::chrono::seconds(10));

private:
    bool connectChannel();
    bool ok(const QJsonObject& reply);

    std::string m_name;
    QTemporaryDir m_dir;
    QString m_socketPath;
    pid_t m_pid = -1;
    std::optional<int> m_status;
    int m_fd = -1;
    QByteArray m_buffer;
    QString m_lastError;
    QStringList m_extraEnvironment;
};

} // namespace corvid::e2etest
