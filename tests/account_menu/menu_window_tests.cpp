// The account menu window: opening and closing, the account summary, the
// pages behind the options and the web pages.
#include <QApplication>
#include <QEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include "deployment.h"
#include "menu_fixture.h"
#include "window_messages.h"

using namespace corvid;
using namespace corvid::menutest;
using namespace corvid::phonetest;
using namespace corvid::testkit;

namespace {

// Opens the menu from the phone window and checks what a user would meet: a single menu at a time,
// a new one after each way of closing, the account summary, the page behind each option and the
// address the browser control is asked for. Two views of an open menu are compared: menu() gives
// the one belonging to the phone window, while this count would also reveal a second window beside
// it. menuButtonOpensAMenu() tests the guard by really clicking, and closes what it opened. The
// page tests select an option, then read the current tab and its controls.
int shownMenuWindows()
{
    int n = 0;
    // topLevelWidgets() also lists hidden windows, so the visibility check keeps out a menu that
    // was closed but not yet deleted.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && widget->objectName() == QLatin1String("MainMeun")) ++n;
    return n;
}

} // namespace

// ---- Opening and closing -------------------------------------------------------------------

TEST_F(AccountMenuTest, EveryOpenerOpensOneMenuOnly)
{
    // The replies must be set before the window opens, since it sends its set-up requests on its
    // own.
    answerSetUpRequests();
    OVUI& phone = openWindow();
    // Takes the place of the tray's popup menu and answers with the queued choice, so the choice
    // has to be queued before the icon is clicked.
    RecordingPopupMenus menus;
    ASSERT_TRUE(click(phone, "mainuneuBtn"));
    MainMeun* first = menu();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetWindowText(), "设置菜单");
    EXPECT_EQ(first->GetParentHWND(), phone.GetHWND());
    EXPECT_EQ(first->m_phoneWindow, &phone);

    // the button again, the logo and the tray menu's "设置菜单" change nothing
    ASSERT_TRUE(click(phone, "mainuneuBtn"));
    ASSERT_TRUE(click(phone, "logoBtn"));
    menus.queueChoice(trayCommandMenu);
    ASSERT_TRUE(clickTrayIcon(phone.GetHWND(), trayIconId, TrayButton::Right));
    ASSERT_TRUE(waitFor([&] { return menus.count() == 1; }));
    // The popup having been shown does not mean its choice was carried out; the pending events run
    // first, so that a wrongly opened second menu would be seen below.
    processEvents();
    EXPECT_EQ(menu(), first);
    EXPECT_EQ(shownMenuWindows(), 1);
    EXPECT_EQ(boxes.count(), 0);
}

TEST_F(AccountMenuTest, EachOpenerWorksOnceTheMenuIsClosed)
{
    answerSetUpRequests();
    OVUI& phone = openWindow();
    RecordingPopupMenus menus;
    const std::function<bool()> openers[] = {
        [&] { return click(phone, "mainuneuBtn"); },
        [&] { return click(phone, "logoBtn"); },
        [&] {
            menus.queueChoice(trayCommandMenu);
            return clickTrayIcon(phone.GetHWND(), trayIconId, TrayButton::Right);
        },
    };
    // The trace shows the index: 0 is the menu button, 1 the logo, 2 the tray menu.
    for (size_t i = 0; i < std::size(openers); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(openers[i]());
        // Waits because the tray's choice may take effect only in a later event, unlike a direct
        // click.
        ASSERT_TRUE(waitFor([&] { return menu() != nullptr; }));
        EXPECT_FALSE(menuButtonOpensAMenu());
        ASSERT_TRUE(closeMenu());
        EXPECT_EQ(shownMenuWindows(), 0);
        // Besides showing that the guard is free, this leaves no menu open, so the next opener
        // starts from the same state.
        EXPECT_TRUE(menuButtonOpensAMenu());
    }
}

