// Text and encoding helpers.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QRegularExpression>

#include "codepage.h"
#include "recorders.h"
#include "text.h"

using namespace corvid;
using namespace corvid::testkit;

namespace {

// "中文" in GBK.
const QByteArray zhongWenGbk("\xD6\xD0\xCE\xC4", 4);

} // namespace

TEST(IsAllDigits, AnswersForEveryKindOfText)
{
    struct Case {
        QString text;
        bool expected;
    };
    const Case cases[] = {
        {"13800138000", true},
        {"", true}, // callers check emptiness themselves
        {"138 0013 8000", false},
        {"+8613800138000", false},
        {"-1", false},
        {"12a", false},
        {QString::fromUtf8("１２３"), false}, // full-width digits are not ASCII
        {QString::fromUtf8("中"), false},
        {QString(QChar(0x0130)) + "1", false}, // low byte would be "0" (0x30)
        {QStringLiteral("1\u00001"), false},
    };
    for (const Case& c : cases) EXPECT_EQ(isAllDigits(c.text), c.expected) << qPrintable(c.text);
}

TEST(TextToInt, ReadsLeadingDigitsLikeStrtol)
{
    struct Case {
        QString text;
        int expected;
    };
    const Case cases[] = {
        {"", 0},          {"12abc", 12},       {"abc", 0},          {"  42", 42},
        {"-7x", -7},      {"+9", 9},           {"0012", 12},        {"3.9", 3},
        {"99999999999999999999", INT_MAX},     {"-99999999999999999999", INT_MIN},
        {QString(QChar(0x0131)) + "5", 15}, // low bytes "1" and "5"
    };
    for (const Case& c : cases) EXPECT_EQ(textToInt(c.text), c.expected) << qPrintable(c.text);
}

TEST(LowBytes, KeepsTheLowByteOfEveryCodeUnit)
{
    const QByteArray bytes = lowBytes(QString::fromUtf8("中文a"));
    // U+4E2D, U+6587, "a": not the GBK or UTF-8 form of the characters.
    EXPECT_EQ(bytes, QByteArray("\x2D\x87" "a", 3));
    EXPECT_EQ(bytes.constData()[bytes.size()], '\0');
    EXPECT_EQ(lowBytes(""), QByteArray());
    // A character outside the BMP is two code units, two bytes.
    EXPECT_EQ(lowBytes(QString::fromUtf8("😀")).size(), 2);
}

TEST(AnsiText, GbkRoundTripAndReplacementOfWhatGbkCannotHold)
{
    EXPECT_EQ(toAnsi(QString::fromUtf8("中文")), zhongWenGbk);
    EXPECT_EQ(fromAnsi(zhongWenGbk), QString::fromUtf8("中文"));
    const QString mixed = QString::fromUtf8("张三, user=13800138000 测试；【全角】abc");
    EXPECT_EQ(fromAnsi(toAnsi(mixed)), mixed);
    EXPECT_EQ(toAnsi(""), QByteArray());
    EXPECT_EQ(fromAnsi(QByteArray()), QString());

    // Thai and an emoji have no GBK form: each becomes one "?" in its place.
    EXPECT_EQ(toAnsi(QString::fromUtf8("aกb")), QByteArray("a?b"));
    EXPECT_EQ(toAnsi(QString::fromUtf8("a😀b")), QByteArray("a?b"));
    EXPECT_EQ(toAnsi(QString::fromUtf8("中😀文")), QByteArray("\xD6\xD0?\xCE\xC4"));
    // A lone surrogate is not dropped either.
    EXPECT_EQ(toAnsi(QString("a") + QChar(0xD800) + "b"), QByteArray("a?b"));
}

