/*
 * Runs the real client program as a child process and drives it over a Unix socket, one line of
 * JSON for each request and one for its reply. The constructor lays out a private folder with the
 * deployment file, then start() spawns the program, connects and pings it. Queries, input actions
 * and waits go through request(), which needs that connection; ok() turns a refused reply into
 * false and leaves the reason in m_lastError. quit() asks the program to end and yields its exit
 * code, while stop(), which the destructor also calls, ends it by signals and clears its process
 * group.
 */
#include "client_process.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "service_process.h"
#include "test_certs.h"
#include "wait.h"

#ifndef CORVID_PROGRAM
#error "CORVID_PROGRAM must name the corvid executable"
#endif

// POSIX leaves the declaration of environ to the program that uses it.
extern char** environ;

namespace corvid::e2etest {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Used twice in deploymentFor(): to drop the service's own lines for these keys and to write new
// ones, so a kind added here is both filtered and redirected.
const char* const kEndpointKinds[] = {"mobile_site", "user_center", "payment_site",
                                      "official_site", "info_site", "location_service"};

// The service's deployment with every endpoint and the SIP server of this run.
QByteArray deploymentFor(const servicetest::ServiceProcess& service, int sipPort)
{
    // If the service's file cannot be opened, the result holds just the settings appended below.
    QByteArray text;
    QFile file(QString::fromStdString(service.deploymentFile()));
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : file.readAll().split('\n')) {
            const QByteArray key = line.left(line.indexOf('=')).trimmed();
            // These keys are written again below, so each is dropped here to keep one value for
            // it. ca_file comes back only over HTTPS; over HTTP the client gets none.
            if (key.isEmpty() || key == "account_api" || key == "message_server" || key == "sip_domain" ||
                key == "sip_port" || key == "http_timeout_s" || key == "ca_file")
                continue;
            bool endpoint = false;
            for (const char* kind : kEndpointKinds) endpoint = endpoint || key == kind;
            // Settings that this run does not override pass through unchanged.
            if (!endpoint) text += line + '\n';
        }
    }
    const QByteArray api = QByteArray::fromStdString(service.apiBase());
    const QByteArray web = QByteArray::fromStdString(service.webBase());
    text += "account_api=" + api + "\nmessage_server=" + api + "\n";
    if (service.https())
        text += "ca_file=" + testkit::TestCertificates::instance().caFile().toUtf8() + "\n";
    // All the web endpoints lead to the one reference service, so no page request goes by a
    // configured outside address.
    for (const char* kind : kEndpointKinds) text += QByteArray(kind) + "=" + web + "\n";
    text += "sip_domain=127.0.0.1\nsip_port=" + QByteArray::number(sipPort) + "\nhttp_timeout_s=10\n";
    return text;
}

ClientWindow windowFrom(const QJsonObject& o)
{
    return ClientWindow{o.value("class").toString(), o.value("title").toString(), o.value("shown").toBool(),
                        o.value("active").toBool(), o.value("minimized").toBool()};
}

// A value that is not an array gives an empty list. An element that is not a string becomes an
// empty string, so the later ones keep their positions.
QStringList strings(const QJsonValue& value)
{
    QStringList out;
    const QJsonArray list = value.toArray();
    for (const QJsonValue& v : list) out << v.toString();
    return out;
}

} // namespace

