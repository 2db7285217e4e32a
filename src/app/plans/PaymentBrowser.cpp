#include "PaymentBrowser.h"

#include "WebContent.h"
#include "WebModule.h"

#include "foundation/Clock.h"

#include <QPointer>
#include <QWidget>

namespace korvel {

PaymentBrowser::PaymentBrowser(WebEngine &engine, Clock &clock, Rule allowed, QObject *parent)
    : QObject(parent), m_allowed(std::move(allowed)), m_timeout(clock.createTimer())
{
    // The hooks run while this object lives: the content goes with it.
    WebContentHooks hooks;
    hooks.navigation = [this](const QUrl &url) { return decide(url); };
    hooks.newWindow = [this](const QUrl &url) { newWindow(url); };
    hooks.loadStarted = [this](const QUrl &) { loadStarted(); };
    hooks.loadProgress = [this](int) {
        // Progress is activity: only a load that stalls runs out of time.
        if (m_loading)
            m_timeout->start(loadTimeout);
    };
    hooks.loadEnded = [this](const WebLoadEnd &end) { loadEnded(end); };
    // A deployment's own authority (a staging service, the demo) is trusted
    // here as by every other connection of the program, and nothing else is.
    hooks.acceptCertificate = [](const QList<QSslCertificate> &chain, const QUrl &url) {
        return WebModule::trustedByExtraAuthorities(chain, url.host());
    };
    m_content = engine.createContent(std::move(hooks), WebContentOptions{true, false});
    connect(m_timeout.get(), &ClockTimer::timeout, this, &PaymentBrowser::timedOut);
}

PaymentBrowser::~PaymentBrowser()
{
    // No hook may reach this object while its content goes.
    m_content->shutDown();
}

QWidget *PaymentBrowser::view() const
{
    return m_content->view();
}

void PaymentBrowser::open(const QUrl &entry, const QList<BrowserCookie> &cookies, std::function<void()> onReturn,
                          std::function<void(const QString &)> onError)
{
    if (m_loaded || m_closed || !m_allowed(entry))
        return;
    m_loaded = true;
    m_onReturn = std::move(onReturn);
    m_onError = std::move(onError);
    const int generation = m_generation;
    QPointer<PaymentBrowser> self(this);
    m_content->installCookies(cookies, [self, entry, generation] {
        if (self)
            self->loadEntry(entry, generation);
    });
}

void PaymentBrowser::loadEntry(const QUrl &entry, int generation)
{
    // A close while the cookies were going in leaves the page blank.
    if (m_closed || m_generation != generation)
        return;
    m_content->load(entry);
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

void PaymentBrowser::loadStarted()
{
    if (m_closed)
        return;
    m_timeout->start(loadTimeout);
    setLoading(true);
}

void PaymentBrowser::loadEnded(const WebLoadEnd &end)
{
    if (m_closed)
        return;
    m_timeout->stop();
    setLoading(false);
    switch (end.kind) {
    case WebLoadEnd::Kind::loaded:
        // Whatever status the server answered with, the page is shown: a
        // return page served as an error still means the user came back.
        if (PaymentNavigation::isTrustedReturn(m_content->url()))
            m_onReturn();
        break;
    case WebLoadEnd::Kind::failed:
        report(end.message.isEmpty() ? QStringLiteral("支付页面加载失败") : end.message);
        break;
    case WebLoadEnd::Kind::cancelled:
        break;
    }
}

void PaymentBrowser::timedOut()
{
    if (m_closed || !m_loading)
        return;
    setLoading(false);
    m_content->stop(); // ends as cancelled, which reports nothing
    report(QStringLiteral("连接服务器超时"));
}

void PaymentBrowser::setLoading(bool loading)
{
    if (m_loading == loading)
        return;
    m_loading = loading;
    Q_EMIT loadingChanged(loading);
}

void PaymentBrowser::newWindow(const QUrl &url)
{
    // No second view is ever made: an allowed address opens in this one
    // (through the same navigation rules); anything else is dropped quietly.
    if (!m_closed && !url.isEmpty() && m_allowed(url))
        m_content->load(url);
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
    m_timeout->stop();
    setLoading(false);
    m_content->shutDown();
    if (QWidget *view = m_content->view())
        view->setParent(nullptr);
    m_onReturn = [] {};
    m_onError = [](const QString &) {};
}

} // namespace korvel
