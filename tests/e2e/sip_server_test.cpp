// End to end: accounts made through the service's "/reg" register with the
// local SIP server (Kamailio, deploy/kamailio.cfg) using digest
// authentication, and sipp endpoints call each other through it. The server
// relays nothing for strangers: no request out of a dialog without
// authentication, no request within a dialog it did not set up, none to a
// host that is neither a subscriber's location nor the caller; and floods of
// requests out of a dialog (REGISTER, INVITE, MESSAGE, SUBSCRIBE) from one
// address are cut off. With TLS, the server shows its certificate on a
// port of its own, and subscribers over TLS and over UDP reach each other.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kamailio_process.h"
#include "ports.h"
#include "service_process.h"
#include "test_certs.h"
#include "wait.h"

namespace corvid::e2etest {
namespace {

using servicetest::ServiceProcess;
using namespace std::chrono_literals;

// A SIP endpoint on a UDP socket of its own (127.0.0.1 unless told, a
// reserved port) that sends hand-made requests and sees every packet that
// reaches it.
class RawSip {
public:
    explicit RawSip(const char* address = "127.0.0.1") : m_address(address)
    {
        m_port = testkit::reservePort(testkit::PortKind::Udp);
        m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in me{};
        me.sin_family = AF_INET;
        me.sin_port = htons(static_cast<uint16_t>(m_port));
        ::inet_pton(AF_INET, address, &me.sin_addr);
        if (m_port <= 0 || m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&me), sizeof me) != 0) m_port = 0;
    }
    ~RawSip()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    RawSip(const RawSip&) = delete;
    RawSip& operator=(const RawSip&) = delete;

    int port() const { return m_port; }
    std::string address() const { return m_address; }

    void send(const std::string& message, int toPort) const
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(toPort));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::sendto(m_fd, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    // The next packet within the bound; empty when none came.
    std::string receive(std::chrono::milliseconds bound) const
    {
        pollfd pfd{m_fd, POLLIN, 0};
        if (::poll(&pfd, 1, static_cast<int>(testkit::scaled(bound).count())) != 1) return {};
        char buf[65536];
        const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    }
    // The status of the first final response to the request of `callId`;
    // 0 when none came within the bound.
    int finalStatus(const std::string& callId, std::chrono::milliseconds bound = 5s) const
    {
        const auto end = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < end) {
            const std::string m = receive(std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now()));
            if (m.rfind("SIP/2.0 ", 0) != 0 || m.find("Call-ID: " + callId + "\r\n") == std::string::npos)
                continue;
            const int status = std::atoi(m.c_str() + 8);
            if (status >= 200) return status;
        }
        return 0;
    }
    // Answers to requests until none comes for `quiet`.
    int countAnswers(std::chrono::milliseconds quiet) const
    {
        int n = 0;
        while (!receive(quiet).empty()) ++n;
        return n;
    }

private:
    std::string m_address;
    int m_port = 0;
    int m_fd = -1;
};

// A request as a stranger makes it by hand.
struct RawRequest {
    std::string method, requestUri, fromUser, toUser, callId;
    std::string fromTag = "stranger-tag", toTag = {}; // toTag empty: out of any dialog
    std::string route = {}; // a Route header's value, or none
    std::string toHost = {}; // the To URI's host:port
};

std::string requestText(const RawRequest& r, const RawSip& from, int cseq = 1)
{
    const std::string local = from.address() + ":" + std::to_string(from.port());
    std::string m = r.method + " " + r.requestUri + " SIP/2.0\r\n"
        "Via: SIP/2.0/UDP " + local + ";branch=z9hG4bK-" + r.callId + "-" + std::to_string(cseq) + "\r\n"
        "From: <sip:" + r.fromUser + "@" + r.toHost + ">;tag=" + r.fromTag + "\r\n"
        "To: <sip:" + r.toUser + "@" + r.toHost + ">" + (r.toTag.empty() ? "" : ";tag=" + r.toTag) + "\r\n"
        "Call-ID: " + r.callId + "\r\n"
        "CSeq: " + std::to_string(cseq) + " " + r.method + "\r\n"
        "Contact: <sip:" + r.fromUser + "@" + local + ">\r\n"
        "Max-Forwards: 70\r\n";
    if (!r.route.empty()) m += "Route: " + r.route + "\r\n";
    if (r.method == "SUBSCRIBE" || r.method == "NOTIFY") m += "Event: presence\r\n";
    if (r.method == "NOTIFY") m += "Subscription-State: active\r\n";
    if (r.method == "REFER") m += "Refer-To: <sip:outside@127.0.0.1>\r\n";
    if (r.method == "MESSAGE") m += "Content-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello";
    else m += "Content-Length: 0\r\n\r\n";
    return m;
}

