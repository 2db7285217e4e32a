/*
 * Shows one service document, such as a receipt, in a web content placed in a top-level window of
 * its own, and saves it as a PDF. The constructor gives the content hooks that restrict
 * navigation, time each main-frame load with a clock timer and send print requests to savePDF.
 * open installs the cookies before loading and then shows the window. Saving asks for a path,
 * prints the page to PDF and writes the file in one step, and saveFinished reports each attempt
 * that ends while the object lives.
 */
#include "WebDocumentWindow.h"

#include "WebContent.h"
#include "WebModule.h"
#include "WebPane.h"

#include "foundation/Async.h"
#include "foundation/Clock.h"
#include "i18n/Localization.h"
#include "shell/Features.h"
#include "toolkit/ActionButton.h"
#include "toolkit/PaintedView.h"
#include "toolkit/TextLine.h"
#include "toolkit/UITheme.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QSaveFile>
#include <QScreen>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace korvel {

WebDocumentWindow::WebDocumentWindow(WebEngine &engine, Clock &clock, const QString &title, QSize size,
                                     FileDialogs *dialogs, QObject *parent)
    : QObject(parent), m_dialogs(dialogs), m_timeout(clock.createTimer())
{
    WebContentHooks hooks;
    // Every navigation of any frame passes the same PaymentNavigation check that ReceiptViewer
    // applies to the address.
    hooks.navigation = [](const QUrl &url) { return PaymentNavigation::canNavigate(url); };
    hooks.loadStarted = [this](const QUrl &) {
        m_loading = true;
        m_pane->showMessage(QString());
        m_timeout->start(loadTimeout);
    };
    hooks.loadProgress = [this](int) {
        // Progress is activity: only a document that stalls runs out of time.
        if (m_loading)
            m_timeout->start(loadTimeout);
    };
    hooks.loadEnded = [this](const WebLoadEnd &end) { loadEnded(end); };
    hooks.printRequested = [this] { savePDF(); };
    // A deployment's own authority (a staging service, the demo) is trusted
    // here as by every other connection of the program, and nothing else is.
    hooks.acceptCertificate = [](const QList<QSslCertificate> &chain, const QUrl &url) {
        return WebModule::trustedByExtraAuthorities(chain, url.host());
    };
    // Scripts may not open windows; the print hook is on, so a print from the page ends in
    // savePDF.
    m_content = engine.createContent(std::move(hooks), WebContentOptions{false, true});
    connect(m_timeout.get(), &ClockTimer::timeout, this, &WebDocumentWindow::timedOut);

    // The window has no parent, so this object owns it and deletes it in the destructor.
    m_window = new QWidget(nullptr, Qt::Window);
    m_window->setWindowTitle(L(title));
    m_window->setMinimumSize(720, 520);
    m_window->resize(size);

    auto *toolbar = new PaintedView(UITheme::sidebar(), std::nullopt, 0);
    toolbar->setFixedHeight(46);
    m_downloadButton = new ActionButton(QStringLiteral("下载 PDF"), QStringLiteral("arrow.down.doc"), false,
                                        ActionButton::Style::standard, 30.0, [this] { savePDF(); });
    m_downloadButton->setFixedWidth(112);
    m_downloadButton->setEnabled(false);
    auto *bar = new QHBoxLayout(toolbar);
    bar->setContentsMargins(14, 0, 14, 0);
    bar->addStretch(1);
    bar->addWidget(m_downloadButton, 0, Qt::AlignVCenter);

    auto *separator = new PaintedView(UITheme::line(), std::nullopt, 0);
    separator->setFixedHeight(1);

    m_pane = new WebPane;
    m_pane->setView(m_content->view());

    auto *column = new QVBoxLayout(m_window);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(toolbar);
    column->addWidget(separator);
    column->addWidget(m_pane, 1);
    // Centred on the primary screen; without one, the window stays where the system puts it.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        m_window->move(screen->availableGeometry().center() - m_window->rect().center());
    m_closeHook.watch(m_window);
}

WebDocumentWindow::~WebDocumentWindow()
{
    m_content->shutDown(); // no hook reaches this object any more
    m_content.reset();     // the view, then its page, then its profile
    // The content went first, so the view inside the window was deleted by the content rather than
    // with the window.
    delete m_window.data();
}

