#pragma once
// The phone window with the real engine, and the account menu opened from
// it, offscreen, against the fixture's stub server.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

#include "main_meun.h"
#include "phone_window_fixture.h"

namespace corvid::menutest {

inline const QByteArray kBalanceWithPackage =
    "result:0,balance:12.50,package:product:1,validate:2027-06-30,eff_time:2026-12-01,"
    "exp_time:2026-12-31,month_left_time:200";
inline const QByteArray kBalanceWithoutPackage = "result:0,balance:8.00,package:,validate:2027-01-01";

class AccountMenuTest : public phonetest::PhoneWindowTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Opens the phone window (its three set-up requests answered) and, from
    // it, the menu; nullptr when the menu did not open.
    MainMeun* openMenu(const QByteArray& balance = kBalanceWithPackage);
    // The menu of the current phone window (nullptr when none is open).
    MainMeun* menu() const;
    // Waits until the menu's window is gone and its object released.
    bool waitForMenuGone();
    CControlUI* menuControl(const QString& name);
    QString menuText(const QString& name);
    // Closes the open menu with its close button.
    bool closeMenu();
    // Waits until every request the windows made off the interface thread
    // has delivered its answer (or had it dropped).
    static bool waitForAnswers();

    // The account the phone window holds now, as its next requests carry
    // it: the balance query it makes after every call (uid, its sign and the
    // plain password) and the account-type query (the number). Both are
    // sent and answered here; a field is "<none>" when its request failed.
    struct AccountInRequests {
        QString mobile;
        QString uid;
        QString uidSign;
        QString password;
    };
    AccountInRequests accountInRequests();
    // Whether the phone window's menu button opens a menu now, which it does
    // only while no other menu holds the window's guard. A menu it opened is
    // closed again.
    bool menuButtonOpensAMenu();

    // The engine's default proxy identity ("" when none).
    static QString proxyIdentity();
    // The identity the engine registers for a mobile number.
    static QString identityOf(const QString& mobile);
    // The digest the engine keeps for the user ("" when none).
    static QString authSecret(const QString& user);
    // md5(user:realm:password) as the engine keeps it.
    static QString digest(const QString& user, const QString& password);

    // Sound page: the texts of a list's items, in order.
    static QStringList itemsOf(CComboUI* combo);
    // The engine's configuration file as it is on disk.
    static QByteArray engineConfigFile();

private:
    std::vector<std::pair<const char*, QByteArray>> m_saved;
};

} // namespace corvid::menutest