ClientProcess::ClientProcess(const std::string& name, const servicetest::ServiceProcess& service, int sipPort)
    : m_name(name)
{
    const QString root = m_dir.path();
    for (const char* sub : {"run", "data", "config", "home", "work"}) QDir(root).mkpath(sub);
    // The XDG rules ask for a runtime folder that its owner alone can enter, mode 0700.
    QFile::setPermissions(root + "/run", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile conf(root + "/deployment.conf");
    if (conf.open(QIODevice::WriteOnly)) conf.write(deploymentFor(service, sipPort));
    // The socket sits in the run folder, whose path also counts towards the length limit checked
    // in connectChannel().
    m_socketPath = root + "/run/automation.sock";
}

ClientProcess::~ClientProcess()
{
    stop();
}

QString ClientProcess::workFolder() const
{
    return m_dir.path() + "/work";
}

// Append mode keeps what the constructor wrote; opening with WriteOnly alone would truncate the
// file. False means the file did not open or nothing was written.
bool ClientProcess::addDeploymentValue(const QString& key, const QString& value)
{
    QFile conf(m_dir.path() + "/deployment.conf");
    return conf.open(QIODevice::WriteOnly | QIODevice::Append) && conf.write((key + "=" + value + "\n").toUtf8()) > 0;
}

// Succeeds at most once for an object: m_pid stays set after the program ends, so a later call
// returns false. A failed spawn puts it back to -1, which allows another try.
bool ClientProcess::start(std::chrono::milliseconds bound)
{
    if (m_pid > 0 || !m_dir.isValid()) return false;
    const QString root = m_dir.path();
    std::vector<std::string> env;
    // The process id and the name in USER keep clients apart, both within one test run and between
    // runs side by side: client "a" of process 4711 gets "corvid-e2e-a-4711". The folders all lie
    // under this object's own directory, so the user's real settings are not touched.
    std::vector<std::pair<std::string, std::string>> own = {
        {"USER", "corvid-e2e-" + m_name + "-" + std::to_string(::getpid())},
        {"XDG_RUNTIME_DIR", (root + "/run").toStdString()},
        {"XDG_DATA_HOME", (root + "/data").toStdString()},
        {"XDG_CONFIG_HOME", (root + "/config").toStdString()},
        {"HOME", (root + "/home").toStdString()},
        {"QT_QPA_PLATFORM", "offscreen"},
        {"CORVID_DEPLOYMENT", (root + "/deployment.conf").toStdString()},
        {"CORVID_AUTOMATION", m_socketPath.toStdString()},
    };
    // Splits at the first '=' only: "A=b=c" gives the key A and the value "b=c".
    for (const QString& entry : m_extraEnvironment)
        own.emplace_back(entry.section('=', 0, 0).toStdString(), entry.section('=', 1).toStdString());
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const std::string key = entry.substr(0, entry.find('='));
        // Inherited entries give way to those in own, so HOME appears once, with the private
        // folder. The display variables are dropped without a replacement, as the program draws
        // offscreen.
        bool replaced = key == "DISPLAY" || key == "WAYLAND_DISPLAY";
        for (const auto& [k, v] : own) replaced = replaced || k == key;
        if (!replaced) env.push_back(entry);
    }
    for (const auto& [k, v] : own) env.push_back(k + "=" + v);
    std::vector<char*> envp;
    // envp points into the strings of env, so env must not grow or change from here until the
    // spawn.
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::string program = CORVID_PROGRAM;
    char* argv[] = {program.data(), nullptr};
    const std::string logPath = (root + "/client.log").toStdString();
    const std::string work = workFolder().toStdString();
    // The actions run in the child in the order they are added. Output must be opened on 1 before
    // 2 is made a copy of it, and the change of folder comes before the exec, so a relative
    // CORVID_PROGRAM would be looked up from the work folder.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addchdir_np(&actions, work.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child the leader of a new group whose id is its own pid. That is what lets
    // stop() reach its descendants through -m_pid without signalling the test itself.
    posix_spawnattr_setpgroup(&attr, 0);
    if (posix_spawn(&m_pid, program.c_str(), &actions, &attr, argv, envp.data()) != 0) m_pid = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (m_pid <= 0) {
        m_lastError = QStringLiteral("could not start %1").arg(CORVID_PROGRAM);
        return false;
    }
    // Ends early if the program dies, instead of waiting out the bound; m_fd then tells a
    // connection from an exit.
    const bool up = testkit::waitFor([&] { return !running() || connectChannel(); }, bound);
    if (!up || m_fd < 0) {
        m_lastError = QStringLiteral("its automation channel did not come up");
        return false;
    }
    // A connect can succeed as soon as the socket listens, before the program serves it. The ping
    // proves that it answers requests.
    return ok(request(QJsonObject{{"op", "ping"}}));
}

// One attempt, repeated by start() until the program listens. m_fd is set only after a successful
// connect, and a failed attempt closes its own socket, so retries leave no descriptors behind.
bool ClientProcess::connectChannel()
{
    if (m_fd >= 0) return true;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(m_socketPath);
    // The path must leave room for the closing zero byte, which the zeroed structure supplies.
    // With the 108 bytes Linux has here, 107 is the longest path accepted.
    if (path.size() >= static_cast<int>(sizeof address.sun_path)) {
        ::close(fd);
        return false;
    }
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

// Also reaps the child. waitpid hands out an exit status once, so it is kept in m_status for
// quit(), and later calls return false without asking again.
bool ClientProcess::running()
{
    if (m_pid <= 0 || m_status) return false;
    int status = 0;
    const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid) {
        m_status = status;
        return false;
    }
    return r == 0;
}

// Returns the exit code, or -1 if the program was not started, ended by a signal or outlasted the
// bound. The reply to "quit" is ignored, since what counts is that the process ends.
int ClientProcess::quit(std::chrono::milliseconds bound)
{
    if (m_pid <= 0) return -1;
    if (running()) request(QJsonObject{{"op", "quit"}});
    if (!testkit::waitFor([&] { return !running(); }, bound)) {
        m_lastError = QStringLiteral("it did not end after \"quit\"");
        stop();
        return -1;
    }
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    return m_status && WIFEXITED(*m_status) ? WEXITSTATUS(*m_status) : -1;
}