TEST(AnsiText, StopsAtZeroAndSurvivesBytesThatAreNotGbk)
{
    EXPECT_EQ(fromAnsi(QByteArray("ab\0cd", 5)), QString("ab"));
    EXPECT_EQ(fromAnsi(QByteArray("\0cd", 3)), QString());
    EXPECT_EQ(fromUtf8(QByteArray("ab\0cd", 5)), QString("ab"));

    struct Case {
        QByteArray bytes;
        QString expected;
    };
    const QString bad(QChar(0xFFFD));
    const Case cases[] = {
        {QByteArray("a\xFF" "b"), "a" + bad + "b"},        // 0xFF is never GBK
        {QByteArray("ab\xD6"), "ab" + bad},                 // lead byte cut at the end
        {QByteArray("\xD6\x7F"), bad + QChar(0x7F)},     // 0x7F is never a trail byte
        {QByteArray("\xD6\xD0\xFF\xCE\xC4"), QString::fromUtf8("中") + bad + QString::fromUtf8("文")},
    };
    for (const Case& c : cases) {
        const QString text = fromAnsi(c.bytes);
        EXPECT_EQ(text, c.expected) << c.bytes.toHex().constData();
    }
    // Invalid UTF-8 gives replacement characters, the valid part stays.
    const QString utf8 = fromUtf8(QByteArray("ok\xC3(\xFF"));
    EXPECT_TRUE(utf8.startsWith("ok"));
    EXPECT_TRUE(utf8.contains(QChar(0xFFFD)));
}

TEST(CodePage, EncodesAndDecodesLargeTextCompletely)
{
    // Longer than any internal conversion buffer.
    QString text;
    for (int i = 0; i < 20000; ++i) text += QString::fromUtf8(i % 2 ? "中" : "a");
    const QByteArray bytes = encodeGbk(text);
    EXPECT_EQ(bytes.size(), 30000);
    EXPECT_EQ(decodeGbk(bytes), text);

    // A character, a bad byte and a lead byte cut at the end, at offsets
    // around where a long text is cut into pieces for the converter.
    const QString bad(QChar(0xFFFD));
    for (qsizetype at : {2046, 2047, 2048, 2049, 4095}) {
        const QByteArray damaged = QByteArray(at, 'a') + "\xD6\xD0\xFF" + QByteArray(3000, 'b') + "\xD6";
        EXPECT_EQ(decodeGbk(damaged), QString(at, 'a') + QString::fromUtf8("中") + bad + QString(3000, 'b') + bad)
            << at;
    }
}

TEST(RemoveChar, RemovesEveryOccurrence)
{
    QString text = QString::fromUtf8("1-38-00 中-");
    removeChar(text, '-');
    EXPECT_EQ(text, QString::fromUtf8("13800 中"));
    QString none = "abc";
    removeChar(none, 'x');
    EXPECT_EQ(none, "abc");
}

TEST(NowText, IsTheLocalTimeInTheFixedLayout)
{
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    const QString text = nowText();
    const QDateTime after = QDateTime::currentDateTime().addSecs(1);
    static const QRegularExpression layout(
        QStringLiteral("^[ 0-9]{3}[0-9]-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}$"));
    EXPECT_TRUE(layout.match(text).hasMatch()) << qPrintable(text);
    const QDateTime parsed = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    ASSERT_TRUE(parsed.isValid()) << qPrintable(text);
    EXPECT_LE(before.toSecsSinceEpoch() - 1, parsed.toSecsSinceEpoch());
    EXPECT_GE(after.toSecsSinceEpoch(), parsed.toSecsSinceEpoch());
}

TEST(ShowMessage, AsksThePresenterWithTheNoticeCaption)
{
    RecordingMessageBoxes boxes;
    showMessage(QString::fromUtf8("请输入手机号"));
    showMessage("owned", 7);
    ASSERT_EQ(boxes.count(), 2);
    const QList<RecordedBox> seen = boxes.boxes();
    EXPECT_EQ(seen[0].text, QString::fromUtf8("请输入手机号"));
    EXPECT_EQ(seen[0].caption, QString::fromUtf8("提示"));
    EXPECT_EQ(seen[0].buttons, MessageButtons::Ok);
    EXPECT_EQ(seen[0].owner, noWindow);
    EXPECT_EQ(seen[1].owner, 7u);
}

TEST(PlaySoundFile, HandsThePathToThePlayer)
{
    RecordingSoundPlayer sounds;
    playSoundFile("sound/sound.wav");
    playSoundFile("missing.wav");
    EXPECT_EQ(sounds.paths(), (QStringList{"sound/sound.wav", "missing.wav"}));
}
