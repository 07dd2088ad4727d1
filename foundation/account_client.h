#pragma once
// Threads: every request function blocks its caller for the whole exchange
// (bounded by the deployment's http_timeout_s) and may be called from any
// thread, several at once; none shares state, shows a box or touches a
// window. Windows call them from a worker and post the result back.
//
// One function per request the windows make to the account service, its
// web sites and the number-location service. Each builds the URL exactly as
// the window always has (keys, their order, the signature), fetches it with
// httpFetchText and reads the reply into a typed answer. The identity (the
// mobile number or the uid) and the signature come from one Session.
//
// Each request has an xxxUrl that builds its URL and an xxx that makes it;
// those whose reply has keys or codes also have a readXxx that reads a reply
// text the way the window reads it (for a reply a worker fetched already).
#include <QString>

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "account_service.h"
#include "result_codes.h"

namespace corvid {

// The signed-in account, as the phone window keeps it.
struct Session {
    QString mobile;   // the mobile number signed in with
    QString uid;      // the service's user id from the sign-in reply
    QString password; // the plain password
    QString salt;     // the deployment's signing salt

    // makeSign(uid, salt), the sign of every uid-carrying request.
    QString uidSign() const { return makeSign(uid, salt); }
    // makeSign(mobile, salt), the sign of every mobile-carrying request.
    QString mobileSign() const { return makeSign(mobile, salt); }
};

// Why a request has no answer to read.
enum class RequestError {
    NoClient,           // the HTTP client could not be set up; nothing was sent
    Unreachable,        // no reply at all
    CertificateRefused, // the https server's certificate was not accepted; nothing was sent
    CutReply,           // the reply broke off before its body was complete
    EmptyReply,         // the server answered with an empty body
};

// The box the windows have always shown for an error ("网络连接失败",
// "服务器证书无效"); "" for the errors that show none. The window's own
// failure message for the operation follows it, as for an empty reply.
QString requestErrorNotice(RequestError error);
// Shows requestErrorNotice(error) in a "提示" box with one OK button, or
// nothing for the errors that show none.
void showRequestError(RequestError error);

// An answer or the reason there is none.
template <class Answer>
class Reply {
public:
    Reply(Answer answer) : m_value(std::move(answer)) {}
    Reply(RequestError error) : m_value(error) {}

    bool ok() const { return std::holds_alternative<Answer>(m_value); }
    // Only when ok().
    const Answer& answer() const { return std::get<Answer>(m_value); }
    const Answer* operator->() const { return &answer(); }
    // Only when !ok().
    RequestError error() const { return std::get<RequestError>(m_value); }

private:
    std::variant<Answer, RequestError> m_value;
};

// A code as it came in the reply, and what it means when it is one of Code's.
template <class Code>
struct Result {
    QString text;              // "" when the reply had none
    std::optional<Code> code;  // none for an unknown text

