#pragma once
// Points libpulse in this process at a test's sound server (the client
// environment of SoundServer), and away from it again.
#include <QByteArray>
#include <QString>

#include "sound_server.h"

namespace corvid::testkit {

inline void useSoundServer(const SoundServer& server)
{
    for (const QString& variable : server.clientEnvironment()) {
        const qsizetype equals = variable.indexOf('=');
        qputenv(variable.left(equals).toLatin1().constData(), variable.mid(equals + 1).toLocal8Bit());
    }
}

inline void forgetSoundServer(const SoundServer& server)
{
    for (const QString& variable : server.clientEnvironment())
        qunsetenv(variable.left(variable.indexOf('=')).toLatin1().constData());
}

} // namespace corvid::testkit
