// Web views with Qt WebEngine (built when Qt6::WebEngineWidgets is found).
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <unistd.h>

#include "ui_internal.h"

namespace corvid::detail {

namespace {

// Pages the control shows stay on the web: a link, redirect or script that
// leads to another scheme (file:, an external program's scheme, ...) is
// refused instead of being handed to the desktop.
class WebOnlyPage : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override
    {
        const QString scheme = url.scheme().toLower();
        return scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
               url == QUrl(QStringLiteral("about:blank"));
    }
};

} // namespace

bool webEngineAvailable() { return true; }

QWidget* createWebEngineView(QWidget* parent)
{
    // The engine's sandbox cannot run as root; it reads this before the first view.
    if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX")) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
    auto* view = new QWebEngineView(parent);
    view->setPage(new WebOnlyPage(view));
    return view;
}

void webEngineLoad(QWidget* view, const QString& url)
{
    if (auto* web = qobject_cast<QWebEngineView*>(view)) web->load(QUrl(url));
}

} // namespace corvid::detail
