#include "desktop_presenters.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMediaDevices>
#include <QAudioDevice>
#include <QMetaObject>
#include <QPointer>
#include <QSoundEffect>
#include <QThread>
#include <QUrl>
#include <mutex>

namespace corvid {
namespace {

// Like an asynchronous play of a wave file: a new sound cuts off the one
// still playing. Runs the effect on the application's thread.
void defaultPlayer(const QString& path)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || !QFileInfo(path).isFile()) return;
    const QString absolute = QFileInfo(path).absoluteFilePath();
    QMetaObject::invokeMethod(app, [absolute, app] {
        // Without a sound device there is nothing to play on.
        if (QMediaDevices::defaultAudioOutput().isNull()) return;
        static QPointer<QSoundEffect> current;
        if (current) {
            current->stop();
            current->deleteLater();
        }
        auto* effect = new QSoundEffect(app);
        current = effect;
        QObject::connect(effect, &QSoundEffect::playingChanged, effect, [effect] {
            if (!effect->isPlaying() && effect->status() == QSoundEffect::Ready) effect->deleteLater();
        });
        QObject::connect(effect, &QSoundEffect::statusChanged, effect, [effect] {
            // No sound device or an unreadable file: nothing is played.
            if (effect->status() == QSoundEffect::Error) effect->deleteLater();
            else if (effect->status() == QSoundEffect::Ready && !effect->isPlaying()) effect->play();
        });
        effect->setSource(QUrl::fromLocalFile(absolute));
    }, Qt::QueuedConnection);
}

} // namespace

void desktopPlaySound(const QString& path)
{
    defaultPlayer(path);
}

} // namespace corvid
