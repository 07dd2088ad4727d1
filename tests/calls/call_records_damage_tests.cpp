// A damaged call record file: the intact records are read, and appending or
// removing a record keeps every other byte of the file.
#include <gtest/gtest.h>

#include <random>

#include "call_records.h"
#include "storage.h"
#include "text.h"
#include "work_folder.h"

using namespace corvid;
using corvid::testkit::WorkFolderTest;

namespace {

QStringList fields(const CallRecord& r)
{
    return {r.calledUser, r.phone, r.time, r.timeLen, r.calledType, r.state, r.index};
}

std::vector<QStringList> fieldsOf(const std::vector<CallRecord>& records)
{
    std::vector<QStringList> out;
    for (const CallRecord& r : records) out.push_back(fields(r));
    return out;
}

QByteArray record(const QString& user, const QString& phone, int index)
{
    return toAnsi("calledUser=" + user + ",phone=" + phone + ",time=2026-12-01 10:00:00,timeLen=1分2秒,calledType=callOut,"
                  "state=,index=" + QString::number(index) + ";");
}

std::vector<QStringList> recordFields(const QByteArray& bytes)
{
    return fieldsOf(splitCallRecords(fromAnsi(bytes)));
}

class CallRecordDamage : public WorkFolderTest {
protected:
    void SetUp() override { work.makeDataFolder(); }

    std::vector<QStringList> listed() { return fieldsOf(splitCallRecords(readCallRecordFile(path))); }
    QByteArray bytes() { return work.readFile(relative); }

    // Appends the record a call to 13700137000 leaves and checks that it is
    // read back whole, after everything that was read before.
    void appendAndCheck()
    {
        const std::vector<QStringList> before = listed();
        appendCallRecord(QString::fromUtf8("新"), "13700137000", QString::fromUtf8("5秒"), "callIn", "answered", path,
                         99);
        std::vector<QStringList> after = listed();
        ASSERT_EQ(after.size(), before.size() + 1);
        const QStringList added = after.back();
        EXPECT_EQ(added.mid(0, 2), QStringList({QString::fromUtf8("新"), "13700137000"}));
        EXPECT_EQ(added.mid(3), QStringList({QString::fromUtf8("5秒"), "callIn", "answered", "99"}));
        after.pop_back();
        EXPECT_EQ(after, before);
    }

    // Removes the record with index and checks that exactly its bytes left
    // the file and the other records read as before.
    void removeAndCheck(int index, const QByteArray& recordBytes)
    {
        const QByteArray before = bytes();
        const qsizetype at = before.indexOf(recordBytes);
        ASSERT_GE(at, 0);
        std::vector<QStringList> expected = listed();
        std::erase_if(expected, [&](const QStringList& r) { return r[6] == QString::number(index); });
        removeCallRecord(path, index);
        EXPECT_EQ(bytes(), before.left(at) + before.mid(at + recordBytes.size()));
        EXPECT_EQ(listed(), expected);
    }

    const QString path = appDataFolder() + "/calledLog13800138000.called";
    const QString relative = "OVPhone/calledLog13800138000.called";
};

} // namespace