TEST_F(AccountMenuTest, OpensAgainAfterEveryWayOfClosing)
{
    // Both changes have to succeed, because it is the success that closes the menu; a refusal
    // would leave it open.
    server().setReply("/change_phone", StubReply::text("result:0"));
    server().setReply("/change_pwd", StubReply::text("result:0"));
    MainMeun* m = openMenu();
    ASSERT_NE(m, nullptr);
    OVUI& phone = *window;
    struct Way {
        const char* what;
        // An ASSERT inside one of these lambdas leaves only the lambda. The test itself then stops
        // at waitForMenuGone(), as the menu is still there.
        std::function<void(MainMeun&)> close;
    };
    const Way ways[] = {
        {"close button", [](MainMeun& w) { ASSERT_TRUE(click(w, "closebtn")); }},
        {"change of number",
         [](MainMeun& w) {
             ASSERT_TRUE(selectOption(w, "changMobil"));
             ASSERT_TRUE(typeText(w, "newmobile", "13900139000"));
             ASSERT_TRUE(click(w, "save_changeBtn"));
         }},
        {"change of password",
         [](MainMeun& w) {
             ASSERT_TRUE(selectOption(w, "changePwd"));
             ASSERT_TRUE(typeText(w, "oldPwd", "old-secret"));
             ASSERT_TRUE(typeText(w, "newpwd1", "new-secret"));
             ASSERT_TRUE(typeText(w, "newpwd2", "new-secret"));
             ASSERT_TRUE(click(w, "submitChangepwdBtn"));
         }},
        // the desktop's own close request (title bar, Alt+F4)
        {"desktop close", [](MainMeun& w) { w.GetWidget()->close(); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.what);
        ASSERT_NE(menu(), nullptr);
        // Fetched anew each round: the object from openMenu() is released after the first way, and
        // each later round closes the menu the one before it opened.
        way.close(*menu());
        // For the two changes this also covers the time the request takes, since the menu closes
        // only when the answer has come.
        ASSERT_TRUE(waitForMenuGone());
        phone.openAccountMenu(QString());
        ASSERT_NE(menu(), nullptr);
        EXPECT_FALSE(menuButtonOpensAMenu());
    }
}

TEST_F(AccountMenuTest, MenuOpenedWhileTheLastOneIsClosingKeepsTheFlag)
{
    MainMeun* first = openMenu();
    ASSERT_NE(first, nullptr);
    OVUI& phone = *window;
    // The close button clears the flag; the window goes after the current event.
    first->onCaptionButton(menuControl("closebtn"));
    // No events have run since the close, so the first window still exists while its guard is
    // already free, and the second menu opens beside it.
    phone.openAccountMenu(QString());
    ASSERT_TRUE(waitFor([&] { return !first->IsWindow() || menu() != first; }));
    // Lets the first menu finish going away. If its late end cleared the guard once more, the
    // second menu would lose it and the button check below would find a menu opening.
    processEvents();
    MainMeun* second = menu();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_FALSE(menuButtonOpensAMenu());
    // one menu only, still
    phone.openAccountMenu(QString());
    EXPECT_EQ(menu(), second);
    EXPECT_EQ(shownMenuWindows(), 1);
}

TEST_F(AccountMenuTest, EscapeAndCaptionDoubleClickLeaveTheWindowAsItIs)
{
    MainMeun* m = openMenu();
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(pressKey(*m, Qt::Key_Escape));
    ASSERT_TRUE(doubleClickCaption(*m));
    // Gives a close or a zoom that was only posted the chance to happen before the state is
    // checked.
    processEvents();
    EXPECT_TRUE(m->IsWindow());
    EXPECT_FALSE(m->IsZoomed());
    EXPECT_FALSE(menuButtonOpensAMenu());
    // the caption buttons
    ASSERT_TRUE(click(*m, "maxbtn"));
    // Maximizing swaps the two buttons: maxbtn hides and restorebtn takes over, and restoring
    // turns this round again.
    EXPECT_TRUE(m->IsZoomed());
    EXPECT_FALSE(menuControl("maxbtn")->IsVisible());
    EXPECT_TRUE(menuControl("restorebtn")->IsVisible());
    ASSERT_TRUE(click(*m, "restorebtn"));
    EXPECT_FALSE(m->IsZoomed());
    EXPECT_TRUE(menuControl("maxbtn")->IsVisible());
    ASSERT_TRUE(click(*m, "minbtn"));
    // The minimized state may be reported by the window system only later, hence the wait.
    EXPECT_TRUE(waitFor([&] { return m->IsIconic(); }));
    // A minimized menu is still an open one and keeps the guard.
    EXPECT_FALSE(menuButtonOpensAMenu());
}

// ---- Account summary ---------------------------------------------------------------------------

TEST_F(AccountMenuTest, SummaryShowsTheAccountWithItsPackage)
{
    MainMeun* m = openMenu(kBalanceWithPackage);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(menuText("mainTitle"), "菜单");
    // The number comes from the phone window, as the balance answer does not contain one.
    EXPECT_EQ(menuText("meun_user_text"), kMobile);
    EXPECT_EQ(menuText("meun_balance"), "12.50");
    EXPECT_EQ(menuText("balanceValidate"), "2027-06-30");
    // The answer says only "product:1"; the name and the minutes in it are the program's own text
    // for that product.
    EXPECT_EQ(menuText("packageSetMeal"), "30元包月 【250分钟】");
    // From month_left_time:200, with the unit added.
    EXPECT_EQ(menuText("month_left_time"), "200分钟");
    // This is exp_time, the package's end. The balance has its own date, validate, shown above as
    // 2027-06-30, so the two must not be mixed up.
    EXPECT_EQ(menuText("packageDate"), "2026-12-31");
    EXPECT_TRUE(isShown(menuControl("packageInfoLayout")));
    ASSERT_NE(m->m_menuTabs, nullptr);
    EXPECT_EQ(m->m_menuTabs->GetCurSel(), MainMeun::infoPage);
    EXPECT_GE(m->m_menuTabs->GetCount(), 13);
    EXPECT_EQ(boxes.count(), 0); // every page was built
}

TEST_F(AccountMenuTest, SummaryWithoutPackageHidesThePackageBlock)
{
    MainMeun* m = openMenu(kBalanceWithoutPackage);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(menuText("meun_balance"), "8.00");
    EXPECT_EQ(menuText("balanceValidate"), "2027-01-01");
    // The reply has an empty "package:" field, which is what hides the block; the name in it stays
    // empty as well.
    EXPECT_FALSE(menuControl("packageInfoLayout")->IsVisible());
    EXPECT_EQ(menuText("packageSetMeal"), "");
}

// ---- Pages ---------------------------------------------------------------------------------------

TEST_F(AccountMenuTest, LoadPageReportsWhatItCannotBuild)
{
    MainMeun* m = openMenu();
    ASSERT_NE(m, nullptr);
    auto* web = dynamic_cast<CContainerUI*>(menuControl("tab_web"));
    ASSERT_NE(web, nullptr);
    // Taken before the failing calls, so each of them can be shown to leave the container without
    // a half-built page.
    const int built = web->GetCount();
    // The file name is checked before the container: with both empty, the message is about the
    // file. A name that is given but not found, be it file or container, ends in the same message
    // about building the layout.
    const struct {
        const char* file;
        const char* container;
        const char* message;
    } rows[] = {
        {"", "tab_web", "xml文件名为空"},
        {"web.xml", "", "布局控件名为空"},
        {"", "", "xml文件名为空"},
        {"no_such_page.xml", "tab_web", "从XML文件创建布局失败"},
        {"web.xml", "noSuchContainer", "从XML文件创建布局失败"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.file) + " / " + row.container);
        boxes.clear();
        EXPECT_FALSE(m->loadPage(QString::fromUtf8(row.file), QString::fromUtf8(row.container)));
        EXPECT_EQ(boxes.texts(), QStringList({QString::fromUtf8(row.message)}));
        EXPECT_EQ(boxes.last().owner, noWindow);
        EXPECT_EQ(boxes.last().caption, "提示");
        EXPECT_EQ(web->GetCount(), built);
    }
    // a page that builds goes into its container at the page's place
    boxes.clear();
    EXPECT_TRUE(m->loadPage("aboutOrvo.xml", "tab_web"));
    EXPECT_EQ(boxes.count(), 0);
    ASSERT_EQ(web->GetCount(), built + 1);
    // The new page is appended, so its index equals the count from before the call.
    CControlUI* page = web->GetItemAt(built);
    EXPECT_EQ(page->GetFixedXY(), QPoint(0, 0));
    EXPECT_EQ(page->GetFixedWidth(), 390);
    EXPECT_EQ(page->GetFixedHeight(), 390);
}

