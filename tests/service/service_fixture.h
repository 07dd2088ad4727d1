/*
 * Starts one service process for a suite and gives its tests accounts, direct database access and
 * ready-made queries. The process is started before the first test, checked before each one and
 * stopped after the last, so tests of a suite run together share its accounts and data. The query
 * builders hold the signing and scrambling rules in one place, so a test names only the values it
 * cares about.
 */
#pragma once
// One service per test suite (every ctest entry runs one case in its own
// process, so each case still gets a fresh service and database).
#include <gtest/gtest.h>

#include <memory>

#include "service_process.h"

namespace corvid::servicetest {

class ServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { startService(false); }
    static void startService(bool https)
    {
        ServiceProcess::Options options;
        options.demo = true;
        options.https = https;
        options.extraArgs = {"--update-version", "2.0", "--update-addr", "http://127.0.0.1:1/corvid-2.0"};
        // The constructor has already waited for the start, but a failure does not show here:
        // SetUp reports it for each test.
        s_service = std::make_unique<ServiceProcess>(options);
    }
    static void TearDownTestSuite() { s_service.reset(); }

    void SetUp() override
    {
        // A service that did not start or has ended fails the test at once and shows its log.
        ASSERT_TRUE(s_service && s_service->running()) << (s_service ? s_service->log() : "");
    }

    ServiceProcess& svc() { return *s_service; }

    // A new account: phone, password and uid.
    struct Account {
        std::string phone, password, uid;
    };
    Account newAccount(const std::string& password = "secret123")
    {
        Account a{freshPhone(), password, {}};
        a.uid = svc().registerAccount(a.phone, password);
        // A function that returns a value cannot use ASSERT, so after a failed registration the
        // test goes on with an empty uid.
        EXPECT_FALSE(a.uid.empty()) << "registration of " << a.phone << " failed";
        return a;
    }
    void setBalance(const Account& a, const std::string& cents)
    {
        // The amount is in cents, so "5000" shows as 50.00. An update that matches no account also
        // succeeds, so the uid must exist.
        ASSERT_TRUE(svc().sql("UPDATE account SET balance_cents = " + cents + " WHERE uid = " + a.uid));
    }

    // Static, because the suite's set-up runs before any test object exists.
    static inline std::unique_ptr<ServiceProcess> s_service;
};

// The same service over HTTPS, with the test authority's certificate.
class HttpsServiceTest : public ServiceTest {
protected:
    // Hides the function of the base class, and GoogleTest calls this one for the suite.
    static void SetUpTestSuite() { startService(true); }
};

// Queries of the account API as the client sends them.
inline Pairs signInQuery(const std::string& phone, const std::string& password)
{
    return {{"phone", phone}, {"pwd", scramble(password)}, {"agent_id", "-1"},
            {"sign", sign(phone)}, {"pv", "pc"}, {"v", "1.2"}};
}

// Differs from signing in by its empty agent_id, where signInQuery sends -1.
inline Pairs registerQuery(const std::string& phone, const std::string& password)
{
    return {{"phone", phone}, {"pwd", scramble(password)}, {"agent_id", ""},
            {"sign", sign(phone)}, {"pv", "pc"}, {"v", "1.2"}};
}

inline Pairs balanceQuery(const std::string& uid, const std::string& plainPassword)
{
    // The signature covers the uid, and the password is sent unscrambled.
    return {{"sign", sign(uid)}, {"uid", uid}, {"pwd", plainPassword}};
}

inline Pairs callQuery(const std::string& uid, const std::string& password, const std::string& called)
{
    return {{"uid", uid}, {"pwd", scramble(password)}, {"called", called},
            {"pv", "pc"}, {"v", "1.2"}, {"sign", sign(uid)}};
}

inline Pairs changePhoneQuery(const std::string& oldPhone, const std::string& newPhone,
                              const std::string& password)
{
    // Signed with the old number, the one the account still has.
    return {{"old_phone", oldPhone}, {"new_phone", newPhone}, {"pwd", scramble(password)},
            {"sign", sign(oldPhone)}};
}

inline Pairs changePwdQuery(const std::string& phone, const std::string& oldPwd, const std::string& newPwd)
{
    return {{"phone", phone}, {"old_pwd", scramble(oldPwd)}, {"new_pwd", scramble(newPwd)},
            {"sign", sign(phone)}};
}

// The demo accounts seeded with --demo-password Demo12345.
inline const char* const kDemoRegular = "13800138000";
inline const char* const kDemoTrial = "13900139000";
// Must match the literal that ServiceProcess::start passes with --demo-password.
inline const char* const kDemoPassword = "Demo12345";

} // namespace corvid::servicetest
