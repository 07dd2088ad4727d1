// The recharge page: the options' effects, the checks in order, the card
// request and its results, and the online payment page.
#include <gtest/gtest.h>

#include <functional>

#include "account_service.h"
#include "deployment.h"
#include "menu_fixture.h"

using namespace corvid;
using namespace corvid::menutest;
using namespace corvid::phonetest;
using namespace corvid::testkit;

namespace {

// Builds n consecutive digits starting at first and wrapping from 9 to 0: digits(17) is
// "12345678901234567" and digits(6, '4') is "456789". Card numbers and passwords of an exact
// length come from here, so a test can miss a required length by one without spelling out the
// text.
QString digits(int n, char first = '1')
{
    QString text;
    for (int i = 0; i < n; ++i) text += QChar(char16_t(u'0' + (first - '0' + i) % 10));
    return text;
}

} // namespace

// Drives the recharge page the way a user would: choose options, fill the fields, click submit,
// then look at the message boxes, the stub server's requests or the opened addresses. The helpers
// work on whatever menu() returns at that moment, so they stay valid after reopen() has replaced
// the menu.
class RechargeTest : public AccountMenuTest {
protected:
    // Reuses a menu that is already open and opens one only if there is none. The result can be
    // null, so tests assert on it before they touch the page.
    MainMeun* openRechargePage()
    {
        MainMeun* m = menu() ? menu() : openMenu();
        if (m) selectOption(*m, "rechargeOption");
        return m;
    }
    // A fresh menu on its recharge page.
    MainMeun* reopen()
    {
        // Closing first drops the options and texts of the previous case. The boxes are cleared
        // last, so that a message raised while opening the page or choosing the option is not
        // counted for the case that follows.
        if (menu()) closeMenu();
        window->openAccountMenu(QString());
        MainMeun* m = menu();
        if (m) selectOption(*m, "rechargeOption");
        boxes.clear();
        return m;
    }
    // Needs an open menu, since menu() is dereferenced here; call it after openRechargePage() or
    // reopen() has succeeded.
    bool select(const char* option) { return selectOption(*menu(), option); }
    void fill(const QString& cardNumber, const QString& cardPassword, const QString& amount)
    {
        menuControl("cardNum")->SetText(cardNumber);
        menuControl("cardpwd")->SetText(cardPassword);
        // A null QString() leaves the amount field as it is, while "" is empty but not null and so
        // clears it. Package cases pass QString(), because their price comes from the month
        // options.
        if (!amount.isNull()) menuControl("rechargeNum")->SetText(amount);
    }
    bool submit() { return click(*menu(), "submitToRechargeNum"); }
};

