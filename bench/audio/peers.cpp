/*
 * Runs three kinds of softphone as child processes behind one interface: one is steered through
 * its window controls, the other two by lines on standard input and patterns found in their
 * output. A start writes the configuration, launches the process with the caller's sound
 * environment and succeeds once a registration has been seen; dialling, answering and hanging up
 * then act on that running process. The console phones gather output in one growing buffer, and a
 * position in it separates the present call from earlier text, so dial() or expectCall() has to
 * come before waitTalking(). The CPU reader at the end stands apart and takes a bare process id,
 * such as the one a phone reports.
 */
#include "peers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "client_process.h"
#include "service_process.h"
#include "wait.h"

namespace corvid::bench {

using namespace std::chrono_literals;
using testkit::waitFor;

namespace {

// Controls are addressed by window title plus control name. The login window comes first; the
// phone window is awaited after the login click.
const QString kLogin = QStringLiteral("LoginWin");
const QString kPhone = QStringLiteral("禾音网络电话");

// corvid, one real program process.
class CorvidPhone : public Phone {
public:
    CorvidPhone(const std::string& name, const Account& account, const servicetest::ServiceProcess& service,
                int sipPort, const QByteArray& extra)
        : m_account(account), m_client(name, service, sipPort), m_extra(extra)
    {
    }

    bool start(const QStringList& soundEnvironment) override
    {
        if (!m_extra.isEmpty()) {
            // The engine's own file in the client's config home (a file this
            // small is not taken for a saved account).
            const QString root = QFileInfo(m_client.workFolder()).path();
            // The open below creates the file but not its folders, so the path has to exist first.
            // All this happens before m_client.start(), since the program has to find the settings
            // when it comes up.
            QDir(root).mkpath("config/Linphone");
            QFile rc(root + "/config/Linphone/corvidrc");
            if (!rc.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
            rc.write(m_extra);
        }
        // The program inherits this process's environment at its start.
        std::vector<std::string> names;
        // The values sit in this process's own environment while the client starts, so two starts
        // must not overlap. "A=b=c" splits at the first sign into A and "b=c"; an entry without a
        // name or without "=" is skipped.
        for (const QString& entry : soundEnvironment) {
            const qsizetype eq = entry.indexOf('=');
            if (eq <= 0) continue;
            names.push_back(entry.left(eq).toStdString());
            ::setenv(names.back().c_str(), entry.mid(eq + 1).toLocal8Bit().constData(), 1);
        }
        const bool started = m_client.start();
        // Removed before the result is looked at, so a failed start does not leave one phone's
        // sound server to the next program started from here.
        for (const std::string& n : names) ::unsetenv(n.c_str());
        if (!started) return false;
        // The steps depend on each other and the chain stops at the first failure: the fields need
        // the login window, the click needs both fields filled.
        if (!m_client.waitForWindow(kLogin) || !m_client.type(kLogin, "user", m_account.number) ||
            !m_client.type(kLogin, "password", m_account.password) || !m_client.click(kLogin, "login_btn") ||
            !m_client.waitForWindow(kPhone, 30s))
            return false;
        // The phone window being open is not taken as proof of registration, so the engine's state
        // is polled as well, for up to 30 s more.
        return waitFor([&] { return m_client.probe("registration") == "LinphoneRegistrationOk"; }, 30s);
    }

    bool dial(const QString& number) override
    {
        return m_client.type(kPhone, "input_phoneText", number) && m_client.click(kPhone, "CalledBtn");
    }

    bool answer() override
    {
        // The button is clicked only once it is visible, which is how an incoming call is noticed.
        // No call within 30 s gives false without a click.
        return m_client.waitForControl(kPhone, "answer_btn", [](const e2etest::ClientControl& c) { return c.visible; },
                                       30s) &&
               m_client.click(kPhone, "answer_btn");
    }

    bool waitTalking() override { return m_client.waitForText(kPhone, "callstatus", QStringLiteral("通话中"), 30s); }

    void hangUp() override
    {
        // A disabled button is the sign that the call is over. The wait's result is dropped, so
        // the method returns after 20 s at the latest even if the button stays enabled, and a
        // failed click skips the wait.
        if (m_client.click(kPhone, "hangupBtn"))
            m_client.waitForControl(kPhone, "hangupBtn", [](const e2etest::ClientControl& c) { return !c.enabled; }, 20s);
    }

    void stop() override
    {
        // The orderly quit comes first; stop() is the fallback when quit() returns anything but 0.
        if (m_client.quit() != 0) m_client.stop();
    }

    pid_t pid() const override { return m_client.pid(); }
    std::string log() const override { return m_client.log(); }
    QString kind() const override { return QStringLiteral("corvid"); }

private:
    Account m_account;
    e2etest::ClientProcess m_client;
    QByteArray m_extra;
};

// A phone on a console: commands on its standard input, events read from
// its output.
class ConsolePhone : public Phone {
public:
    // The derived part is already gone here, so its quit command cannot be used; kill() needs only
    // members of this class. It also waits for the process, which should have ended before m_dir
    // removes the folder it works in.
    ~ConsolePhone() override { kill(); }

