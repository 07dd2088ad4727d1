// The call record file: appending, reading, splitting and removing records.
#include "call_records.h"

#include <QFile>
#include <QStringView>

#include <fcntl.h>
#include <unistd.h>

#include "account_service.h"
#include "storage.h"
#include "text.h"

namespace corvid {

namespace {

// One record's text as it stands in the file, with its terminator when it has one.
struct RecordPiece {
    QStringView text;   // without the ";"
    QStringView whole;  // with the ";" when there is one
};

// Walks the records the way the reader does: a piece per ";", the last
// piece without ";" too; stops after an empty piece. Returns where reading
// stopped (the rest of the text from there on is not records).
template <typename Visit>
qsizetype forEachRecord(QStringView text, Visit visit)
{
    qsizetype from = 0;
    while (from < text.size()) {
        const qsizetype semi = text.indexOf(u';', from);
        const qsizetype end = semi >= 0 ? semi : text.size();
        const RecordPiece piece{text.mid(from, end - from),
                                text.mid(from, (semi >= 0 ? semi + 1 : end) - from)};
        if (piece.text.isEmpty()) return from; // an empty record ends the reading
        visit(piece);
        if (semi < 0) return text.size();
        from = semi + 1;
    }
    return text.size();
}

CallRecord readRecord(const QString& text)
{
    auto value = [&](const char* key) { return replyValue(text, QLatin1String(key), ',', '='); };
    return CallRecord{value("calledUser"), value("phone"), value("time"), value("timeLen"),
                      value("calledType"), value("state"), value("index")};
}

} // namespace

void appendCallRecord(const QString& calledUser, const QString& phone, const QString& timeLen,
                      const QString& calledType, const QString& state, const QString& path, int index)
{
    // Plain concatenation: a name holding "%1" or the like stays as it is.
    const QString record = QStringLiteral("calledUser=") + calledUser + QStringLiteral(",phone=") + phone
                           + QStringLiteral(",time=") + nowText() + QStringLiteral(",timeLen=") + timeLen
                           + QStringLiteral(",calledType=") + calledType + QStringLiteral(",state=") + state
                           + QStringLiteral(",index=") + QString::number(index) + QLatin1Char(';');
    writeTextFile(path, record, true);
}

QString readCallRecordFile(const QString& path)
{
    if (path.isEmpty()) return {};
    // A missing file is created empty (readable by others, like the settings file).
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return {};
    ::close(fd);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    if (bytes.isEmpty()) return {};
    return fromAnsi(bytes);
}

std::vector<CallRecord> splitCallRecords(const QString& text)
{
    std::vector<CallRecord> records;
    forEachRecord(text, [&](const RecordPiece& piece) { records.push_back(readRecord(piece.text.toString())); });
    return records;
}

void removeCallRecord(const QString& path, int index)
{
    const QString text = readCallRecordFile(path);
    QString kept;
    kept.reserve(text.size());
    const qsizetype stop = forEachRecord(text, [&](const RecordPiece& piece) {
        const QString record = piece.text.toString();
        if (textToInt(replyValue(record, QStringLiteral("index"), ',', '=')) != index) kept += piece.whole;
    });
    kept += QStringView(text).mid(stop);
    writeTextFile(path, kept, false);
}

} // namespace corvid
