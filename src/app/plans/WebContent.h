#pragma once

// The seam between the program and the web engine. QtWebEngine is linked only
// by the module "korvel-web", loaded on first use (WebModule): merely linking
// it makes every start create an OpenGL context, which costs tens of
// milliseconds and megabytes even when no web window is ever opened. Only
// these interfaces cross the seam; they are header-only, so the module needs
// nothing of the program but Qt, and the program nothing of QtWebEngine.

#include "commerce/PaymentNavigation.h" // BrowserCookie, a plain struct

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>
#include <QtPlugin>

#include <functional>
#include <memory>

class QWidget;

namespace korvel {

// How a load of the main frame ended.
struct WebLoadEnd
{
    enum class Kind {
        loaded,    // the page is shown; an HTTP error status is a page that loaded too
        failed,    // no page: the connection, the certificate or the name failed
        cancelled, // stopped, superseded by another navigation, or refused by us
    };
    Kind kind = Kind::loaded;
    QUrl url;
    int httpStatus = 0;  // 0 when no answer came
    QString message;     // the engine's own text of a failure
};

// What a web view asks of its owner. Every member may be left empty.
struct WebContentHooks
{
    // Every navigation of any frame (links, scripts, redirects, reloads,
    // history moves); false refuses it. Empty: every navigation is refused.
    std::function<bool(const QUrl &url)> navigation;
    // A page asked for a new window; no second view is ever made.
    std::function<void(const QUrl &url)> newWindow;
    // The main frame started a load / made progress / ended its load.
    std::function<void(const QUrl &url)> loadStarted;
    std::function<void(int percent)> loadProgress;
    std::function<void(const WebLoadEnd &end)> loadEnded;
    // The page asked to print (window.print() or the service's print hook).
    std::function<void()> printRequested;
    // The engine does not trust the certificate a server presented: true
    // accepts it for this load. Empty: refused.
    std::function<bool(const QList<QSslCertificate> &chain, const QUrl &url)> acceptCertificate;
};

struct WebContentOptions
{
    // Scripts may ask for new windows without a user gesture (see newWindow).
    bool scriptsOpenWindows = false;
    // The receipt pages' print hook "window.webkit.messageHandlers.korvelPrint"
    // is installed in the main frame and ends in printRequested.
    bool printHook = false;
};

// One web view with a private, off-the-record profile of its own: cookies,
// cache and storage live in memory only and are seen by no other view.
class WebContent
{
public:
    virtual ~WebContent() = default;

    // The view; it may be put in a layout. It is deleted with the content
    // unless its window has deleted it first.
    virtual QWidget *view() const = 0;
    // Puts the cookies into the profile's store (each host-only, for its
    // origin), then runs `done`; a cookie the engine refuses does not hold it
    // up for long.
    virtual void installCookies(const QList<BrowserCookie> &cookies, std::function<void()> done) = 0;
    virtual void load(const QUrl &url) = 0;
    virtual void stop() = 0;
    virtual QUrl url() const = 0;
    // Runs a script in the main frame of the current page.
    virtual void runJavaScript(const QString &script) = 0;
    // A PDF of the current page; empty when it could not be made.
    virtual void printToPdf(std::function<void(const QByteArray &pdf)> done) = 0;
    // Ends the content for good: every later navigation is refused, loading
    // stops, no hook is called again, and the profile's cookies, cache and
    // visited links are wiped.
    virtual void shutDown() = 0;
};

// The module's entry point.
class WebEngine
{
public:
    virtual ~WebEngine() = default;
    virtual std::unique_ptr<WebContent> createContent(WebContentHooks hooks, WebContentOptions options) = 0;
};

} // namespace korvel

#define KorvelWebEngine_iid "app.korvel.WebEngine/1"
Q_DECLARE_INTERFACE(korvel::WebEngine, KorvelWebEngine_iid)
