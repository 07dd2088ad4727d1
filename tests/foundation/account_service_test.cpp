// Signature, password scramble, reply reader and query builder.
#include <gtest/gtest.h>

#include "account_service.h"
#include "deployment.h"
#include "work_folder.h"

using namespace corvid;
using namespace corvid::testkit;

// Checks the text functions behind the account requests: the MD5 digest, the signature built on
// it, the password scramble, the lookup in replies and the query builder. The signature tests lean
// on md5Hex, which the first tests pin to literal digests. The digest, reply and query tests call
// plain functions; the scramble tests need a work folder because the substitution table comes from
// the deployment settings.
TEST(Md5Hex, MatchesTheRfc1321TestSuite)
{
    // The lengths matter: the empty text is padding alone, 62 characters push the padding into a
    // second 64-byte block, and 80 characters fill more than one block.
    const std::pair<const char*, const char*> suite[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [input, digest] : suite) EXPECT_EQ(md5Hex(input), digest) << input;
}

TEST(Md5Hex, DigestsTheLowBytesOfTheText)
{
    // U+4E2D has the low byte 0x2D, which is "-".
    EXPECT_EQ(md5Hex(QString::fromUtf8("中")), md5Hex("-"));
    EXPECT_EQ(md5Hex("x").size(), 32);
}

