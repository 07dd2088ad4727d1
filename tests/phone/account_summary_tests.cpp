// The account summary: balance answers and account types in, the fields and
// the texts of "RemainderMoney", "packageLayout" and "userNameLayout" out.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "account_summary.h"

using namespace corvid;

namespace {

// The full name, brackets included, serves both as the packageName field and as the tooltip.
const QString kPackage1 = QStringLiteral("30元包月 【250分钟】");
const QString kPackage18 = QStringLiteral("50元包月 【590分钟】");

// One reply and what the summary holds and words after it.
struct Step {
    QString reply;
    QString money;
    // No value means that takeBalance offers no new text, which differs from an empty text. A
    // reply without a package gives no tooltip value, while an unknown code on a fresh summary
    // gives an empty one.
    std::optional<QString> package;
    std::optional<QString> tip;
    // The fields afterwards.
    QString balance, validate, minutes, price, name, effTime, expTime;
};

} // namespace

TEST(AccountSummary, BalanceAnswersInTurn)
{
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    // The steps of a case share one summary, so later steps show what is carried over. An empty
    // package ignores the minutes sent with it: they stay 7, not 99. product:2 after product:1
    // keeps price 30 and its name but takes the 30 minutes. A refusal empties validate, effTime
    // and expTime, takes nothing from the reply (neither balance 0 nor validate "w") and keeps the
    // balance of 9. In the last case only the first colon splits key from value, so the colons of
    // the time survive while its space goes.
    const Case cases[] = {
        {"a package of the table",
         {{"result:0,balance:12.50,package:product:1,validate:2027-01-01,eff_time:2026-12-01,"
           "exp_time:2026-12-31,month_left_time:200",
           "12.50", "包月剩200分钟", kPackage1, "12.50", "2027-01-01", "200", "30", kPackage1, "2026-12-01",
           "2026-12-31"}}},
        {"no package: no tooltip, the package data stay",
         {{"result:0,balance:5,package:product:18,month_left_time:7", "5", "包月剩7分钟", kPackage18, "5", "", "7",
           "50", kPackage18, "", ""},
          {"result:0,balance:4,package:,month_left_time:99", "4", "无包月套餐", std::nullopt, "4", "", "7", "50",
           kPackage18, "", ""}}},
        {"an unknown code keeps the last price and name but takes the minutes",
         {{"result:0,balance:3,package:product:99,month_left_time:50", "3", "包月剩50分钟", "", "3", "", "50", "", "",
           "", ""},
          {"result:0,balance:3,package:product:1,month_left_time:40", "3", "包月剩40分钟", kPackage1, "3", "", "40",
           "30", kPackage1, "", ""},
          {"result:0,balance:2,package:product:2,month_left_time:30", "2", "包月剩30分钟", kPackage1, "2", "", "30",
           "30", kPackage1, "", ""}}},
        {"a refusal clears the times only and leaves the package text",
         {{"result:0,balance:9,package:product:1,validate:v,eff_time:e,exp_time:x,month_left_time:1", "9",
           "包月剩1分钟", kPackage1, "9", "v", "1", "30", kPackage1, "e", "x"},
          {"result:-1,balance:0,validate:w", "查询失败", std::nullopt, std::nullopt, "9", "", "1", "30", kPackage1, "",
           ""}}},
        {"a reply that is no key-value text is a refusal",
         {{"<html>busy</html>", "查询失败", std::nullopt, std::nullopt, "", "", "", "", "", "", ""}}},
        {"a result with spaces around it still counts, and values lose their spaces",
         {{"result : 0 , balance : 1 2.5 0 , package : , exp_time : 2026-12-31 23:59:59", "12.50", "无包月套餐",
           std::nullopt, "12.50", "", "", "", "", "", "2026-12-3123:59:59"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew for each case but outside the loop over its steps, otherwise nothing could
        // carry over.
        AccountSummary summary;
        for (const Step& s : c.steps) {
            SCOPED_TRACE(s.reply.toStdString());
            // One call both updates the fields and returns the texts, and the two can differ:
            // after a refusal the money text reports the failure while the balance field still
            // holds the old amount.
            const BalanceTexts texts = summary.takeBalance(readBalance(s.reply));
            EXPECT_EQ(texts.money, s.money);
            EXPECT_EQ(texts.package, s.package);
            EXPECT_EQ(texts.packageTip, s.tip);
            EXPECT_EQ(summary.balance, s.balance);
            EXPECT_EQ(summary.validate, s.validate);
            EXPECT_EQ(summary.monthLeftMinutes, s.minutes);
            EXPECT_EQ(summary.packagePrice, s.price);
            EXPECT_EQ(summary.packageName, s.name);
            EXPECT_EQ(summary.effTime, s.effTime);
            EXPECT_EQ(summary.expTime, s.expTime);
        }
    }
}

TEST(AccountSummary, EveryProductOfTheTable)
{
    struct Product {
        const char* code;
        const char* price;
        QString name;
    };
    const Product products[] = {
        {"product:1", "30", kPackage1},
        {"product:18", "50", kPackage18},
        {"product:12", "100", "100元包月 【1430分钟】"},
        {"product:13", "300", "300元包月 【4616分钟】"},
    };
    for (const Product& p : products) {
        SCOPED_TRACE(p.code);
        AccountSummary summary;
        // Only the code varies between the rows. It contains a colon itself, so
        // "package:product:1" must be split at the first one.
        const BalanceTexts texts =
            summary.takeBalance(readBalance(QStringLiteral("result:0,balance:1,month_left_time:5,package:") + p.code));
        EXPECT_EQ(summary.packagePrice, p.price);
        EXPECT_EQ(summary.packageName, p.name);
        EXPECT_EQ(texts.packageTip, p.name);
        ASSERT_NE(findProduct(p.code), nullptr);
    }
    // The lookup is exact: a trailing space, other letter case or an empty code finds nothing and
    // gives a null pointer, which a caller has to check for.
    for (const char* unknown : {"product:2", "", "product:1 ", "PRODUCT:1"}) EXPECT_EQ(findProduct(unknown), nullptr) << unknown;
}

TEST(AccountSummary, UserTypeGivesTheLabelOfTheAccount)
{
    struct Case {
        QString type;
        std::optional<QString> label;
    };
    // The label is the phone number followed by the word for the type, and only "0" and "1" have
    // one. The comparison is exact, so " 1" with its space gets none.
    const Case cases[] = {
        {"0", "13800138000体验用户"},
        {"1", "13800138000正式用户"},
        {"2", std::nullopt}, // kept, but no label of its own
        {"", std::nullopt},  // the request failed
        {" 1", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type.toStdString());
        AccountSummary summary;
        // Starting from "1" shows that the old type is overwritten even when no label comes back:
        // after a failed request userType is empty, not still "1".
        summary.userType = "1";
        EXPECT_EQ(summary.takeUserType(c.type, "13800138000"), c.label);
        EXPECT_EQ(summary.userType, c.type);
    }
}
