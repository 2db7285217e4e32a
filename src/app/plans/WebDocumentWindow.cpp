#include "WebDocumentWindow.h"

#include "GuardedWebPage.h"

#include "foundation/Async.h"
#include "i18n/Localization.h"
#include "shell/Features.h"
#include "toolkit/ActionButton.h"
#include "toolkit/PaintedView.h"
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
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

namespace korvel {

namespace {
// The receipt page's print button calls the hook the service's pages were
// written for; here both that hook and window.print() end in the page's print
// request, which saves a PDF instead of opening a print dialog. The original
// print function is kept before the page's own scripts can replace it.
const char *printHookSource =
    "(function(){var print=window.print.bind(window);"
    "var hook={postMessage:function(){print();}};"
    "var handlers=Object.freeze({korvelPrint:Object.freeze(hook)});"
    "if(!window.webkit)Object.defineProperty(window,'webkit',{value:Object.freeze({messageHandlers:handlers})});"
    "})();";

constexpr int cookieDeadlineMs = 5000;
} // namespace

WebDocumentWindow::WebDocumentWindow(const QString &title, QSize size, FileDialogs *dialogs, QObject *parent)
    : QObject(parent), m_dialogs(dialogs)
{
    m_profile = new QWebEngineProfile();
    m_page = new GuardedWebPage(m_profile, [](const QUrl &url, QWebEnginePage::NavigationType, bool) {
        return PaymentNavigation::canNavigate(url);
    });
    QWebEngineScript hook;
    hook.setName(QStringLiteral("korvelPrint"));
    hook.setSourceCode(QString::fromLatin1(printHookSource));
    hook.setInjectionPoint(QWebEngineScript::DocumentCreation);
    hook.setWorldId(QWebEngineScript::MainWorld);
    hook.setRunsOnSubFrames(false);
    m_page->scripts().insert(hook);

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

    auto *view = new QWebEngineView(m_window);
    view->setPage(m_page);

    auto *column = new QVBoxLayout(m_window);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(toolbar);
    column->addWidget(separator);
    column->addWidget(view, 1);
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        m_window->move(screen->availableGeometry().center() - m_window->rect().center());
    m_closeHook.watch(m_window);

    connect(m_page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        // Once the document has shown, it can be saved for the window's life.
        if (ok)
            m_downloadButton->setEnabled(true);
    });
    connect(m_page, &QWebEnginePage::printRequested, this, &WebDocumentWindow::savePDF);
    connect(m_profile->cookieStore(), &QWebEngineCookieStore::cookieAdded, this, [this](const QNetworkCookie &cookie) {
        for (qsizetype i = 0; i < m_pendingCookies.size(); ++i) {
            if (m_pendingCookies[i].cookie.name() == cookie.name() && m_pendingCookies[i].cookie.value() == cookie.value()) {
                m_pendingCookies.removeAt(i);
                break;
            }
        }
        if (m_pendingCookies.isEmpty())
            loadWhenCookiesAreIn();
    });
}

WebDocumentWindow::~WebDocumentWindow()
{
    delete m_window.data(); // the view goes with it; then the page, then its profile
    delete m_page;
    delete m_profile;
}

QString WebDocumentWindow::proposedFileName()
{
    return L(QStringLiteral("购买收据.pdf"));
}

void WebDocumentWindow::open(const QUrl &address, const QList<BrowserCookie> &cookies, std::function<void()> onClose)
{
    m_closeHook.setCallback(std::move(onClose));
    m_pendingAddress = address;
    m_pendingCookies = cookies;
    if (cookies.isEmpty()) {
        loadWhenCookiesAreIn();
    } else {
        // A cookie the engine refuses never shows up as added: do not wait for ever.
        QTimer::singleShot(cookieDeadlineMs, this, &WebDocumentWindow::loadWhenCookiesAreIn);
        for (const BrowserCookie &copy : cookies)
            m_profile->cookieStore()->setCookie(copy.cookie, copy.origin);
    }
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void WebDocumentWindow::loadWhenCookiesAreIn()
{
    if (m_pendingAddress.isEmpty())
        return;
    const QUrl address = m_pendingAddress;
    m_pendingAddress = QUrl();
    m_pendingCookies.clear();
    m_page->load(address);
}

void WebDocumentWindow::savePDF()
{
    // One save at a time: the engine prints one document at a time anyway.
    if (m_saving)
        return;
    m_saving = true;
    detach(save());
}

QCoro::Task<void> WebDocumentWindow::save()
{
    QPointer<WebDocumentWindow> self(this);
    std::optional<QString> chosen;
    if (m_dialogs) {
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        chosen = co_await m_dialogs->chooseSaveFile(m_window, QDir(folder).filePath(proposedFileName()), QStringLiteral("pdf"));
    }
    if (!self)
        co_return;
    if (!chosen || chosen->isEmpty()) {
        m_saving = false;
        Q_EMIT saveFinished(false);
        co_return;
    }
    // Only PDF documents are written.
    QString path = *chosen;
    if (!path.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive))
        path += QStringLiteral(".pdf");
    m_downloadButton->setBusy(true);
    m_page->printToPdf([self, path](const QByteArray &pdf) {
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
    if (m_alert) {
        m_alert(QStringLiteral("无法保存收据 PDF"), detail);
    } else {
        auto *box = new QMessageBox(QMessageBox::Warning, L(QStringLiteral("无法保存收据 PDF")), L(QStringLiteral("无法保存收据 PDF")),
                                    QMessageBox::Ok, m_window);
        box->setInformativeText(L(detail));
        box->setTextFormat(Qt::PlainText);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::WindowModal);
        box->open();
    }
    Q_EMIT saveFinished(false);
}

} // namespace korvel
