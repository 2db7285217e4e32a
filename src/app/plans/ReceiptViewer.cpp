/*
 * Opens receipt addresses in a web document window, one at a time. Each address must pass
 * PaymentNavigation, and an engine that cannot be loaded reports its reason in an error toast.
 */
#include "ReceiptViewer.h"

#include "WebDocumentWindow.h"
#include "WebModule.h"

#include "service/API.h"
#include "shell/Features.h"

#include <QWidget>

namespace korvel {

ReceiptViewer::ReceiptViewer(AppContext &context, QObject *parent) : QObject(parent), m_context(context) {}

ReceiptViewer::~ReceiptViewer()
{
    // Deleting directly runs the window's destructor, which shuts its content down, before this
    // object goes.
    delete m_window.data();
}

void ReceiptViewer::openReceipt(const QUrl &address)
{
    // Receipt addresses come from the service's purchase records.
    if (!PaymentNavigation::canNavigate(address))
        return;
    if (m_window) {
        WebDocumentWindow *previous = m_window;
        // Cleared before closing so that the old window's close callback, which compares m_window
        // with itself, leaves the new state alone.
        m_window = nullptr;
        previous->window()->close();
        previous->deleteLater();
    }
    QString why;
    WebEngine *engine = WebModule::engine(&why);
    if (!engine) {
        if (m_context.notices)
            m_context.notices->showToast(why, PageNotice::Kind::error);
        return;
    }
    auto *window = new WebDocumentWindow(*engine, m_context.clock, QStringLiteral("购买收据"), QSize(1040, 760),
                                         m_context.dialogs, this);
    m_window = window;
    QPointer<ReceiptViewer> self(this);
    window->open(address, m_context.api.browserCookies(), [self, window] {
        // Only the window still current clears the pointer and deletes itself; a replaced window
        // was already scheduled for deletion.
        if (self && self->m_window == window) {
            self->m_window = nullptr;
            window->deleteLater();
        }
    });
}

} // namespace korvel