    bool dial(const QString& number) override
    {
        // Text already collected, such as "established" from the previous call, must not satisfy
        // the next waitTalking().
        mark();
        return send(dialCommand(number));
    }
    // The called side sends no dial command that would move the mark, so it is moved here. Without
    // this, a second call would be matched by the talking line of the first.
    void expectCall() override { mark(); }
    bool answer() override { return true; } // it answers by itself
    bool waitTalking() override { return waitOutput(talkingPattern(), 30s); }
    void hangUp() override
    {
        // The mark stays where the call began, so an end line that came in before the command
        // still counts. A missing end line costs 10 s and is not reported.
        send(hangUpCommand());
        waitOutput(endedPattern(), 10s);
    }
    void stop() override
    {
        if (m_process.state() == QProcess::NotRunning) return;
        send(quitCommand());
        if (!m_process.waitForFinished(10000)) kill();
    }
    pid_t pid() const override { return static_cast<pid_t>(m_process.processId()); }
    std::string log() const override
    {
        // Holds what read() has collected so far, cut to the last 8000 bytes: of 10000 bytes the
        // first 2000 are dropped, a shorter log is returned whole.
        const QByteArray all = m_out;
        return all.right(8000).toStdString();
    }

protected:
    // Commands are given without a line end, which send() adds. The two patterns are regular
    // expressions that waitOutput() applies to the text after the mark.
    virtual QString dialCommand(const QString& number) const = 0;
    virtual QString hangUpCommand() const = 0;
    virtual QString quitCommand() const = 0;
    virtual QString talkingPattern() const = 0;
    virtual QString endedPattern() const = 0;