TEST(MakeSign, IsTheDigestOfValueThenSalt)
{
    EXPECT_EQ(makeSign("13800138000", "Corvid@2014"), md5Hex("13800138000Corvid@2014"));
    EXPECT_EQ(makeSign("", "Corvid@2014"), md5Hex("Corvid@2014"));
    EXPECT_NE(makeSign("1", "2"), makeSign("2", "1"));
    // Nothing stands between value and salt: "a" and "bc" are digested as "abc", whose digest is
    // in the table above.
    EXPECT_EQ(makeSign("a", "bc"), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(ReplyValue, ReadsTheReplyFormsOfTheService)
{
    struct Case {
        const char* what;
        QString text;
        QString key;
        QString expected;
    };
    const QString json = R"({"result":"0","uid":"42"})";
    // Brackets, braces and quotes are dropped, the rest is split at the commas, and the first
    // colon of an item ends its key. {"a":[{"b":1}]} thus becomes a:b:1, where key a has the value
    // b:1 and b is no key. Spaces are ignored in keys but kept in values. An absent key and an
    // empty value both give "", so a caller cannot tell them apart.
    const Case cases[] = {
        {"json uid", json, "uid", "42"},
        {"json result", json, "result", "0"},
        {"json absent key", json, "type", ""},
        {"flat", "result:0,uid:42", "uid", "42"},
        {"spaces around separators: key matches, value keeps its spaces",
         R"({ "result" : "0" })", "result", " 0 "},
        {"value holding the value separator", R"({"time":"12:30"})", "time", "12:30"},
        {"first duplicate wins", "a:1,a:2", "a", "1"},
        {"nested structure is flattened", R"({"a":[{"b":1}]})", "a", "b:1"},
        {"inner key of a flattened structure is not an item", R"({"a":[{"b":1}]})", "b", ""},
        {"key is case-sensitive", "Result:0", "result", ""},
        {"item without separator never matches", "result,uid:1", "result", ""},
        {"empty items are skipped", ",,result:0,,", "result", "0"},
        {"empty value", "result:,uid:1", "result", ""},
        {"key is not a prefix match", "results:1,result:2", "result", "2"},
        {"spaces inside the key are removed", "re sult:3", "result", "3"},
        {"empty text", "", "result", ""},
        {"only brackets", "{}[]\"\"", "result", ""},
        {"Chinese value", QString::fromUtf8(R"({"msg":"登录成功","result":"0"})"), "msg",
         QString::fromUtf8("登录成功")},
        {"last item without trailing separator", "a:1,b:2", "b", "2"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(replyValue(c.text, c.key, ',', ':'), c.expected) << c.what;
}

TEST(ReplyValue, ReadsStoredTextWithItsOwnSeparators)
{
    const QString stored = "user=13800138000,pwd=abc,CalledListIndex=3";
    EXPECT_EQ(replyValue(stored, "pwd", ',', '='), "abc");
    EXPECT_EQ(replyValue(stored, "CalledListIndex", ',', '='), "3");
    EXPECT_EQ(replyValue("k=a=b", "k", ',', '='), "a=b");
    EXPECT_EQ(replyValue("k:v", "k", ',', '='), "");
}

TEST(ReplyValue, SurvivesMalformedAndHugeReplies)
{
    const QString bad(QChar(0xFFFD));
    // The stray character becomes part of the key, which then no longer equals result.
    EXPECT_EQ(replyValue(bad + "result:0", "result", ',', ':'), "");
    EXPECT_EQ(replyValue("result:0," + bad + bad, "result", ',', ':'), "0");
    // A zero character stays inside the first item and does not end the text, so uid is still
    // reached.
    EXPECT_EQ(replyValue(QString("result:0") + QChar(0) + ",uid:5", "uid", ',', ':'), "5");

    // A megabyte of short items: the key at the very end is still found.
    QString big;
    // Keys run from k0 to k99999; none equals last or absent, so both lookups must pass over the
    // whole list.
    for (int i = 0; i < 100000; ++i) big += "k" + QString::number(i) + ":v,";
    big += "last:yes";
    EXPECT_EQ(replyValue(big, "last", ',', ':'), "yes");
    EXPECT_EQ(replyValue(big, "absent", ',', ':'), "");
}

class Scramble : public WorkFolderTest {};

TEST_F(Scramble, IsItsOwnInverseOverLettersAndDigits)
{
    const QString passwords[] = {
        "", "a", "abc123", "Password2014", "ZZZZzzzz99990000",
        "abcdefghijklmnopqrstuvwxyzABCDEF",  // 32 characters
        "GHIJKLMNOPQRSTUVWXYZ0123456789ab",
    };
    for (const QString& password : passwords) {
        const QString once = passwordScramble(password);
        EXPECT_EQ(once.size(), password.size()) << qPrintable(password);
        EXPECT_EQ(passwordScramble(once), password) << qPrintable(password);
    }
    // The letters and digits really move (the default table has no fixed point).
    EXPECT_EQ(passwordScramble("abcXYZ059"), "nopKLM504");
}

TEST_F(Scramble, LetsOtherCharactersThroughAndCutsAt32)
{
    EXPECT_EQ(passwordScramble("a_b!c d.-@#"), "n_o!p q.-@#");
    const QString forty = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
    ASSERT_EQ(forty.size(), 40);
    // The eight characters after the first 32, 6789ABCD, are lost, so scrambling back restores the
    // first 32 alone.
    const QString cut = passwordScramble(forty);
    EXPECT_EQ(cut.size(), 32);
    EXPECT_EQ(passwordScramble(cut), forty.left(32));
}

TEST_F(Scramble, LettersStayLettersAndDigitsStayDigits)
{
    const QString all = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // 62 characters in steps of 31 give two parts, both below the 32-character cut; the whole text
    // at once would lose its tail.
    for (qsizetype from = 0; from < all.size(); from += 31) {
        const QString part = all.mid(from, 31);
        const QString image = passwordScramble(part);
        ASSERT_EQ(image.size(), part.size());
        for (qsizetype i = 0; i < part.size(); ++i) {
            EXPECT_EQ(image[i].isDigit(), part[i].isDigit()) << qPrintable(part);
            EXPECT_EQ(image[i].isLetter(), part[i].isLetter()) << qPrintable(part);
        }
    }
}

TEST_F(Scramble, UsesTheDeploymentTable)
{
    // Only a<->b and 1<->2 swapped; everything else maps to itself.
    work.setDeploymentValue("scramble_table",
                            "bacdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0213456789");
    // The table is indexed by a-z, A-Z, 0-9 in that order: place 0 holds b, so a becomes b, and
    // the digit 1 finds 2 at place 53.
    EXPECT_EQ(passwordScramble("abc123"), "bac213");
    EXPECT_EQ(passwordScramble("bac213"), "abc123");
}

TEST_F(Scramble, NonAsciiTextGivesADefinedResult)
{
    // Only low bytes are scrambled; characters whose low byte is a letter are
    // treated as that letter, the rest come back in some defined form.
    const QString text = QString::fromUtf8("密码abc");
    const QString once = passwordScramble(text);
    // The exact form of the two leading characters is left open; what is fixed is the length limit
    // and that abc ends up as nop.
    EXPECT_LE(once.size(), 32);
    EXPECT_TRUE(once.endsWith("nop")) << qPrintable(once);
}

TEST(Query, PercentEncodesValuesAndKeepsUnreservedCharacters)
{
    Query query;
    // Pairs appear in the text in the order they are added, and a pair with an empty value keeps
    // its name and =.
    query.add("name", "a&b#c=d e")
        .add("cn", QString::fromUtf8("张三"))
        .add("keep", "AZaz09-._~")
        .add("more", "+%/?:@,;'\"<>\\")
        .add("empty", "");
    // Encoding works on UTF-8 bytes, so one Chinese character here gives three escapes; a space
    // becomes %20, not +, while a real + becomes %2B.
    EXPECT_EQ(query.text(),
              "name=a%26b%23c%3Dd%20e&cn=%E5%BC%A0%E4%B8%89&keep=AZaz09-._~"
              "&more=%2B%25%2F%3F%3A%40%2C%3B%27%22%3C%3E%5C&empty=");
    ASSERT_EQ(query.items().size(), 5);
    EXPECT_EQ(query.items()[0].second, "a&b#c=d e"); // items keep the plain values
}

TEST(Query, SignsAndScrambledPasswordsPassUnchanged)
{
    const QString sign = md5Hex("13800138000Corvid@2014");
    Query query;
    query.add("mobile", "13800138000").add("pwd", "nopKLM504").add("sign", sign);
    EXPECT_EQ(query.text(), "mobile=13800138000&pwd=nopKLM504&sign=" + sign);
    EXPECT_EQ(Query().text(), "");
}

TEST(Query, BuildsTheRequestUrl)
{
    Query query;
    query.add("uid", "42").add("sign", "ab");
    EXPECT_EQ(requestUrl("http://127.0.0.1:8899", "/search_balance", query),
              "http://127.0.0.1:8899/search_balance?uid=42&sign=ab");
    // Without items the ? is left out as well.
    EXPECT_EQ(requestUrl("http://h", "/pcphone/getContacts.php", Query()),
              "http://h/pcphone/getContacts.php");
    EXPECT_EQ(percentEncode(QString::fromUtf8("中 &")), "%E4%B8%AD%20%26");
}