class SipServerTest : public ::testing::Test {
protected:
    // More defines for Kamailio's configuration.
    virtual std::vector<std::string> defines() const { return {}; }
    // The certificate the server shows on TLS; none: no TLS.
    virtual std::optional<testkit::CertificateFiles> tls() const { return std::nullopt; }

    // A reserved loopback port for a SIP endpoint (UDP and TCP).
    static int sipPort() { return testkit::reservePort(testkit::PortKind::UdpAndTcp); }

    void SetUp() override
    {
        ASSERT_TRUE(m_service.running()) << m_service.log();
        m_kamailio.emplace(CORVID_KAMAILIO_CFG, servicetest::kRealm, m_service.dbPath(), defines(), tls());
        m_sipPort = m_kamailio->port();
        ASSERT_GT(m_sipPort, 0);
        ASSERT_TRUE(m_kamailio->started()) << "kamailio (package kamailio) is not installed";
        ASSERT_TRUE(m_kamailio->running()) << m_kamailio->log();
    }

    std::string log(const std::string& name) const { return m_dir.filePath(QString::fromStdString(name)).toStdString(); }

    // Runs one sipp scenario as a client of the SIP server; its exit code.
    int sipp(const std::string& scenario, const std::vector<std::string>& args, const std::string& logName)
    {
        ChildProcess c(client(scenario, args), log(logName));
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
    std::unique_ptr<ChildProcess> startCallee(int port, const std::string& scenario = "uas.xml",
                                              const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> args = {"sipp", "-sf", std::string(CORVID_SIP_SCENARIOS) + "/" + scenario,
                                         "-i", "127.0.0.1", "-p", std::to_string(port), "-m", "1",
                                         "-timeout", "40s", "-timeout_error", "-nostdin"};
        const std::vector<std::string> own = testkit::sippPortArguments();
        args.insert(args.end(), own.begin(), own.end());
        args.insert(args.end(), extra.begin(), extra.end());
        auto c = std::make_unique<ChildProcess>(std::move(args), log("callee-" + std::to_string(port) + ".log"));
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

    // The server's own address, as a Route of it names it.
    std::string server() const { return "127.0.0.1:" + std::to_string(m_sipPort); }

    QTemporaryDir m_dir;
    ServiceProcess m_service;
    int m_sipPort = 0;
    std::optional<KamailioProcess> m_kamailio;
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

TEST_F(SipServerTest, OverTcpTheSameChallengesAndChecksHold)
{
    const Account a = newAccount("alice-pass");
    const Account b = newAccount("bob-pass1");
    const std::vector<std::string> tcp = {"-t", "t1"};
    struct Case {
        const char* what;
        const char* scenario;
        std::vector<std::string> args;
    };
    const std::vector<Case> cases = {
        {"registration with the right password", "register.xml",
         {"-s", a.phone, "-au", a.phone, "-ap", a.password, "-key", "contact_port", std::to_string(sipPort())}},
        {"registration with a wrong password", "register_refused.xml",
         {"-s", a.phone, "-au", a.phone, "-ap", "not-the-pass", "-key", "contact_port", std::to_string(sipPort())}},
        {"registration of another number", "register_refused.xml",
         {"-s", b.phone, "-au", a.phone, "-ap", a.password, "-key", "contact_port", std::to_string(sipPort())}},
        {"caller with a wrong password", "call_unauthorized.xml",
         {"-s", a.phone, "-au", b.phone, "-ap", "not-the-pass", "-key", "caller", b.phone}},
        {"caller claiming another number", "call_unauthorized.xml",
         {"-s", a.phone, "-au", b.phone, "-ap", b.password, "-key", "caller", a.phone}},
        {"call to a number without a location", "call_refused.xml",
         {"-s", b.phone, "-au", a.phone, "-ap", a.password, "-key", "caller", a.phone}},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), tcp.begin(), tcp.end());
        EXPECT_EQ(sipp(c.scenario, args, "tcp-" + std::to_string(++n) + ".log"), 0) << c.what << "\n" << m_kamailio->log();
    }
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

TEST_F(SipServerTest, RequestsOfNoDialogOfTheServerAreNotRelayed)
{
    // A subscriber registered at `inside`, and a host outside that nobody
    // registered; neither may get anything from a stranger.
    const Account b = newAccount("bob-pass1");
    RawSip inside, outside, stranger;
    ASSERT_GT(inside.port(), 0);
    ASSERT_GT(outside.port(), 0);
    ASSERT_GT(stranger.port(), 0);
    ASSERT_EQ(registerContact(b.phone, b.password, inside.port()), 0);
    const std::string insideUri = "sip:" + b.phone + "@127.0.0.1:" + std::to_string(inside.port());
    const std::string outsideUri = "sip:4000@127.0.0.1:" + std::to_string(outside.port());
    const std::string ours = "<sip:" + server() + ";lr>";
    const std::string forged = "<sip:" + server() + ";lr;ftag=stranger-tag;dlg=0123456789abcdef0123456789abcdef;"
                               "src=0123456789abcdef0123456789abcdef>";
    const std::string theirs = "<sip:127.0.0.1:" + std::to_string(outside.port()) + ";lr>";

    struct Case {
        const char* what;
        std::string method, requestUri, toTag, route;
        int status;
    };
    const std::vector<Case> cases = {
        // a call to the outside in a dialog that never was: toll fraud
        {"INVITE to the outside with the server's route", "INVITE", outsideUri, "t1", ours, 404},
        {"INVITE to the outside with a made-up dialog hash", "INVITE", outsideUri, "t1", forged, 404},
        {"INVITE along a route of another host", "INVITE", outsideUri, "t1", theirs, 404},
        {"INVITE to the server routed on to the outside", "INVITE", "sip:" + server(), "t1", theirs, 404},
        {"MESSAGE to the outside with the server's route", "MESSAGE", outsideUri, "t1", ours, 404},
        // made-up dialogs with a subscriber
        {"BYE of a made-up dialog", "BYE", insideUri, "t1", ours, 404},
        {"MESSAGE of a made-up dialog", "MESSAGE", insideUri, "t1", forged, 404},
        {"re-INVITE of a made-up dialog", "INVITE", insideUri, "t1", forged, 404},
        {"NOTIFY of a made-up dialog", "NOTIFY", insideUri, "t1", ours, 404},
        {"in-dialog request without any route", "INFO", insideUri, "t1", "", 404},
        // out of any dialog: a stranger is challenged, whatever the method
        {"MESSAGE", "MESSAGE", "sip:" + b.phone + "@" + server(), "", ours, 407},
        {"INVITE", "INVITE", "sip:" + b.phone + "@" + server(), "", "", 407},
        {"SUBSCRIBE", "SUBSCRIBE", "sip:" + b.phone + "@" + server(), "", "", 407},
        {"NOTIFY", "NOTIFY", "sip:" + b.phone + "@" + server(), "", "", 407},
        {"REFER", "REFER", "sip:" + b.phone + "@" + server(), "", "", 407},
        {"INFO", "INFO", "sip:" + b.phone + "@" + server(), "", "", 407},
        {"OPTIONS", "OPTIONS", "sip:" + b.phone + "@" + server(), "", "", 407},
        {"UPDATE", "UPDATE", "sip:" + b.phone + "@" + server(), "", "", 407},
        {"PUBLISH", "PUBLISH", "sip:" + b.phone + "@" + server(), "", "", 407},
        {"BYE", "BYE", "sip:" + b.phone + "@" + server(), "", "", 407},
        {"INVITE to the outside", "INVITE", outsideUri, "", ours, 407},
    };
    int n = 0;
    for (const Case& c : cases) {
        RawRequest r{c.method, c.requestUri, "13700000000", b.phone, "stranger-" + std::to_string(++n)};
        r.toTag = c.toTag;
        r.route = c.route;
        r.toHost = server();
        stranger.send(requestText(r, stranger), m_sipPort);
        EXPECT_EQ(stranger.finalStatus(r.callId), c.status) << c.what << "\n" << m_kamailio->log();
    }
    // The server answers in order with one worker: whatever it had relayed
    // would be there by now.
    EXPECT_EQ(outside.receive(0ms), "");
    EXPECT_EQ(inside.receive(0ms), "");
}

TEST_F(SipServerTest, ReInviteMessageByeAndAckWithinACallPassButNotToAnotherHost)
{
    const Account a = newAccount("alice-pass");
    const Account b = newAccount("bob-pass1");
    RawSip outside;
    ASSERT_GT(outside.port(), 0);
    const int calleePort = sipPort();
    auto callee = startCallee(calleePort, "uas_in_dialog.xml");
    ASSERT_FALSE(callee->exited()) << callee->log();
    ASSERT_EQ(registerContact(b.phone, b.password, calleePort), 0);
    // The caller's re-INVITE, ACKs and MESSAGE go to the callee, the
    // callee's BYE back to the caller (who never registered); its MESSAGE
    // with the call's route to another host is refused.
    EXPECT_EQ(sipp("call_in_dialog.xml",
                   {"-s", b.phone, "-au", a.phone, "-ap", a.password, "-key", "caller", a.phone, "-key",
                    "outside_port", std::to_string(outside.port())},
                   "in-dialog.log"),
              0)
        << m_kamailio->log();
    EXPECT_EQ(callee->wait(30s), 0) << callee->log();
    EXPECT_EQ(outside.receive(0ms), "");
}

TEST_F(SipServerTest, ACallerHangsUpAfterTheServerRestartedAndForgotTheCalleesLocation)
{
    const Account a = newAccount("alice-pass");
    const Account b = newAccount("bob-pass1");
    const int calleePort = sipPort();
    auto callee = startCallee(calleePort);
    ASSERT_FALSE(callee->exited()) << callee->log();
    ASSERT_EQ(registerContact(b.phone, b.password, calleePort), 0);
    const std::string messages = log("talking.messages");
    ChildProcess caller(client("call_hangs_up_later.xml",
                               {"-s", b.phone, "-au", a.phone, "-ap", a.password, "-key", "caller", a.phone, "-d",
                                "6000", "-trace_msg", "-message_file", messages}),
                        log("talking.log"));
    ASSERT_TRUE(caller.started());
    // Talking once the caller has sent its ACK.
    ASSERT_TRUE(testkit::waitFor([&] { return fileText(messages).find("CSeq: 2 ACK") != std::string::npos; }, 20s))
        << caller.log();
    // A new server knows no location: the BYE goes where the callee answered from.
    m_kamailio->kill();
    ASSERT_TRUE(m_kamailio->start()) << m_kamailio->log();
    EXPECT_EQ(caller.wait(40s), 0) << caller.log() << m_kamailio->log();
    EXPECT_EQ(callee->wait(30s), 0) << callee->log();
}

// Flood limits at their defaults; a short ban, so the test sees it end.
class SipServerFloodTest : public SipServerTest {
protected:
    static constexpr int kBanSeconds = 5;
    std::vector<std::string> defines() const override { return {"PIKE_BAN_TIME=" + std::to_string(kBanSeconds)}; }
};

TEST_F(SipServerFloodTest, ABurstFromOneAddressIsCutOffForAWhileAndOthersStillRegister)
{
    const Account a = newAccount("alice-pass");
    struct Case {
        const char* method;
        const char* source; // loopback addresses of their own, so each flood has its own ban
        int challenge;
    };
    for (const Case& c : {Case{"REGISTER", "127.0.0.2", 401}, Case{"INVITE", "127.0.0.3", 407},
                          Case{"MESSAGE", "127.0.0.4", 407}, Case{"SUBSCRIBE", "127.0.0.5", 407}}) {
        SCOPED_TRACE(c.method);
        RawSip flooder(c.source);
        ASSERT_GT(flooder.port(), 0) << c.source;
        const int burst = 400;
        const std::string requestUri =
            std::string(c.method) == "REGISTER" ? "sip:" + server() : "sip:" + a.phone + "@" + server();
        const auto callId = [&](int i) { return std::string("flood-") + c.method + "-" + std::to_string(i); };
        const auto send = [&](int i) {
            RawRequest r{c.method, requestUri, a.phone, a.phone, callId(i)};
            r.toHost = server();
            flooder.send(requestText(r, flooder), m_sipPort);
        };
        for (int i = 0; i < burst; ++i) send(i);
        // Each answered request is challenged once; the server goes quiet
        // once the address is past its limit.
        const int answered = flooder.countAnswers(1s);
        EXPECT_GT(answered, 0);
        EXPECT_LT(answered, burst / 3);
        // Banned: a single request now goes unanswered ...
        send(burst);
        EXPECT_EQ(flooder.finalStatus(callId(burst), 500ms), 0);
        // ... while another address registers as ever.
        EXPECT_EQ(registerContact(a.phone, a.password, sipPort()), 0);
        // And the ban ends by itself.
        int i = burst;
        EXPECT_TRUE(testkit::waitFor([&] {
            send(++i);
            return flooder.finalStatus(callId(i), 300ms) == c.challenge;
        }, std::chrono::seconds(kBanSeconds + 10)));
    }
}

// ---- TLS -------------------------------------------------------------------

std::string md5Hex(const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// A header's value ("" when absent) and a quoted or plain parameter of it.
std::string headerValue(const std::string& message, const std::string& name)
{
    const size_t at = message.find("\r\n" + name + ": ");
    if (at == std::string::npos) return {};
    const size_t from = at + name.size() + 4;
    return message.substr(from, message.find("\r\n", from) - from);
}
std::string parameter(const std::string& value, const std::string& name)
{
    size_t at = value.find(name + "=");
    if (at == std::string::npos) return {};
    at += name.size() + 1;
    if (value[at] == '"') return value.substr(at + 1, value.find('"', at + 1) - at - 1);
    return value.substr(at, value.find_first_of(",; ", at) - at);
}
// Every value of a header that may occur more than once, in order.
std::vector<std::string> headerValues(const std::string& message, const std::string& name)
{
    std::vector<std::string> values;
    for (size_t at = message.find("\r\n" + name + ": "); at != std::string::npos;
         at = message.find("\r\n" + name + ": ", at + 2)) {
        const size_t from = at + name.size() + 4;
        values.push_back(message.substr(from, message.find("\r\n", from) - from));
    }
    return values;
}

// The entries of a route set, whether each came in a header of its own or
// several in one ("<a>, <b>").
std::vector<std::string> routeEntries(const std::string& message, const std::string& name)
{
    std::vector<std::string> entries;
    for (const std::string& value : headerValues(message, name)) {
        size_t from = 0;
        for (size_t at = value.find(">,"); at != std::string::npos; at = value.find(">,", from)) {
            entries.push_back(value.substr(from, at + 1 - from));
            from = value.find('<', at);
        }
        entries.push_back(value.substr(from));
    }
    return entries;
}

// A SIP endpoint over TLS to the server: it checks the server's certificate
// against the test authority (and that it is for 127.0.0.1), and its
// Contact is the address of its connection, as a phone behind TLS has it.
class TlsSip {
public:
    explicit TlsSip(int port)
    {
        m_ctx = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_min_proto_version(m_ctx, TLS1_2_VERSION);
        SSL_CTX_set_verify(m_ctx, SSL_VERIFY_PEER, nullptr);
        SSL_CTX_load_verify_locations(m_ctx, testkit::TestCertificates::instance().caFile().toUtf8().constData(),
                                      nullptr);
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_fd < 0 || ::connect(m_fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            m_error = "cannot connect to port " + std::to_string(port);
            return;
        }
        sockaddr_in me{};
        socklen_t len = sizeof me;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&me), &len);
        m_localPort = ntohs(me.sin_port);
        m_ssl = SSL_new(m_ctx);
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_ssl), "127.0.0.1");
        SSL_set_fd(m_ssl, m_fd);
        if (SSL_connect(m_ssl) != 1) {
            const long verify = SSL_get_verify_result(m_ssl);
            m_error = verify != X509_V_OK ? X509_verify_cert_error_string(verify) : "handshake failed";
            return;
        }
        m_connected = true;
    }
    ~TlsSip()
    {
        if (m_ssl) SSL_free(m_ssl);
        if (m_fd >= 0) ::close(m_fd);
        SSL_CTX_free(m_ctx);
    }
    TlsSip(const TlsSip&) = delete;
    TlsSip& operator=(const TlsSip&) = delete;

    bool connected() const { return m_connected; }
    // Why the connection failed (the certificate check's reason).
    const std::string& error() const { return m_error; }
    std::string local() const { return "127.0.0.1:" + std::to_string(m_localPort); }

    bool send(const std::string& message) { return m_connected && SSL_write(m_ssl, message.data(), int(message.size())) > 0; }
    // The next whole message within the bound; empty when none came.
    std::string receive(std::chrono::milliseconds bound)
    {
        const auto end = std::chrono::steady_clock::now() + testkit::scaled(bound);
        while (m_connected) {
            const size_t head = m_buffer.find("\r\n\r\n");
            if (head != std::string::npos) {
                const size_t total = head + 4 + size_t(std::atoi(headerValue(m_buffer, "Content-Length").c_str()));
                if (m_buffer.size() >= total) {
                    std::string message = m_buffer.substr(0, total);
                    m_buffer.erase(0, total);
                    return message;
                }
            }
            if (SSL_pending(m_ssl) == 0) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
                pollfd pfd{m_fd, POLLIN, 0};
                if (left.count() <= 0 || ::poll(&pfd, 1, int(left.count())) != 1) return {};
            }
            char buf[16384];
            const int n = SSL_read(m_ssl, buf, sizeof buf);
            if (n <= 0) return {};
            m_buffer.append(buf, size_t(n));
        }
        return {};
    }
    // The next request of this method (other messages are skipped).
    std::string receiveRequest(const std::string& method, std::chrono::milliseconds bound = 10s)
    {
        const auto end = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < end) {
            const std::string m = receive(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()));
            if (m.rfind(method + " ", 0) == 0) return m;
        }
        return {};
    }
    // The first final response, skipping provisional ones.
    std::string finalResponse(std::chrono::milliseconds bound = 10s)
    {
        const auto end = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < end) {
            const std::string m = receive(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()));
            if (m.rfind("SIP/2.0 ", 0) == 0 && std::atoi(m.c_str() + 8) >= 200) return m;
        }
        return {};
    }

    // Registers phone with its password over this connection, answering the
    // digest challenge; the final status (0: none).
    int registerAs(const std::string& phone, const std::string& password, const std::string& server)
    {
        const std::string uri = "sip:" + server + ";transport=tls";
        const auto request = [&](int cseq, const std::string& authorization) {
            return "REGISTER " + uri + " SIP/2.0\r\n"
                   "Via: SIP/2.0/TLS " + local() + ";rport;branch=z9hG4bK-reg" + std::to_string(cseq) + "\r\n"
                   "From: <sip:" + phone + "@" + server + ">;tag=reg-" + phone + "\r\n"
                   "To: <sip:" + phone + "@" + server + ">\r\n"
                   "Call-ID: reg-" + phone + "-" + std::to_string(m_localPort) + "\r\n"
                   "CSeq: " + std::to_string(cseq) + " REGISTER\r\n"
                   "Contact: <sip:" + phone + "@" + local() + ";transport=tls>\r\n"
                   "Expires: 3600\r\nMax-Forwards: 70\r\n" + authorization + "Content-Length: 0\r\n\r\n";
        };
        if (!send(request(1, ""))) return 0;
        const std::string challenge = finalResponse();
        if (std::atoi(challenge.c_str() + 8) != 401) return challenge.empty() ? 0 : std::atoi(challenge.c_str() + 8);
        if (!send(request(2, digest(challenge, "WWW-Authenticate", phone, password, "REGISTER", uri)))) return 0;
        const std::string answer = finalResponse();
        return answer.empty() ? 0 : std::atoi(answer.c_str() + 8);
    }

    // The header that answers a challenge (401 or 407) to a request.
    static std::string digest(const std::string& challenge, const std::string& header, const std::string& user,
                              const std::string& password, const std::string& method, const std::string& uri)
    {
        const std::string value = headerValue(challenge, header);
        const std::string realm = parameter(value, "realm"), nonce = parameter(value, "nonce");
        const std::string ha1 = md5Hex(user + ":" + realm + ":" + password);
        const std::string response = md5Hex(ha1 + ":" + nonce + ":" + md5Hex(method + ":" + uri));
        return std::string(header == "WWW-Authenticate" ? "Authorization" : "Proxy-Authorization") +
               ": Digest username=\"" + user + "\", realm=\"" + realm + "\", nonce=\"" + nonce + "\", uri=\"" + uri +
               "\", response=\"" + response + "\", algorithm=MD5\r\n";
    }

    // The answer to a request, with its Via, From, Call-ID and CSeq, its
    // Record-Route for a 2xx to an INVITE, and a tag of our own in To.
    std::string answer(const std::string& request, int status, const std::string& reason)
    {
        std::string m = "SIP/2.0 " + std::to_string(status) + " " + reason + "\r\n";
        for (const std::string& via : headerValues(request, "Via")) m += "Via: " + via + "\r\n";
        std::string to = headerValue(request, "To");
        if (to.find(";tag=") == std::string::npos) to += ";tag=tls-callee";
        m += "From: " + headerValue(request, "From") + "\r\nTo: " + to + "\r\n";
        m += "Call-ID: " + headerValue(request, "Call-ID") + "\r\nCSeq: " + headerValue(request, "CSeq") + "\r\n";
        if (request.rfind("INVITE ", 0) == 0) {
            for (const std::string& rr : headerValues(request, "Record-Route")) m += "Record-Route: " + rr + "\r\n";
            m += "Contact: <sip:callee@" + local() + ";transport=tls>\r\n";
        }
        return m + "Content-Length: 0\r\n\r\n";
    }

