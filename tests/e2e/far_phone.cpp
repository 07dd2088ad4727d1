/*
 * Runs linphonec or baresip as a child process and puts one set of phone actions and bounded waits
 * over two very different programs. start() reserves ports, writes the configuration, builds a
 * private environment, spawns the program and waits for its registration. Actions then go through
 * command(): a typed line on a pseudo-terminal for linphonec, a framed JSON message on a loopback
 * connection for baresip. Waits go through waitForMarker(), which searches the log or the decoded
 * events from a remembered position, so a test has to wait for things in the order they happen.
 * stop() ends the process and closes both channels.
 */
#include "far_phone.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>

#include "ports.h"
#include "wait.h"

extern char** environ;

namespace corvid::e2etest {

using namespace std::chrono_literals;

namespace {

// What each program says at the moments a test waits for: linphonec on its
// standard output, baresip as the "type" of its control channel's events,
// except for its registration, which may come before the test connects to
// that channel: it is taken from its output.
struct Markers {
    const char* registered;
    const char* incoming;
    const char* connected;
    const char* ended;
};

const Markers& markersOf(FarPhoneKind kind)
{
    // These are plain substrings of the log, so spaces and punctuation count: " connected." needs
    // the leading space and the full stop.
    static const Markers linphonec{"registered, identity=", "Receiving new incoming call", " connected.", " ended ("};
    // The events are searched as raw JSON text without parsing, so the quotes are part of the
    // marker and make it match a whole string value. The first marker has none because it is
    // looked for in the log.
    static const Markers baresip{" binding]", "\"CALL_INCOMING\"", "\"CALL_ESTABLISHED\"", "\"CALL_CLOSED\""};
    return kind == FarPhoneKind::Linphonec ? linphonec : baresip;
}

// Replaces an existing file. A short write counts as failure, and the file is closed on return, so
// the program started later reads complete content.
bool writeFile(const QString& path, const QByteArray& text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// A netstring, as baresip's control channel frames its messages.
std::string netstring(const std::string& payload)
{
    // The length counts bytes, not characters, and leaves out the colon and the comma: "abc"
    // becomes "3:abc,".
    return std::to_string(payload.size()) + ":" + payload + ",";
}

} // namespace

const char* farPhoneProgram(FarPhoneKind kind)
{
    return kind == FarPhoneKind::Linphonec ? "linphonec" : "baresip";
}

bool farPhoneAvailable(FarPhoneKind kind)
{
    // An empty path means the name was not found on the PATH. start() also launches the program by
    // its bare name.
    return !QStandardPaths::findExecutable(QString::fromLatin1(farPhoneProgram(kind))).isEmpty();
}

struct FarPhone::Impl {
    QString folder;
    int sipPort = 0;      // of the SIP server
    int ownSipPort = 0;   // its own
    int mediaPort = 0;    // first of four
    int controlPort = 0;  // baresip's control channel
    std::string password;
    QStringList soundEnvironment;
    pid_t pid = -1;
    // Set once the process has been reaped; from then on running() answers false without asking
    // the system again.
    std::optional<int> status;
    int input = -1;       // linphonec's standard input
    int control = -1;     // baresip's control connection
    std::string received; // undecoded bytes from the control channel
    std::string events;   // decoded control-channel messages, one a line
    // Where the next wait starts looking, in its output and in its events.
    std::size_t seenOutput = 0, seenEvents = 0;

