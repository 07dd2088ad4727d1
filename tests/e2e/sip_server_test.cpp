// End to end: accounts made through the service's "/reg" register with the
// local SIP server (Kamailio, deploy/kamailio.cfg) using digest
// authentication, and sipp endpoints call each other through it.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kamailio_process.h"
#include "ports.h"
#include "service_process.h"
#include "wait.h"

namespace corvid::e2etest {
namespace {

using servicetest::ServiceProcess;
using namespace std::chrono_literals;

class SipServerTest : public ::testing::Test {
protected:
    // A reserved loopback port for a SIP endpoint (UDP and TCP).
    static int sipPort() { return testkit::reservePort(testkit::PortKind::UdpAndTcp); }

    void SetUp() override
    {
        ASSERT_TRUE(m_service.running()) << m_service.log();
        m_kamailio.emplace(CORVID_KAMAILIO_CFG, servicetest::kRealm, m_service.dbPath());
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
    std::unique_ptr<ChildProcess> startCallee(int port)
    {
        std::vector<std::string> args = {"sipp", "-sf", std::string(CORVID_SIP_SCENARIOS) + "/uas.xml",
                                         "-i", "127.0.0.1", "-p", std::to_string(port), "-m", "1",
                                         "-timeout", "40s", "-timeout_error", "-nostdin"};
        const std::vector<std::string> own = testkit::sippPortArguments();
        args.insert(args.end(), own.begin(), own.end());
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