TEST_F(RechargeTest, BothWaysOfPayingAreOnThePage)
{
    MainMeun* m = openRechargePage();
    ASSERT_NE(m, nullptr);
    for (const char* name : {"mobileCard", "unicomCard", "orvoCard", "alipay", "tenpay", "ChinaUnionPay",
                             "rechargeForAccount", "rechargeForMonth", "cardNum", "cardpwd", "rechargeNum",
                             "submitToRechargeNum"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(isShown(menuControl(name)));
    }
    EXPECT_FALSE(menuControl("COforMonthLayout")->IsVisible());
    COptionGroupUI* carts = m->GetPaintManagerRef().GetOptionGroup("carts");
    ASSERT_NE(carts, nullptr);
    // Three cards and three online payments share one group, so choosing one way of paying drops
    // the other.
    EXPECT_EQ(carts->GetSize(), 6);
    // These values go out in the card request: a card's number becomes paytype, and the kind of
    // recharge becomes goodstype, 2 for account credit and 1 for a monthly package.
    EXPECT_EQ(m->m_mobileCardOption->GetUserData(), "29");
    EXPECT_EQ(m->m_unicomCardOption->GetUserData(), "36");
    EXPECT_EQ(m->m_orvoCardOption->GetUserData(), "98");
    EXPECT_EQ(m->m_accountOption->GetUserData(), "2");
    EXPECT_EQ(m->m_monthOption->GetUserData(), "1");
}

TEST_F(RechargeTest, OptionsEnableAndSwapTheirFields)
{
    MainMeun* m = openRechargePage();
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(select("rechargeForMonth"));
    EXPECT_FALSE(menuControl("cartMoneyLayout")->IsVisible());
    CControlUI* months = menuControl("COforMonthLayout");
    EXPECT_TRUE(isShown(months));
    // The position is compared relative to the parent, so the place of the window or the page does
    // not matter. Both corners of the QRect are inclusive, which makes the expected area 250 wide
    // and 25 high.
    const QRect parent = months->GetParent()->GetPos();
    EXPECT_EQ(months->GetPos().translated(-parent.topLeft()), QRect(QPoint(104, 275), QPoint(353, 299)));
    ASSERT_TRUE(select("monthNum100"));
    EXPECT_EQ(m->m_monthAmount, "100");

    // the 禾音 card: no monthly package, with its note owned by the menu
    ASSERT_TRUE(select("orvoCard"));
    EXPECT_EQ(boxes.texts(), QStringList({"温馨提示：禾音卡充值没有赠送金额!!!"}));
    EXPECT_EQ(boxes.last().owner, m->GetHWND());
    EXPECT_EQ(boxes.last().caption, "提示");
    // The monthly option was chosen above, so the card has to take back an existing choice as well
    // as disable the option.
    EXPECT_FALSE(m->m_monthOption->IsSelected());
    EXPECT_FALSE(m->m_monthOption->IsEnabled());
    EXPECT_TRUE(m->m_cardNumEdit->IsEnabled());
    EXPECT_TRUE(m->m_cardPwdEdit->IsEnabled());
    // each online payment: the monthly option again, no card fields; each
    // China Mobile or China Unicom card: everything
    const struct {
        const char* option;
        bool cardFields;
    } ways[] = {{"alipay", false}, {"mobileCard", true}, {"tenpay", false},
                {"unicomCard", true}, {"ChinaUnionPay", false}, {"mobileCard", true}};
    for (const auto& way : ways) {
        SCOPED_TRACE(way.option);
        // start from the 禾音 card's state, or from the other kind of payment
        m->m_monthOption->SetEnabled(false);
        ASSERT_TRUE(select(way.option));
        EXPECT_TRUE(m->m_monthOption->IsEnabled());
        EXPECT_EQ(m->m_cardNumEdit->IsEnabled(), way.cardFields);
        EXPECT_EQ(m->m_cardPwdEdit->IsEnabled(), way.cardFields);
    }
    // back to account credit: the amount can be typed again
    ASSERT_TRUE(select("rechargeForMonth"));
    ASSERT_TRUE(select("rechargeForAccount"));
    EXPECT_TRUE(isShown(menuControl("rechargeNum")));
    EXPECT_FALSE(menuControl("COforMonthLayout")->IsVisible());
    // The boxes are not cleared in this test, so the count of one also proves that no choice after
    // the 禾音 card raised a message.
    EXPECT_EQ(boxes.count(), 1);
}

// Each case breaks one rule, or two to show which is reported first. Together they fix the order:
// the kind of recharge, then the package price or the amount, then the way of paying, then the 禾音
// card's limit to account credit, and only then the card fields.
TEST_F(RechargeTest, ChecksInOrderNeverReachTheServer)
{
    ASSERT_NE(openRechargePage(), nullptr);
    struct Case {
        const char* what;
        // Stored as a function because it may run only after reopen(); it chooses options on the
        // menu that is open by then.
        std::function<void()> setUp;
        const char* message;
    };
    const QString hint = QStringLiteral("请输入充值金额");
    const Case cases[] = {
        {"no recharge kind", [&] { select("mobileCard"); }, "请选择充值方式"},
        {"package without price",
         [&] {
             select("mobileCard");
             select("rechargeForMonth");
             fill(digits(17), digits(18), "abc"); // the amount field is not looked at
         },
         "请选择充值金额"},
        {"amount is the hint",
         [&] {
             select("mobileCard");
             select("rechargeForAccount");
             // The field's prompt left in place counts as no amount, and not as an amount with
             // illegal characters.
             fill(digits(17), digits(18), hint);
         },
         "请输入充值金额!"},
        {"amount empty",
         [&] {
             select("mobileCard");
             select("rechargeForAccount");
             fill(digits(17), digits(18), "");
         },
         "请输入充值金额!"},
        {"amount with a point", [&] {
             select("mobileCard");
             select("rechargeForAccount");
             fill(digits(17), digits(18), "5.5");
         }, "您输入的充值金额有非法字符!"},
        {"amount with a sign", [&] {
             select("mobileCard");
             select("rechargeForAccount");
             fill(digits(17), digits(18), "-5");
         }, "您输入的充值金额有非法字符!"},
        {"amount with a space", [&] {
             select("mobileCard");
             select("rechargeForAccount");
             fill(digits(17), digits(18), "5 0");
         }, "您输入的充值金额有非法字符!"},
        {"no way of paying", [&] {
             select("rechargeForAccount");
             fill("", "", "50");
         }, "请选择充值类型!"},
        {"no way of paying and no amount", [&] {
             // Two rules are broken here; the amount message shows that the amount is checked
             // before the way of paying.
             select("rechargeForAccount");
             fill("", "", "");
         }, "请输入充值金额!"},
        {"禾音 card for a package", [&] {
             select("orvoCard");
             boxes.clear();
             // the monthly option is disabled for this card; code can still choose it
             menu()->m_monthOption->SetEnabled(true);
             select("rechargeForMonth");
             select("monthNum30");
             fill("", "", QString()); // the card fields come after
         }, "禾音卡只能用于帐户充值！"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(reopen(), nullptr);
        c.setUp();
        boxes.clear();
        ASSERT_TRUE(submit());
        // The whole list is compared, so a submission that went on to a second message after the
        // first would fail too.
        EXPECT_EQ(boxes.texts(), QStringList({QString::fromUtf8(c.message)}));
        // only the 禾音 card's refusal is owned by the menu
        const bool owned = QString::fromUtf8(c.message) == QStringLiteral("禾音卡只能用于帐户充值！");
        EXPECT_EQ(boxes.last().owner, owned ? menu()->GetHWND() : noWindow);
        EXPECT_EQ(boxes.last().caption, "提示");
    }
    EXPECT_EQ(server().requestCount("/recharge/service/pay.php"), 0);
}

// Covers the checks after the general ones. The number must be digits, then have the card's
// length; the password must be present, then have its length, then be digits. The lengths are 17
// and 18 for mobileCard, 15 and 19 for unicomCard, 21 and 6 for orvoCard. Rows for illegal
// password characters have the right length, such as digits(17) + "x" with 18, because otherwise
// the length message would come first.
TEST_F(RechargeTest, CardChecksInOrder)
{
    ASSERT_NE(openRechargePage(), nullptr);
    const struct {
        const char* card;
        QString number;
        QString password;
        const char* message;
    } rows[] = {
        {"mobileCard", "", digits(18), "请输入充值卡卡号"},
        {"mobileCard", "", "", "请输入充值卡卡号"},
        {"mobileCard", digits(16) + "a", digits(18), "请输入充值卡卡号"},
        // a letter is refused before the length is looked at
        {"mobileCard", "12345a", digits(18), "请输入充值卡卡号"},
        {"mobileCard", digits(16), digits(18), "移动卡的卡号长度为17位数，请重新输入!"},
        {"mobileCard", digits(18), "", "移动卡的卡号长度为17位数，请重新输入!"},
        {"mobileCard", digits(17), "", "请输入充值卡密码"},
        {"mobileCard", digits(17), digits(19), "移动卡的密码长度为18位数，请重新输入!"},
        {"mobileCard", digits(17), digits(17) + "x", "充值卡密码含有非法字符!"},
        // a password of the wrong length is refused for its length first
        {"mobileCard", digits(17), "12345x", "移动卡的密码长度为18位数，请重新输入!"},
        {"unicomCard", digits(14), digits(19), "联通卡的卡号长度为15位数，请重新输入!"},
        {"unicomCard", digits(15), digits(18), "联通卡的密码长度为19位数，请重新输入!"},
        {"unicomCard", digits(15), digits(18) + "#", "充值卡密码含有非法字符!"},
        {"orvoCard", digits(20), digits(6), "禾音卡的卡号长度为21位数，请重新输入!"},
        {"orvoCard", digits(21), digits(7), "禾音卡的密码长度为6位数，请重新输入!"},
        {"orvoCard", digits(21), "12345.", "充值卡密码含有非法字符!"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.card) + " " + row.number.toStdString() + " / " + row.password.toStdString());
        ASSERT_NE(reopen(), nullptr);
        ASSERT_TRUE(select(row.card));
        ASSERT_TRUE(select("rechargeForAccount"));
        // The amount 50 passes the earlier checks, so the message has to come from the card's own.
        fill(row.number, row.password, "50");
        boxes.clear();
        ASSERT_TRUE(submit());
        EXPECT_EQ(boxes.texts(), QStringList({QString::fromUtf8(row.message)}));
        EXPECT_EQ(boxes.last().owner, noWindow);
    }
    // A card payment without a card type (no option of "carts" chosen, the
    // pay type left from before): the first check of the card table.
    ASSERT_NE(reopen(), nullptr);
    ASSERT_TRUE(select("rechargeForAccount"));
    fill("", "", "50"); // the card fields come after
    // Set by hand to get past the check for a way of paying. With the same option and texts but
    // without this line, the submission ends at "请选择充值类型!", as the "no way of paying" case above
    // shows.
    menu()->m_payType = "car";
    ASSERT_TRUE(submit());
    EXPECT_EQ(boxes.texts(), QStringList({"请选择充值卡类型"}));
    EXPECT_EQ(server().requestCount("/recharge/service/pay.php"), 0);
}

TEST_F(RechargeTest, CardRequestLinesAndEveryResult)
{
    MainMeun* m = openRechargePage();
    ASSERT_NE(m, nullptr);
    // The expected signature is computed from the uid and the deployment's salt, so the test
    // follows a changed salt.
    const QByteArray sign = makeSign(kUid, deployment().signSalt).toUtf8();
    // the 禾音 card for account credit
    server().setReply("/recharge/service/pay.php", StubReply::text("result:0"));
    ASSERT_TRUE(select("orvoCard"));
    ASSERT_TRUE(select("rechargeForAccount"));
    fill(digits(21), digits(6, '4'), "50");
    boxes.clear();
    ASSERT_TRUE(submit());
    // The request and its result box are looked at only after the answer has been handled; reading
    // them right after the click could be too early.
    ASSERT_TRUE(waitForAnswers());
    // The full target is compared, so the order of the parameters is part of what is checked. The
    // password appears as 456789.
    EXPECT_EQ(server().lastRequest("/recharge/service/pay.php").target,
              "/recharge/service/pay.php?src=20&uid=" + kUid.toUtf8() + "&paytype=98&goodstype=2&money=50&cardno="
                  + digits(21).toUtf8() + "&cardpwd=" + digits(6, '4').toUtf8() + "&sign=" + sign
                  + "&pv=pc&v=1.2");
    EXPECT_EQ(boxes.texts(),
              QStringList({"提交成功正在处理中，请在2分钟以后查询余额！如果查询未到帐，请联系客服"}));
    EXPECT_EQ(m->m_payType, "car");
    EXPECT_EQ(m->m_cardType, "98");

    // a China Mobile card for the 30-yuan package; the amount "0" is accepted locally
    ASSERT_NE(reopen(), nullptr);
    ASSERT_TRUE(select("mobileCard"));
    ASSERT_TRUE(select("rechargeForMonth"));
    ASSERT_TRUE(select("monthNum30"));
    fill(digits(17), digits(18), QString());
    ASSERT_TRUE(submit());
    ASSERT_TRUE(waitForAnswers());
    EXPECT_EQ(server().lastRequest("/recharge/service/pay.php").target,
              "/recharge/service/pay.php?src=20&uid=" + kUid.toUtf8() + "&paytype=29&goodstype=1&money=30&cardno="
                  + digits(17).toUtf8() + "&cardpwd=" + digits(18).toUtf8() + "&sign=" + sign + "&pv=pc&v=1.2");

    // Codes -3 to -8 have messages of their own; -1, text without a result and an empty reply
    // share the general one.
    const struct {
        QByteArray reply;
        const char* message;
    } rows[] = {
        {"result:-3", "充值帐号错误！"},       {"result:-4", "提交失败！"},
        {"result:-5", "充值金额错误！"},       {"result:-6", "充值卡号格式错误！"},
        {"result:-7", "充值密码格式错误！"},   {"result:-8", "充值卡号或者密码错误！"},
        {"result:-1", "提交失败，请核实后再提交！"}, {"nonsense", "提交失败，请核实后再提交！"},
        {"", "提交失败，请核实后再提交！"},
    };
    ASSERT_NE(reopen(), nullptr);
    ASSERT_TRUE(select("unicomCard"));
    ASSERT_TRUE(select("rechargeForAccount"));
    // An amount of "0" passes the local checks, which ask for digits and not for a minimum. The
    // page is filled once, and each row submits it again.
    fill(digits(15), digits(19), "0");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.reply.toStdString());
        boxes.clear();
        server().setReply("/recharge/service/pay.php", StubReply::text(row.reply));
        ASSERT_TRUE(submit());
        ASSERT_TRUE(waitForAnswers());
        EXPECT_EQ(boxes.texts(), QStringList({QString::fromUtf8(row.message)}));
        // A refused payment leaves the menu open, which the next row relies on.
        EXPECT_NE(menu(), nullptr);
    }
    EXPECT_TRUE(server().lastRequest("/recharge/service/pay.php").target.contains("&money=0&"));
}

