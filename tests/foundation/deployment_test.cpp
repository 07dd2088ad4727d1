// Deployment settings: defaults, overrides and values that are not valid.
#include <gtest/gtest.h>

#include <QFile>

#include <functional>

#include "deployment.h"
#include "work_folder.h"

using namespace corvid;
using namespace corvid::testkit;

namespace {

// Checks how the settings file is turned into a Deployment: text goes through load into
// loadDeployment, which keeps the built-in defaults except where a line gives a valid value, and
// reports broken values in a list of problems. One bad line costs its own field and leaves the
// lines around it alone. expectDefaults is the shared yardstick for files without usable settings.
// The last test turns to deploymentPath and deployment, which find the file through the
// environment and reflect later changes to it.
void expectDefaults(const Deployment& d)
{
    const Deployment defaults;
    EXPECT_EQ(d.accountApi, "http://127.0.0.1:8899");
    EXPECT_EQ(d.messageServer, "http://127.0.0.1:8899");
    for (const QString& site : {d.mobileSite, d.userCenter, d.paymentSite, d.officialSite,
                                d.infoSite, d.locationService})
        EXPECT_EQ(site, "http://127.0.0.1:8898");
    EXPECT_EQ(d.sipDomain, "127.0.0.1");
    EXPECT_EQ(d.sipPort, 10090);
    EXPECT_EQ(d.sipTransport, "udp");
    EXPECT_EQ(d.signSalt, defaults.signSalt);
    EXPECT_EQ(d.signSalt.size(), 11);
    EXPECT_EQ(d.scrambleTable, defaults.scrambleTable);
    EXPECT_EQ(d.clientCode, defaults.clientCode);
    EXPECT_EQ(d.httpTimeoutS, 30);
    EXPECT_EQ(d.httpMaxBody, 1024 * 1024);
    EXPECT_EQ(d.audioCodecs, QStringList({"opus", "G722", "PCMA", "PCMU"}));
}

} // namespace

class DeploymentFile : public WorkFolderTest {
protected:
    // Writes the text to load.conf, replacing what an earlier call left there, and parses that
    // file. Without a problems list the caller checks the values alone.
    Deployment load(const QByteArray& text, QStringList* problems = nullptr)
    {
        work.writeFile("load.conf", text);
        return loadDeployment(work.filePath("load.conf"), problems);
    }
};

TEST_F(DeploymentFile, MissingOrEmptyFileGivesTheDefaults)
{
    QStringList problems;
    // A missing file is reported, yet the defaults still come back, so a caller gets a usable
    // object either way.
    expectDefaults(loadDeployment(work.filePath("missing.conf"), &problems));
    EXPECT_FALSE(problems.isEmpty());
    expectDefaults(load(""));
    expectDefaults(load("# only a comment\n\n   \n"));
}

TEST_F(DeploymentFile, EveryKeyCanBeOverridden)
{
    QStringList problems;
    // Values such as port 5060 against the default 10090 and time-out 7 against 30 make a skipped
    // key show. The table swaps a with b and 0 with 1, which keeps it its own inverse.
    const Deployment d = load("account_api=http://10.0.0.1:9001\n"
                              "message_server=http://10.0.0.2:9002\n"
                              "mobile_site=http://m.example.com\n"
                              "user_center=https://uc.example.com:8443\n"
                              "payment_site=http://pay.example.com\n"
                              "official_site=http://www.example.com\n"
                              "info_site=http://info.example.com\n"
                              "location_service=http://loc.example.com:81\n"
                              "sip_domain=sip.example.com\n"
                              "sip_port=5060\n"
                              "sip_transport=tcp\n"
                              "sign_salt=ABCdef12345\n"
                              "scramble_table=bacdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1023456789\n"
                              "client_code=87654321\n"
                              "http_timeout_s=7\n"
                              "http_max_body=2048\n",
                              &problems);
    EXPECT_TRUE(problems.isEmpty()) << qPrintable(problems.join("; "));
    EXPECT_EQ(d.accountApi, "http://10.0.0.1:9001");
    EXPECT_EQ(d.messageServer, "http://10.0.0.2:9002");
    EXPECT_EQ(d.mobileSite, "http://m.example.com");
    EXPECT_EQ(d.userCenter, "https://uc.example.com:8443");
    EXPECT_EQ(d.paymentSite, "http://pay.example.com");
    EXPECT_EQ(d.officialSite, "http://www.example.com");
    EXPECT_EQ(d.infoSite, "http://info.example.com");
    EXPECT_EQ(d.locationService, "http://loc.example.com:81");
    EXPECT_EQ(d.sipDomain, "sip.example.com");
    EXPECT_EQ(d.sipPort, 5060);
    EXPECT_EQ(d.sipTransport, "tcp");
    EXPECT_EQ(d.signSalt, "ABCdef12345");
    EXPECT_EQ(d.scrambleTable, "bacdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1023456789");
    EXPECT_EQ(d.clientCode, "87654321");
    EXPECT_EQ(d.httpTimeoutS, 7);
    EXPECT_EQ(d.httpMaxBody, 2048);
}

