// The account menu window: set-up, pages, web pages and the dispatcher.
#include "main_meun.h"

#include "account_service.h"
#include "deployment.h"
#include "messagebox.h"
#include "ovui.h"
#include "text.h"
#include "window_messages.h"

#include <unordered_map>
#include <vector>

namespace corvid {

namespace {

// Compared with the text of "rechargeNum" when that field gets the focus, so it has to match the
// hint shown there character for character.
const QString kAmountHint = QStringLiteral("请输入充值金额");
// Where a built page sits in its container.
const QString kPagePos = QStringLiteral("0,0,390,390");

void notice(const QString& text, HWND owner = noWindow)
{
    messageBox(owner, text, QStringLiteral("提示"), MessageButtons::Ok);
}

// The comparison is exact and case-sensitive, and the names are read as Latin-1.
bool isOneOf(const QString& name, std::initializer_list<const char*> names)
{
    for (const char* n : names)
        if (name == QLatin1String(n)) return true;
    return false;
}

// Every menu object alive, for menuOf.
std::vector<MainMeun*>& liveMenus()
{
    // Built on first use, so it exists before the first constructor adds to it. The pointers own
    // nothing; constructor and destructor keep the list in step with the living objects.
    static std::vector<MainMeun*> menus;
    return menus;
}

} // namespace

MainMeun::MainMeun()
{
    // Entered before the window is created, so the list can hold menus without a window. Its users
    // test IsWindow() for that reason.
    liveMenus().push_back(this);
}

MainMeun::~MainMeun()
{
    // Without this, menuOf and refreshSoundPages would follow a pointer to a destroyed menu.
    std::erase(liveMenus(), this);
}

// A menu with a living window is returned at once. Otherwise the search runs on and the last one
// without a window is the answer: with A closed and B open it gives B, with A and C both without a
// window it gives C, the later one.
MainMeun* MainMeun::menuOf(const OVUI* phone)
{
    MainMeun* found = nullptr;
    for (MainMeun* menu : liveMenus()) {
        if (menu->m_phoneWindow != phone) continue;
        if (menu->IsWindow()) return menu;
        found = menu;
    }
    return found;
}

// ---- Set-up ----------------------------------------------------------------------------

void MainMeun::setUpWindow()
{
    CPaintManagerUI& pm = m_PaintManager;
    // Kept as a separate copy so that OnFinalMessage can ask whether the phone window still exists
    // before it follows the pointer.
    if (m_phoneWindow) m_phoneHandle = m_phoneWindow->m_hWnd;

    setText(pm.FindControl(QStringLiteral("mainTitle")), QStringLiteral("菜单"));
    m_infoOption = pm.FindControlAs<COptionUI>(QStringLiteral("myInfoOption"));
    m_menuTabs = pm.FindControlAs<CTabLayoutUI>(QStringLiteral("MeunTabLayoutUI"));

    m_userLabel = pm.FindControl(QStringLiteral("meun_user_text"));
    m_balanceLabel = pm.FindControl(QStringLiteral("meun_balance"));
    m_validateLabel = pm.FindControl(QStringLiteral("balanceValidate"));
    m_packageLabel = pm.FindControl(QStringLiteral("packageSetMeal"));
    m_minutesLabel = pm.FindControl(QStringLiteral("month_left_time"));
    m_packageDateLabel = pm.FindControl(QStringLiteral("packageDate"));
    if (m_phoneWindow) {
        const OVUI& phone = *m_phoneWindow;
        setText(m_userLabel, phone.m_mobile);
        setText(m_balanceLabel, phone.m_balance);
        setText(m_validateLabel, phone.m_validate);
        // An empty package name stands for no package: the whole block is hidden and its labels
        // are left unfilled.
        if (!phone.m_packageName.isEmpty()) {
            setText(m_packageLabel, phone.m_packageName);
            setText(m_minutesLabel, phone.m_monthLeftMinutes + QStringLiteral("分钟"));
            setText(m_packageDateLabel, phone.m_expTime);
        } else {
            setVisible(QStringLiteral("packageInfoLayout"), false);
        }
    }

    // These two go through buildPage directly, so a failure stays silent; the pages of the table
    // below go through loadPage, which reports it.
    buildPage(QStringLiteral("changmobile.xml"), QStringLiteral("TabCentOfchangeMobile"));
    buildPage(QStringLiteral("changepwd.xml"), QStringLiteral("TabCentOfchangepwd"));

    // Each row names the container first and the file second, while loadPage takes the file first.
    static const struct {
        const char* container;
        const char* file;
    } pages[] = {
        {"tab_single_search", "single_search.xml"},
        {"tab_TariffDescription", "TariffDescription.xml"},
        {"tab_RechargeDescription", "RechargeDescription.xml"},
        {"tab_aboutOrvo", "aboutOrvo.xml"},
        {"tab_orvoWebSite", "orvoWebSite.xml"},
        {"tab_recharge_search", "recharge_search.xml"},
        {"tab_web", "web.xml"},
    };
    for (const auto& page : pages)
        loadPage(QString::fromLatin1(page.file), QString::fromLatin1(page.container));

    // Looked up only after the pages above are in their containers, since a control that belongs
    // to a page cannot be found before the page is built.
    m_webView = pm.FindControlAs<CWebBrowserUI>(QStringLiteral("Web"));
    m_oldPwdEdit = pm.FindControl(QStringLiteral("oldPwd"));
    m_newPwdEdit = pm.FindControl(QStringLiteral("newpwd1"));
    m_confirmPwdEdit = pm.FindControl(QStringLiteral("newpwd2"));

    // The month prices start hidden, which fits account credit; the handlers of "rechargeForMonth"
    // and "rechargeForAccount" swap them with the amount field later.
    if (buildPage(QStringLiteral("Meun_TabRechargeFare.xml"), QStringLiteral("TabRechargeFare")))
        setVisible(QStringLiteral("COforMonthLayout"), false);

    m_cardNumEdit = pm.FindControl(QStringLiteral("cardNum"));
    m_cardPwdEdit = pm.FindControl(QStringLiteral("cardpwd"));
    m_amountEdit = pm.FindControl(QStringLiteral("rechargeNum"));
    m_mobileCardOption = pm.FindControlAs<COptionUI>(QStringLiteral("mobileCard"));
    m_unicomCardOption = pm.FindControlAs<COptionUI>(QStringLiteral("unicomCard"));
    m_orvoCardOption = pm.FindControlAs<COptionUI>(QStringLiteral("orvoCard"));
    m_alipayOption = pm.FindControlAs<COptionUI>(QStringLiteral("alipay"));
    m_tenpayOption = pm.FindControlAs<COptionUI>(QStringLiteral("tenpay"));
    m_unionPayOption = pm.FindControlAs<COptionUI>(QStringLiteral("ChinaUnionPay"));
    m_accountOption = pm.FindControlAs<COptionUI>(QStringLiteral("rechargeForAccount"));
    m_monthOption = pm.FindControlAs<COptionUI>(QStringLiteral("rechargeForMonth"));
    // The code travels with the option as text in its user data. The pointers are tested because a
    // recharge page that failed to build leaves these options unfound.
    if (m_mobileCardOption) m_mobileCardOption->SetUserData(QStringLiteral("29"));
    if (m_unicomCardOption) m_unicomCardOption->SetUserData(QStringLiteral("36"));
    if (m_orvoCardOption) m_orvoCardOption->SetUserData(QStringLiteral("98"));
    if (m_accountOption) m_accountOption->SetUserData(QStringLiteral("2"));
    if (m_monthOption) m_monthOption->SetUserData(QStringLiteral("1"));

    // Only looked up at this point; showSoundDevices fills the lists when the sound page is
    // chosen.
    m_micCombo = pm.FindControlAs<CComboUI>(QStringLiteral("soundCapture"));
    m_speakerCombo = pm.FindControlAs<CComboUI>(QStringLiteral("soundPlayback"));
    m_ringCombo = pm.FindControlAs<CComboUI>(QStringLiteral("soundRinger"));
}

// Until the container accepts it, the new root belongs to this function, which is why both failure
// paths delete it. After a successful Add the returned pointer is only for looking at and must not
// be deleted by the caller.
CControlUI* MainMeun::buildPage(const QString& xmlFile, const QString& containerName)
{
    CDialogBuilder builder;
    CControlUI* root = builder.Create(xmlFile, QString(), nullptr, &m_PaintManager);
    auto* container = m_PaintManager.FindControlAs<CContainerUI>(containerName);
    // Either one may be missing; deleting a null root does nothing, so one branch serves both
    // cases.
    if (!root || !container) {
        delete root;
        return nullptr;
    }
    // Gives each page built this way the same rectangle, 390 by 390 from the container's corner.
    root->SetAttribute(QStringLiteral("pos"), kPagePos);
    if (!container->Add(root)) {
        delete root;
        return nullptr;
    }
    return root;
}

// The two empty names are caught first, each with its own text. The last message covers everything
// buildPage can fail on: the file, the container or the adding.
bool MainMeun::loadPage(const QString& xmlFile, const QString& containerName)
{
    if (xmlFile.isEmpty()) {
        notice(QStringLiteral("xml文件名为空"));
        return false;
    }
    if (containerName.isEmpty()) {
        notice(QStringLiteral("布局控件名为空"));
        return false;
    }
    if (!buildPage(xmlFile, containerName)) {
        notice(QStringLiteral("从XML文件创建布局失败"));
        return false;
    }
    return true;
}

// ---- Pages --------------------------------------------------------------------------------

void MainMeun::selectPage(int page)
{
    if (m_menuTabs) m_menuTabs->SelectItem(page);
}

void MainMeun::showInfoPage()
{
    // Does nothing when the page is already in front. Otherwise the option is marked as well as
    // the tab changed, because selectPage alone does not touch the option column.
    if (!m_menuTabs || m_menuTabs->GetCurSel() == infoPage) return;
    if (m_infoOption) m_infoOption->Selected(true);
    m_menuTabs->SelectItem(infoPage);
}

// Hides the browser behind the loading text while the address is put together, then swaps them
// back once NavigateUrl has returned. Each step tests the browser pointer, so without a browser
// only the loading text goes on and off.
void MainMeun::showWebPage(const QString& name)
{
    setVisible(QStringLiteral("showLoadingText"), true);
    if (m_webView) m_webView->SetVisible(false);
    QString url;
    if (m_webView) m_webView->SetAutoNavigation(true);

    const Deployment d = deployment();
    // Without a phone window both values are empty strings and the address is built all the same.
    const QString mobile = m_phoneWindow ? m_phoneWindow->m_mobile : QString();
    const QString uid = m_phoneWindow ? m_phoneWindow->m_uid : QString();
    // These two pages are about one account, so its number and uid go along as a query; the other
    // names get a fixed path on the information site. "recharge_search" becomes the user centre's
    // address with /usercenter/mobile_chargelog.php and the two values.
    if (name == QLatin1String("single_search") || name == QLatin1String("recharge_search")) {
        Query query;
        query.add(QStringLiteral("phone"), mobile).add(QStringLiteral("uid"), uid);
        url = requestUrl(d.userCenter,
                         name == QLatin1String("single_search")
                             ? QStringLiteral("/usercenter/mobile_callsearch.php")
                             : QStringLiteral("/usercenter/mobile_chargelog.php"),
                         query);
    } else if (isOneOf(name, {"RechargeDescription", "TariffDescription", "recommentFriend"})) {
        url = d.infoSite + QStringLiteral("/");
    } else if (isOneOf(name, {"aboutOrvo", "helpCenter"})) {
        url = d.infoSite + QStringLiteral("/post/single1/info/11.html");
    } else if (name == QLatin1String("orvoWebSite")) {
        url = d.infoSite + QStringLiteral("/post/single1/info/11.html/");
    } else if (name == QLatin1String("recharge_fare")) {
        url = d.infoSite + QStringLiteral("/index.php?a=wap_acct");
    }

    if (m_webView) {
        m_webView->NavigateUrl(url);
        m_webView->SetBorderSize(0);
    }
    setVisible(QStringLiteral("showLoadingText"), false);
    if (m_webView) m_webView->SetVisible(true);
}

QString MainMeun::controlText(const QString& name)
{
    CControlUI* control = m_PaintManager.FindControl(name);
    // A missing control and an empty one look the same to the caller; changeMobile, for one, asks
    // for the number in both cases.
    return control ? QString(control->GetText()) : QString();
}

// ---- Sound page -----------------------------------------------------------------------------

void MainMeun::showSoundDevices()
{
    // Read once and kept, so the three lists and their current entries come from the same snapshot
    // of the engine.
    m_soundDevices = engineSoundDevices();
    const EngineSoundDevices& sound = m_soundDevices;
    // Two of the rows list devices that can play, since the ringer is an output as well; only the
    // first lists devices that can capture.
    const struct {
        CComboUI* combo;
        bool capture;
        QByteArray current;
    } lists[] = {
        {m_micCombo, true, sound.capture},
        {m_speakerCombo, false, sound.playback},
        {m_ringCombo, false, sound.ringer},
    };
    bool any = false;
    for (const auto& list : lists) {
        if (!list.combo) continue;
        list.combo->RemoveAll();
        // Stays -1 when the current device is not in the list, for example after it was unplugged;
        // the first entry is selected then.
        int selected = -1;
        for (const EngineSoundDevice& device : sound.devices) {
            // A device that can do both turns up in all three lists; one that can only play is
            // left out of the microphone list.
            if (list.capture ? !device.canCapture : !device.canPlay) continue;
            CListLabelElementUI* item = list.combo->AddItem(device.name);
            if (!item) continue;
            // The id is raw bytes and user data is text, so it is stored as hex: the bytes 01 AB
            // become "01ab". applySoundChoice turns it back.
            item->SetUserData(QString::fromLatin1(device.id.toHex()));
            // The position is taken from the list and not from the device loop, because skipped
            // devices would shift it. If the first device can only play and the second can
            // capture, the second is entry 0 of the microphone list.
            if (device.id == list.current) selected = list.combo->GetCount() - 1;
        }
        if (list.combo->GetCount() > 0) {
            any = true;
            list.combo->SelectItem(selected >= 0 ? selected : 0, false, false);
        }
        // Set both ways on each call, so a list that was empty before becomes usable again when a
        // device arrives.
        list.combo->SetEnabled(list.combo->GetCount() > 0);
    }
    // One filled list is enough for the device layout; the notice appears only when all three are
    // empty. With just a loudspeaker present, the layout shows and the microphone list is
    // disabled.
    setVisible(QStringLiteral("soundNoDevice"), !any);
    setVisible(QStringLiteral("soundDeviceLayout"), any);
    setEnabled(m_PaintManager.FindControl(QStringLiteral("testSoundBtn")), any);
}

void MainMeun::applySoundChoice()
{
    // Gives the device id behind the selected entry, undoing the hex form. A missing list or entry
    // gives an empty array, which the caller takes as no choice.
    auto selectedId = [](CComboUI* combo) {
        if (!combo) return QByteArray();
        CControlUI* item = combo->GetItemAt(combo->GetCurSel());
        return item ? QByteArray::fromHex(item->GetUserData().toLatin1()) : QByteArray();
    };
    const QByteArray capture = selectedId(m_micCombo);
    const QByteArray playback = selectedId(m_speakerCombo);
    const QByteArray ringer = selectedId(m_ringCombo);
    // The engine is given the three devices as one set, so nothing is sent while any of them is
    // without a choice.
    if (capture.isEmpty() || playback.isEmpty() || ringer.isEmpty()) return;
    if (!engineSetSoundDevices(capture, playback, ringer)) {
        // A card went away meanwhile: show what the engine has now.
        notice(QStringLiteral("所选声音设备不可用，请重新选择"));
        showSoundDevices();
        return;
    }
    // Read back from the engine, so the member holds what is in force and not merely what was
    // asked for.
    m_soundDevices = engineSoundDevices();
}

void MainMeun::refreshSoundPages()
{
    for (MainMeun* menu : liveMenus()) {
        // The window is tested first, as the list also holds menus not yet created or already
        // closed. The null test on the tabs has to precede the page comparison.
        if (!menu->IsWindow() || !menu->m_menuTabs || menu->m_menuTabs->GetCurSel() != soundPage) continue;
        menu->showSoundDevices();
    }
}

void MainMeun::playTestSound()
{
    // Joined without a separator, so the instance path has to end in one.
    const QString path = CPaintManagerUI::GetInstancePath() + QStringLiteral("sound/sound.wav");
    if (!enginePlayTestSound(path)) notice(QStringLiteral("无法播放测试声音"));
}

// ---- Closing --------------------------------------------------------------------------------

void MainMeun::closeMenu()
{
    // Cleared before Close, so the phone window can open a new menu while this one is still going
    // away; OnFinalMessage allows for that overlap.
    if (m_phoneWindow) m_phoneWindow->m_menuOpen = false;
    Close(1);
}

// Catches every way of closing, including those that bypass closeMenu. Suppose closeMenu clears
// the flag and a new menu is opened before this call arrives: the loop finds the new menu's window
// and returns, so the flag stays set for it. The stored handle is tested before m_phoneWindow is
// followed.
void MainMeun::OnFinalMessage(HWND)
{
    // However the window went (also a close request of the desktop, or the
    // phone window closing its children), the phone window may open a new
    // menu. Its object is alive as long as its window is.
    if (!m_phoneWindow || m_phoneHandle == noWindow || !isWindow(m_phoneHandle)) return;
    // A menu opened after this one began to close keeps the flag.
    for (const MainMeun* menu : liveMenus())
        if (menu != this && menu->m_phoneWindow == m_phoneWindow && menu->IsWindow()) return;
    m_phoneWindow->m_menuOpen = false;
}

void MainMeun::onCaptionButton(CControlUI* sender)
{
    // Minimise, maximise and restore as every window; "closebtn" ends in
    // onCloseButton.
    handleCaptionButton(sender);
}

void MainMeun::onCloseButton()
{
    closeMenu();
}

// ---- Window messages ---------------------------------------------------------------------------

LRESULT MainMeun::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    // Swallowed before the base class sees it, so a double click on the caption does not maximise
    // or restore the window.
    if (uMsg == WM_NCLBUTTONDBLCLK) return 0;
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}

