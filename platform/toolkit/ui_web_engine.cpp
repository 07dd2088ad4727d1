// Web views with Qt WebEngine (built when Qt6::WebEngineWidgets is found).
#include <QUrl>
#include <QWebEngineView>

#include <unistd.h>

#include "ui_internal.h"

namespace corvid::detail {

bool webEngineAvailable() { return true; }

QWidget* createWebEngineView(QWidget* parent)
{
    // The engine's sandbox cannot run as root; it reads this before the first view.
    if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX")) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
    return new QWebEngineView(parent);
}

void webEngineLoad(QWidget* view, const QString& url)
{
    if (auto* web = qobject_cast<QWebEngineView*>(view)) web->load(QUrl(url));
}

} // namespace corvid::detail
