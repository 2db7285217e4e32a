/*
 * Puts one PaymentBrowser in a top-level window of its own: the browser's view sits in a WebPane,
 * the browser's loadingChanged signal drives the pane's loading text, and a NoticeCenter hosted by
 * this object shows toasts over the pane. The window has no Qt parent, so the destructor deletes
 * it by hand, after the browser.
 */
#include "PaymentWindow.h"

#include "PaymentBrowser.h"
#include "WebPane.h"

#include "toolkit/NoticeCenter.h"
#include "toolkit/ToastCard.h"

#include <QApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

namespace korvel {

PaymentWindow::PaymentWindow(WebEngine &engine, Clock &clock, const QString &title, QObject *parent)
    : QObject(parent)
{
    // No parent, so this is a separate top-level window; m_window is a QPointer, so later calls
    // see null once it has been deleted elsewhere.
    m_window = new QWidget(nullptr, Qt::Window);
    m_window->setWindowTitle(title);
    m_window->setMinimumSize(760, 560);
    m_window->resize(1040, 760);
    m_browser = new PaymentBrowser(engine, clock, PaymentBrowser::defaultRule(), this);
    m_pane = new WebPane;
    m_pane->setView(m_browser->view());
    auto *layout = new QVBoxLayout(m_window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pane);
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        m_window->move(screen->availableGeometry().center() - m_window->rect().center());
    m_closeHook.watch(m_window);

    // A page on its way shows white for a while: say that it is coming.
    connect(m_browser, &PaymentBrowser::loadingChanged, this, [this](bool loading) {
        m_pane->showLoading(loading ? QStringLiteral("正在加载支付页面…") : QString());
    });
    // This object is the NoticeHost, so toasts are placed in contentArea(), the pane.
    m_notices = new NoticeCenter(*this, this);
    m_notices->setClock(&clock);
}

PaymentWindow::~PaymentWindow()
{
    // The browser takes its view (and the page and profile behind it) first.
    delete m_browser;
    m_browser = nullptr;
    delete m_window.data();
}

QWidget *PaymentWindow::windowContent() const
{
    return m_window;
}

QWidget *PaymentWindow::contentArea() const
{
    return m_pane;
}

void PaymentWindow::present()
{
    if (!m_window)
        return;
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void PaymentWindow::close()
{
    // Forgotten first, so the window's own close below does not run the owner's onClose.
    m_closeHook.forget();
    m_browser->close();
    if (m_window)
        m_window->close();
}

void PaymentWindow::showError(const QString &message)
{
    m_notices->showToast(message, PageNotice::Kind::error);
    Q_EMIT errorShown(message);
}

} // namespace korvel