void WebDocumentWindow::loadEnded(const WebLoadEnd &end)
{
    m_loading = false;
    m_timeout->stop();
    // Once the document has shown, it can be saved for the window's life. A
    // document the server answered with an error status is shown all the same.
    if (end.kind == WebLoadEnd::Kind::loaded)
        m_downloadButton->setEnabled(true);
}

void WebDocumentWindow::timedOut()
{
    // A timeout that arrives after the load already ended is ignored.
    if (!m_loading)
        return;
    // Cleared before stopping, so any progress reported during the stop does not restart the
    // timer.
    m_loading = false;
    m_content->stop();
    m_pane->showMessage(QStringLiteral("连接服务器超时"));
}

QString WebDocumentWindow::proposedFileName()
{
    return L(QStringLiteral("购买收据.pdf"));
}

void WebDocumentWindow::open(const QUrl &address, const QList<BrowserCookie> &cookies, std::function<void()> onClose)
{
    m_closeHook.setCallback(std::move(onClose));
    QPointer<WebDocumentWindow> self(this);
    // Cookies go in before the load so the first request carries them; the load is skipped if the
    // window was destroyed meanwhile.
    m_content->installCookies(cookies, [self, address] {
        if (self)
            self->m_content->load(address);
    });
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void WebDocumentWindow::savePDF()
{
    // One save at a time: the engine prints one document at a time anyway.
    if (m_saving)
        return;
    m_saving = true;
    // save runs detached; m_saving is cleared by each path that ends the attempt.
    detach(save());
}

QCoro::Task<void> WebDocumentWindow::save()
{
    QPointer<WebDocumentWindow> self(this);
    std::optional<QString> chosen;
    // With no dialogs, chosen stays empty and the save counts as cancelled.
    if (m_dialogs) {
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        chosen = co_await m_dialogs->chooseSaveFile(m_window, QDir(folder).filePath(proposedFileName()), QStringLiteral("pdf"));
    }
    // The dialog can outlast this object; once it is gone, nothing of it is touched.
    if (!self)
        co_return;
    if (!chosen || chosen->isEmpty()) {
        m_saving = false;
        Q_EMIT saveFinished(false);
        co_return;
    }
    // Only PDF documents are written.
    QString path = *chosen;
    // For example, "receipt" becomes "receipt.pdf", while "Receipt.PDF" is kept as it is.
    if (!path.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive))
        path += QStringLiteral(".pdf");
    // The button stays busy and m_saving stays set until printToPdf's callback reaches writePDF.
    m_downloadButton->setBusy(true);
    m_content->printToPdf([self, path](const QByteArray &pdf) {
        if (self)
            self->writePDF(path, pdf);
    });
}

void WebDocumentWindow::writePDF(const QString &path, const QByteArray &pdf)
{
    m_downloadButton->setBusy(false);
    m_saving = false;
    if (pdf.isEmpty()) {
        fail(QStringLiteral("收据页面无法生成 PDF"));
        return;
    }
    // Written beside the destination and moved into place, so a failure
    // leaves no partial file behind.
    QSaveFile file(path);
    // A failed open, a short write or a failed commit cancels the write and reports the file's
    // error text.
    if (!file.open(QIODevice::WriteOnly) || file.write(pdf) != pdf.size() || !file.commit()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        fail(reason);
        return;
    }
    Q_EMIT saveFinished(true);
}

void WebDocumentWindow::fail(const QString &detail)
{
    // A set alert replaces the message box; either way saveFinished(false) follows.
    if (m_alert) {
        m_alert(QStringLiteral("无法保存收据 PDF"), detail);
    } else {
        auto *box = new QMessageBox(QMessageBox::Warning, L(QStringLiteral("无法保存收据 PDF")), L(QStringLiteral("无法保存收据 PDF")),
                                    QMessageBox::Ok, m_window);
        box->setLayoutDirection(TextLine::interfaceDirection());
        box->setInformativeText(L(detail));
        box->setTextFormat(Qt::PlainText);
        box->setAttribute(Qt::WA_DeleteOnClose);
        // Window-modal and deleted on close, so the box blocks only this window and open returns
        // at once.
        box->setWindowModality(Qt::WindowModal);
        box->open();
    }
    Q_EMIT saveFinished(false);
}

} // namespace korvel