// Every option of the menu's column lies whole inside the column, also the
// last ones near the window's bottom edge.
TEST_F(AccountMenuTest, MenuOptionsFitInTheirColumn)
{
    MainMeun* m = openMenu();
    ASSERT_NE(m, nullptr);
    // The column has no name of its own here; it is reached as the parent of one of its options.
    auto* column = dynamic_cast<CContainerUI*>(m->m_infoOption->GetParent());
    ASSERT_NE(column, nullptr);
    // The column's area without its inset, because an option reaching into the border would
    // already look cut off.
    const QRect inside = column->GetPos().marginsRemoved(column->GetInset());
    int options = 0;
    for (int i = 0; i < column->GetCount(); ++i) {
        CControlUI* item = column->GetItemAt(i);
        // Hidden controls and those without a name are not counted as options.
        if (!item->IsVisible() || item->GetName().isEmpty()) continue;
        SCOPED_TRACE(item->GetName().toStdString());
        ++options;
        EXPECT_TRUE(inside.contains(item->GetPos())) << "column " << inside.top() << ".." << inside.bottom()
                                                     << ", option " << item->GetPos().top() << ".."
                                                     << item->GetPos().bottom();
        // Without this, a layout that squeezed the options to make them fit would pass the check
        // above.
        EXPECT_GE(item->GetPos().height(), item->GetFixedHeight());
    }
    // Keeps the test from passing on an empty or wrongly chosen column, where the loop would check
    // nothing.
    EXPECT_GE(options, 15);
}

