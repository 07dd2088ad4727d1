/*
 * Runs the account menu against a real engine and a stub server, with the engine's folders
 * redirected into the test's own. The environment is changed before the engine starts and restored
 * after it has shut down. The menu helpers look up the current menu on each call and give null,
 * false or a marker text when it is gone. What the window remembers is read from requests it is
 * made to send, what the engine holds directly under its lock.
 */
#include "menu_fixture.h"

#include <QCryptographicHash>
#include <QFile>

#include <linphone/core.h>

#include "deployment.h"
#include "engine.h"
#include "off_thread.h"

namespace corvid::menutest {

void AccountMenuTest::SetUp()
{
    PhoneWindowTest::SetUp();
    // The sign-in window makes the data folder at start.
    work.makeDataFolder();
    // The engine keeps its files and its instance socket in the test's folder.
    for (const char* var : {"XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "HOME"}) {
        // An unset variable is saved as a null array, which differs from an empty one; TearDown
        // then unsets it instead of leaving it empty.
        m_saved.emplace_back(var, qgetenv(var));
        qputenv(var, work.path().toUtf8());
    }
    QFile::copy(QStringLiteral(CORVID_SOURCE_DIR "/deploy/corvidrc.factory"), work.filePath("corvidrc.factory"));
    ASSERT_EQ(engineStart(), 0);
    // REGISTER goes to a loopback port where nobody listens.
    engineSetOutboundRoute(QStringLiteral("sip:127.0.0.1:9"));
}

void AccountMenuTest::TearDown()
{
    // No request may outlive the test's server and folder.
    EXPECT_TRUE(waitForAnswers());
    PhoneWindowTest::TearDown();
    // The variables come back only after the shutdown, so the engine is still on the test's paths
    // while it ends.
    engineSetOutboundRoute(QString());
    engineShutdown(0);
    for (const auto& [name, value] : m_saved) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
}

MainMeun* AccountMenuTest::openMenu(const QByteArray& balance)
{
    answerSetUpRequests("result:0,type:1", balance);
    OVUI& phone = openWindow();
    phone.openAccountMenu(QString());
    testkit::processEvents();
    return MainMeun::menuOf(&phone);
}

// Null also when the menu object is still there but its native window is gone, so no helper works
// on a closing menu.
MainMeun* AccountMenuTest::menu() const
{
    MainMeun* m = window ? MainMeun::menuOf(window.get()) : nullptr;
    return m && m->IsWindow() ? m : nullptr;
}

// Asks menuOf rather than menu(): a menu whose window is closed but which is still attached does
// not count as gone.
bool AccountMenuTest::waitForMenuGone()
{
    return testkit::waitFor([&] { return window && MainMeun::menuOf(window.get()) == nullptr; });
}

CControlUI* AccountMenuTest::menuControl(const QString& name)
{
    MainMeun* m = menu();
    return m ? testkit::findControl(*m, name) : nullptr;
}

// The marker makes a failed comparison name the missing control; an empty text could pass for an
// empty field.
QString AccountMenuTest::menuText(const QString& name)
{
    CControlUI* c = menuControl(name);
    return c ? c->GetText() : QStringLiteral("<missing %1>").arg(name);
}

bool AccountMenuTest::closeMenu()
{
    MainMeun* m = menu();
    return m && testkit::click(*m, "closebtn") && waitForMenuGone();
}

bool AccountMenuTest::waitForAnswers()
{
    return testkit::waitFor([] { return offThreadRunning() == 0; });
}

AccountMenuTest::AccountInRequests AccountMenuTest::accountInRequests()
{
    const QString none = QStringLiteral("<none>");
    AccountInRequests account{none, none, none, none};
    if (!window) return account;
    // Counted before sending: after 3 earlier requests the wait is for the 4th, so an old one is
    // not taken for the new.
    const int balances = server().requestCount("/search_balance");
    const int types = server().requestCount("/user_type");
    const int posted = postedResults();
    window->updateBalance(QString());
    window->startUserTypeTask();
    const bool sent = server().waitForRequests("/search_balance", balances + 1)
                      && server().waitForRequests("/user_type", types + 1);
    // Their answers land now, not inside a later check.
    waitForPostedResults(posted + 2);
    // Checked after the wait, so a request that did go out is still given time to be answered.
    if (!sent) return account;
    auto item = [](const testkit::StubRequest& request, const char* key) {
        return QString::fromUtf8(QByteArray::fromPercentEncoding(request.queryItem(key)));
    };
    const testkit::StubRequest balance = server().lastRequest("/search_balance");
    account.uid = item(balance, "uid");
    account.uidSign = item(balance, "sign");
    account.password = item(balance, "pwd");
    account.mobile = item(server().lastRequest("/user_type"), "phone");
    return account;
}

// Counts windows because an earlier menu may still be listed: 1 to 2 means opened, 1 to 1 does
// not. The new one is taken to be the last, and is closed again to restore the count.
bool AccountMenuTest::menuButtonOpensAMenu()
{
    const size_t before = testkit::findWindows("MainMeun").size();
    EXPECT_TRUE(window && testkit::click(*window, "mainuneuBtn"));
    const std::vector<MainMeun*> after = testkit::findWindowsAs<MainMeun>("MainMeun");
    if (after.size() <= before) return false;
    EXPECT_TRUE(testkit::click(*after.back(), "closebtn"));
    EXPECT_TRUE(testkit::waitFor([&] { return testkit::findWindows("MainMeun").size() == before; }));
    return true;
}

QString AccountMenuTest::proxyIdentity()
{
    std::lock_guard<std::recursive_mutex> lock(engineLock);
    if (!core) return {};
    LinphoneProxyConfig* config = linphone_core_get_default_proxy_config(core);
    if (!config) return {};
    const LinphoneAddress* address = linphone_proxy_config_get_identity_address(config);
    if (!address) return {};
    char* text = linphone_address_as_string(address);
    const QString identity = QString::fromUtf8(text ? text : "");
    // The address text is a fresh allocation owned by the caller, so it is freed once copied.
    bctbx_free(text);
    return identity;
}

QString AccountMenuTest::identityOf(const QString& mobile)
{
    return "sip:" + mobile + "@" + deployment().sipDomain + ":" + QString::number(deployment().sipPort);
}

// The HA1 value of digest authentication, MD5 over user:realm:password with the SIP domain as
// realm, in 32 lowercase hex digits.
QString AccountMenuTest::digest(const QString& user, const QString& password)
{
    const QByteArray input = (user + ":" + deployment().sipDomain + ":" + password).toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(input, QCryptographicHash::Md5).toHex());
}

QStringList AccountMenuTest::itemsOf(CComboUI* combo)
{
    QStringList items;
    for (int i = 0; combo && i < combo->GetCount(); ++i) items << combo->GetItemAt(i)->GetText();
    return items;
}

QByteArray AccountMenuTest::engineConfigFile()
{
    QFile file(QString::fromLocal8Bit(engineConfigPath));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString AccountMenuTest::authSecret(const QString& user)
{
    std::lock_guard<std::recursive_mutex> lock(engineLock);
    if (!core) return {};
    const QByteArray name = user.toUtf8();
    for (const bctbx_list_t* item = linphone_core_get_auth_info_list(core); item; item = item->next) {
        const auto* info = static_cast<const LinphoneAuthInfo*>(item->data);
        const char* u = linphone_auth_info_get_username(info);
        if (!u || name != u) continue;
        // The engine keeps the digest user:realm:password instead of the password.
        if (const char* ha1 = linphone_auth_info_get_ha1(info); ha1 && *ha1) return QString::fromLatin1(ha1);
        const char* password = linphone_auth_info_get_password(info);
        // A record that still has the plain password is hashed here, so callers compare one form
        // whichever the engine kept.
        return password ? digest(user, QString::fromUtf8(password)) : QString();
    }
    return {};
}

} // namespace corvid::menutest
