#include "PaymentBrowser.h"

#include "GuardedWebPage.h"

#include <QTimer>
#include <QWebEngineCookieStore>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

namespace korvel {

namespace {
// Chromium's "the load was cancelled" (net::ERR_ABORTED): a stop, a
// superseding navigation or a navigation we refused ourselves, never a failure.
constexpr int abortedLoad = -3;
// The engine reports cookie writes only through its change notifications; a
// cookie it refuses never shows up there, so the entry loads at the latest
// after this long.
constexpr int cookieDeadlineMs = 5000;
} // namespace

PaymentBrowser::PaymentBrowser(Rule allowed, QObject *parent) : QObject(parent), m_allowed(std::move(allowed))
{
    // A profile without storage name is off the record: cookies, cache and
    // storage stay in memory and die with it.
    m_profile = new QWebEngineProfile();
    m_page = new GuardedWebPage(m_profile, [this](const QUrl &url, QWebEnginePage::NavigationType, bool) {
        return decide(url);
    });
    m_page->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);
    m_view = new QWebEngineView();
    m_view->setPage(m_page);
    connect(m_page, &QWebEnginePage::loadingChanged, this, &PaymentBrowser::loadingChanged);
    connect(m_page, &QWebEnginePage::newWindowRequested, this, &PaymentBrowser::newWindowRequested);
    connect(m_profile->cookieStore(), &QWebEngineCookieStore::cookieAdded, this, [this](const QNetworkCookie &cookie) {
        for (qsizetype i = 0; i < m_pendingCookies.size(); ++i) {
            const QNetworkCookie &pending = m_pendingCookies[i].cookie;
            if (pending.name() == cookie.name() && pending.value() == cookie.value()) {
                m_pendingCookies.removeAt(i);
                break;
            }
        }
        if (m_pendingCookies.isEmpty() && !m_entry.isEmpty())
            loadEntry();
    });
}

PaymentBrowser::~PaymentBrowser()
{
    // The page must go before its profile, and the view before the page.
    delete m_view.data();
    delete m_page;
    delete m_profile;
}

void PaymentBrowser::open(const QUrl &entry, const QList<BrowserCookie> &cookies, std::function<void()> onReturn,
                          std::function<void(const QString &)> onError)
{
    if (m_loaded || m_closed || !m_allowed(entry))
        return;
    m_loaded = true;
    m_onReturn = std::move(onReturn);
    m_onError = std::move(onError);
    m_entry = entry;
    m_entryGeneration = m_generation;
    m_pendingCookies = cookies;
    if (m_pendingCookies.isEmpty()) {
        loadEntry();
        return;
    }
    m_cookieDeadline = new QTimer(this);
    m_cookieDeadline->setSingleShot(true);
    connect(m_cookieDeadline, &QTimer::timeout, this, &PaymentBrowser::loadEntry);
    m_cookieDeadline->start(cookieDeadlineMs);
    QWebEngineCookieStore *store = m_profile->cookieStore();
    for (const BrowserCookie &copy : cookies)
        store->setCookie(copy.cookie, copy.origin);
}

void PaymentBrowser::loadEntry()
{
    if (m_cookieDeadline) {
        m_cookieDeadline->stop();
        m_cookieDeadline->deleteLater();
        m_cookieDeadline = nullptr;
    }
    const QUrl entry = m_entry;
    m_entry = QUrl();
    m_pendingCookies.clear();
    // A close while the cookies were going in leaves the page blank.
    if (entry.isEmpty() || m_closed || m_generation != m_entryGeneration)
        return;
    m_page->load(entry);
    Q_EMIT entryRequested(entry);
}

bool PaymentBrowser::decide(const QUrl &url)
{
    if (m_closed)
        return false;
    if (url.isEmpty() || !m_allowed(url)) {
        report(QStringLiteral("支付页面地址无法在应用内打开"));
        return false;
    }
    if (PaymentNavigation::isOrderEntry(url)) {
        // One browser starts at most one order: a reload, a back navigation,
        // a redirect or a link into any order page could create a second one.
        if (m_orderEntered) {
            report(QStringLiteral("订单入口已打开，请先核对购买记录"));
            return false;
        }
        m_orderEntered = true;
    }
    return true;
}

void PaymentBrowser::loadingChanged(const QWebEngineLoadingInfo &info)
{
    if (m_closed)
        return;
    switch (info.status()) {
    case QWebEngineLoadingInfo::LoadSucceededStatus:
        if (PaymentNavigation::isTrustedReturn(m_page->url()))
            m_onReturn();
        break;
    case QWebEngineLoadingInfo::LoadFailedStatus:
        // An HTTP error page is a page that loaded; a cancelled load is no failure.
        if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain || info.errorCode() == abortedLoad)
            break;
        report(info.errorString().isEmpty() ? QStringLiteral("支付页面加载失败") : info.errorString());
        break;
    case QWebEngineLoadingInfo::LoadStartedStatus:
    case QWebEngineLoadingInfo::LoadStoppedStatus:
        break;
    }
}

void PaymentBrowser::newWindowRequested(QWebEngineNewWindowRequest &request)
{
    // No second view is ever made: an allowed address opens in this one
    // (through the same navigation rules); anything else is dropped quietly.
    if (m_closed)
        return;
    const QUrl url = request.requestedUrl();
    if (!url.isEmpty() && m_allowed(url))
        m_page->load(url);
}

void PaymentBrowser::report(const QString &message)
{
    // The callback may close this browser; keep a copy while it runs.
    const std::function<void(const QString &)> onError = m_onError;
    onError(message);
}

void PaymentBrowser::close()
{
    if (m_closed)
        return;
    m_closed = true;
    ++m_generation;
    m_page->triggerAction(QWebEnginePage::Stop);
    m_page->refuseAll();
    disconnect(m_page, nullptr, this, nullptr);
    if (m_view)
        m_view->setParent(nullptr);
    m_onReturn = [] {};
    m_onError = [](const QString &) {};
    if (m_cookieDeadline)
        m_cookieDeadline->stop();
    m_pendingCookies.clear();
    m_entry = QUrl();
    // Off the record, the rest of the pages' data goes with the profile.
    m_profile->cookieStore()->deleteAllCookies();
    m_profile->clearHttpCache();
    m_profile->clearAllVisitedLinks();
}

} // namespace korvel