private:
    SSL_CTX* m_ctx = nullptr;
    SSL* m_ssl = nullptr;
    int m_fd = -1;
    int m_localPort = 0;
    bool m_connected = false;
    std::string m_error, m_buffer;
};

// The server on TLS as well, with the certificate of the test authority.
class SipServerTlsTest : public SipServerTest {
protected:
    std::optional<testkit::CertificateFiles> tls() const override
    {
        return testkit::TestCertificates::instance().server();
    }
    std::string tlsServer() const { return "127.0.0.1:" + std::to_string(m_kamailio->tlsPort()); }
};

TEST_F(SipServerTlsTest, RegistrationOverTlsIsChallengedAndUdpStaysAsItWas)
{
    ASSERT_GT(m_kamailio->tlsPort(), 0);
    const Account a = newAccount("alice-pass");
    {
        TlsSip tls(m_kamailio->tlsPort());
        ASSERT_TRUE(tls.connected()) << tls.error() << "\n" << m_kamailio->log();
        EXPECT_EQ(tls.registerAs(a.phone, a.password, tlsServer()), 200) << m_kamailio->log();
    }
    {
        TlsSip tls(m_kamailio->tlsPort());
        ASSERT_TRUE(tls.connected()) << tls.error();
        EXPECT_EQ(tls.registerAs(a.phone, "not-the-pass", tlsServer()), 401) << m_kamailio->log();
    }
    EXPECT_EQ(registerContact(a.phone, a.password, sipPort()), 0);
}

