#pragma once

#include <QWebEnginePage>

#include <functional>

namespace korvel {

// A web page that asks its owner about every navigation, of any frame and of
// any kind (links, scripts, reloads, redirects, history moves).
class GuardedWebPage : public QWebEnginePage
{
    Q_OBJECT

public:
    using Decision = std::function<bool(const QUrl &url, NavigationType type, bool isMainFrame)>;

    GuardedWebPage(QWebEngineProfile *profile, Decision decide, QObject *parent = nullptr);
    // From now on every navigation is refused.
    void refuseAll();

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;

private:
    Decision m_decide;
};

} // namespace korvel