TEST_F(RechargeTest, WithoutUidTheCardSubmissionEndsSilently)
{
    ASSERT_NE(openRechargePage(), nullptr);
    // The uid is cleared after the page is open, and all the input below is valid, so the missing
    // uid is the only thing that can stop the request.
    window->m_uid.clear();
    ASSERT_TRUE(select("mobileCard"));
    ASSERT_TRUE(select("rechargeForAccount"));
    fill(digits(17), digits(18), "50");
    boxes.clear();
    // True says only that the click went through; the counts below show that nothing was sent or
    // reported.
    ASSERT_TRUE(submit());
    EXPECT_EQ(boxes.count(), 0);
    EXPECT_EQ(server().requestCount("/recharge/service/pay.php"), 0);
}

TEST_F(RechargeTest, OnlinePaymentOpensThePaymentPageWithoutLookingAtTheCard)
{
    MainMeun* m = openRechargePage();
    ASSERT_NE(m, nullptr);
    // Has to exist before the first submission, so that the payment address is recorded here.
    RecordingUrlOpener urls;
    const QString base = server().baseUrl() + "/pay/paycenter.php";
    ASSERT_TRUE(select("tenpay"));
    ASSERT_TRUE(select("rechargeForAccount"));
    // This number and password would fail the card checks; the absence of a box shows that online
    // payment skips them.
    fill("bad card", "x", "50");
    boxes.clear();
    ASSERT_TRUE(submit());
    ASSERT_EQ(urls.count(), 1);
    EXPECT_EQ(urls.urls().last(), base + "?recharge_type=2&money=50&phone=" + kMobile + "&payType=tenpay");
    EXPECT_EQ(boxes.count(), 0);

    ASSERT_TRUE(select("ChinaUnionPay"));
    ASSERT_TRUE(select("rechargeForMonth"));
    ASSERT_TRUE(select("monthNum300"));
    ASSERT_TRUE(submit());
    ASSERT_EQ(urls.count(), 2);
    // The money is the price of the chosen package, 300, and not the 50 typed for the first
    // payment. The kind of recharge uses the same values as in the card request, but the account
    // is given by its phone number instead of the uid.
    EXPECT_EQ(urls.urls().last(), base + "?recharge_type=1&money=300&phone=" + kMobile + "&payType=ChinaUnionPay");
    EXPECT_EQ(boxes.count(), 0);
    EXPECT_EQ(server().requestCount("/recharge/service/pay.php"), 0);
    EXPECT_EQ(server().requestCount("/pay/paycenter.php"), 0); // the browser's, not ours
    EXPECT_NE(menu(), nullptr);
}
