#include <QCoreApplication>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLibrary>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>
#include <QVBoxLayout>
#ifndef QT_NO_OPENGL
#include <QOpenGLContext>
#endif

#include "install_paths.h"
#include "ui_internal.h"
#include "ui_manager.h"
#include "ui_web_browser.h"

#ifndef QT_NO_OPENGL
QT_BEGIN_NAMESPACE
// Qt's context that every OpenGL context of the program shares with (what
// Qt::AA_ShareOpenGLContexts makes at start); Qt WebEngine needs it.
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);
QT_END_NAMESPACE
#endif

namespace corvid {

namespace detail {

namespace {

// The Qt WebEngine module (ui_web_engine.cpp, next to the program), loaded
// the first time a web view is made.
struct WebEngineModule {
    bool tried = false;
    QWidget* (*createView)(QWidget*, const QString&) = nullptr;
    void (*load)(QWidget*, const QString&) = nullptr;
};

// Qt WebEngine draws through OpenGL contexts that share with one global
// context, which Qt makes at start only when asked before the application
// exists. It is made here instead, once, before the engine is loaded: the
// driver is loaded when a page is first shown, not at every start.
void ensureShareContext()
{
#ifndef QT_NO_OPENGL
    if (QOpenGLContext::globalShareContext()) return;
    // Mesa's software rasteriser (llvmpipe, machines without a GPU driver)
    // starts a thread per core; two draw the small page panes well. Read
    // when the driver loads; a value set by the user is kept.
    if (qEnvironmentVariableIsEmpty("LP_NUM_THREADS")) qputenv("LP_NUM_THREADS", "2");
    auto* context = new QOpenGLContext(QCoreApplication::instance());
    context->setFormat(QSurfaceFormat::defaultFormat());
    context->create();
    QObject::connect(context, &QObject::destroyed, [] { qt_gl_set_global_share_context(nullptr); });
    qt_gl_set_global_share_context(context);
#endif
}

WebEngineModule& webEngineModule()
{
    static WebEngineModule module;
    if (module.tried) return module;
    module.tried = true;
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return module;
#ifdef CORVID_WEBENGINE_MODULE
    const QString name = QStringLiteral(CORVID_WEBENGINE_MODULE);
    // Beside the program in the build tree; lib/corvid when installed.
    QStringList folders{CPaintManagerUI::GetInstancePath(), QCoreApplication::applicationDirPath() + QLatin1Char('/'),
                        moduleFolderFor(QCoreApplication::applicationDirPath()) + QLatin1Char('/')};
    folders.removeDuplicates();
    for (const QString& folder : folders) {
        const QString path = folder + name;
        if (!QFileInfo(path).isFile()) continue;
        ensureShareContext();
        QLibrary library(path);
        if (!library.load()) continue;
        module.createView = reinterpret_cast<QWidget* (*)(QWidget*, const QString&)>(
            library.resolve("corvid_webengine_create_view"));
        module.load = reinterpret_cast<void (*)(QWidget*, const QString&)>(library.resolve("corvid_webengine_load"));
        if (module.createView && module.load) break;
        module.createView = nullptr;
        module.load = nullptr;
    }
#endif
    return module;
}

} // namespace

bool webEngineAvailable()
{
    return webEngineModule().createView != nullptr;
}

QWidget* createWebEngineView(QWidget* parent)
{
    return webEngineAvailable() ? webEngineModule().createView(parent, webTrustedAuthorities()) : nullptr;
}

QString& webTrustedAuthorities()
{
    static QString caFile;
    return caFile;
}

void webEngineLoad(QWidget* view, const QString& url)
{
    if (webEngineModule().load) webEngineModule().load(view, url);
}

} // namespace detail

using namespace detail;

namespace {

// Real web views on a desktop; a stand-in panel on the offscreen and minimal
// platforms (tests) unless CORVID_WEBENGINE=1, and everywhere with
// CORVID_WEBENGINE=0 or without the Qt WebEngine module.
bool webEngineAllowed()
{
    const QByteArray forced = qgetenv("CORVID_WEBENGINE");
    if (forced == "0") return false;
    if (forced != "1") {
        const QString platform = QGuiApplication::platformName();
        if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) return false;
    }
    return webEngineAvailable();
}

} // namespace

CWebBrowserUI::~CWebBrowserUI() = default;

void CWebBrowserUI::SetTrustedAuthorities(const QString& caFile)
{
    webTrustedAuthorities() = caFile;
}

QString CWebBrowserUI::GetClass() const { return QStringLiteral("WebBrowser"); }

void* CWebBrowserUI::GetInterface(const QString& name)
{
    return name == QLatin1String("WebBrowser") ? this : CControlUI::GetInterface(name);
}

void CWebBrowserUI::SetAutoNavigation(bool autoNavigation)
{
    m_autoNavigation = autoNavigation;
    if (m_view && m_autoNavigation && m_currentUrl.isEmpty() && !m_homePage.isEmpty()) NavigateHomePage();
}

bool CWebBrowserUI::IsAutoNavigation() const { return m_autoNavigation; }

void CWebBrowserUI::SetHomePage(const QString& url)
{
    m_homePage = url;
    if (m_view && m_autoNavigation && m_currentUrl.isEmpty() && !m_homePage.isEmpty()) NavigateHomePage();
}

