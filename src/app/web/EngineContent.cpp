#include "EngineContent.h"

#include "GuardedWebPage.h"

#include <QTimer>
#include <QWebEngineCertificateError>
#include <QWebEngineCookieStore>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <utility>

namespace korvel {

namespace {
// Chromium's "the load was cancelled" (net::ERR_ABORTED): a stop, a
// superseding navigation or a navigation we refused ourselves, never a failure.
constexpr int abortedLoad = -3;
// The engine reports cookie writes only through its change notifications; a
// cookie it refuses never shows up there, so the owner hears back at the
// latest after this long.
constexpr int cookieDeadlineMs = 5000;

// The receipt page's print button calls the hook the service's pages were
// written for; here both that hook and window.print() end in the page's print
// request. The original print function is kept before the page's own scripts
// can replace it.
const char *printHookSource =
    "(function(){var print=window.print.bind(window);"
    "var hook={postMessage:function(){print();}};"
    "var handlers=Object.freeze({korvelPrint:Object.freeze(hook)});"
    "if(!window.webkit)Object.defineProperty(window,'webkit',{value:Object.freeze({messageHandlers:handlers})});"
    "})();";
} // namespace

EngineContent::EngineContent(WebContentHooks hooks, WebContentOptions options) : m_hooks(std::move(hooks))
{
    // A profile without storage name is off the record: cookies, cache and
    // storage stay in memory, belong to this view alone and die with it.
    m_profile = new QWebEngineProfile(this);
    m_page = new GuardedWebPage(m_profile, [this](const QUrl &url, QWebEnginePage::NavigationType, bool) {
        return !m_shutDown && m_hooks.navigation && m_hooks.navigation(url);
    });
    m_page->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, options.scriptsOpenWindows);
    if (options.printHook) {
        QWebEngineScript hook;
        hook.setName(QStringLiteral("korvelPrint"));
        hook.setSourceCode(QString::fromLatin1(printHookSource));
        hook.setInjectionPoint(QWebEngineScript::DocumentCreation);
        hook.setWorldId(QWebEngineScript::MainWorld);
        hook.setRunsOnSubFrames(false);
        m_page->scripts().insert(hook);
    }
    m_view = new QWebEngineView();
    m_view->setPage(m_page);

    connect(m_page, &QWebEnginePage::loadingChanged, this, &EngineContent::loadingChanged);
    connect(m_page, &QWebEnginePage::loadProgress, this, [this](int percent) {
        if (!m_shutDown && m_hooks.loadProgress)
            m_hooks.loadProgress(percent);
    });
    connect(m_page, &QWebEnginePage::newWindowRequested, this, &EngineContent::newWindowRequested);
    connect(m_page, &QWebEnginePage::certificateError, this, &EngineContent::certificateError);
    connect(m_page, &QWebEnginePage::printRequested, this, [this] {
        if (!m_shutDown && m_hooks.printRequested)
            m_hooks.printRequested();
    });
    connect(m_profile->cookieStore(), &QWebEngineCookieStore::cookieAdded, this, &EngineContent::cookieAdded);
}

EngineContent::~EngineContent()
{
    // The view goes before its page, and the page before its profile.
    delete m_view.data();
    delete m_page;
    delete m_profile;
}

QWidget *EngineContent::view() const
{
    return m_view;
}

void EngineContent::installCookies(const QList<BrowserCookie> &cookies, std::function<void()> done)
{
    m_pendingCookies = cookies;
    m_cookiesDone = std::move(done);
    if (m_pendingCookies.isEmpty()) {
        cookiesDone();
        return;
    }
    m_cookieDeadline = new QTimer(this);
    m_cookieDeadline->setSingleShot(true);
    connect(m_cookieDeadline, &QTimer::timeout, this, &EngineContent::cookiesDone);
    m_cookieDeadline->start(cookieDeadlineMs);
    QWebEngineCookieStore *store = m_profile->cookieStore();
    // Each copy is host-only (no domain): bound to its origin's host exactly.
    for (const BrowserCookie &copy : cookies)
        store->setCookie(copy.cookie, copy.origin);
}