TEST_F(SipServerTlsTest, CallFromUdpReachesASubscriberOverTlsAndTheDialogStaysOnEachSidesTransport)
{
    const Account a = newAccount("alice-pass");
    const Account b = newAccount("bob-pass1");
    TlsSip callee(m_kamailio->tlsPort());
    ASSERT_TRUE(callee.connected()) << callee.error();
    ASSERT_EQ(callee.registerAs(b.phone, b.password, tlsServer()), 200) << m_kamailio->log();

    ChildProcess caller(client("call.xml", {"-s", b.phone, "-au", a.phone, "-ap", a.password, "-key", "caller", a.phone}),
                        log("udp-caller.log"));
    ASSERT_TRUE(caller.started());
    const std::string invite = callee.receiveRequest("INVITE", 20s);
    ASSERT_FALSE(invite.empty()) << caller.log() << m_kamailio->log();
    // Down the connection the callee registered on, to its Contact; and
    // routed back through the server twice: its TLS side for the callee,
    // its UDP side for the caller.
    EXPECT_EQ(invite.substr(0, invite.find("\r\n")), "INVITE sip:" + b.phone + "@" + callee.local() + ";transport=tls SIP/2.0");
    const std::vector<std::string> routes = routeEntries(invite, "Record-Route");
    ASSERT_EQ(routes.size(), 2u) << invite;
    EXPECT_NE(routes[0].find(tlsServer() + ";transport=tls;"), std::string::npos) << routes[0];
    EXPECT_NE(routes[1].find(server() + ";"), std::string::npos) << routes[1];
    EXPECT_EQ(routes[1].find("transport=tls"), std::string::npos) << routes[1];
    ASSERT_TRUE(callee.send(callee.answer(invite, 200, "OK")));
    // The caller's ACK and BYE come along the dialog's route over TLS.
    EXPECT_FALSE(callee.receiveRequest("ACK").empty()) << caller.log() << m_kamailio->log();
    const std::string bye = callee.receiveRequest("BYE");
    ASSERT_FALSE(bye.empty()) << caller.log() << m_kamailio->log();
    ASSERT_TRUE(callee.send(callee.answer(bye, 200, "OK")));
    EXPECT_EQ(caller.wait(30s), 0) << caller.log() << m_kamailio->log();
}

