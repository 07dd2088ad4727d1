#pragma once
// Shared set-up of the sign-in window tests: the real engine (one per test
// program, on a dead outbound route so nothing leaves the machine), a stub
// account service, recorded boxes, URLs and quit requests, and helpers that
// open the sign-in window and sign in.
#include <QApplication>
#include <QCryptographicHash>
#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <vector>

#include "get_pwd.h"
#include "login_win.h"
#include "ovui.h"
#include "ui_driver.h"
#include "work_folder.h"

namespace corvid::signintest {

inline QString md5(const QString& text)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toLatin1(), QCryptographicHash::Md5).toHex());
}

// The deployment's default salt (WorkFolder keeps every key at its default).
inline const QString salt = QStringLiteral("Corvid@2014");

// The engine's secret for an account as the digest of user:realm:password
// (realm = the SIP domain), "" when it holds none.
QString engineAuthSecret(const QString& mobile);
inline QString expectedSecret(const QString& mobile, const QString& password)
{
    return md5(mobile + ":127.0.0.1:" + password);
}
// True while the engine has a default account (proxy configuration).
bool engineHasAccount();

// Waits until the window is gone and, for a window class that is released
// with its window (LoginWin, getPwd, a phone window after a change of user),
// its object released. The object is not touched while waiting, so nothing
// may use it afterwards.
bool waitForGone(CWindowWnd& window, std::chrono::milliseconds timeout = std::chrono::seconds(10));

class SignInTest : public testkit::WorkFolderTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Opens a sign-in window as the program entry does (with a phone window
    // object unless withPhone is false).
    LoginWin* openLogin(bool withPhone = true);
    // Types user and password (replacing the fields) and clicks "login_btn".
    bool signIn(LoginWin& login, const QString& user, const QString& password);
    // Waits until the sign-in window has handed over to a phone window and
    // until the window is gone with its object (nothing may use `login`
    // afterwards). atHandOver runs right after the hand-over, while the
    // object still exists.
    bool waitForHandOver(LoginWin& login, const std::function<void(LoginWin&)>& atHandOver = {});
    // Waits for the phone window's three start-up requests.
    void waitForPhoneStartUp(int phoneWindows = 1);
    // The account the phone window took over, as the last start-up requests
    // carried it: the balance query (uid, its sign, the plain password) and
    // the account-type query (the number). Waits for the start-up requests
    // first; a field is "<none>" when its request never came.
    struct HandedAccount {
        QString mobile;
        QString uid;
        QString uidSign;
        QString password;
    };
    HandedAccount startUpAccount(int phoneWindows = 1);

    // Sign-in windows of the test, by handle: closed at the end unless gone.
    std::vector<HWND> m_logins;
    testkit::RecordingUrlOpener urls;
    testkit::RecordingQuit quits;
};

} // namespace corvid::signintest
