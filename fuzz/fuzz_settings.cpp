// The settings file: any bytes as OVPhone/config.conf, read, a few edits
// (an existing key, a new key, the sealed password), read again. Nothing may
// crash, whatever the file holds (zero bytes, bytes GBK cannot decode, no
// "=", thousands of items).
#include <fuzzer/FuzzedDataProvider.h>

#include <QDir>
#include <QFile>

#include "fuzz_support.h"
#include "storage.h"

using namespace corvid;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::quietQtMessages();
    fuzz::enterPrivateFolder();
    QDir().mkpath(appDataFolder());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const QString editKey = QString::fromUtf8(QByteArray::fromStdString(input.ConsumeRandomLengthString(16)));
    const QString editValue = QString::fromUtf8(QByteArray::fromStdString(input.ConsumeRandomLengthString(32)));
    const bool editPassword = input.ConsumeBool();
    const QByteArray file = QByteArray::fromStdString(input.ConsumeRemainingBytesAsString());
    {
        QFile out(settingsPath());
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
        out.write(file);
    }

    (void)readSettingsText();
    // The keys the client keeps, then one from the input.
    for (const char* key : {"user", "pwd", "isRemember", "CalledListIndex", "whetherShowPhoen"}) {
        (void)readSetting(QString::fromLatin1(key));
    }
    (void)readSetting(editKey);

    if (!editKey.isEmpty()) setSetting(editKey, editValue);
    setSetting(QStringLiteral("CalledListIndex"), QString::number(size));
    if (editPassword) setSetting(QStringLiteral("pwd"), editValue);
    (void)readSetting(QStringLiteral("pwd"));
    (void)readSetting(editKey);
    (void)readSettingsText();
    return 0;
}