// Closes the channel first, then escalates: SIGTERM to the program, and after 10 seconds SIGKILL
// to its whole group. Calling it again, or after quit(), is fine because running() remembers the
// exit.
void ClientProcess::stop()
{
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    if (m_pid <= 0) return;
    if (running()) {
        ::kill(m_pid, SIGTERM);
        if (!testkit::waitFor([&] { return !running(); }, 10s)) {
            ::kill(-m_pid, SIGKILL);
            testkit::waitFor([&] { return !running(); }, 10s);
        }
    }
    // Whatever it forked goes with it.
    if (!processGroupGone()) ::kill(-m_pid, SIGKILL);
}

// Signal 0 delivers nothing and just checks that the group exists. Only ESRCH counts as gone; an
// error such as EPERM means that members remain. An unreaped child still counts as a member.
bool ClientProcess::processGroupGone() const
{
    if (m_pid <= 0) return true;
    return ::kill(-m_pid, 0) != 0 && errno == ESRCH;
}

std::string ClientProcess::log() const
{
    QFile file(m_dir.path() + "/client.log");
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray all = file.readAll();
    // Keeps the last 8000 bytes, enough for a failure message: of a log of 10000 bytes the first
    // 2000 are left out.
    return all.right(8000).toStdString();
}

QJsonObject ClientProcess::request(const QJsonObject& request, std::chrono::milliseconds bound)
{
    // Local failures take the same shape as a refusal by the program, so callers need a single
    // check through ok().
    auto failed = [&](const QString& why) {
        m_lastError = why;
        return QJsonObject{{"ok", false}, {"error", why}};
    };
    if (m_fd < 0) return failed(QStringLiteral("not connected to the program"));
    const QByteArray line = QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n';
    // send may take part of the line, so the loop goes on from where it stopped. MSG_NOSIGNAL
    // turns a closed peer into an error here; otherwise SIGPIPE could kill the test process.
    for (qsizetype sent = 0; sent < line.size();) {
        const ssize_t n = ::send(m_fd, line.constData() + sent, static_cast<size_t>(line.size() - sent), MSG_NOSIGNAL);
        if (n <= 0) return failed(QStringLiteral("the channel is closed"));
        sent += n;
    }
    const auto deadline = Clock::now() + bound;
    while (m_buffer.indexOf('\n') < 0) {
        // The time left is worked out anew on each round, so replies that arrive in pieces or
        // interrupted polls do not stretch the bound.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return failed(QStringLiteral("no reply in time"));
        pollfd pfd{m_fd, POLLIN, 0};
        const int r = ::poll(&pfd, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        // A poll that timed out goes back to the top, where the deadline check reports it.
        if (r <= 0) continue;
        char chunk[4096];
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (n <= 0) return failed(QStringLiteral("the channel is closed"));
        m_buffer.append(chunk, n);
    }
    const qsizetype end = m_buffer.indexOf('\n');
    const QJsonDocument reply = QJsonDocument::fromJson(m_buffer.left(end));
    // Removes the line together with its newline; bytes received after it stay in m_buffer for the
    // next call.
    m_buffer.remove(0, end + 1);
    if (!reply.isObject()) return failed(QStringLiteral("a reply that is not a JSON object"));
    return reply.object();
}

bool ClientProcess::ok(const QJsonObject& reply)
{
    if (reply.value("ok").toBool()) return true;
    m_lastError = reply.value("error").toString();
    return false;
}

// An empty list can also mean that the request failed, in which case m_lastError holds the reason.
std::vector<ClientWindow> ClientProcess::windows()
{
    std::vector<ClientWindow> out;
    const QJsonObject reply = request(QJsonObject{{"op", "windows"}});
    if (!ok(reply)) return out;
    const QJsonArray list = reply.value("windows").toArray();
    for (const QJsonValue& v : list) out.push_back(windowFrom(v.toObject()));
    return out;
}

std::optional<ClientWindow> ClientProcess::window(const QString& className)
{
    std::optional<ClientWindow> found;
    for (const ClientWindow& w : windows()) {
        // A shown window wins over hidden ones of the same class. Of several shown ones the last
        // listed is taken, and if all are hidden, the last of those: shown A followed by hidden B
        // gives A.
        if (w.className == className && (!found || w.shown || !found->shown)) found = w;
    }
    return found;
}

std::optional<ClientControl> ClientProcess::control(const QString& window, const QString& name)
{
    const QJsonObject reply = request(QJsonObject{{"op", "control"}, {"window", window}, {"name", name}});
    if (!ok(reply)) return std::nullopt;
    return ClientControl{reply.value("class").toString(), reply.value("text").toString(),
                         reply.value("visible").toBool(), reply.value("enabled").toBool(),
                         reply.value("selected").toBool(), reply.value("bkimage").toString()};
}

// A control that could not be read gives a null string, so compare with care where an empty text
// is a valid answer.
QString ClientProcess::text(const QString& window, const QString& name)
{
    const std::optional<ClientControl> c = control(window, name);
    return c ? c->text : QString();
}

std::vector<ClientRow> ClientProcess::rows(const QString& window, const QString& list)
{
    std::vector<ClientRow> out;
    const QJsonObject reply = request(QJsonObject{{"op", "rows"}, {"window", window}, {"name", list}});
    if (!ok(reply)) return out;
    const QJsonArray rows = reply.value("rows").toArray();
    for (const QJsonValue& v : rows)
        out.push_back(ClientRow{v.toObject().value("visible").toBool(), strings(v.toObject().value("texts")),
                                strings(v.toObject().value("images"))});
    return out;
}

std::vector<ClientBox> ClientProcess::boxes()
{
    std::vector<ClientBox> out;
    const QJsonObject reply = request(QJsonObject{{"op", "boxes"}});
    if (!ok(reply)) return out;
    const QJsonArray list = reply.value("boxes").toArray();
    for (const QJsonValue& v : list) {
        const QJsonObject o = v.toObject();
        out.push_back(ClientBox{o.value("caption").toString(), o.value("text").toString(), strings(o.value("buttons"))});
    }
    return out;
}

QString ClientProcess::probe(const QString& name)
{
    const QJsonObject reply = request(QJsonObject{{"op", "probe"}, {"name", name}});
    return ok(reply) ? reply.value("value").toString() : QString();
}

bool ClientProcess::click(const QString& window, const QString& name)
{
    return ok(request(QJsonObject{{"op", "click"}, {"window", window}, {"name", name}}));
}

bool ClientProcess::type(const QString& window, const QString& name, const QString& text, bool replace)
{
    return ok(request(
        QJsonObject{{"op", "type"}, {"window", window}, {"name", name}, {"text", text}, {"replace", replace}}));
}

bool ClientProcess::selectRow(const QString& window, const QString& list, int index)
{
    return ok(request(QJsonObject{{"op", "selectRow"}, {"window", window}, {"name", list}, {"index", index}}));
}

// A null boxText leaves "text" out of the request, whereas an empty but non-null one is sent as an
// empty text.
bool ClientProcess::answerBox(const QString& button, const QString& boxText)
{
    QJsonObject r{{"op", "answer"}, {"button", button}};
    if (!boxText.isNull()) r.insert("text", boxText);
    return ok(request(r));
}

bool ClientProcess::waitForWindow(const QString& className, std::chrono::milliseconds bound)
{
    return testkit::waitFor(
        [&] {
            const std::optional<ClientWindow> w = window(className);
            return w && w->shown;
        },
        bound);
}

bool ClientProcess::waitForWindowGone(const QString& className, std::chrono::milliseconds bound)
{
    return testkit::waitFor(
        [&] {
            const std::optional<ClientWindow> w = window(className);
            // A program that has died lists no windows either, so running() keeps a crash from
            // passing as a closed window.
            return running() && (!w || !w->shown);
        },
        bound);
}

// A failed lookup counts as not yet and is tried again until the bound, so the control need not
// exist at the start. The predicate may run many times, on a fresh snapshot each time.
bool ClientProcess::waitForControl(const QString& window, const QString& name,
                                   const std::function<bool(const ClientControl&)>& predicate,
                                   std::chrono::milliseconds bound)
{
    return testkit::waitFor(
        [&] {
            const std::optional<ClientControl> c = control(window, name);
            return c && predicate(*c);
        },
        bound);
}

bool ClientProcess::waitForText(const QString& window, const QString& name, const QString& expected,
                                std::chrono::milliseconds bound)
{
    return waitForControl(window, name, [&](const ClientControl& c) { return c.text == expected; }, bound);
}

// The text must match exactly. If several open boxes carry it, the last listed is returned; none
// within the bound gives nullopt.
std::optional<ClientBox> ClientProcess::waitForBox(const QString& text, std::chrono::milliseconds bound)
{
    std::optional<ClientBox> found;
    testkit::waitFor(
        [&] {
            for (const ClientBox& box : boxes()) {
                if (box.text == text) found = box;
            }
            return found.has_value();
        },
        bound);
    return found;
}

} // namespace corvid::e2etest