LRESULT MainMeun::MessageHandler(UINT, WPARAM, LPARAM, bool&)
{
    // No default key handling: Escape does not close the menu.
    return 0;
}

// ---- Control events -------------------------------------------------------------------------------

void MainMeun::onControlEvent(TNotifyUI& msg)
{
    CControlUI* sender = msg.pSender;
    if (!sender) return;
    const QString name = sender->GetName();
    // Clicks and selection changes have separate tables, because one name can need both:
    // "guideOption" is in each of them.
    if (msg.sType == DUI_MSGTYPE_CLICK) {
        onClick(sender, name);
    } else if (msg.sType == DUI_MSGTYPE_SELECTCHANGED) {
        onSelectChanged(sender, name);
    } else if (msg.sType == DUI_MSGTYPE_SETFOCUS) {
        // Cleared only while the field still shows the hint; an amount already typed survives a
        // return of the focus.
        if (name == QLatin1String("rechargeNum") && sender->GetText() == kAmountHint)
            sender->SetText(QString());
    } else if (msg.sType == DUI_MSGTYPE_ITEMSELECT) {
        // Whichever list changed, all three choices are sent again together.
        if (isOneOf(name, {"soundCapture", "soundPlayback", "soundRinger"})) applySoundChoice();
    }
}

namespace {

// What a notification of the named control does in the menu.
using MenuHandler = void (*)(MainMeun& menu, CControlUI* sender, const QString& name);
using MenuTable = std::unordered_map<QString, MenuHandler>;

// One row per name, every name of `names` with the same handler.
void addRows(MenuTable& table, std::initializer_list<const char*> names, MenuHandler handler)
{
    // emplace keeps an existing entry, so if a name is given twice in one table the first handler
    // stays and the later one is ignored.
    for (const char* name : names) table.emplace(QString::fromLatin1(name), handler);
}

// The menu is handed over as an argument because a handler is a plain function pointer and carries
// no state. A name without a row is no error; the result is simply false.
bool dispatch(const MenuTable& table, MainMeun& menu, CControlUI* sender, const QString& name)
{
    const auto it = table.find(name);
    if (it == table.end()) return false;
    it->second(menu, sender, name);
    return true;
}

} // namespace

