#pragma once

#include "commerce/PaymentNavigation.h"
#include "WindowCloseHook.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

class QWidget;

namespace korvel {

class ActionButton;
class Clock;
class ClockTimer;
class FileDialogs;
class WebContent;
class WebEngine;
struct WebLoadEnd;
class WebPane;

// A window showing one web document of the service (a purchase receipt) with
// the user's session cookies, which saves that document as a PDF file, from
// its "下载 PDF" button or when the page asks to print ("window.print()" or
// the page's hook "window.webkit.messageHandlers.korvelPrint.postMessage").
// Navigation is held to plain https addresses with a host and no credentials.
// A document that makes no progress for 60 seconds is stopped, and the window
// says that the server did not answer in time.
class WebDocumentWindow : public QObject
{
    Q_OBJECT

public:
    // What is shown when saving fails: a title and a detail, both source texts.
    using Alert = std::function<void(const QString &title, const QString &detail)>;

    static constexpr std::chrono::seconds loadTimeout{60};

    // `title` is a source text; `engine` makes the web view; `clock` times
    // its loads; `dialogs` asks for the file to save into.
    WebDocumentWindow(WebEngine &engine, Clock &clock, const QString &title, QSize size, FileDialogs *dialogs,
                      QObject *parent = nullptr);
    ~WebDocumentWindow() override;

    QWidget *window() const { return m_window; }
    WebContent *content() const { return m_content.get(); }
    WebPane *pane() const { return m_pane; }
    ActionButton *downloadButton() const { return m_downloadButton; }
    void setAlert(Alert alert) { m_alert = std::move(alert); }

    // Installs the cookies, loads the document and brings the window to the front.
    void open(const QUrl &address, const QList<BrowserCookie> &cookies, std::function<void()> onClose);
    // Asks for a file and writes the current document into it as PDF.
    void savePDF();
    bool saving() const { return m_saving; }

    // The name proposed for the saved file, translated.
    static QString proposedFileName();

Q_SIGNALS:
    // A save attempt has ended (written, failed or given up).
    void saveFinished(bool written);

private:
    QCoro::Task<void> save();
    void writePDF(const QString &path, const QByteArray &pdf);
    void fail(const QString &detail);
    void loadEnded(const WebLoadEnd &end);
    void timedOut();

    FileDialogs *m_dialogs;
    QPointer<QWidget> m_window;
    WebPane *m_pane = nullptr;
    std::unique_ptr<WebContent> m_content;
    std::unique_ptr<ClockTimer> m_timeout;
    bool m_loading = false;
    ActionButton *m_downloadButton = nullptr;
    WindowCloseHook m_closeHook;
    Alert m_alert;
    bool m_saving = false;
};

} // namespace korvel