    QString logPath() const { return folder + "/phone.log"; }
    std::string domain() const { return "127.0.0.1:" + std::to_string(sipPort); }
};

// Only stores the settings; ports, files and the process come with start().
FarPhone::FarPhone(FarPhoneKind kind, const QString& folder, int sipPort, const std::string& phone,
                   const std::string& password, const QStringList& soundEnvironment)
    : m_kind(kind), m_phone(phone), m(std::make_unique<Impl>())
{
    m->folder = folder;
    m->sipPort = sipPort;
    m->password = password;
    m->soundEnvironment = soundEnvironment;
}

FarPhone::~FarPhone()
{
    stop();
}

bool FarPhone::running()
{
    // A process can be reaped only once, so a stored status ends the matter before another
    // waitpid.
    if (m->pid <= 0 || m->status) return false;
    int status = 0;
    const pid_t r = ::waitpid(m->pid, &status, WNOHANG);
    if (r == m->pid) {
        m->status = status;
        return false;
    }
    // Zero means the child exists and has not ended. An error from waitpid (-1) counts as not
    // running.
    return r == 0;
}

bool FarPhone::start(std::chrono::milliseconds bound)
{
    // The pid is kept after stop(), so an object that has started its program once refuses a
    // second start.
    if (m->pid > 0) return false;
    QDir().mkpath(m->folder);
    // The folder also serves as XDG_RUNTIME_DIR, which is expected to be open to its owner only.
    QFile::setPermissions(m->folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    m->ownSipPort = testkit::reservePort(testkit::PortKind::UdpAndTcp);
    m->mediaPort = testkit::reservePorts(testkit::PortKind::Udp, 4);
    // A reservation yields 0 when it fails, so both results are checked before they go into a
    // configuration.
    if (m->ownSipPort == 0 || m->mediaPort == 0) {
        m_lastError = QStringLiteral("no test ports left");
        return false;
    }
    const std::string sip = std::to_string(m->ownSipPort);
    // The range includes both ends: a first port of 40000 gives "40000-40003", the four ports
    // reserved above.
    const std::string media = std::to_string(m->mediaPort) + "-" + std::to_string(m->mediaPort + 3);
    std::vector<std::string> args;
    if (m_kind == FarPhoneKind::Linphonec) {
        // No echo canceller at the far end: what reaches its speaker is
        // recorded as it arrives, and what its microphone takes is sent as is.
        const QByteArray rc = QByteArray("[sip]\nsip_port=") + sip.c_str() + "\nsip_tcp_port=0\n" +
                              "[rtp]\naudio_rtp_port=" + media.c_str() + "\n" +
                              "[sound]\nechocancellation=0\n" + "[video]\nenabled=0\n";
        // Without the folder of its database its engine never leaves start-up.
        QDir().mkpath(m->folder + "/.local/share/linphone");
        QDir().mkpath(m->folder + "/linphone");
        if (!writeFile(m->folder + "/linphonerc", rc)) {
            m_lastError = QStringLiteral("cannot write its configuration");
            return false;
        }
        args = {"linphonec", "-c", (m->folder + "/linphonerc").toStdString(), "-d", "0"};
    } else {
        // A port of its own for each instance lets several baresip phones run side by side, each
        // with its own command connection.
        m->controlPort = testkit::reservePort(testkit::PortKind::Tcp);
        if (m->controlPort == 0) {
            m_lastError = QStringLiteral("no test ports left");
            return false;
        }
        const std::string config = "poll_method epoll\n"
                                   "sip_listen 127.0.0.1:" + sip + "\n"
                                   "audio_player pulse,\n"
                                   "audio_source pulse,\n"
                                   "audio_alert pulse,\n"
                                   // No ring or ringback tones: they play at full
                                   // scale on the same speaker, and one still
                                   // sounding once the call is up would be
                                   // measured as the call's voice.
                                   "ringback_disabled yes\n"
                                   "audio_path " + (m->folder + "/no-tones").toStdString() + "\n"
                                   "rtp_ports " + media + "\n"
                                   "module_path /usr/lib/baresip/modules\n"
                                   "module g711.so\n"
                                   "module opus.so\n"
                                   "module pulse.so\n"
                                   "module_app account.so\n"
                                   "module_app menu.so\n"
                                   "module_app ctrl_tcp.so\n"
                                   "ctrl_tcp_listen 127.0.0.1:" + std::to_string(m->controlPort) + "\n";
        // With answermode=manual an incoming call keeps ringing until answer() sends "accept", so
        // the test decides when it connects.
        const std::string account = "<sip:" + m_phone + "@" + m->domain() + ";transport=udp>;auth_pass=" +
                                    m->password + ";answermode=manual;regint=600\n";
        QDir().mkpath(m->folder + "/no-tones");
        if (!writeFile(m->folder + "/config", QByteArray::fromStdString(config)) ||
            !writeFile(m->folder + "/accounts", QByteArray::fromStdString(account))) {
            m_lastError = QStringLiteral("cannot write its configuration");
            return false;
        }
        // The folder given with -f is where baresip looks for the "config" and "accounts" files
        // just written.
        args = {"baresip", "-f", m->folder.toStdString(), "-n", "127.0.0.1"};
    }

    // Its own home and runtime folder, and no session bus: nothing of the
    // machine's own sound system is reached.
    std::vector<std::string> env;
    std::vector<std::string> own = {"HOME=" + m->folder.toStdString(), "XDG_RUNTIME_DIR=" + m->folder.toStdString(),
                                    "XDG_CONFIG_HOME=" + m->folder.toStdString(),
                                    "XDG_DATA_HOME=" + m->folder.toStdString()};
    for (const QString& e : m->soundEnvironment) own.push_back(e.toStdString());
    // An inherited entry is dropped when an own entry has the same key, so no name appears twice
    // and the own value is the one found. PULSE_ entries go even when soundEnvironment does not
    // replace them; otherwise an inherited PULSE_SERVER could lead the phone to the machine's
    // sound server.
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const std::string key = entry.substr(0, entry.find('='));
        bool replaced = key == "DBUS_SESSION_BUS_ADDRESS" || key.rfind("PULSE_", 0) == 0;
        for (const std::string& o : own) replaced = replaced || o.substr(0, o.find('=')) == key;
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), own.begin(), own.end());
    // These arrays point into the strings of env and args, so neither vector may be changed or
    // destroyed before posix_spawnp returns.
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    // linphonec runs its engine only while its line editor waits at a
    // terminal, so its input is one (a pseudo-terminal); baresip's is
    // /dev/null.
    std::string inputPath = "/dev/null";
    if (m_kind == FarPhoneKind::Linphonec) {
        // O_NOCTTY keeps this terminal from becoming the test's own controlling terminal, and
        // O_CLOEXEC keeps the master side out of the child, which opens the other side by name.
        m->input = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m->input < 0 || ::grantpt(m->input) != 0 || ::unlockpt(m->input) != 0 || !::ptsname(m->input)) {
            m_lastError = QStringLiteral("no pseudo-terminal");
            return false;
        }
        // ptsname returns a buffer that a later call may overwrite, so the name is copied at once.
        // The master is then made non-blocking, because waitForMarker() reads the echo until
        // nothing is left and would otherwise hang there.
        inputPath = ::ptsname(m->input);
        ::fcntl(m->input, F_SETFL, ::fcntl(m->input, F_GETFL) | O_NONBLOCK);
    }
    const std::string logPath = m->logPath().toStdString();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, inputPath.c_str(), O_RDWR, 0);
    // The actions run in the order they are added: descriptor 1 must be the log before 2 becomes a
    // copy of it. Appending means the log only grows, which keeps the read position in seenOutput
    // valid.
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addchdir_np(&actions, m->folder.toStdString().c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child the leader of a new group whose id is its own pid. stop() relies on
    // this when it signals -pid, and the test process stays outside that group.
    posix_spawnattr_setpgroup(&attr, 0);
    // The pid is not defined after a failed spawn, so it is set back to -1, the value that
    // running() and stop() take as no process.
    if (posix_spawnp(&m->pid, argv[0], &actions, &attr, argv.data(), envp.data()) != 0) m->pid = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (m->pid <= 0) {
        m_lastError = QStringLiteral("could not start %1").arg(farPhoneProgram(m_kind));
        return false;
    }

    if (m_kind == FarPhoneKind::Linphonec) {
        const std::string identity = "sip:" + m_phone + "@" + m->domain();
        if (!command("register " + identity + " sip:" + m->domain() + " " + m->password)) return false;
    } else {
        // Tries again until baresip listens. The condition also turns true when the process has
        // ended, to cut the wait short, so a true result alone does not mean connected and
        // m->control is checked as well. Each failed attempt closes its socket and the next one
        // makes a new one.
        const bool connected = testkit::waitFor([&] {
            if (!running()) return true;
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<uint16_t>(m->controlPort));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                m->control = fd;
                return true;
            }
            ::close(fd);
            return false;
        }, bound);
        if (!connected || m->control < 0) {
            m_lastError = QStringLiteral("its control channel did not come up");
            return false;
        }
    }
    if (m_kind == FarPhoneKind::Linphonec) {
        // linphonec says nothing of its own when the registration succeeds:
        // it is asked until it says so.
        const auto deadline = std::chrono::steady_clock::now() + bound;
        // Each round asks once and gives the reply up to a second, so a bound of 20 s allows about
        // twenty questions. The deadline is tested only between rounds, so the last one may run
        // slightly past it.
        while (std::chrono::steady_clock::now() < deadline) {
            if (!command("status register")) return false;
            if (waitForMarker(markersOf(m_kind).registered, "registered", 1s, true)) return true;
        }
        return false;
    }
    // The search position in the output is still 0 here, so a registration printed while the
    // control channel was being connected is found too.
    return waitForMarker(markersOf(m_kind).registered, "registered", bound, true);
}