    bool is(Code c) const { return code == c; }
};

template <class Code>
Result<Code> resultFrom(const QString& text)
{
    const std::string utf8 = text.toStdString();
    return {text, codes::fromWire<Code>(utf8)};
}

// The answer of a request whose reply says nothing but its code.
template <class Code>
struct CodeAnswer {
    Result<Code> result;
};

// ---- Sign-in and registration (account API) ---------------------------------

struct SignInAnswer {
    Result<codes::SignIn> result;
    QString uid; // the reply's "uid", also when it refuses
};
// scrambledPassword: passwordScramble of the typed password, or the remembered one.
QString signInUrl(const QString& mobile, const QString& scrambledPassword, const QString& salt);
SignInAnswer readSignIn(const QString& reply);
Reply<SignInAnswer> signIn(const QString& mobile, const QString& scrambledPassword,
                           const QString& salt);

struct RegistrationAnswer {
    Result<codes::Registration> result;
    QString uid;
};
// password: as typed; it travels scrambled.
QString registrationUrl(const QString& mobile, const QString& password, const QString& salt);
RegistrationAnswer readRegistration(const QString& reply);
Reply<RegistrationAnswer> registerAccount(const QString& mobile, const QString& password,
                                          const QString& salt);

// ---- Message list (message server) ------------------------------------------

struct MessageListAnswer {
    Result<codes::MessageList> result;
    QString updateAddress; // "update_addr" with its spaces removed; "" when no update is offered
};
// clientCode: the deployment's eight-digit client code.
QString messageListUrl(const QString& clientCode);
MessageListAnswer readMessageList(const QString& reply);
Reply<MessageListAnswer> messageList(const QString& clientCode);

// ---- The phone window's account requests ------------------------------------

struct UserTypeAnswer {
    Result<codes::UserType> result;
    QString type; // "0" a trial account, "1" a regular one; as the reply has it
};
QString userTypeUrl(const Session& session);
UserTypeAnswer readUserType(const QString& reply);
Reply<UserTypeAnswer> userType(const Session& session);

struct BalanceAnswer {
    Result<codes::Balance> result;
    QString balance;
    QString package;       // product code; "" without a monthly package
    QString validate;
    QString effTime;
    QString expTime;
    QString monthLeftTime; // minutes left in the package
};
// The balance request carries the plain password.
QString balanceUrl(const Session& session);
// Spaces anywhere in the reply are removed before it is read.
BalanceAnswer readBalance(const QString& reply);
Reply<BalanceAnswer> balance(const Session& session);

using CallbackAnswer = CodeAnswer<codes::Callback>;
QString callbackUrl(const Session& session, const QString& called);
CallbackAnswer readCallback(const QString& reply);
Reply<CallbackAnswer> orderCallback(const Session& session, const QString& called);

// ---- The account menu's requests --------------------------------------------

using ChangePhoneAnswer = CodeAnswer<codes::ChangePhone>;
QString changePhoneUrl(const Session& session, const QString& newMobile);
ChangePhoneAnswer readChangePhone(const QString& reply);
Reply<ChangePhoneAnswer> changePhone(const Session& session, const QString& newMobile);

using ChangePasswordAnswer = CodeAnswer<codes::ChangePassword>;
// Both passwords as typed; they travel scrambled.
QString changePasswordUrl(const Session& session, const QString& oldPassword,
                          const QString& newPassword);
ChangePasswordAnswer readChangePassword(const QString& reply);
Reply<ChangePasswordAnswer> changePassword(const Session& session, const QString& oldPassword,
                                           const QString& newPassword);

// A prepaid card, as the recharge page's fields hold it.
struct Card {
    QString cardType;  // paytype: "29", "36" or "98"
    QString goodsType; // goodstype: "1" a monthly package, "2" the account
    QString amount;    // money, whole yuan
    QString number;
    QString password;
};
using CardRechargeAnswer = CodeAnswer<codes::CardRecharge>;
QString cardRechargeUrl(const Session& session, const Card& card);
CardRechargeAnswer readCardRecharge(const QString& reply);
Reply<CardRechargeAnswer> rechargeCard(const Session& session, const Card& card);

// ---- Contacts (mobile web site) ---------------------------------------------

// The list reply is records "name:phone:shortNumber:id" separated by ",";
// phone/contact_reply.h splits it.
struct ContactsAnswer {
    QString records;
};
QString contactsUrl(const Session& session);
Reply<ContactsAnswer> contacts(const Session& session);

// The whole reply is the code.
using ContactDeleteAnswer = CodeAnswer<codes::ContactDelete>;
QString deleteContactUrl(const Session& session, const QString& id);
ContactDeleteAnswer readDeleteContact(const QString& reply);
Reply<ContactDeleteAnswer> deleteContact(const Session& session, const QString& id);

// A contact as the editor sends it. The short number is the phone's last
// four digits (the whole phone when shorter).
struct ContactEdit {
    QString name;
    QString phone;
    bool edit = false; // false adds a contact; true changes the one with id
    QString id;        // sent (even empty) only with edit
};
// The whole reply is the code, shown to the user as it is.
using ContactSaveAnswer = CodeAnswer<codes::ContactSave>;
QString saveContactUrl(const Session& session, const ContactEdit& contact);
ContactSaveAnswer readSaveContact(const QString& reply);
Reply<ContactSaveAnswer> saveContact(const Session& session, const ContactEdit& contact);

// ---- Number location (lookup service) ---------------------------------------

// The reply is GBK-decoded XML; the phone window reads the location out of it.
struct LocationAnswer {
    QString xml;
};
QString locationUrl(const QString& number);
// An empty reply is an answer here: the location is then simply unknown.
Reply<LocationAnswer> numberLocation(const QString& number);

} // namespace corvid
