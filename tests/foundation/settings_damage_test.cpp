// A damaged settings file: reading it never fails, and an edit of one item
// keeps every other byte of the file as it was.
#include <gtest/gtest.h>

#include <QByteArrayList>

#include <random>

#include "protect.h"
#include "storage.h"
#include "text.h"
#include "work_folder.h"

using namespace corvid;
using namespace corvid::testkit;

namespace {

const QString kKeys[] = {"user", "pwd", "CalledListIndex", "whetherShowPhoen"};

struct Values {
    QString values[4];
    bool operator==(const Values& other) const
    {
        return std::equal(std::begin(values), std::end(values), std::begin(other.values));
    }
};

Values readAll()
{
    Values v;
    for (int i = 0; i < 4; ++i) v.values[i] = readSetting(kKeys[i]);
    return v;
}

std::string show(const QByteArray& bytes)
{
    return bytes.size() > 200 ? bytes.left(200).toHex().toStdString() + "..." : bytes.toHex().toStdString();
}

// An edit changed exactly one item of the file into `item` or added `item`
// as one more item; every other item is the same bytes in the same order.
::testing::AssertionResult onlyItemChanged(const QByteArray& before, const QByteArray& after, const QByteArray& item)
{
    const QByteArrayList old = before.split(',');
    const QByteArrayList now = after.split(',');
    if (now.size() == old.size()) {
        qsizetype differing = 0;
        for (qsizetype i = 0; i < old.size(); ++i) {
            if (old[i] == now[i]) continue;
            if (now[i] != item || ++differing > 1)
                return ::testing::AssertionFailure() << "item " << i << " changed: " << show(old[i]) << " -> "
                                                     << show(now[i]);
        }
        return ::testing::AssertionSuccess();
    }
    if (now.size() == old.size() + 1) {
        for (qsizetype i = 0; i < now.size(); ++i) {
            if (now[i] != item) continue;
            QByteArrayList without = now;
            without.removeAt(i);
            if (without == old) return ::testing::AssertionSuccess();
        }
    }
    return ::testing::AssertionFailure() << "items lost or changed:\n  before " << show(before) << "\n  after  "
                                         << show(after);
}

class SettingsDamage : public WorkFolderTest {
protected:
    SettingsDamage() { work.makeDataFolder(); }

    // The ordinary rewrite: the sign-in saves the number it used.
    void saveNumberAndCheck(const QByteArray& before)
    {
        const Values others = readAll();
        setSetting("user", "13900139000");
        const QByteArray after = work.settingsBytes();
        EXPECT_TRUE(onlyItemChanged(before, after, "user=13900139000"));
        EXPECT_EQ(readSetting("user"), "13900139000");
        Values expected = others;
        expected.values[0] = "13900139000";
        EXPECT_TRUE(readAll() == expected) << "another key reads differently after the edit";
    }
};

} // namespace