void EngineContent::cookieAdded(const QNetworkCookie &cookie)
{
    Q_EMIT cookieStored(cookie);
    if (!m_cookiesDone)
        return;
    for (qsizetype i = 0; i < m_pendingCookies.size(); ++i) {
        const QNetworkCookie &pending = m_pendingCookies[i].cookie;
        if (pending.name() == cookie.name() && pending.value() == cookie.value()) {
            m_pendingCookies.removeAt(i);
            break;
        }
    }
    if (m_pendingCookies.isEmpty())
        cookiesDone();
}

void EngineContent::cookiesDone()
{
    if (m_cookieDeadline) {
        m_cookieDeadline->stop();
        m_cookieDeadline->deleteLater();
        m_cookieDeadline = nullptr;
    }
    m_pendingCookies.clear();
    std::function<void()> done = std::exchange(m_cookiesDone, nullptr);
    if (done && !m_shutDown)
        done();
}

void EngineContent::load(const QUrl &url)
{
    if (!m_shutDown)
        m_page->load(url);
}

void EngineContent::stop()
{
    m_page->triggerAction(QWebEnginePage::Stop);
}

QUrl EngineContent::url() const
{
    return m_page->url();
}

void EngineContent::runJavaScript(const QString &script)
{
    if (!m_shutDown)
        m_page->runJavaScript(script);
}

void EngineContent::printToPdf(std::function<void(const QByteArray &pdf)> done)
{
    QPointer<EngineContent> self(this);
    m_page->printToPdf([self, done = std::move(done)](const QByteArray &pdf) {
        if (self)
            done(pdf);
    });
}

void EngineContent::loadingChanged(const QWebEngineLoadingInfo &info)
{
    if (m_shutDown)
        return;
    WebLoadEnd end;
    end.url = info.url();
    if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain)
        end.httpStatus = info.errorCode();
    switch (info.status()) {
    case QWebEngineLoadingInfo::LoadStartedStatus:
        if (m_hooks.loadStarted)
            m_hooks.loadStarted(info.url());
        return;
    case QWebEngineLoadingInfo::LoadSucceededStatus:
        end.kind = WebLoadEnd::Kind::loaded;
        break;
    case QWebEngineLoadingInfo::LoadStoppedStatus:
        end.kind = WebLoadEnd::Kind::cancelled;
        break;
    case QWebEngineLoadingInfo::LoadFailedStatus:
        // The engine counts an answer with an HTTP error status as a failed
        // load, but the server's page is shown: for us it is a page that loaded.
        if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain)
            end.kind = WebLoadEnd::Kind::loaded;
        else if (info.errorCode() == abortedLoad)
            end.kind = WebLoadEnd::Kind::cancelled;
        else
            end.kind = WebLoadEnd::Kind::failed;
        end.message = info.errorString();
        break;
    }
    if (m_hooks.loadEnded)
        m_hooks.loadEnded(end);
}

void EngineContent::newWindowRequested(QWebEngineNewWindowRequest &request)
{
    if (!m_shutDown && m_hooks.newWindow)
        m_hooks.newWindow(request.requestedUrl());
}

void EngineContent::certificateError(const QWebEngineCertificateError &error)
{
    QWebEngineCertificateError answer = error;
    const bool accept = !m_shutDown && answer.isOverridable() && m_hooks.acceptCertificate
                        && m_hooks.acceptCertificate(answer.certificateChain(), answer.url());
    if (accept)
        answer.acceptCertificate();
    else
        answer.rejectCertificate();
}

void EngineContent::shutDown()
{
    if (m_shutDown)
        return;
    m_shutDown = true;
    m_page->triggerAction(QWebEnginePage::Stop);
    m_page->refuseAll();
    m_hooks = WebContentHooks();
    m_cookiesDone = nullptr;
    if (m_cookieDeadline)
        m_cookieDeadline->stop();
    m_pendingCookies.clear();
    // Off the record, the rest of the pages' data goes with the profile.
    m_profile->cookieStore()->deleteAllCookies();
    m_profile->clearHttpCache();
    m_profile->clearAllVisitedLinks();
}

} // namespace korvel
