// Web views with Qt WebEngine: a module of its own (corvid_webengine), loaded
// by the web browser control the first time a page is shown. Qt WebEngine
// sets up OpenGL as soon as its library is loaded, so the program does not
// link it: a user who never opens a web page never pays for the engine, the
// OpenGL driver and their threads.
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <unistd.h>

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

// The module's interface, looked up by name (ui_web.cpp).
extern "C" Q_DECL_EXPORT QWidget* corvid_webengine_create_view(QWidget* parent)
{
    // The engine's sandbox cannot run as root; it reads this before the first view.
    if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX")) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
    auto* view = new QWebEngineView(parent);
    view->setPage(new WebOnlyPage(view));
    return view;
}

extern "C" Q_DECL_EXPORT void corvid_webengine_load(QWidget* view, const QString& url)
{
    if (auto* web = qobject_cast<QWebEngineView*>(view)) web->load(QUrl(url));
}