    bool launch(const QString& program, const QStringList& args, const QStringList& soundEnvironment)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Home, runtime, configuration and data folders all point into the temporary folder, so
        // phones do not share settings or pick up those of the user running the benchmark.
        env.insert("HOME", m_dir.path());
        env.insert("XDG_RUNTIME_DIR", m_dir.path());
        env.insert("XDG_CONFIG_HOME", m_dir.path() + "/config");
        env.insert("XDG_DATA_HOME", m_dir.path() + "/data");
        // Inserted last, so an entry of the same name wins: an XDG_RUNTIME_DIR given by the sound
        // server replaces the one set above. Only the child's environment changes here.
        for (const QString& entry : soundEnvironment) {
            const qsizetype eq = entry.indexOf('=');
            if (eq > 0) env.insert(entry.left(eq), entry.mid(eq + 1));
        }
        m_process.setProcessEnvironment(env);
        m_process.setWorkingDirectory(m_dir.path());
        // Both output streams arrive in one buffer, so the patterns match whichever stream the
        // program writes to.
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(program, args);
        return m_process.waitForStarted(10000);
    }
    bool send(const QString& line)
    {
        if (m_process.state() != QProcess::Running) return false;
        m_process.write((line + "\n").toUtf8());
        return m_process.waitForBytesWritten(2000);
    }
    void read()
    {
        // QProcess moves data and notices an exit inside its wait functions, so this works without
        // a running event loop. A timeout is no error; readAll() then adds whatever is there,
        // possibly nothing.
        m_process.waitForReadyRead(20);
        m_out += m_process.readAll();
    }
    // From here on only new output counts.
    void mark() { m_from = m_out.size(); }
    // The whole text after the mark is matched on every poll, so "Call estab" and "lished"
    // arriving in two reads are still found. An exit ends the wait early, and the state check
    // after it turns that into false, even if the pattern had matched.
    bool waitOutput(const QString& pattern, std::chrono::milliseconds bound)
    {
        const QRegularExpression re(pattern);
        return waitFor([&] {
            read();
            return re.match(QString::fromUtf8(m_out.mid(m_from))).hasMatch() || m_process.state() != QProcess::Running;
        }, bound) && m_process.state() == QProcess::Running;
    }
    void kill()
    {
        if (m_process.state() == QProcess::NotRunning) return;
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    // Declared before m_process and so destroyed after it: the folder outlives the process object
    // that uses it.
    QTemporaryDir m_dir;
    QProcess m_process;
    QByteArray m_out;
    // Byte offset into m_out. The buffer is only appended to, so the offset stays valid.
    qsizetype m_from = 0;
};

class LinphonecPhone : public ConsolePhone {
public:
    LinphonecPhone(const Account& account, int sipPort, const QString& factory)
        : m_account(account), m_sipPort(sipPort), m_factory(factory)
    {
    }

    bool start(const QStringList& soundEnvironment) override
    {
        QFile rc(m_dir.path() + "/rc");
        if (!rc.open(QIODevice::WriteOnly)) return false;
        rc.write(QStringLiteral("[sip]\ndefault_proxy=0\n[proxy_0]\nreg_proxy=<sip:127.0.0.1:%1>\n"
                                "reg_identity=sip:%2@127.0.0.1:%1\nreg_expires=3600\nreg_sendregister=1\npublish=0\n"
                                "[auth_info_0]\nusername=%2\npasswd=%3\nrealm=127.0.0.1\ndomain=127.0.0.1\n"
                                // the sound server's devices by their descriptions
                                "[sound]\nplayback_dev_id=PulseAudio Unknown: Speaker\n"
                                "ringer_dev_id=PulseAudio Unknown: Speaker\n"
                                "capture_dev_id=PulseAudio Unknown: Microphone\n")
                     .arg(m_sipPort)
                     .arg(m_account.number, m_account.password)
                     .toUtf8());
        // Closing flushes the text to disk before linphonec is launched to read it.
        rc.close();
        QStringList args;
        if (!m_factory.isEmpty()) args << "-b" << m_factory;
        args << "-c" << m_dir.path() + "/rc";
        if (!launch("linphonec", args, soundEnvironment)) return false;
        // linphonec tells its registration only when asked.
        const QRegularExpression ok(QStringLiteral("registered, identity=|Registration on .* successful"));
        // The whole output is searched, not just the part after the mark. Each round reads the
        // reply to the previous query before asking again, and an exit of the program ends the
        // loop and fails the start.
        const bool registered = waitFor([&] {
            read();
            if (ok.match(QString::fromUtf8(m_out)).hasMatch()) return true;
            send("status register");
            return m_process.state() != QProcess::Running;
        }, 20s) && m_process.state() == QProcess::Running;
        // This command is why answer() has nothing to do for this phone, so a start that cannot
        // send it counts as failed.
        return registered && send("autoanswer enable");
    }
    QString kind() const override { return QStringLiteral("linphonec"); }

protected:
    QString dialCommand(const QString& number) const override
    {
        return QStringLiteral("call sip:%1@127.0.0.1:%2").arg(number).arg(m_sipPort);
    }
    QString hangUpCommand() const override { return "terminate"; }
    QString quitCommand() const override { return "quit"; }
    // The leading (?i) covers both alternatives, not just the first.
    QString talkingPattern() const override { return "(?i)connected|established"; }
    QString endedPattern() const override { return "(?i)ended|terminated"; }

private:
    Account m_account;
    int m_sipPort;
    QString m_factory;
};

// Needs a folder with two files, config and accounts. Automatic answering is set in the account
// line, so no command has to follow the registration.
class BaresipPhone : public ConsolePhone {
public:
    BaresipPhone(const Account& account, int sipPort) : m_account(account), m_sipPort(sipPort) {}