bool MainMeun::onClick(CControlUI* sender, const QString& name)
{
    // Built at the first click and then shared by all menus, which works because the lambdas
    // capture nothing. Being written inside a member function, they may call private members such
    // as selectPage.
    static const MenuTable table = [] {
        MenuTable t;
        addRows(t, {"closebtn", "minbtn", "maxbtn", "restorebtn"},
                [](MainMeun& m, CControlUI* s, const QString&) { m.onCaptionButton(s); });
        addRows(t, {"save_changeBtn"}, [](MainMeun& m, CControlUI*, const QString&) { m.changeMobile(); });
        addRows(t, {"submitChangepwdBtn"}, [](MainMeun& m, CControlUI*, const QString&) { m.changePassword(); });
        addRows(t, {"submitToRechargeNum"}, [](MainMeun& m, CControlUI*, const QString&) { m.submitRecharge(); });
        // A link of the guide index: its user data is the guide's page.
        addRows(t, {"guideLink"}, [](MainMeun& m, CControlUI* s, const QString&) {
            // The user data comes from the skin, so it is checked before use. Both bounds are
            // exclusive: with 3 and 10 at the ends, pages 4 to 9 are accepted. "4" opens a guide,
            // "10" is refused, and "abc" leaves ok false.
            bool ok = false;
            const int page = s->GetUserData().toInt(&ok);
            if (ok && page > changePasswordPage && page < guideIndexPage) m.selectPage(page);
        });
        // A guide's button: its user data names the web page.
        addRows(t, {"openWebBtn"}, [](MainMeun& m, CControlUI* s, const QString&) {
            // The user data has to be one of the names showWebPage knows.
            m.selectPage(webPage);
            m.showWebPage(s->GetUserData());
        });
        // Back to the index from a guide or its web page: the option is still
        // the selected one then, so its click does it.
        addRows(t, {"guideOption"}, [](MainMeun& m, CControlUI*, const QString&) { m.selectPage(guideIndexPage); });
        addRows(t, {"testSoundBtn"}, [](MainMeun& m, CControlUI*, const QString&) { m.playTestSound(); });
        return t;
    }();
    return dispatch(table, *this, sender, name);
}

