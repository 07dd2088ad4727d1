#pragma once
// The sign-in window: mobile number and password, remembered in the
// settings file, signed in against the account API server, then handed over
// to the phone window. The same window doubles as the registration form and,
// while it is open, offers a newer version.
//
// Threads: the window and every change of it belong to the interface thread.
// Its requests (the sign-in, the registration and the update check) go
// through the account client on workers; each answer comes back to the
// interface thread, which shows the boxes and changes the window, and is
// dropped when the window has gone meanwhile (no late box).
#include <QString>

#include <memory>

#include "account_client.h"
#include "toolkit.h"
#include "ui_request.h"

namespace corvid {

class OVUI;

// Timers of the "user" control: 1124 runs from set-up, 1125 from each sign-in
// attempt. They are not told apart: a tick carries out an accepted update,
// and both end at the hand-over.
inline constexpr UINT signInWatchTimer = 1124;
inline constexpr UINT signInAttemptTimer = 1125;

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

    // Remembers the account and sends the sign-in request. `submitter` (the
    // clicked button; "login_btn" when null) is disabled, showing busyText
    // when that is not empty, until the answer has come. Ignored while a
    // sign-in is still waiting for its answer.
    void startSignIn(CControlUI* submitter = nullptr, const QString& busyText = {});
    // Registration mode (the second password field and the swapped captions).
    void enterRegisterMode();
    void leaveRegisterMode();
    // Checks the form and sends the registration request; "registerBtn"
    // shows "正在提交…" until the answer. Ignored while one is waiting.
    void submitRegistration();
    // Asks the message server whether a newer version exists (on a worker)
    // and, when one does, the user whether to update.
    void checkForUpdate();

    // Requests of sign-in windows whose answer has not yet been handed to
    // its window or dropped (tests and benchmarks wait for none).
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
    bool m_loginDone = false;      // the server accepted the sign-in; the hand-over follows at once
    bool m_updateAccepted = false; // the user agreed to update; the next tick carries it out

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
    void onSignInAnswer(const Reply<SignInAnswer>& reply);
    void onRegistrationAnswer(const Reply<RegistrationAnswer>& reply);
    void onMessageListAnswer(const Reply<MessageListAnswer>& reply);
    void onTimerTick();
    void handOver();
    void openPasswordWindow();
    void setCaption(const QString& name, const QString& text);
    // The captions of "login_btn" and "registerBtn" for m_mode.
    void showModeCaptions();
    // Shuts the engine down and asks the message loop to end; answers that
    // arrive after that change nothing.
    void endProgram();
    // True while answers may still change the window: it is open and the
    // program is not ending.
    bool takesAnswers() const;
    // Held by the handler of each answer, so runningWorkers() counts it.
    static std::shared_ptr<const void> pendingAnswer();

    WindowRequest m_signInRequest;
    WindowRequest m_registrationRequest;
    // Expires with the object: the update check's answer and any step after
    // a box (during which the window may have gone) look at it first.
    std::shared_ptr<int> m_lifetime = std::make_shared<int>(0);
    bool m_ending = false; // the close button ended the program
};

} // namespace corvid