TEST_F(SipServerTlsTest, CallFromTlsReachesASubscriberOverUdpWhoseByeComesBackOverTls)
{
    const Account a = newAccount("alice-pass");
    const Account b = newAccount("bob-pass1");
    RawSip callee;
    ASSERT_GT(callee.port(), 0);
    ASSERT_EQ(registerContact(b.phone, b.password, callee.port()), 0);
    TlsSip caller(m_kamailio->tlsPort());
    ASSERT_TRUE(caller.connected()) << caller.error();

    const std::string uri = "sip:" + b.phone + "@" + tlsServer();
    const std::string from = "<sip:" + a.phone + "@" + tlsServer() + ">;tag=tls-caller";
    const auto request = [&](const std::string& method, const std::string& target, int cseq, const std::string& branch,
                             const std::string& to, const std::string& extra) {
        return method + " " + target + " SIP/2.0\r\n"
               "Via: SIP/2.0/TLS " + caller.local() + ";rport;branch=z9hG4bK-" + branch + "\r\n"
               "From: " + from + "\r\nTo: " + to + "\r\n"
               "Call-ID: tls-call-" + a.phone + "\r\nCSeq: " + std::to_string(cseq) + " " + method + "\r\n"
               "Contact: <sip:" + a.phone + "@" + caller.local() + ";transport=tls>\r\n"
               "Max-Forwards: 70\r\n" + extra + "Content-Length: 0\r\n\r\n";
    };
    const std::string to = "<" + uri + ">";
    ASSERT_TRUE(caller.send(request("INVITE", uri, 1, "inv1", to, "")));
    const std::string challenge = caller.finalResponse();
    ASSERT_EQ(std::atoi(challenge.c_str() + 8), 407) << challenge << m_kamailio->log();
    ASSERT_TRUE(caller.send(request("ACK", uri, 1, "inv1", headerValue(challenge, "To"), "")));
    ASSERT_TRUE(caller.send(request("INVITE", uri, 2, "inv2", to,
                                    TlsSip::digest(challenge, "Proxy-Authenticate", a.phone, a.password, "INVITE", uri))));

    // The callee over UDP answers with the route set as it came, in one
    // header as many phones write it.
    std::string invite;
    ASSERT_TRUE(testkit::waitFor([&] {
        invite = callee.receive(100ms);
        return invite.rfind("INVITE ", 0) == 0;
    }, 10s)) << m_kamailio->log();
    const std::vector<std::string> calleeRoutes = routeEntries(invite, "Record-Route");
    ASSERT_EQ(calleeRoutes.size(), 2u) << invite;
    std::string answer = "SIP/2.0 200 OK\r\n";
    for (const std::string& via : headerValues(invite, "Via")) answer += "Via: " + via + "\r\n";
    answer += "Record-Route: " + calleeRoutes[0] + ", " + calleeRoutes[1] + "\r\n";
    answer += "From: " + headerValue(invite, "From") + "\r\nTo: " + headerValue(invite, "To") + ";tag=udp-callee\r\n"
              "Call-ID: " + headerValue(invite, "Call-ID") + "\r\nCSeq: " + headerValue(invite, "CSeq") + "\r\n"
              "Contact: <sip:" + b.phone + "@127.0.0.1:" + std::to_string(callee.port()) + ">\r\nContent-Length: 0\r\n\r\n";
    callee.send(answer, m_sipPort);

    const std::string ok = caller.finalResponse(20s);
    ASSERT_EQ(std::atoi(ok.c_str() + 8), 200) << ok << m_kamailio->log();
    // The caller's route: the answer's Record-Route from the bottom up, the
    // server's TLS side first; both say where the callee answered from.
    const std::vector<std::string> routes = routeEntries(ok, "Record-Route");
    ASSERT_EQ(routes.size(), 2u) << ok;
    EXPECT_NE(routes[1].find(tlsServer() + ";transport=tls;"), std::string::npos) << routes[1];
    for (const std::string& r : routes) EXPECT_NE(r.find(";dst="), std::string::npos) << r;
    const std::string callerRoute = routes[1] + ", " + routes[0];
    const std::string contact = headerValue(ok, "Contact");
    const std::string target = contact.substr(contact.find('<') + 1, contact.find('>') - contact.find('<') - 1);
    ASSERT_TRUE(caller.send(request("ACK", target, 2, "ack2", headerValue(ok, "To"), "Route: " + callerRoute + "\r\n")));
    std::string ack;
    EXPECT_TRUE(testkit::waitFor([&] {
        ack = callee.receive(100ms);
        return ack.rfind("ACK ", 0) == 0;
    }, 10s)) << m_kamailio->log();

    // The callee hangs up: its BYE reaches the caller down its TLS connection.
    const std::string callerContact = headerValue(invite, "Contact");
    const std::string byeTarget =
        callerContact.substr(callerContact.find('<') + 1, callerContact.find('>') - callerContact.find('<') - 1);
    callee.send("BYE " + byeTarget + " SIP/2.0\r\n"
                "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(callee.port()) + ";rport;branch=z9hG4bK-bye\r\n"
                "Route: " + calleeRoutes[0] + ", " + calleeRoutes[1] + "\r\n"
                "From: " + headerValue(invite, "To") + ";tag=udp-callee\r\nTo: " + headerValue(invite, "From") + "\r\n"
                "Call-ID: " + headerValue(invite, "Call-ID") + "\r\nCSeq: 1 BYE\r\nMax-Forwards: 70\r\n"
                "Content-Length: 0\r\n\r\n", m_sipPort);
    const std::string bye = caller.receiveRequest("BYE", 10s);
    ASSERT_FALSE(bye.empty()) << m_kamailio->log();
    EXPECT_EQ(bye.substr(0, bye.find("\r\n")), "BYE " + byeTarget + " SIP/2.0");
    ASSERT_TRUE(caller.send(caller.answer(bye, 200, "OK")));
    EXPECT_EQ(callee.finalStatus(headerValue(invite, "Call-ID")), 200) << m_kamailio->log();
}

