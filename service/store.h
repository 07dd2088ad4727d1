#pragma once
// The operator's data: one SQLite file holding the accounts, contacts,
// recharge cards, records, and the SIP server's subscriber table.
// Every statement is prepared with bound parameters; one connection is
// shared under a mutex (statements are short point reads and writes).
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace corvid::service {

struct Account {
    std::int64_t uid = 0;
    std::string phone;
    std::string pwdHash;       // crypto_pwhash_str output
    int userType = 1;          // 0 trial, 1 regular
    std::int64_t balanceCents = 0;
    std::string validate;      // last day the balance may be used
    std::string package;       // "product:N" or ""
    std::string effTime, expTime;
    int monthLeft = 0;         // package minutes left
    bool frozen = false;
};

struct Contact {
    std::int64_t id = 0;
    std::string name, phone, cornet;
};

struct Card {
    std::string type, number, pwdHash;
    int valueYuan = 0;
    bool used = false;
};

struct CallbackOrder {
    std::string time, called, status;
};

struct RechargeRecord {
    std::string time, kind, detail;
    std::int64_t amountCents = 0;
};

class Store {
public:
    Store() = default;
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Opens (creating when missing) the database file; false with a reason.
    bool open(const std::string& path, std::string* error);

    bool metaGet(const std::string& key, std::string* value);
    bool metaSet(const std::string& key, const std::string& value);

    std::optional<Account> accountByPhone(const std::string& phone);
    std::optional<Account> accountByUid(std::int64_t uid);
    // Inserts the account and its subscriber row in one transaction; the
    // uid is chosen at random. Returns 0 when the phone is taken or on error;
    // *sipFailed (when given) tells that the account row was written but the
    // subscriber row was not (the whole transaction is then rolled back).
    std::int64_t createAccount(const Account& a, const std::string& sipRealm,
                               const std::string& ha1, const std::string& ha1b,
                               bool* phoneTaken, bool* sipFailed = nullptr);
    bool changePhone(std::int64_t uid, const std::string& newPhone, const std::string& ha1,
                     const std::string& ha1b, bool* phoneTaken);
    // Replaces the password hash and the SIP credentials in one transaction;
    // *sipFailed (when given) tells that the SIP credentials were the part
    // that could not be written.
    bool changePassword(std::int64_t uid, const std::string& pwdHash, const std::string& ha1,
                        const std::string& ha1b, bool* sipFailed = nullptr);
    bool setBalance(std::int64_t uid, std::int64_t cents);

    std::vector<Contact> contacts(std::int64_t uid);
    std::int64_t addContact(std::int64_t uid, const Contact& c);
    // false when the contact does not exist or is not the account's own.
    bool updateContact(std::int64_t uid, const Contact& c);
    bool deleteContact(std::int64_t uid, std::int64_t id);

    bool addCard(const Card& c);
    std::optional<Card> card(const std::string& type, const std::string& number);
    // Marks the card used and credits the account (balance or package) in one
    // transaction; false when the card was used meanwhile.
    bool redeemCard(const std::string& type, const std::string& number, std::int64_t uid,
                    std::int64_t creditCents, const std::string& package, int packageMinutes,
                    const std::string& effTime, const std::string& expTime,
                    const std::string& detail, std::int64_t amountCents);

    bool addCallback(std::int64_t uid, const std::string& called, const std::string& status);
    std::vector<CallbackOrder> callbacks(std::int64_t uid);
    std::vector<RechargeRecord> recharges(std::int64_t uid);

private:
    class Stmt;
    sqlite3_stmt* prepared(const char* sql);
    bool exec(const char* sql);
    std::optional<Account> accountWhere(const char* sql, const std::string* text,
                                        std::int64_t number);

    sqlite3* m_db = nullptr;
    std::mutex m_mutex;
    std::map<std::string, sqlite3_stmt*> m_statements;
};

// Local time texts used in records and package periods.
std::string nowText();                       // "2026-12-18 15:04:05"
std::string dateText(int addDays = 0, int addMonths = 0); // "2026-12-18"

} // namespace corvid::service