TEST_F(AccountMenuTest, EveryOptionShowsItsPage)
{
    MainMeun* m = openMenu();
    ASSERT_NE(m, nullptr);
    // myInfoOption comes last because the menu opens on that page; selected first, it would prove
    // nothing.
    const struct {
        const char* option;
        int page;
        const char* control; // a control of that page
    } rows[] = {
        {"rechargeOption", MainMeun::rechargePage, "submitToRechargeNum"},
        {"changMobil", MainMeun::changeMobilePage, "save_changeBtn"},
        {"changePwd", MainMeun::changePasswordPage, "submitChangepwdBtn"},
        {"soundOption", MainMeun::soundPage, "testSoundBtn"},
        {"guideOption", MainMeun::guideIndexPage, "guideLink"},
        {"single_search", MainMeun::webPage, "Web"},
        {"myInfoOption", MainMeun::infoPage, "meun_balance"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.option);
        ASSERT_TRUE(selectOption(*m, row.option));
        EXPECT_EQ(m->m_menuTabs->GetCurSel(), row.page);
        // The tab number alone could be right over an empty page, so a control from that page has
        // to be visible as well.
        EXPECT_TRUE(isShown(menuControl(row.control)));
    }
}

TEST_F(AccountMenuTest, GuidePagesAreReachedFromTheGuideIndexAndOpenTheirWebPage)
{
    MainMeun* m = openMenu();
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(selectOption(*m, "guideOption"));
    const QString info = server().baseUrl();
    const struct {
        int page;
        const char* container;
        QString url;
    } rows[] = {
        {4, "tab_single_search", info + "/usercenter/mobile_callsearch.php?phone=" + kMobile + "&uid=" + kUid},
        {5, "tab_TariffDescription", info + "/"},
        {6, "tab_RechargeDescription", info + "/"},
        {7, "tab_aboutOrvo", info + "/post/single1/info/11.html"},
        {8, "tab_orvoWebSite", info + "/post/single1/info/11.html/"},
        {9, "tab_recharge_search", info + "/usercenter/mobile_chargelog.php?phone=" + kMobile + "&uid=" + kUid},
    };
    auto* index = dynamic_cast<CContainerUI*>(m->m_menuTabs->GetItemAt(MainMeun::guideIndexPage));
    ASSERT_NE(index, nullptr);
    // The links all have the same name, so a search by name could not tell them apart. They are
    // collected from the index page's children and matched by their user data, which holds the
    // number of the page they lead to.
    std::vector<CControlUI*> links;
    for (int i = 0; i < index->GetCount(); ++i)
        if (index->GetItemAt(i)->GetName() == "guideLink") links.push_back(index->GetItemAt(i));
    ASSERT_EQ(links.size(), std::size(rows));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.container);
        // Holds in the first round through the option selected above and later through the click
        // that ends each round.
        ASSERT_EQ(m->m_menuTabs->GetCurSel(), MainMeun::guideIndexPage);
        CControlUI* link = nullptr;
        for (CControlUI* l : links)
            if (l->GetUserData().toInt() == row.page) link = l;
        ASSERT_NE(link, nullptr);
        ASSERT_TRUE(click(link));
        EXPECT_EQ(m->m_menuTabs->GetCurSel(), row.page);
        auto* page = dynamic_cast<CContainerUI*>(menuControl(row.container));
        ASSERT_NE(page, nullptr);
        ASSERT_EQ(page->GetCount(), 1); // the built page
        // Searched inside this page only, as every guide page has a button of this name and a
        // search over the whole menu could find another page's.
        CControlUI* open = page->FindSubControl("openWebBtn");
        ASSERT_TRUE(click(open));
        EXPECT_EQ(m->m_menuTabs->GetCurSel(), MainMeun::webPage);
        // The button passes the address on to the shared web page, so both the tab and the address
        // have to change.
        EXPECT_EQ(m->m_webView->GetCurrentUrl(), row.url);
        // the menu's option, still selected, leads back to the index
        ASSERT_TRUE(click(*m, "guideOption"));
        EXPECT_EQ(m->m_menuTabs->GetCurSel(), MainMeun::guideIndexPage);
    }
}