void FarPhone::stop()
{
    // Each step gets up to 5 s before the next, harsher one. The calls to running() also reap the
    // child, which is why a wait follows even the SIGKILL.
    if (m->pid > 0 && running()) {
        command("quit");
        if (!testkit::waitFor([&] { return !running(); }, 5s)) {
            ::kill(m->pid, SIGTERM);
            if (!testkit::waitFor([&] { return !running(); }, 5s)) ::kill(-m->pid, SIGKILL);
            testkit::waitFor([&] { return !running(); }, 5s);
        }
    }
    if (m->pid > 0) ::kill(-m->pid, SIGKILL); // whatever it forked goes too (ESRCH when nothing is left)
    if (m->input >= 0) ::close(m->input);
    if (m->control >= 0) ::close(m->control);
    // Cleared so that the destructor, running after an explicit stop(), does not close the
    // descriptors again; by then their numbers may belong to something else.
    m->input = m->control = -1;
}

bool FarPhone::command(const std::string& text)
{
    if (m_kind == FarPhoneKind::Linphonec) {
        const std::string line = text + "\n";
        // The newline added above is what makes linphonec take the line. A partial write is
        // reported as failure, not continued.
        if (m->input < 0 || ::write(m->input, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            m_lastError = QStringLiteral("cannot write to linphonec");
            return false;
        }
        return true;
    }
    // baresip: "dial sip:…" becomes {"command":"dial","params":"sip:…"}.
    const std::size_t space = text.find(' ');
    // Only the first space separates, so later ones stay in the parameters. Without a space the
    // whole text is the command: "hangup" becomes the command "hangup" with empty params.
    QJsonObject request{{"command", QString::fromStdString(text.substr(0, space))},
                        {"params", space == std::string::npos ? QString() : QString::fromStdString(text.substr(space + 1))},
                        {"token", QStringLiteral("corvid")}};
    const std::string framed = netstring(QJsonDocument(request).toJson(QJsonDocument::Compact).toStdString());
    // MSG_NOSIGNAL turns a closed connection into an error return; without it SIGPIPE could end
    // the whole test process.
    if (m->control < 0 || ::send(m->control, framed.data(), framed.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(framed.size())) {
        m_lastError = QStringLiteral("cannot write to baresip's control channel");
        return false;
    }
    return true;
}

bool FarPhone::waitForMarker(const std::string& marker, const char* what, std::chrono::milliseconds bound,
                             bool inOutput)
{
    // For linphonec everything is in the log, so the event stream is used only for baresip and
    // only when the caller did not ask for the output.
    inOutput = inOutput || m_kind == FarPhoneKind::Linphonec;
    std::size_t& seen = inOutput ? m->seenOutput : m->seenEvents;
    auto text = [&]() -> std::string {
        if (inOutput) {
            // What the terminal echoes is not needed; it must not fill up.
            char echo[4096];
            // Ends at the first read that brings nothing, as the master is non-blocking. With
            // baresip the input is -1 and the loop is skipped.
            while (m->input >= 0 && ::read(m->input, echo, sizeof echo) > 0) {
            }
            QFile file(m->logPath());
            return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
        }
        // Drain the control channel: netstrings "<length>:<json>,".
        char buffer[4096];
        for (;;) {
            // A zero timeout only asks whether data is there, so recv cannot block and the outer
            // wait keeps its bound.
            pollfd pfd{m->control, POLLIN, 0};
            if (m->control < 0 || ::poll(&pfd, 1, 0) <= 0) break;
            const ssize_t n = ::recv(m->control, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            m->received.append(buffer, static_cast<std::size_t>(n));
        }
        for (;;) {
            // Takes complete messages off the front. For "5:hello," the colon is at 1 and the
            // length is 5, so 8 bytes are needed; with fewer, the rest stays in received until a
            // later poll completes it. The number is read up to the colon.
            const std::size_t colon = m->received.find(':');
            if (colon == std::string::npos) break;
            const std::size_t length = std::strtoul(m->received.c_str(), nullptr, 10);
            if (m->received.size() < colon + 1 + length + 1) break;
            m->events += m->received.substr(colon + 1, length) + "\n";
            m->received.erase(0, colon + 1 + length + 1);
        }
        return m->events;
    };
    std::size_t found = std::string::npos;
    // The text is searched before the process is checked, so a marker already written still counts
    // when the program has ended. An ended program stops the wait early, and found tells the two
    // outcomes apart.
    const bool ok = testkit::waitFor([&] {
        found = text().find(marker, seen);
        return found != std::string::npos || !running();
    }, bound);
    if (ok && found != std::string::npos) {
        // Moves just past the match: the 11 characters of " connected." found at 250 leave the
        // position at 261, so a second call cannot match the first call's marker. Anything before
        // that point is never searched again. A failed wait leaves the position alone, so the same
        // marker can still be found later.
        seen = found + marker.size();
        return true;
    }
    m_lastError = QStringLiteral("%1 did not get %2: %3")
                      .arg(farPhoneProgram(m_kind), what,
                           running() ? QStringLiteral("no sign of it in time") : QStringLiteral("it ended"));
    return false;
}

bool FarPhone::call(const std::string& number)
{
    const std::string uri = "sip:" + number + "@" + m->domain();
    // True means only that the command was handed over; waitForConnected() tells whether the call
    // came up.
    return command((m_kind == FarPhoneKind::Linphonec ? "call " : "dial ") + uri);
}

bool FarPhone::waitForIncoming(std::chrono::milliseconds bound)
{
    return waitForMarker(markersOf(m_kind).incoming, "a call", bound);
}

bool FarPhone::answer()
{
    // Meant to follow waitForIncoming(), since the command names no call and needs one that is
    // ringing.
    return command(m_kind == FarPhoneKind::Linphonec ? "answer" : "accept");
}

bool FarPhone::waitForConnected(std::chrono::milliseconds bound)
{
    return waitForMarker(markersOf(m_kind).connected, "its call connected", bound);
}

bool FarPhone::hangUp()
{
    return command(m_kind == FarPhoneKind::Linphonec ? "terminate" : "hangup");
}

bool FarPhone::waitForEnded(std::chrono::milliseconds bound)
{
    return waitForMarker(markersOf(m_kind).ended, "the end of its call", bound);
}

std::string FarPhone::log() const
{
    std::string out;
    QFile file(m->logPath());
    // Keeps the last 6000 bytes, or the whole log when it is shorter; a log that cannot be opened
    // adds nothing.
    if (file.open(QIODevice::ReadOnly)) out = file.readAll().right(6000).toStdString();
    // Holds only events that a wait has already decoded, cut to the last 4000 bytes: with 5000
    // bytes the copy starts at 1000. The size test keeps the unsigned subtraction from wrapping
    // round for shorter text.
    if (!m->events.empty()) out += "\n-- its events --\n" + m->events.substr(m->events.size() > 4000 ? m->events.size() - 4000 : 0);
    return out;
}

} // namespace corvid::e2etest
