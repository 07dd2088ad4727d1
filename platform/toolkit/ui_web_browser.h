#pragma once
// A web page (skin element WebBrowser).
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "ui_control.h"

namespace corvid {

// A web view (QWebEngineView where Qt WebEngine is available). The view is
// created the first time the control is shown; until then navigation requests
// are kept and carried out then. Where no web engine is available (or on the
// offscreen platform, unless CORVID_WEBENGINE=1), a plain panel shows the
// address instead.
class CWebBrowserUI : public CControlUI {
public:
    ~CWebBrowserUI() override;
    QString GetClass() const override;
    void* GetInterface(const QString& name) override;
    // With automatic navigation on, the home page is opened when the view is created.
    void SetAutoNavigation(bool autoNavigation = true);
    bool IsAutoNavigation() const;
    void SetHomePage(const QString& url);
    QString GetHomePage() const;
    void NavigateHomePage();
    // Opens an http or https page; other addresses show a blank page (they
    // are still recorded as asked for).
    void NavigateUrl(const QString& url);
    // The last address asked for ("" before any).
    QString GetCurrentUrl() const;
    // Every address asked for, in order (for tests).
    QStringList GetNavigationHistory() const;
    // True once the view (or its stand-in) exists.
    bool IsViewCreated() const;
    // True when the view is a real web engine view.
    bool IsWebEngine() const;
    // PEM file of extra authorities: a page whose certificate chain the web
    // engine refuses only for its unknown authority is shown when the chain
    // checks against this file for the page's host. "" (the default): only
    // the system's authorities. For every view, set before the first is made.
    static void SetTrustedAuthorities(const QString& caFile);
    void SetAttribute(const QString& name, const QString& value) override;

protected:
    QWidget* CreateWidget(QWidget* parent) override;
    void SyncWidget() override;
    void DoPaint(QPainter& painter, const QRect& rc) override;
    void EnsureView();
    void LoadInView(const QString& url);
    bool m_autoNavigation = false;
    QString m_homePage;
    QString m_currentUrl;
    QString m_pendingUrl;
    QStringList m_history;
    QPointer<QWidget> m_view;
    bool m_webEngine = false;
};

} // namespace corvid
