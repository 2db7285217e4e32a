/*
 * Holds the owner's navigation decision and consults it for each request the engine raises;
 * refuseAll swaps it for a decision that always refuses.
 */
#include "GuardedWebPage.h"

namespace korvel {

GuardedWebPage::GuardedWebPage(QWebEngineProfile *profile, Decision decide, QObject *parent)
    : QWebEnginePage(profile, parent), m_decide(std::move(decide))
{
}

void GuardedWebPage::refuseAll()
{
    m_decide = [](const QUrl &, NavigationType, bool) { return false; };
}

bool GuardedWebPage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    // An empty Decision also refuses, so a page built without one loads nothing.
    return m_decide && m_decide(url, type, isMainFrame);
}

} // namespace korvel
