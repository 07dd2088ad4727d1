#pragma once
// The reference operator service: the account API, the message server, the
// mobile web site, the user centre and payment pages, the information pages
// and the number-location lookup, all answered from one Store.
#include <QString>

#include <cstdint>
#include <mutex>
#include <semaphore>
#include <string>
#include <unordered_map>

#include "store.h"

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace corvid::service {

struct ServiceOptions {
    std::string dataDir;        // holds corvid.db and the demo notes
    QString sipRealm;           // digest realm of the SIP server (deployment sip_domain)
    QString signSalt;           // deployment sign_salt
    std::string updateVersion;  // "/msglist" offers update_addr to clients older than this
    std::string updateAddr;
    std::string demoPassword;   // empty: a random one on first start
    bool seedDemo = true;       // false: start with no accounts at all
};

class Service {
public:
    explicit Service(ServiceOptions options);

    // Opens the database and seeds the demo data on first start; prints how
    // to sign in. false with a reason when the database cannot be used.
    bool start(std::string* error);

    // Adds every endpoint to the server.
    void install(httplib::Server& server);

    Store& store() { return m_store; }

private:
    // Account API and message server.
    void reg(const httplib::Request&, httplib::Response&);
    void userType(const httplib::Request&, httplib::Response&);
    void searchBalance(const httplib::Request&, httplib::Response&);
    void callback(const httplib::Request&, httplib::Response&);
    void changePhone(const httplib::Request&, httplib::Response&);
    void changePwd(const httplib::Request&, httplib::Response&);
    void msgList(const httplib::Request&, httplib::Response&);
    // Mobile web site.
    void getContacts(const httplib::Request&, httplib::Response&);
    void deleteContact(const httplib::Request&, httplib::Response&);
    void addContact(const httplib::Request&, httplib::Response&);
    // Payment site.
    void cardRecharge(const httplib::Request&, httplib::Response&);
    // Number location.
    void location(const httplib::Request&, httplib::Response&);
    // Web pages.
    void callRecordsPage(const httplib::Request&, httplib::Response&);
    void rechargeRecordsPage(const httplib::Request&, httplib::Response&);
    void payCenterPage(const httplib::Request&, httplib::Response&);

    bool signOk(const std::string& value, const std::string& sign) const;
    // Account addressed by a "uid" whose sign matches; nullopt otherwise.
    std::optional<Account> signedUid(const httplib::Request& req, bool* badSign);
    // Account addressed by phone and uid together (web pages).
    std::optional<Account> pageAccount(const httplib::Request& req);

    std::string hashPassword(const std::string& plain);
    bool checkPassword(const Account& a, const std::string& plain);
    void forgetPassword(std::int64_t uid);
    std::string ha1(const std::string& user, const std::string& plain) const;
    std::string ha1b(const std::string& user, const std::string& plain) const;

    void seedDemo();

    ServiceOptions m_options;
    Store m_store;
    // Password hashing is slow and takes memory: at most two at a time.
    std::counting_semaphore<2> m_hashSlots{2};
    // Recent successful sign-ins: keyed digest of the password under a
    // per-process random key, so repeated requests skip the slow hash.
    std::mutex m_cacheMutex;
    struct Verified {
        std::string pwdHash;
        std::string digest;
    };
    std::unordered_map<std::int64_t, Verified> m_verified;
    unsigned char m_cacheKey[32];
};

// Plain password from the scrambled form the client sends; "" when it is not
// printable ASCII (the scramble keeps only the low byte of each character).
std::string unscramblePassword(const std::string& scrambledUtf8);
// A plain password as the client sends it to "/search_balance", cut to the
// 32 characters that the scrambled form carries.
std::string normalisePlainPassword(const std::string& plainUtf8);

// {"k1":"v1","k2":"v2"} with the values escaped for JSON.
std::string replyObject(std::initializer_list<std::pair<const char*, std::string>> items);

bool isMobileNumber(const std::string& s);
bool allDigits(const std::string& s);
std::string money(std::int64_t cents);
std::string htmlEscape(const std::string& s);

} // namespace corvid::service