TEST_F(CallRecordDamage, DamagedStretchesAreSkippedAndKept)
{
    const QByteArray zeros(16, '\0');
    const QByteArray r1 = record("Ann", "801", 1);
    const QByteArray r2 = record("Bob", "802", 2);
    const QByteArray r3 = record("Cy", "803", 3);
    const QByteArray badName = "calledUser=\xFF\xFF,phone=804,index=4;";
    struct Case {
        const char* what;
        QByteArray file;
        QStringList phones; // of the records read
        int remove;         // index removed; every other byte stays
        QByteArray removed; // the bytes of that record
    };
    const Case cases[] = {
        {"zero bytes between records", r1 + zeros + r2, {"801", "802"}, 1, r1},
        {"a record cut short by zero bytes is skipped", r1 + "calledUser=X,phone=9" + zeros + r2 + r3,
         {"801", "802", "803"}, 2, r2},
        {"zero bytes at the end", r1 + r2 + zeros, {"801", "802"}, 2, r2},
        {"zero bytes first", zeros + r1, {"801"}, 1, r1},
        {"a ; after zero bytes closes them", r1 + zeros + ";" + r2, {"801", "802"}, 2, r2},
        {"bytes that are not GBK stay", r1 + badName + r2, {"801", "804", "802"}, 1, r1},
        {"the rest after ;; stays", r1 + r2 + ";\xFF" + zeros + r3, {"801", "802"}, 1, r1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(work.writeFile(relative, c.file));
        QStringList phones;
        for (const QStringList& r : listed()) phones << r[1];
        EXPECT_EQ(phones, c.phones);
        removeAndCheck(c.remove, c.removed);
    }
    // a name that is not GBK reads as U+FFFD, one per byte
    ASSERT_TRUE(work.writeFile(relative, badName));
    ASSERT_EQ(listed().size(), 1u);
    EXPECT_EQ(listed()[0][0], QString(2, QChar(0xFFFD)));
}

// A record between zero bytes and the end mark ";;" goes, but its ";" stays:
// a ";" right after zero bytes only closes them, so without it the records
// stored after the end mark would be read on.
TEST_F(CallRecordDamage, RemovingTheRecordBeforeTheEndMarkKeepsWhatItHides)
{
    const QByteArray zeros(8, '\0');
    const QByteArray r1 = record("Ann", "801", 1);
    const QByteArray again = record("Ann", "801", 1);
    const QByteArray r2 = record("Bob", "802", 2);
    const struct {
        const char* what;
        QByteArray file;
        QByteArray after;
    } cases[] = {
        {"one record", zeros + r1 + ";" + r2, zeros + ";;" + r2},
        {"two records of that index", zeros + r1 + again + ";" + r2, zeros + ";;" + r2},
        {"a record with no zero bytes before it", r2 + r1 + ";" + r2, r2 + ";" + r2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(work.writeFile(relative, c.file));
        std::vector<QStringList> expected = listed();
        std::erase_if(expected, [](const QStringList& r) { return r[6] == "1"; });
        removeCallRecord(path, 1);
        EXPECT_EQ(bytes(), c.after);
        EXPECT_EQ(listed(), expected);
    }
}

TEST_F(CallRecordDamage, FileCutAtEveryByte)
{
    appendCallRecord(QString::fromUtf8("张三"), "13912345678", QString::fromUtf8("1分15秒"), "callOut", "", path, 1);
    appendCallRecord("", "02087654321", "", "callIn", "missed", path, 2);
    appendCallRecord(QString::fromUtf8("李四"), "13611112222", QString::fromUtf8("1时2分3秒"), "callOut",
                     "Call failed", path, 3);
    appendCallRecord("Wang", "801", "", "callIn", "answered", path, 4);
    const QByteArray full = bytes();
    const std::vector<QStringList> all = listed();
    ASSERT_EQ(all.size(), 4u);
    const QByteArrayList pieces = full.split(';'); // 4 records and an empty rest

    for (qsizetype cut = 0; cut <= full.size(); ++cut) {
        SCOPED_TRACE("cut at byte " + std::to_string(cut) + " of " + std::to_string(full.size()));
        const QByteArray part = full.left(cut);
        ASSERT_TRUE(work.writeFile(relative, part));
        const auto whole = static_cast<size_t>(part.count(';'));
        // The whole records read as written; the one cut short, when
        // something of it is left, reads with what is left of it.
        const std::vector<QStringList> read = listed();
        const bool cutRecord = !part.isEmpty() && !part.endsWith(';');
        ASSERT_EQ(read.size(), whole + (cutRecord ? 1 : 0));
        EXPECT_EQ(std::vector<QStringList>(read.begin(), read.begin() + static_cast<qsizetype>(whole)),
                  std::vector<QStringList>(all.begin(), all.begin() + static_cast<qsizetype>(whole)));

        appendAndCheck();
        const QByteArray appended = bytes();
        EXPECT_TRUE(appended.startsWith(part + (cutRecord ? ";" : "")));
        if (whole >= 2) removeAndCheck(2, pieces[1] + ";");
    }
}

TEST_F(CallRecordDamage, RecordsAmongRandomDamage)
{
    // Intact records among damaged stretches: junk pieces ended by ";",
    // runs of zero bytes, records cut short by zero bytes.
    const struct {
        unsigned seed;
        int segments;
    } runs[] = {{1, 5}, {2, 20}, {3, 50}, {4, 200}, {5, 200}, {6, 1000}, {7, 100000}};
    for (const auto& run : runs) {
        SCOPED_TRACE("seed " + std::to_string(run.seed) + ", " + std::to_string(run.segments) + " segments");
        std::mt19937 random(run.seed);
        auto junk = [&](int length) {
            QByteArray out;
            while (out.size() < length) {
                const char byte = static_cast<char>(1 + random() % 255);
                if (byte != ';') out += byte;
            }
            return out;
        };
        QByteArray file;
        std::vector<std::optional<QByteArray>> expected; // a record's bytes, or nullopt for a junk piece
        for (int i = 0; i < run.segments; ++i) {
            const QByteArray whole = record(QString::fromUtf8("名") + QString::number(i), QString::number(8000 + i), 1000 + i);
            switch (random() % 6) {
            case 0: // junk ended by ";": read as one record of its own
                file += junk(1 + static_cast<int>(random() % 40)) + ";";
                expected.push_back(std::nullopt);
                break;
            case 1: file += QByteArray(1 + static_cast<int>(random() % 600), '\0'); break;
            case 2: file += whole.left(1 + static_cast<int>(random() % (whole.size() - 1))) + QByteArray(4, '\0'); break;
            default:
                file += whole;
                expected.push_back(whole);
                break;
            }
        }
        ASSERT_TRUE(work.writeFile(relative, file));
        const std::vector<QStringList> read = listed();
        ASSERT_EQ(read.size(), expected.size());
        std::vector<QByteArray> intact;
        for (size_t i = 0; i < read.size(); ++i) {
            if (!expected[i]) continue;
            intact.push_back(*expected[i]);
            EXPECT_EQ(read[i], recordFields(*expected[i]).front()) << "record " << i;
        }
        if (intact.empty()) continue;
        removeAndCheck(textToInt(recordFields(intact[intact.size() / 2]).front()[6]), intact[intact.size() / 2]);
        appendAndCheck();
    }
}

TEST_F(CallRecordDamage, FileOfRandomBytes)
{
    const struct {
        unsigned seed;
        qsizetype size;
    } runs[] = {{1, 1}, {2, 3}, {3, 100}, {4, 4096}, {5, 65536}, {6, 1 << 20}, {7, 24 << 20}};
    for (const auto& run : runs) {
        SCOPED_TRACE("seed " + std::to_string(run.seed) + ", " + std::to_string(run.size) + " bytes");
        std::mt19937 random(run.seed);
        QByteArray file(run.size, '\0');
        for (char& byte : file) byte = static_cast<char>(random() % 256);
        ASSERT_TRUE(work.writeFile(relative, file));
        (void)listed();
        // No record has this index: the file is left as it is.
        removeCallRecord(path, 123456789);
        ASSERT_EQ(bytes(), file);
        // The new record follows the old bytes, after a ";" when they end
        // inside a record.
        appendCallRecord("", "13700137000", "", "callOut", "", path, 5);
        const QByteArray after = bytes();
        const bool open = file.back() != ';' && file.back() != '\0';
        EXPECT_TRUE(after.startsWith(file + (open ? ";" : "")));
        EXPECT_TRUE(after.endsWith(",index=5;"));
    }
}
