#pragma once
// The sign-in window: mobile number and password, remembered in the
// settings file, signed in against the account API server by a worker
// thread, then handed over to the phone window. The same window doubles as
// the registration form and, while it is open, offers a newer version.
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

#include "toolkit.h"

namespace corvid {

class OVUI;

// Posted by a sign-in worker to its window when the server refused the
// sign-in (or did not answer): the interface thread enables "login_btn" again.
inline constexpr UINT signInRefusedMessage = WM_USER + 0x131;

// Timers of the "user" control: 1124 runs from set-up, 1125 from each sign-in
// attempt. They are not told apart; both end at the hand-over.
inline constexpr UINT signInWatchTimer = 1124;
inline constexpr UINT signInAttemptTimer = 1125;

// What the worker threads of one sign-in window share with it. The workers
// hold it by shared pointer, so a worker that outlives the window (or the
// window object) writes into memory that is still there.
struct SignInShared {
    std::mutex uidMutex;
    QString uid;                            // "uid" of the last sign-in reply
    std::atomic<bool> loginDone{false};     // the server accepted the sign-in
    std::atomic<bool> updateAccepted{false}; // the user agreed to update
    std::atomic<WindowHandle> window{noWindow}; // the sign-in window, for posting
};

class LoginWin : public WindowImplBase {
public:
    LoginWin();
    ~LoginWin() override;

    QString windowClassName() const override { return QStringLiteral("LoginWin"); }

    // Key-down messages other than Escape go to the default handling; nothing
    // is marked handled, so Escape does not close the sign-in window.
    LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

    // Creates, centres and shows a sign-in window as the program entry and
    // the change of user do. Returns null when the window cannot be created.
    static LoginWin* open(OVUI* phone, bool accountChanged);

    // Remembers the account and starts the sign-in worker.
    void startSignIn();
    // Registration mode (the second password field and the swapped captions).
    void enterRegisterMode();
    void leaveRegisterMode();
    void submitRegistration();
    // The message-list request and the update question (worker thread).
    static void checkForUpdate(std::shared_ptr<SignInShared> shared);

    // Sign-in and message-list workers still running in the process (tests
    // wait for none before they tear their servers down).
    static int runningWorkers();

    // Members, as the other windows and the tests see them.
    QString m_mode = QStringLiteral("1"); // "1" sign-in, "2" registration
    CControlUI* m_loginButton = nullptr;
    CControlUI* m_registerButton = nullptr;
    CControlUI* m_password2Box = nullptr;
    CControlUI* m_userEdit = nullptr;
    CControlUI* m_passwordEdit = nullptr;
    CControlUI* m_password2Edit = nullptr;
    QString m_signSalt;
    bool m_accountChanged = false;
    OVUI* m_phoneWindow = nullptr;
    QString m_loginSign;
    QString m_mobile;
    QString m_password; // scrambled while signing in, plain after the hand-over
    QString m_uid;
    // m_loginDone and m_updateAccepted live in the shared record.
    std::shared_ptr<SignInShared> m_shared;

protected:
    QString skinFolder() const override { return QStringLiteral("Skins/"); }
    QString skinFile() const override { return QStringLiteral("LoginWin.xml"); }
    // Without its skin the window would have no fields to sign in with: it
    // is not opened then (open() returns null).
    bool OnCreateWindow() override;
    void setUpWindow() override;
    void onControlEvent(TNotifyUI& msg) override;
    // "closebtn": stops the engine and ends the program.
    void onCloseButton() override;
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    void OnFinalMessage(HWND hWnd) override;
    // Each sign-in window object is made by open() and goes with its window.
    bool releaseAfterFinalMessage() const override { return true; }

private:
    void onSignInButton();
    void onTimerTick();
    void handOver();
    void openPasswordWindow();
    void setCaption(const QString& name, const QString& text);
};

} // namespace corvid
