/*
 * Works out where assets, modules and user data lie, and makes a data folder the working folder.
 * Asset and module paths are joined as text from the running executable's folder, and the choice
 * between build tree and install rests on which folder holds Skins. The data folder is first only
 * a string, taken from the command line or the environment, and is created when it is entered.
 */
#include "install_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#ifndef CORVID_ASSET_RELDIR
#define CORVID_ASSET_RELDIR "../share/corvid"
#endif
#ifndef CORVID_MODULE_RELDIR
#define CORVID_MODULE_RELDIR "../lib/corvid"
#endif

namespace corvid {
namespace {

bool holdsSkins(const QString& folder)
{
    return QFileInfo(folder + QStringLiteral("/Skins")).isDir();
}

QString relative(const QString& base, const char* reldir)
{
    const QString rel = QString::fromUtf8(reldir);
    // An absolute setting ignores base; otherwise /usr/bin with ../share/corvid gives
    // /usr/share/corvid, cleaned as text, so nothing needs to exist.
    if (QDir::isAbsolutePath(rel)) return QDir::cleanPath(rel);
    return QDir::cleanPath(base + QLatin1Char('/') + rel);
}

} // namespace

QString executableFolder()
{
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return QDir::currentPath();
    // readlink adds no terminating zero, so the count n bounds the name.
    return QFileInfo(QFile::decodeName(QByteArray(buffer, static_cast<int>(n)))).absolutePath();
}

QString assetFolderFor(const QString& folder)
{
    if (holdsSkins(folder)) return folder;
    const QString installed = installedAssetFolderFor(folder);
    if (holdsSkins(installed)) return installed;
    return folder;
}

QString installedAssetFolderFor(const QString& folder)
{
    return relative(folder, CORVID_ASSET_RELDIR);
}

QString assetFolder()
{
    // Fixed at the first call, so a later change of the working folder cannot alter it.
    static const QString folder = assetFolderFor(executableFolder());
    return folder;
}

bool runsInstalled()
{
    static const bool installed = assetFolder() != executableFolder();
    return installed;
}

QString moduleFolderFor(const QString& folder)
{
    return relative(folder, CORVID_MODULE_RELDIR);
}

QString userDataFolder()
{
    const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg)) return QDir::cleanPath(xdg) + QStringLiteral("/corvid");
    return QDir::homePath() + QStringLiteral("/.local/share/corvid");
}

QString dataFolderOption(const QStringList& arguments, QString* error)
{
    const QString option = QStringLiteral("--data-folder");
    QString folder;
    // Index 0 is the program name; a later option overrides an earlier one.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == option) {
            // A following argument that is not another option names the folder.
            if (i + 1 < arguments.size() && !arguments[i + 1].startsWith(QLatin1Char('-'))) {
                folder = arguments[++i];
            } else {
                folder = userDataFolder();
            }
        } else if (argument.startsWith(option + QLatin1Char('='))) {
            // The option has 13 characters, so --data-folder=/srv/x is cut at 14, leaving /srv/x.
            folder = argument.mid(option.size() + 1);
            if (folder.isEmpty()) {
                if (error) *error = QStringLiteral("--data-folder= needs a folder");
                return {};
            }
        }
    }
    if (error) error->clear();
    return folder;
}

bool enterDataFolder(const QString& folder, QString* error)
{
    const QString path = QDir::cleanPath(QDir::current().absoluteFilePath(folder));
    if (!QFileInfo(path).isDir()) {
        const QString parent = QFileInfo(path).absolutePath();
        // mkpath makes only the parents; the last folder gets its own mkdir so that it starts with
        // mode 0700. EEXIST is no failure, as another process may have created it since the check.
        if (!QDir().mkpath(parent) ||
            (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST)) {
            if (error) *error = QStringLiteral("cannot create the data folder %1: %2")
                                    .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
    }
    if (!QDir::setCurrent(path)) {
        if (error) *error = QStringLiteral("cannot enter the data folder %1").arg(path);
        return false;
    }
    return true;
}

} // namespace corvid
