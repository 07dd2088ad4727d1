// End to end: accounts made through the service's "/reg" register with the
// local SIP server (Kamailio, deploy/kamailio.cfg) using digest
// authentication, and sipp endpoints call each other through it.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "ports.h"
#include "service_process.h"
#include "wait.h"

extern char** environ;

namespace corvid::e2etest {
namespace {

using servicetest::ServiceProcess;
using namespace std::chrono_literals;

// A child process with its output in a log file. It leads a process group
// of its own, so stopping it also stops whatever it forked (Kamailio's
// workers), even when its main process hangs on the way down.
class Child {
public:
    Child(std::vector<std::string> args, const std::string& logPath) : m_log(logPath)
    {
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        if (posix_spawnp(&m_pid, argv[0], &actions, &attr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() { terminate(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return m_pid > 0; }
    bool exited()
    {
        if (m_status)
            return true;
        int status = 0;
        if (m_pid > 0 && ::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_status = status;
            return true;
        }
        return false;
    }
    // Exit code once it has ended within the bound; -1 otherwise.
    int wait(std::chrono::milliseconds bound)
    {
        if (!testkit::waitFor([&] { return exited(); }, bound))
            return -1;
        return WIFEXITED(*m_status) ? WEXITSTATUS(*m_status) : 128 + WTERMSIG(*m_status);
    }
    void terminate()
    {
        if (m_pid <= 0)
            return;
        if (!exited()) {
            ::kill(-m_pid, SIGTERM);
            wait(10s);
        }
        // Anything of the group still there (a hung shutdown) goes for good.
        ::kill(-m_pid, SIGKILL);
        wait(5s);
    }
    pid_t pid() const { return m_pid; }
    std::string log() const
    {
        std::string out;
        if (FILE* f = std::fopen(m_log.c_str(), "r")) {
            char buf[4096];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
                out.append(buf, n);
            std::fclose(f);
        }
        return out.size() > 6000 ? out.substr(out.size() - 6000) : out;
    }

private:
    pid_t m_pid = -1;
    std::optional<int> m_status;
    std::string m_log;
};

// True once the SIP server answers an OPTIONS on UDP.
bool answersOptions(int port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sockaddr_in me{};
    me.sin_family = AF_INET;
    me.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me);
    socklen_t len = sizeof me;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&me), &len);
    const int local = ntohs(me.sin_port);
    const std::string p = std::to_string(port), l = std::to_string(local);
    const std::string msg = "OPTIONS sip:127.0.0.1:" + p + " SIP/2.0\r\n"
        "Via: SIP/2.0/UDP 127.0.0.1:" + l + ";branch=z9hG4bK-probe" + l + "\r\n"
        "From: <sip:probe@127.0.0.1:" + l + ">;tag=probe\r\n"
        "To: <sip:127.0.0.1:" + p + ">\r\n"
        "Call-ID: probe-" + l + "@127.0.0.1\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\n"
        "Content-Length: 0\r\n\r\n";
    ::sendto(fd, msg.data(), msg.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    pollfd pfd{fd, POLLIN, 0};
    bool ok = false;
    if (::poll(&pfd, 1, 300) == 1) {
        char buf[2048];
        const ssize_t n = ::recv(fd, buf, sizeof buf - 1, 0);
        ok = n > 0 && std::string(buf, static_cast<size_t>(n)).rfind("SIP/2.0 200", 0) == 0;
    }
    ::close(fd);
    return ok;
}

class SipServerTest : public ::testing::Test {
protected:
    // A reserved loopback port for a SIP endpoint (UDP and TCP).
    static int sipPort() { return testkit::reservePort(testkit::PortKind::UdpAndTcp); }

    void SetUp() override
    {
        ASSERT_TRUE(m_service.running()) << m_service.log();
        m_sipPort = sipPort();
        ASSERT_GT(m_sipPort, 0);
        const std::string run = m_dir.path().toStdString();
        m_kamailio.emplace(std::vector<std::string>{
                               // One UDP worker: the server passes messages on in the order they
                               // came (with two, a 200 may overtake its 180, a BYE its ACK).
                               "kamailio", "-f", CORVID_KAMAILIO_CFG, "-DD", "-E", "-m", "32", "-M", "8", "-n", "1",
                               "-P", run + "/kamailio.pid", "-Y", run, "-w", run,
                               "-A", "SIP_PORT=" + std::to_string(m_sipPort),
                               "-A", "SIP_REALM=\"" + std::string(servicetest::kRealm) + "\"",
                               "-A", "DBURL=\"sqlite:///" + m_service.dbPath() + "\""},
                           run + "/kamailio.log");
        ASSERT_TRUE(m_kamailio->started()) << "kamailio (package kamailio) is not installed";
        const bool up = testkit::waitFor(
            [&] { return m_kamailio->exited() || answersOptions(m_sipPort); }, 30s);
        ASSERT_TRUE(up && !m_kamailio->exited()) << m_kamailio->log();
        // Answering comes before the main process has forked all its
        // workers; a stop in that window can hang Kamailio, so let it finish.
        const int expected = kamailioProcesses();
        testkit::waitFor([&] { return expected > 0 && childCount(m_kamailio->pid()) >= expected - 1; }, 10s);
    }

    // "processes (at least): N" from Kamailio's start-up log; 0 if not there.
    int kamailioProcesses() const
    {
        const std::string log = m_kamailio->log();
        const size_t at = log.find("processes (at least): ");
        return at == std::string::npos ? 0 : std::atoi(log.c_str() + at + 22);
    }
    static int childCount(pid_t pid)
    {
        const std::string path = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
        FILE* f = std::fopen(path.c_str(), "r");
        if (!f)
            return 0;
        int n = 0, c;
        bool inNumber = false;
        while ((c = std::fgetc(f)) != EOF) {
            const bool digit = c >= '0' && c <= '9';
            if (digit && !inNumber)
                ++n;
            inNumber = digit;
        }
        std::fclose(f);
        return n;
    }

    std::string log(const std::string& name) const { return m_dir.filePath(QString::fromStdString(name)).toStdString(); }

    // Runs one sipp scenario as a client of the SIP server; its exit code.
    int sipp(const std::string& scenario, const std::vector<std::string>& args, const std::string& logName)
    {
        Child c(client(scenario, args), log(logName));
        if (!c.started())
            return -2;
        const int rc = c.wait(40s);
        if (rc != 0)
            std::fprintf(stderr, "sipp %s: exit %d\n%s\n", scenario.c_str(), rc, c.log().c_str());
        return rc;
    }
    std::vector<std::string> client(const std::string& scenario, const std::vector<std::string>& args)
    {
        std::vector<std::string> v = {"sipp", "127.0.0.1:" + std::to_string(m_sipPort),
                                      "-sf", std::string(CORVID_SIP_SCENARIOS) + "/" + scenario,
                                      "-i", "127.0.0.1", "-p", std::to_string(sipPort()),
                                      "-m", "1", "-timeout", "30s", "-timeout_error", "-nostdin"};
        const std::vector<std::string> own = testkit::sippPortArguments();
        v.insert(v.end(), own.begin(), own.end());
        v.insert(v.end(), args.begin(), args.end());
        return v;
    }
    int registerContact(const std::string& phone, const std::string& password, int contactPort,
                        bool expectRefusal = false)
    {
        return sipp(expectRefusal ? "register_refused.xml" : "register.xml",
                    {"-s", phone, "-au", phone, "-ap", password, "-key", "contact_port", std::to_string(contactPort)},
                    "register-" + phone + ".log");
    }

    // The callee: a sipp answering one call on its own port.
    std::unique_ptr<Child> startCallee(int port)
    {
        std::vector<std::string> args = {"sipp", "-sf", std::string(CORVID_SIP_SCENARIOS) + "/uas.xml",
                                         "-i", "127.0.0.1", "-p", std::to_string(port), "-m", "1",
                                         "-timeout", "40s", "-timeout_error", "-nostdin"};
        const std::vector<std::string> own = testkit::sippPortArguments();
        args.insert(args.end(), own.begin(), own.end());
        auto c = std::make_unique<Child>(std::move(args), log("callee-" + std::to_string(port) + ".log"));
        // Listening once the port is bound (looked up without touching it).
        testkit::waitFor([&] { return c->exited() || testkit::portListening(testkit::PortKind::Udp, port); }, 20s);
        return c;
    }

    struct Account {
        std::string phone, password;
    };
    Account newAccount(const std::string& password)
    {
        Account a{servicetest::freshPhone(), password};
        EXPECT_FALSE(m_service.registerAccount(a.phone, password).empty()) << m_service.log();
        return a;
    }

    QTemporaryDir m_dir;
    ServiceProcess m_service;
    int m_sipPort = 0;
    std::optional<Child> m_kamailio;
};

TEST_F(SipServerTest, AccountFromRegRegistersWithDigestAuthentication)
{
    const Account a = newAccount("sip-secret1");
    EXPECT_EQ(registerContact(a.phone, a.password, sipPort()), 0);
    // Wrong password, and a number the service does not know: challenged again.
    EXPECT_EQ(registerContact(a.phone, "sip-secret2", sipPort(), true), 0);
    EXPECT_EQ(registerContact(servicetest::freshPhone(), "sip-secret1", sipPort(), true), 0);
}

TEST_F(SipServerTest, TwoEndpointsCallEachOtherThroughTheServer)
{
    const Account a = newAccount("alice-pass");
    const Account b = newAccount("bob-pass1");
    struct Leg {
        const Account& caller;
        const Account& callee;
    };
    for (const Leg& leg : {Leg{a, b}, Leg{b, a}}) {
        const int calleePort = sipPort();
        auto callee = startCallee(calleePort);
        ASSERT_FALSE(callee->exited()) << callee->log();
        ASSERT_EQ(registerContact(leg.callee.phone, leg.callee.password, calleePort), 0);
        EXPECT_EQ(sipp("call.xml",
                       {"-s", leg.callee.phone, "-au", leg.caller.phone, "-ap", leg.caller.password, "-key",
                        "caller", leg.caller.phone},
                       "call-" + leg.caller.phone + ".log"),
                  0)
            << m_kamailio->log();
        EXPECT_EQ(callee->wait(30s), 0) << callee->log();
    }
}

TEST_F(SipServerTest, CallsToNumbersWithoutALocationGet404)
{
    const Account a = newAccount("alice-pass");
    const Account offline = newAccount("offline-pass");
    for (const std::string& callee : {offline.phone, servicetest::freshPhone()})
        EXPECT_EQ(sipp("call_refused.xml", {"-s", callee, "-au", a.phone, "-ap", a.password, "-key", "caller", a.phone},
                       "refused-" + callee + ".log"),
                  0)
            << callee;
}

TEST_F(SipServerTest, CallerWithAWrongPasswordIsNotRelayed)
{
    const Account a = newAccount("alice-pass");
    const Account b = newAccount("bob-pass1");
    const int calleePort = sipPort();
    auto callee = startCallee(calleePort);
    ASSERT_EQ(registerContact(b.phone, b.password, calleePort), 0);
    EXPECT_EQ(sipp("call_unauthorized.xml",
                   {"-s", b.phone, "-au", a.phone, "-ap", "not-the-pass", "-key", "caller", a.phone},
                   "wrong-caller.log"),
              0);
    // Authenticated as a but claiming to be b in From: challenged as well.
    EXPECT_EQ(sipp("call_unauthorized.xml",
                   {"-s", b.phone, "-au", a.phone, "-ap", a.password, "-key", "caller", b.phone},
                   "spoofed-caller.log"),
              0);
    // The callee answers exactly one call: the first INVITE it sees must be
    // this proper one.
    EXPECT_EQ(sipp("call.xml", {"-s", b.phone, "-au", a.phone, "-ap", a.password, "-key", "caller", a.phone},
                   "proper-caller.log"),
              0);
    EXPECT_EQ(callee->wait(30s), 0) << callee->log();
}

TEST_F(SipServerTest, ChangedPasswordIsTheOneTheServerAccepts)
{
    const Account a = newAccount("first-pass");
    const servicetest::Reply r = m_service.api(
        "/change_pwd", {{"phone", a.phone}, {"old_pwd", servicetest::scramble("first-pass")},
                        {"new_pwd", servicetest::scramble("second-pass")}, {"sign", servicetest::sign(a.phone)}});
    ASSERT_EQ(r.value("result"), "0");
    EXPECT_EQ(registerContact(a.phone, "first-pass", sipPort(), true), 0);
    EXPECT_EQ(registerContact(a.phone, "second-pass", sipPort()), 0);
}

} // namespace
} // namespace corvid::e2etest