bool MainMeun::onSelectChanged(CControlUI* sender, const QString& name)
{
    static const MenuTable table = [] {
        MenuTable t;
        addRows(t, {"myInfoOption"}, [](MainMeun& m, CControlUI*, const QString&) {
            m.showInfoPage();
            m.selectPage(infoPage);
        });
        addRows(t, {"changMobil"}, [](MainMeun& m, CControlUI*, const QString&) { m.selectPage(changeMobilePage); });
        addRows(t, {"changePwd"}, [](MainMeun& m, CControlUI*, const QString&) { m.selectPage(changePasswordPage); });
        addRows(t, {"rechargeOption"}, [](MainMeun& m, CControlUI*, const QString&) { m.selectPage(rechargePage); });
        addRows(t, {"guideOption"}, [](MainMeun& m, CControlUI*, const QString&) { m.selectPage(guideIndexPage); });
        addRows(t, {"soundOption"}, [](MainMeun& m, CControlUI*, const QString&) {
            // The lists are read anew on each visit, because refreshSoundPages passes over a menu
            // that is showing another page.
            m.selectPage(soundPage);
            m.showSoundDevices();
        });
        // The option's own name serves as the key for showWebPage, so a name added to this row
        // also needs a branch there to get an address.
        addRows(t,
                {"recharge_fare", "recommentFriend", "single_search", "recharge_search", "RechargeDescription",
                 "aboutOrvo", "orvoWebSite", "helpCenter"},
                [](MainMeun& m, CControlUI*, const QString& page) {
                    m.selectPage(webPage);
                    m.showWebPage(page);
                });
        addRows(t, {"TariffDescription"}, [](MainMeun& m, CControlUI*, const QString& page) {
            m.showWebPage(page);
            m.selectPage(webPage);
        });
        // A card of the operators: number and password are typed.
        addRows(t, {"mobileCard", "unicomCard"}, [](MainMeun& m, CControlUI*, const QString&) {
            // Undoes what the other choices left behind: "orvoCard" disables the month option, and
            // the online payments disable the two card fields.
            m.setEnabled(m.m_monthOption, true);
            m.setEnabled(m.m_cardNumEdit, true);
            m.setEnabled(m.m_cardPwdEdit, true);
        });
        addRows(t, {"orvoCard"}, [](MainMeun& m, CControlUI*, const QString&) {
            // Unselected as well as disabled, so a month package chosen earlier does not stay
            // marked where it can no longer be changed.
            if (m.m_monthOption) {
                m.m_monthOption->Selected(false);
                m.m_monthOption->SetEnabled(false);
            }
            messageBox(m.GetHWND(), QStringLiteral("温馨提示：禾音卡充值没有赠送金额!!!"), QStringLiteral("提示"),
                       MessageButtons::Ok);
            m.setEnabled(m.m_cardNumEdit, true);
            m.setEnabled(m.m_cardPwdEdit, true);
        });
        addRows(t, {"rechargeForMonth"}, [](MainMeun& m, CControlUI*, const QString&) {
            // The month prices take over from the amount field: one is hidden, then the other is
            // moved into place and shown. The rectangle is 250 wide (104 to 354) and 25 high (275
            // to 300).
            m.setVisible(QStringLiteral("cartMoneyLayout"), false);
            if (CControlUI* months = m.m_PaintManager.FindControl(QStringLiteral("COforMonthLayout"))) {
                months->SetAttribute(QStringLiteral("pos"), QStringLiteral("104, 275, 354, 300"));
                months->SetVisible(true);
            }
        });
        // Back to account credit: the amount field again instead of the
        // package prices, so the amount can be typed.
        addRows(t, {"rechargeForAccount"}, [](MainMeun& m, CControlUI*, const QString&) {
            m.setVisible(QStringLiteral("COforMonthLayout"), false);
            m.setVisible(QStringLiteral("cartMoneyLayout"), true);
        });
        // The prefix "monthNum" is 8 characters long, so mid(8) leaves the number as text:
        // "monthNum100" gives "100". An option added to this row has to keep that prefix.
        addRows(t, {"monthNum30", "monthNum50", "monthNum100", "monthNum300"},
                [](MainMeun& m, CControlUI*, const QString& option) { m.m_monthAmount = option.mid(8); });
        // Online payment: no card fields.
        addRows(t, {"alipay", "tenpay", "ChinaUnionPay"}, [](MainMeun& m, CControlUI*, const QString&) {
            // The month option is enabled again in case "orvoCard" was chosen before; the card
            // fields stay disabled until a card is picked.
            m.setEnabled(m.m_monthOption, true);
            m.setEnabled(m.m_cardNumEdit, false);
            m.setEnabled(m.m_cardPwdEdit, false);
        });
        return t;
    }();
    return dispatch(table, *this, sender, name);
}

// ---- Small helpers ------------------------------------------------------------------------------------

void MainMeun::setEnabled(CControlUI* control, bool enabled)
{
    if (control) control->SetEnabled(enabled);
}

void MainMeun::setVisible(const QString& name, bool visible)
{
    // The control is looked up by name on each call and a missing one is passed over, so callers
    // need not know whether its page was built.
    if (CControlUI* control = m_PaintManager.FindControl(name)) control->SetVisible(visible);
}

void MainMeun::setText(CControlUI* control, const QString& text)
{
    if (control) control->SetText(text);
}

} // namespace corvid
