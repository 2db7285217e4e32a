#pragma once

#include "commerce/PaymentNavigation.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QWebEngineView>

#include <functional>

class QTimer;
class QWebEngineLoadingInfo;
class QWebEngineNewWindowRequest;
class QWebEngineProfile;

namespace korvel {

class GuardedWebPage;

// The web view of a web order. It has a private, off-the-record profile of its
// own (nothing a payment page stores reaches the disk or another view),
// receives host-only copies of the session cookies, loads the order entry once
// and refuses any later entry into an order page, keeps every navigation (and
// every new window) on safe addresses, and reports the user's return to the
// service's own pages. close() ends it for good.
class PaymentBrowser : public QObject
{
    Q_OBJECT

public:
    using Rule = std::function<bool(const QUrl &)>;
    // The payment pages' navigation rule for parsed addresses.
    static Rule defaultRule() { return [](const QUrl &url) { return PaymentNavigation::canNavigate(url); }; }

    explicit PaymentBrowser(Rule allowed = defaultRule(), QObject *parent = nullptr);
    ~PaymentBrowser() override;

    QWebEngineView *view() const { return m_view; }
    GuardedWebPage *page() const { return m_page; }
    QWebEngineProfile *profile() const { return m_profile; }

    // Installs the cookies, then loads `entry`. Does nothing at all when the
    // browser was opened or closed before, or when the rule refuses `entry`.
    // `onError` receives a source text (ours) or the engine's own message.
    void open(const QUrl &entry, const QList<BrowserCookie> &cookies, std::function<void()> onReturn,
              std::function<void(const QString &message)> onError);
    void close();

    bool loaded() const { return m_loaded; }
    bool closed() const { return m_closed; }
    bool orderEntered() const { return m_orderEntered; }

Q_SIGNALS:
    // The entry address has been handed to the view (after the cookies).
    void entryRequested(const QUrl &entry);

private:
    bool decide(const QUrl &url);
    void cookieStored();
    void loadEntry();
    void loadingChanged(const QWebEngineLoadingInfo &info);
    void newWindowRequested(QWebEngineNewWindowRequest &request);
    void report(const QString &message);

    Rule m_allowed;
    QWebEngineProfile *m_profile = nullptr;
    GuardedWebPage *m_page = nullptr;
    QPointer<QWebEngineView> m_view;
    int m_generation = 0;
    bool m_loaded = false;
    bool m_closed = false;
    bool m_orderEntered = false;
    std::function<void()> m_onReturn = [] {};
    std::function<void(const QString &)> m_onError = [](const QString &) {};

    // Cookie installation: the entry loads once every cookie is in the store.
    QUrl m_entry;
    int m_entryGeneration = 0;
    QList<BrowserCookie> m_pendingCookies;
    QTimer *m_cookieDeadline = nullptr;
};

} // namespace korvel
