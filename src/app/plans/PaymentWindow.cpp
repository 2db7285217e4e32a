#include "PaymentWindow.h"

#include "PaymentBrowser.h"

#include <QApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWebEngineView>
#include <QWidget>

namespace korvel {

PaymentWindow::PaymentWindow(const QString &title, QObject *parent) : QObject(parent)
{
    m_window = new QWidget(nullptr, Qt::Window);
    m_window->setWindowTitle(title);
    m_window->setMinimumSize(760, 560);
    m_window->resize(1040, 760);
    m_browser = new PaymentBrowser(PaymentBrowser::defaultRule(), this);
    auto *layout = new QVBoxLayout(m_window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_browser->view());
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        m_window->move(screen->availableGeometry().center() - m_window->rect().center());
    m_closeHook.watch(m_window);
}

PaymentWindow::~PaymentWindow()
{
    // The browser takes its view (and the page and profile behind it) first.
    delete m_browser;
    m_browser = nullptr;
    delete m_window.data();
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
    m_closeHook.forget();
    m_browser->close();
    if (m_window)
        m_window->close();
}

} // namespace korvel
