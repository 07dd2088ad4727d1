// Desktop notifications of incoming calls, from the tray icon.
#include "call_notice.h"

#include <QCoreApplication>
#include <QSystemTrayIcon>

#include <mutex>

namespace corvid {

namespace {

std::mutex presenterMutex;
CallNoticePresenter installedPresenter;

// The desktop layer keeps its tray icons as QSystemTrayIcon children of the
// application object; the one that is shown carries the message.
void showFromTrayIcon(const QString& title, const QString& text)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    for (QSystemTrayIcon* icon : app->findChildren<QSystemTrayIcon*>(Qt::FindDirectChildrenOnly)) {
        if (!icon->isVisible()) continue;
        icon->showMessage(title, text, QSystemTrayIcon::Information, 10000);
        return;
    }
}

} // namespace

void showCallNotice(const QString& title, const QString& text)
{
    CallNoticePresenter presenter;
    {
        std::lock_guard<std::mutex> lock(presenterMutex);
        presenter = installedPresenter;
    }
    if (presenter)
        presenter(title, text);
    else
        showFromTrayIcon(title, text);
}

CallNoticePresenter setCallNoticePresenter(CallNoticePresenter presenter)
{
    std::lock_guard<std::mutex> lock(presenterMutex);
    return std::exchange(installedPresenter, std::move(presenter));
}

} // namespace corvid
