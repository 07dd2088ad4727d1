// Contract of the payment site's card recharge "/recharge/service/pay.php".
#include <sodium.h>

#include "service_fixture.h"

namespace corvid::servicetest {
namespace {

// Adds prepared cards to the common service fixture. A test writes a card straight into the
// database with addCard, spends it through pay and reads the effect back with balance, so the
// table and the two ports are all exercised together.
class RechargeTest : public ServiceTest {
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        // libsodium must be initialised before addCard hashes. A return of 1 means it already was,
        // so only a negative value is a failure.
        ASSERT_GE(sodium_init(), 0);
    }
    // Puts an unused card into the cards table.
    void addCard(const std::string& type, const std::string& number, const std::string& password, int value)
    {
        char hash[crypto_pwhash_STRBYTES];
        // The lowest cost limits keep the test quick. The result is a terminated printable string
        // that carries its own salt and cost, so it can be stored as text.
        ASSERT_EQ(crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_MIN,
                                    crypto_pwhash_MEMLIMIT_MIN),
                  0);
        // The card's value is in whole yuan, whereas accounts are kept in cents: a card of 50
        // later shows as a balance of "50.00".
        ASSERT_TRUE(svc().sql("INSERT OR REPLACE INTO card (card_type, card_no, pwd_hash, value_yuan) VALUES ('" + type
                              + "', '" + number + "', '" + hash + "', " + std::to_string(value) + ")"));
    }
    static Pairs payQuery(const Account& a, const std::string& type, const std::string& goods,
                          const std::string& money, const std::string& cardNo, const std::string& cardPwd)
    {
        // The order matters to the tests: Refusals replaces the signature by its position, index
        // 7. Moving or inserting a pair before it would corrupt another field.
        return {{"src", "20"},      {"uid", a.uid},       {"paytype", type},    {"goodstype", goods},
                {"money", money},   {"cardno", cardNo},   {"cardpwd", cardPwd}, {"sign", sign(a.uid)},
                {"pv", "pc"},       {"v", "1.2"}};
    }
    std::string pay(const Pairs& q) { return svc().web("/recharge/service/pay.php", q).value("result"); }
    Reply balance(const Account& a)
    {
        // The password goes out as it is here, not scrambled as in the sign-in query.
        return svc().api("/search_balance", {{"sign", sign(a.uid)}, {"uid", a.uid}, {"pwd", a.password}});
    }
};

// Lengths go with the card type: type 29 uses 17 and 18 digits, type 36 uses 15 and 19, and type
// 98 uses 21 and 6. The length cases in Refusals depend on them.
const std::string kMobileNo = "12345678901234567";       // 17
const std::string kMobilePwd = "123456789012345678";     // 18
const std::string kUnicomNo = "123456789012345";         // 15
const std::string kUnicomPwd = "1234567890123456789";    // 19
const std::string kOwnNo = "123456789012345678901";      // 21
const std::string kOwnPwd = "123456";                    // 6

TEST_F(RechargeTest, CardCreditsTheBalanceOnce)
{
    const Account a = newAccount();
    addCard("29", kMobileNo, kMobilePwd, 50);
    EXPECT_EQ(pay(payQuery(a, "29", "2", "50", kMobileNo, kMobilePwd)), "0");
    EXPECT_EQ(balance(a).value("balance"), "50.00");
    // A used card gets the same code as an unknown card or a wrong password, and the balance must
    // stay as it was.
    EXPECT_EQ(pay(payQuery(a, "29", "2", "50", kMobileNo, kMobilePwd)), "-8");
    EXPECT_EQ(balance(a).value("balance"), "50.00");

    addCard("98", kOwnNo, kOwnPwd, 100);
    EXPECT_EQ(pay(payQuery(a, "98", "2", "100", kOwnNo, kOwnPwd)), "0");
    // The second card adds to the first: 50 + 100 gives 150.00.
    EXPECT_EQ(balance(a).value("balance"), "150.00");

    const Reply page = svc().web("/usercenter/mobile_chargelog.php", {{"phone", a.phone}, {"uid", a.uid}});
    EXPECT_NE(page.body.find("150.00"), std::string::npos);
    // The log shows only the last four digits of the card number, 4567 of 12345678901234567, and
    // must not contain the card password.
    EXPECT_NE(page.body.find("尾号4567"), std::string::npos);
    EXPECT_EQ(page.body.find(kMobilePwd), std::string::npos);
}