TEST_F(AccountMenuTest, WebOptionsOpenTheirPages)
{
    MainMeun* m = openMenu();
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->m_webView, nullptr);
    const QString base = server().baseUrl();
    // Only the two search pages carry the account in their address; the other rows expect none.
    const QString account = "?phone=" + kMobile + "&uid=" + kUid;
    const struct {
        const char* option;
        QString url;
    } rows[] = {
        {"single_search", base + "/usercenter/mobile_callsearch.php" + account},
        {"recharge_search", base + "/usercenter/mobile_chargelog.php" + account},
        {"RechargeDescription", base + "/"},
        {"TariffDescription", base + "/"},
        {"recommentFriend", base + "/"},
        {"aboutOrvo", base + "/post/single1/info/11.html"},
        {"helpCenter", base + "/post/single1/info/11.html"},
        {"orvoWebSite", base + "/post/single1/info/11.html/"},
        {"recharge_fare", base + "/index.php?a=wap_acct"},
    };
    QStringList expected;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.option);
        ASSERT_TRUE(selectOption(*m, row.option));
        EXPECT_EQ(m->m_menuTabs->GetCurSel(), MainMeun::webPage);
        EXPECT_EQ(m->m_webView->GetCurrentUrl(), row.url);
        EXPECT_TRUE(m->m_webView->IsVisible());
        // The loading text has to be gone, or it would still be showing along with the browser.
        EXPECT_FALSE(menuControl("showLoadingText")->IsVisible());
        EXPECT_TRUE(m->m_webView->IsAutoNavigation());
        expected << row.url;
    }
    // Comparing the whole history shows that each option navigates exactly once and in order.
    // Repeated addresses count too: base + "/" is expected three times, twice of them in a row.
    EXPECT_EQ(m->m_webView->GetNavigationHistory(), expected);
    // a name without a page navigates to nothing
    m->showWebPage("noSuchPage");
    // The address becomes empty and does not stay at the last page, so a wrong name cannot pass
    // for a working one.
    EXPECT_EQ(m->m_webView->GetCurrentUrl(), "");
    // The three are the phone window's set-up requests.
    EXPECT_EQ(server().requestCount(), 3); // the menu itself fetched nothing
}

