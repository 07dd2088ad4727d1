#include "storage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "account_service.h"
#include "protect.h"
#include "text.h"

namespace corvid {
namespace {

const QString pwdKey = QStringLiteral("pwd");

bool writeAll(int fd, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, data, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        left -= n;
    }
    return true;
}

// Replaces the file in one step: a temporary file in the same folder is
// written, flushed and renamed over the old one, so a crash or a full disk
// leaves either the old or the new content, never a part of it.
bool replaceFile(const QString& path, const QByteArray& bytes)
{
    const QByteArray target = QFile::encodeName(path);
    QByteArray pattern = target + ".tmp-XXXXXX";
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) return false;
    bool ok = writeAll(fd, bytes) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok) ok = ::rename(pattern.constData(), target.constData()) == 0;
    if (!ok) ::unlink(pattern.constData());
    return ok;
}

bool appendFile(const QString& path, const QByteArray& bytes)
{
    int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = writeAll(fd, bytes);
    ok = (::close(fd) == 0) && ok;
    return ok;
}

} // namespace

QString appDataFolder()
{
    return QStringLiteral("OVPhone");
}

QString settingsPath()
{
    return appDataFolder() + QStringLiteral("/config.conf");
}

QString safeFileNamePart(const QString& text)
{
    QString part;
    part.reserve(text.size());
    for (QChar c : text) {
        if (c == '/' || c == '\\' || c.unicode() == 0) continue;
        if (c == '.' && part.isEmpty()) continue;
        part += c;
    }
    return part;
}

bool fileExists(const QString& path)
{
    if (path.isEmpty()) return false;
    QFileInfo info(path);
    if (info.isFile() && info.size() > 0) return true;
    if (info.isDir()) return false;
    QFile file(path);
    return file.open(QIODevice::ReadOnly);
}

QString readSettingsText()
{
    if (!fileExists(settingsPath())) return {};
    QFile file(settingsPath());
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    if (bytes.isEmpty()) return {};
    return fromAnsi(bytes);
}

QString readSetting(const QString& key)
{
    const QString value = replyValue(readSettingsText(), key, ',', '=');
    if (key == pwdKey && !value.isEmpty()) {
        // Older files hold the scrambled password itself; it does not open
        // and is used as it stands.
        if (auto opened = unprotectText(value)) return *opened;
    }
    return value;
}

void setSetting(const QString& key, const QString& givenValue)
{
    QString value = givenValue;
    if (key == pwdKey && !value.isEmpty()) {
        // Without a usable key the password is not remembered rather than
        // written in a readable form.
        value = protectText(value).value_or(QString());
    }

    // Items are scanned in place; the text before the matching item is kept
    // as it stands, so order, duplicates and exact text survive.
    const QString text = readSettingsText();
    qsizetype from = 0;
    while (from < text.size()) {
        const qsizetype comma = text.indexOf(',', from);
        const qsizetype end = comma >= 0 ? comma : text.size();
        const QStringView item = QStringView(text).mid(from, end - from);
        const qsizetype equals = item.indexOf('=');
        const QStringView itemKey = equals >= 0 ? item.left(equals) : QStringView();
        if (itemKey == key) {
            QString content = text.left(from) + key + "=" + value;
            if (comma >= 0 && comma + 1 < text.size()) content += text.mid(comma);
            writeTextFile(settingsPath(), content, false);
            return;
        }
        if (comma < 0) break;
        from = comma + 1;
    }
    const QString content = text.isEmpty() ? key + "=" + value : text + "," + key + "=" + value;
    writeTextFile(settingsPath(), content, false);
}

bool writeTextFile(const QString& path, const QString& text, bool append)
{
    if (path.isEmpty()) return false;
    const QByteArray bytes = toAnsi(text);
    return append ? appendFile(path, bytes) : replaceFile(path, bytes);
}

} // namespace corvid