TEST_F(DeploymentFile, CommentsBlanksAndUnknownKeysAreIgnored)
{
    QStringList problems;
    // Spaces round the key and value and the carriage return before the line break are cut off. An
    // unknown key does not count as a problem.
    const Deployment d = load("# comment=ignored\n"
                              "\n"
                              "  sip_domain = sip.example.com  \r\n"
                              "future_key=whatever\n"
                              "client_code=12345678", // no final line break
                              &problems);
    EXPECT_EQ(d.sipDomain, "sip.example.com");
    EXPECT_EQ(d.clientCode, "12345678");
    EXPECT_TRUE(problems.isEmpty()) << qPrintable(problems.join("; "));
}

TEST_F(DeploymentFile, BrokenValueKeepsTheDefault)
{
    const Deployment defaults;
    struct Case {
        QByteArray line;
        std::function<bool(const Deployment&)> isDefault;
    };
    auto api = [&](const Deployment& d) { return d.accountApi == defaults.accountApi; };
    // The first two samples have 5 and 12 characters instead of 11; the third has 11, but its
    // first one is not ASCII.
    auto salt = [&](const Deployment& d) { return d.signSalt == defaults.signSalt; };
    // A table needs 62 places, must undo itself when applied twice and must keep letters apart
    // from digits.
    auto table = [&](const Deployment& d) { return d.scrambleTable == defaults.scrambleTable; };
    auto code = [&](const Deployment& d) { return d.clientCode == defaults.clientCode; };
    // Zero and negative times are refused, and 99999999999 does not fit in 32 bits.
    auto timeout = [&](const Deployment& d) { return d.httpTimeoutS == defaults.httpTimeoutS; };
    auto body = [&](const Deployment& d) { return d.httpMaxBody == defaults.httpMaxBody; };
    auto domain = [&](const Deployment& d) { return d.sipDomain == defaults.sipDomain; };
    // Valid ports run from 1 to 65535, so both neighbours, 0 and 65536, are tried; 5060x shows
    // that a number with a tail is refused whole.
    auto port = [&](const Deployment& d) { return d.sipPort == defaults.sipPort; };
    // Names are matched in lower case, so TCP falls back to the default udp.
    auto transport = [&](const Deployment& d) { return d.sipTransport == defaults.sipTransport; };
    const Case cases[] = {
        {"account_api=", api},
        {"account_api=127.0.0.1:8899", api},
        {"account_api=ftp://127.0.0.1", api},
        {"account_api=file:///etc/passwd", api},
        {"account_api=http://127.0.0.1:8899/reg?x=1", api},
        {"account_api=http://user:pw@127.0.0.1", api},
        {"account_api=http://exa mple.com", api},
        {"sign_salt=short", salt},
        {"sign_salt=twelve chars", salt},
        {"sign_salt=\xE4\xB8\xAD" "1234567890", salt},
        {"scramble_table=abc", table},
        // a->b but b->c: not its own inverse
        {"scramble_table=bcadefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", table},
        // a letter mapped to a digit
        {"scramble_table=0bcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZa123456789", table},
        {"client_code=1234567", code},
        {"client_code=1234567a", code},
        {"http_timeout_s=abc", timeout},
        {"http_timeout_s=0", timeout},
        {"http_timeout_s=-5", timeout},
        {"http_timeout_s=99999999999", timeout},
        {"http_max_body=", body},
        {"http_max_body=-1", body},
        {"http_max_body=1e6", body},
        {"sip_domain=", domain},
        {"sip_domain=a/b", domain},
        {"sip_domain=host;evil", domain},
        {"sip_port=", port},
        {"sip_port=0", port},
        {"sip_port=65536", port},
        {"sip_port=-5060", port},
        {"sip_port=5060x", port},
        {"sip_port=99999999999", port},
        {"sip_transport=", transport},
        {"sip_transport=TCP", transport},
        {"sip_transport=sctp", transport},
        {"sip_transport=tcp;udp", transport},
    };
    for (const Case& c : cases) {
        QStringList problems;
        // The broken line stands between two good ones, so a parser that stopped at the first
        // problem would lose info_site.
        const Deployment d =
            load("mobile_site=http://before.example\n" + c.line + "\ninfo_site=http://after.example\n",
                 &problems);
        EXPECT_TRUE(c.isDefault(d)) << c.line.constData();
        EXPECT_FALSE(problems.isEmpty()) << c.line.constData();
        // The lines around it still count.
        EXPECT_EQ(d.mobileSite, "http://before.example") << c.line.constData();
        EXPECT_EQ(d.infoSite, "http://after.example") << c.line.constData();
    }
}