    bool start(const QStringList& soundEnvironment) override
    {
        const QString folder = m_dir.path() + "/baresip";
        QDir().mkpath(folder);
        QFile config(folder + "/config");
        if (!config.open(QIODevice::WriteOnly)) return false;
        // Opus at 48 kHz like the liblinphone phones; PulseAudio both ways.
        config.write("poll_method epoll\nsip_listen 127.0.0.1:0\n"
                     "audio_player pulse,\naudio_source pulse,\naudio_alert pulse,\n"
                     "module_path /usr/lib/baresip/modules\n"
                     "module stdio.so\nmodule opus.so\nmodule g711.so\nmodule pulse.so\n"
                     "module_app account.so\nmodule_app menu.so\n");
        config.close();
        QFile accounts(folder + "/accounts");
        if (!accounts.open(QIODevice::WriteOnly)) return false;
        // The password is filled in last, so a percent sign in it cannot disturb the other
        // placeholders.
        accounts.write(QStringLiteral("<sip:%1@127.0.0.1:%2>;auth_pass=%3;answermode=auto;regint=3600\n")
                           .arg(m_account.number)
                           .arg(m_sipPort)
                           .arg(m_account.password)
                           .toUtf8());
        accounts.close();
        if (!launch("baresip", {"-f", folder}, soundEnvironment)) return false;
        // Nothing has moved the mark yet, so the search covers the output from its first byte. The
        // first "200 OK" is taken as the answer to the registration.
        return waitOutput("200 OK", 20s);
    }
    QString kind() const override { return QStringLiteral("baresip"); }

protected:
    QString dialCommand(const QString& number) const override
    {
        return QStringLiteral("/dial sip:%1@127.0.0.1:%2").arg(number).arg(m_sipPort);
    }
    QString hangUpCommand() const override { return "/hangup"; }
    QString quitCommand() const override { return "/quit"; }
    QString talkingPattern() const override { return "Call established"; }
    QString endedPattern() const override { return "terminated"; }

private:
    Account m_account;
    int m_sipPort;
};

} // namespace

std::unique_ptr<Phone> makeCorvid(const std::string& name, const Account& account,
                                  const servicetest::ServiceProcess& service, int sipPort,
                                  const QByteArray& extraEngineConfig)
{
    return std::make_unique<CorvidPhone>(name, account, service, sipPort, extraEngineConfig);
}

// The name is not used: a console phone keeps its files in a temporary folder of its own.
std::unique_ptr<Phone> makeLinphonec(const std::string&, const Account& account, int sipPort, const QString& factoryFile)
{
    return std::make_unique<LinphonecPhone>(account, sipPort, factoryFile);
}

std::unique_ptr<Phone> makeBaresip(const std::string&, const Account& account, int sipPort)
{
    return std::make_unique<BaresipPhone>(account, sipPort);
}

double cpuSeconds(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // A process that has ended has no stat file, so the read fails and the result is -1, as for a
    // pid of 0 or below.
    if (pid <= 0 || !std::getline(stat, line)) return -1;
    // pid (comm) state ppid ...: comm may hold spaces, so read after the last ")".
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) return -1;
    // Skips the parenthesis and the blank after it, so the first field read is the state, field 3.
    // Eleven fields are then passed over and the stream stands at utime.
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // Fields 3..13 come before utime (14) and stime (15).
    for (int i = 3; i <= 13 && fields >> field; ++i) {}
    if (!(fields >> utime >> stime)) return -1;
    // Clock ticks become seconds: 150 user and 50 system ticks at 100 per second give 2.0. The
    // count runs from the start of the process, so the load over a span is the difference of two
    // readings.
    return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

} // namespace corvid::bench