QString CWebBrowserUI::GetHomePage() const { return m_homePage; }

void CWebBrowserUI::NavigateHomePage()
{
    if (!m_homePage.isEmpty()) NavigateUrl(m_homePage);
}

void CWebBrowserUI::NavigateUrl(const QString& url)
{
    m_currentUrl = url;
    m_history << url;
    if (m_view) LoadInView(url);
    else m_pendingUrl = url;
    Invalidate();
}

QString CWebBrowserUI::GetCurrentUrl() const { return m_currentUrl; }
QStringList CWebBrowserUI::GetNavigationHistory() const { return m_history; }
bool CWebBrowserUI::IsViewCreated() const { return m_view != nullptr; }
bool CWebBrowserUI::IsWebEngine() const { return m_webEngine; }

void CWebBrowserUI::SetAttribute(const QString& rawName, const QString& value)
{
    static const AttributeTable<CWebBrowserUI> attributes{
        {"homepage", [](CWebBrowserUI& web, const QString& v) { web.SetHomePage(v); }},
        {"autonavi", [](CWebBrowserUI& web, const QString& v) { web.SetAutoNavigation(parseBool(v)); }},
    };
    const QString name = rawName.toLower();
    if (!attributes.apply(*this, name, value)) CControlUI::SetAttribute(name, value);
}

QWidget* CWebBrowserUI::CreateWidget(QWidget* parent)
{
    auto* widget = new ControlWidget(this, parent);
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    widget->onFirstShow = [this] { EnsureView(); };
    return widget;
}

void CWebBrowserUI::SyncWidget()
{
    CControlUI::SyncWidget();
}

void CWebBrowserUI::EnsureView()
{
    if (m_view || !m_widget) return;
    if (webEngineAllowed()) {
        m_view = createWebEngineView(m_widget);
        if (m_view) {
            m_webEngine = true;
            m_widget->layout()->addWidget(m_view);
        }
    }
    if (!m_view) {
        // Stand-in: the control's own widget shows the address.
        m_view = m_widget;
        m_webEngine = false;
    }
    QString url = m_pendingUrl;
    m_pendingUrl.clear();
    if (url.isEmpty() && m_autoNavigation && !m_homePage.isEmpty()) {
        NavigateHomePage();
        return;
    }
    if (!url.isEmpty()) LoadInView(url);
}

void CWebBrowserUI::LoadInView(const QString& url)
{
    // Only web pages are loaded; any other address (empty, file:, javascript:)
    // leaves a blank page.
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    const bool web = parsed.isValid() && !parsed.host().isEmpty() &&
                     (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
    if (m_webEngine && m_view) webEngineLoad(m_view, web ? url : QStringLiteral("about:blank"));
    Invalidate();
}

void CWebBrowserUI::DoPaint(QPainter& painter, const QRect& rc)
{
    CControlUI::DoPaint(painter, rc);
    if (m_webEngine) return;
    // Stand-in for a web page: a quiet panel with a globe and the address.
    painter.fillRect(rc, QColor(0xF6, 0xF9, 0xF9));
    const bool compact = rc.height() < 120;
    const qreal r = compact ? std::min<qreal>(12, rc.height() / 3.0) : std::min<qreal>(22, rc.height() / 6.0);
    const QPointF centre = compact ? QPointF(rc.left() + 16 + r, rc.center().y() + 0.5)
                                   : QPointF(rc.center().x() + 0.5, rc.top() + rc.height() * 0.38);
    QPen pen(QColor(0x33, 0x99, 0x99));
    pen.setWidthF(1.4);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(centre, r, r);
    painter.drawEllipse(centre, r * 0.45, r);
    painter.drawLine(QPointF(centre.x() - r, centre.y()), QPointF(centre.x() + r, centre.y()));
    QFont font = m_manager ? m_manager->GetFont(1) : QFont();
    painter.setFont(font);
    const QFontMetrics metrics(font);
    const QString title = QStringLiteral("网页");
    const QString address = m_currentUrl.isEmpty() ? m_homePage : m_currentUrl;
    if (compact) {
        const int left = static_cast<int>(centre.x() + r + 12);
        const QRect textRect(left, rc.top(), std::max(0, rc.right() - left - 12), rc.height());
        painter.setPen(QColor(0x26, 0x38, 0x38));
        painter.drawText(textRect.adjusted(0, 0, 0, -textRect.height() / 2), Qt::AlignLeft | Qt::AlignBottom, title);
        painter.setPen(QColor(0x7A, 0x8C, 0x8C));
        painter.drawText(textRect.adjusted(0, textRect.height() / 2 + 2, 0, 0), Qt::AlignLeft | Qt::AlignTop,
                         metrics.elidedText(address, Qt::ElideMiddle, textRect.width()));
        return;
    }
    painter.setPen(QColor(0x7A, 0x8C, 0x8C));
    const QRect textRect(rc.left() + 12, static_cast<int>(centre.y() + r + 10), rc.width() - 24, 40);
    painter.drawText(textRect, Qt::AlignHCenter | Qt::AlignTop,
                     metrics.elidedText(address.isEmpty() ? title : address, Qt::ElideMiddle, textRect.width()));
}

} // namespace corvid
