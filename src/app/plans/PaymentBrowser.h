#pragma once

#include "commerce/PaymentNavigation.h"

#include <QList>
#include <QObject>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

class QWidget;

namespace korvel {

class Clock;
class ClockTimer;
class WebContent;
class WebEngine;
struct WebLoadEnd;

// The web view of a web order. It has a private, off-the-record profile of its
// own (nothing a payment page stores reaches the disk or another view),
// receives host-only copies of the session cookies, loads the order entry once
// and refuses any later entry into an order page, keeps every navigation (and
// every new window) on safe addresses, and reports the user's return to the
// service's own pages. A page load that makes no progress for 60 seconds is
// stopped and reported. close() ends it for good.
class PaymentBrowser : public QObject
{
    Q_OBJECT

public:
    using Rule = std::function<bool(const QUrl &)>;
    // The payment pages' navigation rule for parsed addresses.
    static Rule defaultRule() { return [](const QUrl &url) { return PaymentNavigation::canNavigate(url); }; }
    static constexpr std::chrono::seconds loadTimeout{60};

    // `engine` makes the web view; `clock` times its loads.
    PaymentBrowser(WebEngine &engine, Clock &clock, Rule allowed = defaultRule(), QObject *parent = nullptr);
    ~PaymentBrowser() override;

    QWidget *view() const;
    WebContent *content() const { return m_content.get(); }

    // Installs the cookies, then loads `entry`. Does nothing at all when the
    // browser was opened or closed before, or when the rule refuses `entry`.
    // `onError` receives a source text (ours) or the engine's own message.
    void open(const QUrl &entry, const QList<BrowserCookie> &cookies, std::function<void()> onReturn,
              std::function<void(const QString &message)> onError);
    void close();

    bool loaded() const { return m_loaded; }
    bool closed() const { return m_closed; }
    bool orderEntered() const { return m_orderEntered; }
    // A page of the main frame is loading.
    bool loading() const { return m_loading; }

Q_SIGNALS:
    // The entry address has been handed to the view (after the cookies).
    void entryRequested(const QUrl &entry);
    void loadingChanged(bool loading);

private:
    bool decide(const QUrl &url);
    void loadEntry(const QUrl &entry, int generation);
    void loadStarted();
    void loadEnded(const WebLoadEnd &end);
    void timedOut();
    void setLoading(bool loading);
    void newWindow(const QUrl &url);
    void report(const QString &message);

    Rule m_allowed;
    std::unique_ptr<WebContent> m_content;
    std::unique_ptr<ClockTimer> m_timeout;
    int m_generation = 0;
    bool m_loaded = false;
    bool m_closed = false;
    bool m_orderEntered = false;
    bool m_loading = false;
    std::function<void()> m_onReturn = [] {};
    std::function<void(const QString &)> m_onError = [](const QString &) {};
};

} // namespace korvel