TEST_F(SettingsDamage, AnEditKeepsDamagedBytesAsTheyStand)
{
    struct Case {
        const char* what;
        QByteArray before;
        QString key;
        QString value;
        QByteArray after;
        QString readBack;
    };
    const QByteArray zero(1, '\0');
    const Case cases[] = {
        {"items after a zero byte survive", "user=1,CalledListIndex=4" + zero + ",pwd=x,whetherShowPhoen=1", "user",
         "2", "user=2,CalledListIndex=4" + zero + ",pwd=x,whetherShowPhoen=1", "2"},
        {"a new key goes before the item a zero byte cuts short", "user=1,CalledListIndex=4" + zero + ",junk",
         "whetherShowPhoen", "1", "user=1,whetherShowPhoen=1,CalledListIndex=4" + zero + ",junk", "1"},
        {"a key found only after the zero byte is added before it", "user=1," + zero + "whetherShowPhoen=1",
         "whetherShowPhoen", "", "user=1,whetherShowPhoen=," + zero + "whetherShowPhoen=1", ""},
        {"the item with the zero byte keeps its tail", "user=1" + zero + "tail,x=2", "user", "3",
         "user=3" + zero + "tail,x=2", "3"},
        {"zero byte first", zero + "user=1", "user", "2", "user=2," + zero + "user=1", "2"},
        {"bytes that are not GBK stay", "\xFF\x80junk,user=1,pwd=abc", "user", "2", "\xFF\x80junk,user=2,pwd=abc",
         "2"},
        {"a cut GBK character stays", "name=\xD5,user=1,nick=\xC0\xEE\xCB", "user", "2",
         "name=\xD5,user=2,nick=\xC0\xEE\xCB", "2"},
        {"an undefined GBK code stays", "a=\xA2\xA0,user=1", "CalledListIndex", "7",
         "a=\xA2\xA0,user=1,CalledListIndex=7", "7"},
        {"the item the reader reads is the one replaced", " user =1,x=2", "user", "2", "user=2,x=2", "2"},
        {"bracketed key too", "[user]=1", "user", "2", "user=2", "2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        work.writeSettingsBytes(c.before);
        setSetting(c.key, c.value);
        EXPECT_EQ(work.settingsBytes(), c.after) << show(work.settingsBytes());
        EXPECT_EQ(readSetting(c.key), c.readBack);
    }
}

TEST_F(SettingsDamage, FileCutAtEveryByte)
{
    // A real file: the items the client writes, the sealed password and a
    // GBK value so that some cuts fall inside a character.
    setSetting("user", "13800138000");
    setSetting("pwd", "nopKLM504");
    setSetting("CalledListIndex", "17");
    setSetting("whetherShowPhoen", "1");
    setSetting("nick", QString::fromUtf8("张三丰"));
    const QByteArray full = work.settingsBytes();
    const QString sealed = QString::fromLatin1(full.split(',')[1].mid(4));
    ASSERT_TRUE(unprotectText(sealed).has_value());

    for (qsizetype cut = 0; cut <= full.size(); ++cut) {
        SCOPED_TRACE("cut at byte " + std::to_string(cut) + " of " + std::to_string(full.size()));
        const QByteArray part = full.left(cut);
        work.writeSettingsBytes(part);
        // Every key reads its whole value when its item is whole, the part
        // that is left when it is cut, and "" when its "key=" is gone; a cut
        // sealed password does not open and reads as it stands.
        qsizetype at = 0;
        for (const QByteArray& item : full.split(',')) {
            const QByteArray key = item.left(item.indexOf('='));
            const qsizetype valueAt = at + key.size() + 1;
            QString expected;
            if (cut >= valueAt) expected = fromAnsi(full.mid(valueAt, std::min(cut, at + item.size()) - valueAt));
            if (key == "pwd" && cut >= at + item.size()) expected = "nopKLM504";
            EXPECT_EQ(readSetting(QString::fromLatin1(key)), expected) << key.constData();
            at += item.size() + 1;
        }
        saveNumberAndCheck(part);
    }
}

TEST_F(SettingsDamage, FileOfRandomBytes)
{
    // Noise made of what a settings file holds: separators, key names, GBK
    // characters, bytes that are not GBK, zero bytes, plain bytes.
    const QByteArray pieces[] = {",", "=", ",", "=", QByteArray(1, '\0'), "user", "pwd", "CalledListIndex",
                                 "whetherShowPhoen", "user=", ",pwd=", "\xD5\xC5", "\xFF", "\x81", "\x80",
                                 " ", "[", "\"", "1", "abc"};
    enum class Kind { Bytes, BytesWithoutZero, Pieces };
    const struct {
        unsigned seed;
        qsizetype size;
        Kind kind;
    } runs[] = {
        {1, 1, Kind::Bytes},
        {2, 2, Kind::Bytes},
        {3, 16, Kind::Bytes},
        {4, 300, Kind::Bytes},
        {5, 4096, Kind::BytesWithoutZero},
        {6, 16, Kind::Pieces},
        {7, 64, Kind::Pieces},
        {8, 300, Kind::Pieces},
        {9, 300, Kind::Pieces},
        {10, 4096, Kind::Pieces},
        {11, 65536, Kind::Pieces},
        {12, 1 << 20, Kind::BytesWithoutZero},
        {13, 1 << 20, Kind::Pieces},
        // larger than the 10 MiB files of the other tests; no size limit applies
        {14, 16 << 20, Kind::BytesWithoutZero},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE("seed " + std::to_string(run.seed) + ", " + std::to_string(run.size) + " bytes");
        std::mt19937 random(run.seed);
        QByteArray bytes;
        bytes.reserve(run.size + 32);
        while (bytes.size() < run.size) {
            if (run.kind == Kind::Pieces && random() % 2) {
                bytes += pieces[random() % std::size(pieces)];
                continue;
            }
            char byte = static_cast<char>(random() % 256);
            if (byte == '\0' && run.kind == Kind::BytesWithoutZero) byte = ',';
            bytes += byte;
        }
        bytes.truncate(run.size);
        work.writeSettingsBytes(bytes);
        (void)readSettingsText();
        saveNumberAndCheck(bytes);
    }
}