// Certificates a client that trusts the test authority must refuse, shown
// by the server: its TLS port refuses nothing itself, the client does.
TEST(SipServerTlsCertificate, OnlyTheTrustedCertificateForTheServersAddressPassesTheCheck)
{
    ServiceProcess service;
    ASSERT_TRUE(service.running()) << service.log();
    const testkit::TestCertificates& certs = testkit::TestCertificates::instance();
    struct Case {
        const char* what;
        testkit::CertificateFiles certificate;
        bool trusted;
    } cases[] = {
        {"the test authority's, for 127.0.0.1", certs.server(), true},
        {"by an unknown authority", certs.otherCa(), false},
        {"expired", certs.expired(), false},
        {"for another host", certs.otherHost(), false},
    };
    for (const Case& c : cases) {
        KamailioProcess kamailio(CORVID_KAMAILIO_CFG, servicetest::kRealm, service.dbPath(), {}, c.certificate);
        ASSERT_TRUE(kamailio.running()) << c.what << "\n" << kamailio.log();
        TlsSip tls(kamailio.tlsPort());
        EXPECT_EQ(tls.connected(), c.trusted) << c.what << ": " << tls.error();
        if (!c.trusted) {
            EXPECT_FALSE(tls.error().empty()) << c.what;
        }
    }
}

} // namespace
} // namespace corvid::e2etest
