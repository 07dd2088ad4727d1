// Web views with Qt WebEngine: a module of its own (corvid_webengine), loaded
// by the web browser control the first time a page is shown. Qt WebEngine
// sets up OpenGL as soon as its library is loaded, so the program does not
// link it: a user who never opens a web page never pays for the engine, the
// OpenGL driver and their threads.
#include <QFile>
#include <QHostAddress>
#include <QSslCertificate>
#include <QUrl>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>

#include <unistd.h>

namespace {

X509* toX509(const QSslCertificate& certificate)
{
    const QByteArray der = certificate.toDer();
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.constData());
    return d2i_X509(nullptr, &bytes, der.size());
}

// True when the chain the server showed (its certificate first) leads to one
// of the authorities in caFile and the certificate is valid now, for a TLS
// server and for host (a name or an IP address).
bool chainChecksAgainst(const QList<QSslCertificate>& chain, const QString& host,
                        const QString& caFile)
{
    if (chain.isEmpty() || host.isEmpty() || caFile.isEmpty()) return false;
    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
    const QByteArray path = QFile::encodeName(caFile);
    if (!store || X509_STORE_load_file(store.get(), path.constData()) != 1) return false;
    std::unique_ptr<X509, decltype(&X509_free)> leaf(toX509(chain.first()), X509_free);
    std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509)*)> rest(
        sk_X509_new_null(), [](STACK_OF(X509)* stack) { sk_X509_pop_free(stack, X509_free); });
    if (!leaf || !rest) return false;
    for (qsizetype i = 1; i < chain.size(); ++i)
        if (X509* next = toX509(chain[i])) sk_X509_push(rest.get(), next);
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> check(X509_STORE_CTX_new(),
                                                                          X509_STORE_CTX_free);
    if (!check || X509_STORE_CTX_init(check.get(), store.get(), leaf.get(), rest.get()) != 1) return false;
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(check.get());
    X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
    const QByteArray name = host.toUtf8();
    const bool named = QHostAddress(host).isNull()
                           ? X509_VERIFY_PARAM_set1_host(param, name.constData(), name.size()) == 1
                           : X509_VERIFY_PARAM_set1_ip_asc(param, name.constData()) == 1;
    return named && X509_verify_cert(check.get()) == 1;
}

// Pages over https whose certificate the engine refuses stay refused (no
// page), except one signed by an authority of the deployment's own file
// instead of the system's: that chain is checked here in full.
void judgeCertificate(QWebEngineCertificateError error, const QString& caFile)
{
    const QString host = error.url().host();
    if (error.type() == QWebEngineCertificateError::CertificateAuthorityInvalid &&
        error.isOverridable() && chainChecksAgainst(error.certificateChain(), host, caFile)) {
        error.acceptCertificate();
        return;
    }
    std::fprintf(stderr, "corvid: server certificate of %s:%d not accepted: %s\n", qPrintable(host),
                 error.url().port(443), qPrintable(error.description().simplified()));
    error.rejectCertificate();
}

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
extern "C" Q_DECL_EXPORT QWidget* corvid_webengine_create_view(QWidget* parent, const QString& caFile)
{
    // The engine's sandbox cannot run as root; it reads this before the first view.
    if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX")) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
    auto* view = new QWebEngineView(parent);
    auto* page = new WebOnlyPage(view);
    QObject::connect(page, &QWebEnginePage::certificateError, page,
                     [caFile](const QWebEngineCertificateError& error) { judgeCertificate(error, caFile); });
    view->setPage(page);
    return view;
}

extern "C" Q_DECL_EXPORT void corvid_webengine_load(QWidget* view, const QString& url)
{
    if (auto* web = qobject_cast<QWebEngineView*>(view)) web->load(QUrl(url));
}