// Records, each time the web page becomes the shown page, the address the
// browser had been asked for at that moment.
class ShownPageProbe : public QObject {
public:
    // Without a page or its widget no filter is installed and urls stays empty, which the tests
    // catch with isEmpty(). Qt drops the filter by itself when the probe is destroyed, so a
    // probe's scope sets how long it records.
    ShownPageProbe(CControlUI* page, CWebBrowserUI* web) : m_web(web)
    {
        if (page && page->GetWidget()) page->GetWidget()->installEventFilter(this);
    }
    // One appearance can bring both kinds of event and so two entries, which is why the tests read
    // only the first. Returning false lets the widget handle the event as usual.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::ShowToParent || event->type() == QEvent::Show)
            urls << m_web->GetCurrentUrl();
        return false;
    }
    QStringList urls;

private:
    // Not owned; the browser control has to outlive the probe, as each show event reads from it.
    CWebBrowserUI* m_web;
};

TEST_F(AccountMenuTest, TariffPageIsOpenedBeforeTheWebPageIsShownOthersAfter)
{
    MainMeun* m = openMenu();
    ASSERT_NE(m, nullptr);
    CControlUI* webPage = m->m_menuTabs->GetItemAt(MainMeun::webPage);
    ASSERT_NE(webPage, nullptr);
    ASSERT_NE(webPage->GetWidget(), nullptr);
    const QString base = server().baseUrl();
    {
        // Set up while another page is shown, so that the web page still has to appear and its
        // show event is caught.
        ShownPageProbe probe(webPage, m->m_webView);
        ASSERT_TRUE(selectOption(*m, "TariffDescription"));
        ASSERT_FALSE(probe.urls.isEmpty());
        EXPECT_EQ(probe.urls.first(), base + "/"); // already asked for when the page appeared
    }
    // Leaves the web page, since selecting another web option while it is already shown would
    // bring no show event.
    ASSERT_TRUE(selectOption(*m, "myInfoOption"));
    {
        ShownPageProbe probe(webPage, m->m_webView);
        ASSERT_TRUE(selectOption(*m, "aboutOrvo"));
        // An empty list means the page never appeared; first() must not be called on it.
        ASSERT_FALSE(probe.urls.isEmpty());
        EXPECT_EQ(probe.urls.first(), base + "/"); // still the previous page when it appeared
        // The new address was asked for after the page appeared, yet before the selection
        // returned.
        EXPECT_EQ(m->m_webView->GetCurrentUrl(), base + "/post/single1/info/11.html");
    }
}

// ---- The amount's hint --------------------------------------------------------------------------

TEST_F(AccountMenuTest, AmountHintIsClearedOnFocusOnlyWhileItIsThere)
{
    MainMeun* m = openMenu();
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(selectOption(*m, "rechargeOption"));
    ASSERT_TRUE(selectOption(*m, "rechargeForAccount"));
    CControlUI* amount = menuControl("rechargeNum");
    ASSERT_NE(amount, nullptr);
    EXPECT_EQ(amount->GetText(), "请输入充值金额");
    ASSERT_TRUE(focusControl(amount));
    EXPECT_EQ(amount->GetText(), "");
    // A real amount, the hint with a space after it and the start of the hint: only an exact match
    // is cleared, so near matches must survive the focus.
    for (const QString& text : {QStringLiteral("50"), QStringLiteral("请输入充值金额 "), QStringLiteral("请输入")}) {
        SCOPED_TRACE(text.toStdString());
        // The focus has to go elsewhere first, because a control that already has it gets no new
        // focus event.
        ASSERT_TRUE(focusControl(menuControl("cardNum")));
        amount->SetText(text);
        ASSERT_TRUE(focusControl(amount));
        EXPECT_EQ(amount->GetText(), text);
    }
    ASSERT_TRUE(focusControl(menuControl("cardNum")));
    // The hint put back by hand is cleared again, so the clearing is not limited to the first
    // focus.
    amount->SetText("请输入充值金额");
    ASSERT_TRUE(focusControl(amount));
    EXPECT_EQ(amount->GetText(), "");
}
