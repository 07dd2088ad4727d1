// Web views with Qt WebEngine (built when Qt6::WebEngineWidgets is found).
#include <QUrl>
#include <QWebEngineView>

#include "ui_internal.h"

namespace corvid::detail {

bool webEngineAvailable() { return true; }

QWidget* createWebEngineView(QWidget* parent)
{
    return new QWebEngineView(parent);
}

void webEngineLoad(QWidget* view, const QString& url)
{
    if (auto* web = qobject_cast<QWebEngineView*>(view)) web->load(QUrl(url));
}

} // namespace corvid::detail
