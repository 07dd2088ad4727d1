// The lock's pure parts: which calls count as encrypted, the lock's picture
// and tooltip for each kind of media, and the short authentication string
// as the panel shows it.
#include <gtest/gtest.h>

#include "call_security.h"

using namespace corvid;

namespace {

EngineCallSecurity call(const char* media, bool tls, const QString& sas = QString(), bool verified = false)
{
    return {true, QString::fromUtf8(media), tls, sas, verified};
}

} // namespace

TEST(CallSecurity, LockAndTooltipOfEachKindOfCall)
{
    const char* closed = "Skins/lock_closed.png";
    const char* open = "Skins/lock_open.png";
    const struct {
        const char* name;
        EngineCallSecurity security;
        const char* image;
        const char* tip;
    } cases[] = {
        {"SRTP over TLS", call("SRTP", true), closed, "通话已加密（SRTP）"},
        {"DTLS", call("DTLS", true), closed, "通话已加密（DTLS-SRTP）"},
        {"DTLS over clear SIP", call("DTLS", false), closed, "通话已加密（DTLS-SRTP）"},
        {"ZRTP not verified", call("ZRTP", true, "ab12"), closed, "通话已加密（ZRTP）\n安全码：ab12\n请与对方核对安全码"},
        {"ZRTP verified", call("ZRTP", true, "ab12", true), closed, "通话已加密（ZRTP）\n安全码：ab12"},
        {"ZRTP over clear SIP", call("ZRTP", false, "x9k2", true), closed, "通话已加密（ZRTP）\n安全码：x9k2"},
        // the phones are still agreeing on the string: no empty line for it
        {"ZRTP without a string", call("ZRTP", true), closed, "通话已加密（ZRTP）"},
        {"clear RTP", call("", false), open, "通话未加密"},
        {"clear RTP over TLS", call("", true), open, "通话未加密"},
        // SDES keys in clear SIP can be read on the way: not a protected call
        {"SRTP over clear SIP", call("SRTP", false), open, "通话未加密"},
        {"unknown media", call("AES", true), open, "通话未加密"},
        {"media in other case", call("srtp", true), open, "通话未加密"},
        {"no call", EngineCallSecurity{false, "SRTP", true, "ab12", true}, open, "通话未加密"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(callLockImage(c.security), QString::fromUtf8(c.image)) << c.name;
        EXPECT_EQ(callLockTip(c.security), QString::fromUtf8(c.tip)) << c.name;
        EXPECT_EQ(callIsEncrypted(c.security), c.image == closed) << c.name;
    }
}

TEST(CallSecurity, ShortAuthenticationStringOfThePanel)
{
    const struct {
        const char* name;
        EngineCallSecurity security;
        const char* text;
    } cases[] = {
        {"ZRTP", call("ZRTP", true, "ab12"), "安全码 ab12"},
        {"ZRTP verified", call("ZRTP", true, "ab12", true), "安全码 ab12"},
        {"ZRTP without a string", call("ZRTP", true), ""},
        // a base-256 string is two words
        {"ZRTP words", call("ZRTP", true, "topmost Istanbul"), "安全码 topmost Istanbul"},
        // shown on one line: control characters dropped, blanks one space
        {"ZRTP with controls", call("ZRTP", true, "\x01" "ab12\x7f"), "安全码 ab12"},
        {"ZRTP with breaks", call("ZRTP", true, " topmost\r\n\tIstanbul\n"), "安全码 topmost Istanbul"},
        {"ZRTP with only blanks", call("ZRTP", true, " \r\n\x02"), ""},
        {"SRTP", call("SRTP", true, "ab12"), ""},
        {"DTLS", call("DTLS", true, "ab12"), ""},
        {"clear", call("", false, "ab12"), ""},
        {"no call", EngineCallSecurity{false, "ZRTP", true, "ab12", false}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(callSasText(c.security), QString::fromUtf8(c.text)) << c.name;
    // the tooltip shows the same cleaned string
    EXPECT_EQ(callLockTip(call("ZRTP", true, "topmost\nIstanbul\x01", true)),
              QString::fromUtf8("通话已加密（ZRTP）\n安全码：topmost Istanbul"));
    EXPECT_EQ(callLockTip(call("ZRTP", true, "\n\x01")), QString::fromUtf8("通话已加密（ZRTP）"));
}

TEST(CallSecurity, ReplacedSourceAndBackToTheEngine)
{
    int askedLine = -1;
    const CallSecuritySource previous = setCallSecuritySource([&askedLine](int line) {
        askedLine = line;
        return EngineCallSecurity{true, "ZRTP", true, "ab12", false};
    });
    EXPECT_EQ(callSecurityOf(3).media, "ZRTP");
    EXPECT_EQ(askedLine, 3);
    const CallSecuritySource scripted = setCallSecuritySource(previous);
    EXPECT_TRUE(static_cast<bool>(scripted));
    // the engine holds no call here
    EXPECT_FALSE(callSecurityOf(3).hasCall);
}
