#pragma once
// Shared pieces of the fuzz targets: a private working folder and quiet Qt
// warnings (a skin or file that is refused says so on every input).
#include <QByteArray>
#include <QDir>
#include <QString>
#include <QtGlobal>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace corvid::fuzz {

inline void quietQtMessages()
{
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtFatalMsg) {
            fprintf(stderr, "%s\n", qPrintable(text));
            std::abort();
        }
    });
}

// Makes a fresh folder under TMPDIR, enters it and points XDG_DATA_HOME
// there (the sealed password's key file). It is removed when the process ends.
inline QString enterPrivateFolder()
{
    static std::string folder;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/corvid-fuzz-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    folder = pattern;
    if (::chdir(folder.c_str()) != 0) std::abort();
    ::setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
    std::atexit([] { QDir(QString::fromStdString(folder)).removeRecursively(); });
    return QString::fromStdString(folder);
}

inline QByteArray bytesOf(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

} // namespace corvid::fuzz