TEST_F(RechargeTest, CardBuysAMonthlyPackage)
{
    const Account a = newAccount();
    addCard("36", kUnicomNo, kUnicomPwd, 50);
    EXPECT_EQ(pay(payQuery(a, "36", "1", "50", kUnicomNo, kUnicomPwd)), "0");
    const Reply r = balance(a);
    // The value has a colon of its own, which survives because Reply::value splits at the first
    // one only.
    EXPECT_EQ(r.value("package"), "product:18");
    EXPECT_EQ(r.value("month_left_time"), "590");
    // With goods type 1 the card pays for the package, so nothing is added to the balance.
    EXPECT_EQ(r.value("balance"), "0.00");
    EXPECT_FALSE(r.value("exp_time").empty());
}

TEST_F(RechargeTest, Refusals)
{
    const Account a = newAccount();
    addCard("29", kMobileNo, kMobilePwd, 50);
    addCard("98", kOwnNo, kOwnPwd, 100);
    // This phone is never registered here. payQuery uses just the uid, and signs it correctly, so
    // the refusal is about the account and not the signature.
    Account stranger{freshPhone(), "x", "123456789"};
    struct Case {
        const char* what;
        Pairs query;
        const char* result;
    };
    auto q = [&](const std::string& type, const std::string& goods, const std::string& money,
                 const std::string& no, const std::string& pwd) { return payQuery(a, type, goods, money, no, pwd); };
    // Works on a copy, so the query passed in stays complete.
    auto drop = [](Pairs p, const char* key) {
        std::erase_if(p, [&](const auto& kv) { return kv.first == key; });
        return p;
    };
    Pairs badSign = q("29", "2", "50", kMobileNo, kMobilePwd);
    // A well-formed signature, but of another uid.
    badSign[7].second = sign(a.uid + "1");
    // Most cases change one thing in a valid query, so the code tells which check refused it. The
    // wrong numbers keep the right length where the card itself is to be refused: for type 36 the
    // number is cut to 15 digits and the password extended to 19. Cutting one digit from a number
    // of 17 gives -6 instead.
    const Case cases[] = {
        {"wrong card password", q("29", "2", "50", kMobileNo, "999999999999999999"), "-8"},
        {"unknown card", q("29", "2", "50", "99999999999999999", kMobilePwd), "-8"},
        {"card of another type", q("36", "2", "50", kMobileNo.substr(0, 15), kMobilePwd + "0"), "-8"},
        {"amount differs from the card", q("29", "2", "30", kMobileNo, kMobilePwd), "-5"},
        {"amount with letters", q("29", "2", "5O", kMobileNo, kMobilePwd), "-5"},
        {"amount zero", q("29", "2", "0", kMobileNo, kMobilePwd), "-5"},
        {"negative amount", q("29", "2", "-50", kMobileNo, kMobilePwd), "-5"},
        {"package of no such price", q("29", "1", "40", kMobileNo, kMobilePwd), "-5"},
        {"card number too short", q("29", "2", "50", kMobileNo.substr(1), kMobilePwd), "-6"},
        {"letter in card number", q("29", "2", "50", "1234567890123456x", kMobilePwd), "-6"},
        {"SQL as card number", q("29", "2", "50", "1' OR '1'='1", kMobilePwd), "-6"},
        {"card password too long", q("29", "2", "50", kMobileNo, kMobilePwd + "1"), "-7"},
        {"own card buying a package", q("98", "1", "100", kOwnNo, kOwnPwd), "-4"},
        {"unknown card type", q("11", "2", "50", kMobileNo, kMobilePwd), "-4"},
        {"unknown goods type", q("29", "3", "50", kMobileNo, kMobilePwd), "-4"},
        {"bad sign", badSign, "-4"},
        {"unknown account", payQuery(stranger, "29", "2", "50", kMobileNo, kMobilePwd), "-3"},
        {"without money", drop(q("29", "2", "50", kMobileNo, kMobilePwd), "money"), "-4"},
        {"without cardpwd", drop(q("29", "2", "50", kMobileNo, kMobilePwd), "cardpwd"), "-4"},
        {"without sign", drop(q("29", "2", "50", kMobileNo, kMobilePwd), "sign"), "-4"},
        {"without uid", drop(q("29", "2", "50", kMobileNo, kMobilePwd), "uid"), "-4"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pay(c.query), c.result) << c.what;
    // Nothing was credited and the cards are still good.
    EXPECT_EQ(balance(a).value("balance"), "0.00");
    // Had a refused attempt used up the card, this would return -8.
    EXPECT_EQ(pay(q("29", "2", "50", kMobileNo, kMobilePwd)), "0");
    EXPECT_EQ(pay(q("98", "2", "100", kOwnNo, kOwnPwd)), "0");
    EXPECT_EQ(balance(a).value("balance"), "150.00");
}

} // namespace
} // namespace corvid::servicetest
