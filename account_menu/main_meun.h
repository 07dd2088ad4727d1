#pragma once
// Threads: interface thread only. The change of number, the change of
// password and the card recharge make their requests on worker threads and
// get their answers back on the interface thread. A menu closed meanwhile
// gets no answer; a changed number or password still reaches the phone
// window.
//
// The account menu: a window of its own, opened from the phone window, with
// the account summary and a column of options down its left side, each of
// which shows one page of "MeunTabLayoutUI": the account information, the
// recharge page, the change of mobile number and of password, six guide
// pages, the sound devices and the web page of the operator's sites.
//
// One menu at a time: the phone window's m_menuOpen is set by the opener and
// cleared by the menu before its window closes. The object is made with new
// and goes with its window.
#include <QString>

#include "account_client.h"
#include "engine.h"
#include "toolkit.h"
#include "ui_request.h"

namespace corvid {

class OVUI;

class MainMeun : public WindowImplBase {
public:
    // Pages of "MeunTabLayoutUI" the window selects.
    static constexpr int infoPage = 0;
    static constexpr int rechargePage = 1;
    static constexpr int changeMobilePage = 2;
    static constexpr int changePasswordPage = 3;
    static constexpr int guideIndexPage = 10;
    static constexpr int soundPage = 11;
    static constexpr int webPage = 12;

    MainMeun();
    ~MainMeun() override;
    // The menu object whose window belongs to this phone window (the one
    // whose window exists when there are several), nullptr when none.
    static MainMeun* menuOf(const OVUI* phone);
    // Creates, centres and shows the menu of the phone window on its first
    // page (account_menu/menu_open.cpp). The guard m_menuOpen is the
    // caller's. nullptr when the window could not be created.
    static MainMeun* open(OVUI& phone, const QString& page);

    QString windowClassName() const override { return QStringLiteral("MainMeun"); }

    // Builds a page from a skin file into the named container; reports an
    // empty name or a failed build with a message box. True when built.
    bool loadPage(const QString& xmlFile, const QString& containerName);
    // Opens the web page of a menu option in "Web" (empty address for a name
    // without a page).
    void showWebPage(const QString& name);
    // Back to the account information page.
    void showInfoPage();
    // "closebtn", "minbtn", "maxbtn", "restorebtn".
    void onCaptionButton(CControlUI* sender);
    // "closebtn": the menu closes and gives its guard back.
    void onCloseButton() override;
    void changeMobile();
    void changePassword();
    void submitRecharge();
    // The current text of the named control ("" when there is none).
    QString controlText(const QString& name);

    // Sound page: the engine's cards in the three lists, the current ones
    // selected; without any card the page says so.
    void showSoundDevices();
    // Hands the three selected cards to the engine, which keeps them.
    void applySoundChoice();
    // The sound devices changed (one came or went): every open menu that
    // shows its sound page lists the engine's cards again.
    static void refreshSoundPages();
    // Plays the key sound through the engine.
    void playTestSound();

    // ---- Fields ---------------------------------------------------------------------
    OVUI* m_phoneWindow = nullptr; // set by the opener before Create
    QString m_page;                // what the opener asked for (not used)
    COptionUI* m_infoOption = nullptr;       // "myInfoOption"
    CTabLayoutUI* m_menuTabs = nullptr;      // "MeunTabLayoutUI"
    CControlUI* m_userLabel = nullptr;       // "meun_user_text"
    CControlUI* m_balanceLabel = nullptr;    // "meun_balance"
    CControlUI* m_validateLabel = nullptr;   // "balanceValidate"
    CControlUI* m_packageLabel = nullptr;    // "packageSetMeal"
    CControlUI* m_minutesLabel = nullptr;    // "month_left_time"
    CControlUI* m_packageDateLabel = nullptr; // "packageDate"
    CWebBrowserUI* m_webView = nullptr;      // "Web"
    CControlUI* m_oldPwdEdit = nullptr;      // "oldPwd"
    CControlUI* m_newPwdEdit = nullptr;      // "newpwd1"
    CControlUI* m_confirmPwdEdit = nullptr;  // "newpwd2"
    CControlUI* m_cardNumEdit = nullptr;     // "cardNum"
    CControlUI* m_cardPwdEdit = nullptr;     // "cardpwd"
    CControlUI* m_amountEdit = nullptr;      // "rechargeNum"
    COptionUI* m_mobileCardOption = nullptr; // "mobileCard"
    COptionUI* m_unicomCardOption = nullptr; // "unicomCard"
    COptionUI* m_orvoCardOption = nullptr;   // "orvoCard"
    COptionUI* m_alipayOption = nullptr;     // "alipay"
    COptionUI* m_tenpayOption = nullptr;     // "tenpay"
    COptionUI* m_unionPayOption = nullptr;   // "ChinaUnionPay"
    COptionUI* m_accountOption = nullptr;    // "rechargeForAccount"
    COptionUI* m_monthOption = nullptr;      // "rechargeForMonth"
    QString m_cardType;
    QString m_payType;
    QString m_goodsType;
    QString m_monthAmount;
    CComboUI* m_micCombo = nullptr;          // "soundCapture"
    CComboUI* m_speakerCombo = nullptr;      // "soundPlayback"
    CComboUI* m_ringCombo = nullptr;         // "soundRinger"
    EngineSoundDevices m_soundDevices;       // as last read from the engine

protected:
    QString skinFolder() const override { return QStringLiteral("Skins/"); }
    QString skinFile() const override { return QStringLiteral("mainMeun.xml"); }
    void setUpWindow() override;
    void onControlEvent(TNotifyUI& msg) override;
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
    void OnFinalMessage(HWND hWnd) override;
    // Each menu object is made by openAccountMenu and goes with its window.
    bool releaseAfterFinalMessage() const override { return true; }

private:
    bool onClick(CControlUI* sender, const QString& name);
    bool onSelectChanged(CControlUI* sender, const QString& name);
    // Builds the file into the container without any message; the root, or
    // nullptr when the file or the container is missing.
    CControlUI* buildPage(const QString& xmlFile, const QString& containerName);
    void selectPage(int page);
    // Clears the phone window's m_menuOpen, then closes the window.
    void closeMenu();
    void setEnabled(CControlUI* control, bool enabled);
    void setVisible(const QString& name, bool visible);
    void setText(CControlUI* control, const QString& text);
    // The card recharge after the common checks.
    void submitCardRecharge(const QString& cardNumber, const QString& cardPassword,
                            const QString& amount);
    // A change the server makes to the account (number or password): the
    // request runs off the interface thread for the phone window, which
    // applies a success even when the menu has closed meanwhile; while the
    // menu's window lives it shows the button busy and the answer's boxes.
    template <class Code, class Request, class Apply>
    void startAccountChange(WindowRequest& inFlight, const QString& buttonName, Request request,
                            Apply apply, QString (*failureText)(const Result<Code>&),
                            const QString& successText);
    // The busy text of a submitting button.
    static QString submittingText() { return QStringLiteral("正在提交…"); }

    HWND m_phoneHandle = noWindow; // the phone window's handle at set-up
    // The requests in flight, one of each at a time.
    WindowRequest m_mobileRequest;   // "save_changeBtn"
    WindowRequest m_passwordRequest; // "submitChangepwdBtn"
    WindowRequest m_rechargeRequest; // "submitToRechargeNum"
};

} // namespace corvid
