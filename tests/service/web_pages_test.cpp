// The web pages the client opens and the number-location lookup.
#include "codepage.h"
#include "service_fixture.h"

namespace corvid::servicetest {
namespace {

std::string gbkToUtf8(const std::string& in)
{
    return decodeGbk(QByteArray::fromStdString(in)).toStdString();
}

std::string between(const std::string& s, const std::string& open, const std::string& close)
{
    const size_t a = s.find(open);
    if (a == std::string::npos)
        return {};
    const size_t b = s.find(close, a + open.size());
    return b == std::string::npos ? std::string() : s.substr(a + open.size(), b - a - open.size());
}

TEST_F(ServiceTest, EveryPageTheClientOpensIsAChinesePage)
{
    const Account a = newAccount();
    struct Case {
        std::string target;
        const char* title;
    };
    const Case cases[] = {
        {"/", "资费说明"},
        {"/post/single1/info/11.html", "帮助中心"},
        {"/post/single1/info/11.html/", "关于我们"},
        {"/index.php?a=wap_acct", "充值说明"},
        {"/pcphone/preferential.php", "优惠活动"},
        {"/usercenter/", "用户中心"},
        {"/pay/paycenter.php?recharge_type=2&money=30&phone=" + a.phone + "&payType=tenpay", "财付通"},
        {"/usercenter/mobile_callsearch.php?phone=" + a.phone + "&uid=" + a.uid, "暂无通话记录"},
        {"/usercenter/mobile_chargelog.php?phone=" + a.phone + "&uid=" + a.uid, "暂无充值记录"},
    };
    for (const Case& c : cases) {
        const Reply r = svc().rawWeb(c.target);
        EXPECT_EQ(r.status, 200) << c.target;
        EXPECT_EQ(r.contentType, "text/html; charset=utf-8") << c.target;
        EXPECT_EQ(r.body.rfind("<!DOCTYPE html>", 0), 0u) << c.target;
        EXPECT_NE(r.body.find("lang=\"zh-CN\""), std::string::npos) << c.target;
        EXPECT_NE(r.body.find(c.title), std::string::npos) << c.target;
    }
    const Reply missing = svc().rawWeb("/no/such/page");
    EXPECT_EQ(missing.status, 404);
    EXPECT_NE(missing.body.find("页面不存在"), std::string::npos);
}

TEST_F(ServiceTest, RecordPagesNeedTheMatchingPhoneAndUid)
{
    const Account a = newAccount();
    const Account b = newAccount();
    for (const char* path : {"/usercenter/mobile_callsearch.php", "/usercenter/mobile_chargelog.php"}) {
        const Reply mixed = svc().web(path, {{"phone", a.phone}, {"uid", b.uid}});
        EXPECT_NE(mixed.body.find("未找到该帐户"), std::string::npos) << path;
        EXPECT_EQ(mixed.body.find(b.phone), std::string::npos) << path;
        const Reply sql = svc().web(path, {{"phone", a.phone + "' OR '1'='1"}, {"uid", a.uid}});
        EXPECT_NE(sql.body.find("未找到该帐户"), std::string::npos) << path;
        EXPECT_NE(svc().web(path, {{"phone", a.phone}}).body.find("未找到该帐户"), std::string::npos) << path;
    }
}

TEST_F(ServiceTest, PagesEscapeWhatTheyEcho)
{
    const Reply pay = svc().web("/pay/paycenter.php", {{"recharge_type", "2"}, {"money", "<i>30</i>"},
                                                       {"phone", "<script>alert(1)</script>"}, {"payType", "alipay"}});
    EXPECT_EQ(pay.body.find("<script>alert"), std::string::npos);
    EXPECT_NE(pay.body.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    EXPECT_NE(pay.body.find("&lt;i&gt;30&lt;/i&gt;"), std::string::npos);
    const Reply missing = svc().rawWeb("/%3Cscript%3Ex");
    EXPECT_EQ(missing.body.find("<script>x"), std::string::npos);
}

TEST_F(ServiceTest, NumberLocationInGbk)
{
    struct Case {
        std::string number;
        const char* location; // nullptr: no location element
    };
    const Case cases[] = {
        {"13800138000", "北京 中国移动"},
        {"13012345678", "中国联通"},
        {"18912345678", "中国电信"},
        {"01087654321", "北京 固定电话"},
        {"075512345678", "广东 深圳 固定电话"},
        {"12345678901", nullptr},
        {"1380013800", nullptr},
        {"", nullptr},
        {"<location>x</location>", nullptr},
        {"1' OR '1'='1", nullptr},
    };
    for (const Case& c : cases) {
        const Reply r = svc().web("/smartresult-xml/search.s", {{"type", "mobile"}, {"q", c.number}});
        EXPECT_EQ(r.status, 200) << c.number;
        EXPECT_EQ(r.contentType, "text/xml; charset=GBK") << c.number;
        const std::string text = gbkToUtf8(r.body);
        if (c.location) {
            EXPECT_EQ(between(text, "<location>", "</location>"), c.location) << c.number;
            EXPECT_NE(r.body, text) << "not encoded as GBK: " << c.number;
        } else {
            EXPECT_EQ(text.find("<location>"), std::string::npos) << c.number << ": " << text;
        }
    }
}

} // namespace
} // namespace corvid::servicetest
