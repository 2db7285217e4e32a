#pragma once

#include "plans/WebContent.h"

#include <QObject>
#include <QPointer>

class QTimer;
class QWebEngineCertificateError;
class QWebEngineLoadingInfo;
class QWebEngineNewWindowRequest;
class QWebEngineProfile;
class QWebEngineView;

namespace korvel {

class GuardedWebPage;

// A QWebEngineView on an off-the-record profile of its own, reporting to its
// owner through WebContentHooks.
class EngineContent : public QObject, public WebContent
{
    Q_OBJECT

public:
    EngineContent(WebContentHooks hooks, WebContentOptions options);
    ~EngineContent() override;

    QWidget *view() const override;
    void installCookies(const QList<BrowserCookie> &cookies, std::function<void()> done) override;
    void load(const QUrl &url) override;
    void stop() override;
    QUrl url() const override;
    void runJavaScript(const QString &script) override;
    void printToPdf(std::function<void(const QByteArray &pdf)> done) override;
    void shutDown() override;

Q_SIGNALS:
    // A cookie as the profile's store now holds it (set by us or by a page).
    void cookieStored(const QNetworkCookie &cookie);

private:
    void loadingChanged(const QWebEngineLoadingInfo &info);
    void newWindowRequested(QWebEngineNewWindowRequest &request);
    void certificateError(const QWebEngineCertificateError &error);
    void cookieAdded(const QNetworkCookie &cookie);
    void cookiesDone();

    WebContentHooks m_hooks;
    QWebEngineProfile *m_profile = nullptr;
    GuardedWebPage *m_page = nullptr;
    QPointer<QWebEngineView> m_view;
    bool m_shutDown = false;

    QList<BrowserCookie> m_pendingCookies;
    std::function<void()> m_cookiesDone;
    QTimer *m_cookieDeadline = nullptr;
};

} // namespace korvel