TEST_F(DeploymentFile, AudioCodecsAreAListOfPlainNamesWithTheDefaultWhenNoneIsLeft)
{
    const QStringList defaults = Deployment().audioCodecs;
    // The list is split at commas, spaces around names are cut off, empty names are dropped and
    // upper or lower case is kept. G7;22 and "a b" are no plain names, so opus,G7;22,a b,PCMU
    // leaves opus and PCMU. If no name is left, the defaults apply.
    struct Case {
        QByteArray line;
        QStringList expected;
    } cases[] = {
        {"audio_codecs=PCMA", {"PCMA"}},
        {"audio_codecs= pcmu , OPUS ", {"pcmu", "OPUS"}},
        {"audio_codecs=G722,,PCMA,", {"G722", "PCMA"}},
        {"audio_codecs=opus,G7;22,a b,PCMU", {"opus", "PCMU"}},
        {"audio_codecs=", defaults},
        {"audio_codecs=,, ,", defaults},
        {"audio_codecs=\xE4\xB8\xAD", defaults},
    };
    for (const Case& c : cases) {
        QStringList problems;
        EXPECT_EQ(load(c.line + "\n", &problems).audioCodecs, c.expected) << c.line.constData();
        // Names the engine may not know are its to skip: nothing to report here.
        EXPECT_TRUE(problems.isEmpty()) << c.line.constData();
    }
}

TEST_F(DeploymentFile, GarbageFileGivesDefaultsWithoutCrashing)
{
    QByteArray garbage;
    // 37 is odd, so i * 37 runs through the 256 byte values before repeating; line breaks, = and
    // zero bytes are among them.
    for (int i = 0; i < 70000; ++i) garbage.append(static_cast<char>((i * 37) % 256));
    garbage.insert(100, QByteArray(10, '\0'));
    expectDefaults(load(garbage));
    // A huge file is not read without end: a line at its start counts, a
    // line 8 MiB further on is never reached.
    QByteArray huge = "client_code=12345678\n";
    // If the end were read, sip_domain would be far.example; the default shows that reading
    // stopped before it.
    huge += QByteArray(8 * 1024 * 1024, '#');
    huge += "\nsip_domain=far.example\nclient_code=99999999\n";
    const Deployment d = load(huge);
    EXPECT_EQ(d.clientCode, "12345678");
    EXPECT_EQ(d.sipDomain, Deployment().sipDomain);
}

TEST_F(DeploymentFile, EnvironmentNamesTheFileInUse)
{
    EXPECT_EQ(deploymentPath(), work.deploymentFile());
    work.setDeploymentValue("client_code", "55556666");
    EXPECT_EQ(deployment().clientCode, "55556666");
    // The broken value gives the built-in default, not the 55556666 read just before.
    work.setDeploymentValue("client_code", "bad");
    EXPECT_EQ(deployment().clientCode, Deployment().clientCode);

    // Comes last because the checks above need the variable; without it the path falls back to a
    // deployment.conf elsewhere.
    qunsetenv("CORVID_DEPLOYMENT");
    EXPECT_TRUE(deploymentPath().endsWith("/deployment.conf"));
    EXPECT_NE(deploymentPath(), work.deploymentFile());
}
