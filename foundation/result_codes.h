#pragma once
// The answers of the account service, one enum per endpoint family, each
// value with the exact text that travels in the reply. The client reads
// replies with these and the reference service writes its replies with them,
// so both sides agree on every code by construction.
//
// The account API and the payment site answer {"result":"<code>", ...};
// the mobile web site's contact pages answer a bare text. Codes are only
// compared as whole texts: " 0" or "0 " is no code at all.
#include <optional>
#include <string>
#include <string_view>

namespace corvid::codes {

// "/reg" with agent_id "-1".
enum class SignIn {
    Ok,            // "0": the reply also carries "uid"
    Refused,       // "-1": an item missing, a bad sign or an unknown agent
    WrongPassword, // "-2"
    UnknownNumber, // "-3": not a mobile number, or no account has it
};

// "/reg" with an empty agent_id.
enum class Registration {
    Ok,            // "0": the reply also carries "uid"
    Refused,       // "-1": an item missing, or the number is registered already
    BadPassword,   // "-2": shorter than five characters
    BadNumber,     // "-3": not a mobile number
    BadSign,       // "-6"
    ServerError,   // "-10": the account could not be stored
    SipError,      // "-13": its SIP credentials could not be stored
};

// "/user_type".
enum class UserType {
    Ok,            // "0": the reply also carries "type"
    BadRequest,    // "-1": an item missing
    UnknownNumber, // "-3"
    BadSign,       // "-6"
};

// "/search_balance".
enum class Balance {
    Ok,            // "0": balance, package, validate, eff_time, exp_time, month_left_time follow
    BadRequest,    // "-1"
    WrongPassword, // "-2"
    NoAccount,     // "-4"
    BadSign,       // "-6"
};

// "/call", the callback order.
enum class Callback {
    Ok,            // "0": ordered
    Refused,       // "-1": an item missing, a bad sign, or the order not stored
    WrongPassword, // "-2"
    BadNumber,     // "-3": the called number (ten to 22 digits)
    NoAccount,     // "-4": no account has the uid
    BadUid,        // "-7": the uid cannot name an account at all
    Expired,       // "-8": the account's validity has ended
    NoBalance,     // "-9": neither balance nor package minutes left
    Frozen,        // "-10"
};

// "/change_phone".
enum class ChangePhone {
    Ok,            // "0"
    Refused,       // "-1": an item missing, or no account for the old number
    WrongPassword, // "-2"
    BadNewNumber,  // "-3": not a mobile number, or the old one
    NumberTaken,   // "-4"
    NoBalance,     // "-5": an account without balance cannot move
    BadSign,       // "-6"
    ServerError,   // "-10"
};

// "/change_pwd".
enum class ChangePassword {
    Ok,            // "0"
    WrongPassword, // "-2": the old password
    BadRequest,    // "-3": an item missing, an unknown number, a new password under five characters
    NotChanged,    // "-4": the password could not be stored
    BadSign,       // "-6"
    ServerError,   // "-10": the new password could not be hashed, or the SIP credentials
                   // could not follow it
};

// "/msglist".
enum class MessageList {
    Ok,            // "0": with "update_addr" when a newer version is offered
    BadRequest,    // "-1": no valid client code
};

// "/recharge/service/pay.php", a prepaid card.
enum class CardRecharge {
    Ok,             // "0": accepted
    BadAccount,     // "-3": no account has the uid
    Refused,        // "-4": an item missing, a bad sign, an unknown card or goods type
    BadAmount,      // "-5"
    BadCardNumber,  // "-6": the card number's form
    BadCardPassword,// "-7": the card password's form
    CardRefused,    // "-8": no such card, used already, or its password is wrong
};

// Any account API request whose handling failed inside the service.
enum class Internal {
    Failure, // "-10"
};

// "/pcphone/deleteContacte.php": the whole reply.
enum class ContactDelete {
    Deleted,    // "Y"
    NotDeleted, // "F"
};

// "/pcphone/addContacte.php": the whole reply, shown to the user as it is.
enum class ContactSave {
    Saved,          // "操作成功"
    BadRequest,     // "参数错误"
    BadSign,        // "签名错误"
    NoName,         // "请输入联系人姓名！"
    BadName,        // "联系人姓名有非法字符！"
    NameSeparator,  // "联系人姓名不能含有逗号或冒号"
    NameTooLong,    // "联系人姓名不能超过32个字"
    NoPhone,        // "请输入联系人电话号码"
    BadPhone,       // "电话号码有非法字符！"
    BadShortNumber, // "短号有非法字符！"
    BookFull,       // "通讯录已满"
    NotSaved,       // "操作失败"
    NoSuchContact,  // "联系人不存在"
};

// ---- Wire texts -------------------------------------------------------------

template <class Code>
struct CodeText {
    Code code;
    std::string_view text; // UTF-8
};

template <class Code>
struct CodeTable; // the specialisations below: every value and its text

#define CORVID_CODE_TABLE(Code, ...)                                                       \
    template <>                                                                            \
    struct CodeTable<Code> {                                                               \
        static constexpr CodeText<Code> rows[] = {__VA_ARGS__};                            \
    }

CORVID_CODE_TABLE(SignIn, {SignIn::Ok, "0"}, {SignIn::Refused, "-1"},
                  {SignIn::WrongPassword, "-2"}, {SignIn::UnknownNumber, "-3"});
CORVID_CODE_TABLE(Registration, {Registration::Ok, "0"}, {Registration::Refused, "-1"},
                  {Registration::BadPassword, "-2"}, {Registration::BadNumber, "-3"},
                  {Registration::BadSign, "-6"}, {Registration::ServerError, "-10"},
                  {Registration::SipError, "-13"});
CORVID_CODE_TABLE(UserType, {UserType::Ok, "0"}, {UserType::BadRequest, "-1"},
                  {UserType::UnknownNumber, "-3"}, {UserType::BadSign, "-6"});
CORVID_CODE_TABLE(Balance, {Balance::Ok, "0"}, {Balance::BadRequest, "-1"},
                  {Balance::WrongPassword, "-2"}, {Balance::NoAccount, "-4"},
                  {Balance::BadSign, "-6"});
CORVID_CODE_TABLE(Callback, {Callback::Ok, "0"}, {Callback::Refused, "-1"},
                  {Callback::WrongPassword, "-2"}, {Callback::BadNumber, "-3"},
                  {Callback::NoAccount, "-4"}, {Callback::BadUid, "-7"},
                  {Callback::Expired, "-8"}, {Callback::NoBalance, "-9"},
                  {Callback::Frozen, "-10"});
CORVID_CODE_TABLE(ChangePhone, {ChangePhone::Ok, "0"}, {ChangePhone::Refused, "-1"},
                  {ChangePhone::WrongPassword, "-2"}, {ChangePhone::BadNewNumber, "-3"},
                  {ChangePhone::NumberTaken, "-4"}, {ChangePhone::NoBalance, "-5"},
                  {ChangePhone::BadSign, "-6"}, {ChangePhone::ServerError, "-10"});
CORVID_CODE_TABLE(ChangePassword, {ChangePassword::Ok, "0"},
                  {ChangePassword::WrongPassword, "-2"}, {ChangePassword::BadRequest, "-3"},
                  {ChangePassword::NotChanged, "-4"}, {ChangePassword::BadSign, "-6"},
                  {ChangePassword::ServerError, "-10"});
CORVID_CODE_TABLE(MessageList, {MessageList::Ok, "0"}, {MessageList::BadRequest, "-1"});
CORVID_CODE_TABLE(CardRecharge, {CardRecharge::Ok, "0"}, {CardRecharge::BadAccount, "-3"},
                  {CardRecharge::Refused, "-4"}, {CardRecharge::BadAmount, "-5"},
                  {CardRecharge::BadCardNumber, "-6"}, {CardRecharge::BadCardPassword, "-7"},
                  {CardRecharge::CardRefused, "-8"});
CORVID_CODE_TABLE(Internal, {Internal::Failure, "-10"});
CORVID_CODE_TABLE(ContactDelete, {ContactDelete::Deleted, "Y"}, {ContactDelete::NotDeleted, "F"});
CORVID_CODE_TABLE(ContactSave, {ContactSave::Saved, "操作成功"}, {ContactSave::BadRequest, "参数错误"},
                  {ContactSave::BadSign, "签名错误"}, {ContactSave::NoName, "请输入联系人姓名！"},
                  {ContactSave::BadName, "联系人姓名有非法字符！"},
                  {ContactSave::NameSeparator, "联系人姓名不能含有逗号或冒号"},
                  {ContactSave::NameTooLong, "联系人姓名不能超过32个字"},
                  {ContactSave::NoPhone, "请输入联系人电话号码"},
                  {ContactSave::BadPhone, "电话号码有非法字符！"},
                  {ContactSave::BadShortNumber, "短号有非法字符！"},
                  {ContactSave::BookFull, "通讯录已满"}, {ContactSave::NotSaved, "操作失败"},
                  {ContactSave::NoSuchContact, "联系人不存在"});

#undef CORVID_CODE_TABLE

// The text of a code, UTF-8.
template <class Code>
constexpr std::string_view wire(Code code)
{
    for (const CodeText<Code>& row : CodeTable<Code>::rows)
        if (row.code == code) return row.text;
    return {};
}

template <class Code>
std::string wireString(Code code)
{
    return std::string(wire(code));
}

// The code a whole text stands for; none for any other text.
template <class Code>
constexpr std::optional<Code> fromWire(std::string_view text)
{
    for (const CodeText<Code>& row : CodeTable<Code>::rows)
        if (row.text == text) return row.code;
    return std::nullopt;
}

} // namespace corvid::codes
