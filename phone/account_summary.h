#pragma once
// Threads: interface thread only. The workers fetch the answers; the phone
// window hands them to the summary on its own thread.
//
// The account summary the phone window shows: the balance and the monthly
// package of "/search_balance" and the account type of "/user_type". No
// widgets: the summary keeps the values and words the texts; the phone
// window puts them into "RemainderMoney", "packageLayout" and
// "userNameLayout", and the account menu shows the values on its
// information page.
#include <QString>

#include <optional>

#include "account_client.h"

namespace corvid {

// The display names of the monthly packages: code -> price, name.
struct ProductInfo {
    QString code;
    QString price;
    QString name;
};
// nullptr when the code is unknown.
const ProductInfo* findProduct(const QString& code);

// What one balance answer puts into the controls. A text left unset leaves
// its control as it was.
struct BalanceTexts {
    QString money;                     // "RemainderMoney": the balance, or "查询失败"
    std::optional<QString> package;    // "packageLayout": minutes left, or "无包月套餐"
    std::optional<QString> packageTip; // the tooltip of "packageLayout": the package's name
};

class AccountSummary {
public:
    // One answer of "/search_balance". A refusal ("result" not "0") only
    // clears the three times and says "查询失败". A success takes the
    // balance, validity and times; with a package also its minutes left and,
    // for a code of the product table, its price and name (an unknown code
    // keeps the last ones); without a package, the last package data stay.
    BalanceTexts takeBalance(const BalanceAnswer& answer);

    // The type of "/user_type" ("" when the request failed or the reply had
    // none), kept as it came. The text of "userNameLayout" for the account
    // `mobile`: "体验用户" for "0", "正式用户" for "1"; none for any other
    // type, which leaves the label as it was.
    std::optional<QString> takeUserType(const QString& type, const QString& mobile);

    QString balance;          // "balance" as the server writes it
    QString validate;         // "validate": validity of the balance
    QString monthLeftMinutes; // "month_left_time": package minutes left
    QString packagePrice;     // price of the package in yuan (product table)
    QString packageName;      // name of the package (product table)
    QString effTime;          // "eff_time": start of the package period
    QString expTime;          // "exp_time": end of the package period
    QString userType;         // "0" trial, "1" regular, "" unknown
};

} // namespace corvid
