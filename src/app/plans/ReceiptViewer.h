#pragma once

#include "WebDocumentWindow.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

namespace korvel {

struct AppContext;

// Keeps the one receipt window: opening a receipt closes the previous one.
class ReceiptViewer : public QObject
{
    Q_OBJECT

public:
    explicit ReceiptViewer(AppContext &context, QObject *parent = nullptr);
    ~ReceiptViewer() override;

    void openReceipt(const QUrl &address);
    WebDocumentWindow *receiptWindow() const { return m_window; }

private:
    AppContext &m_context;
    QPointer<WebDocumentWindow> m_window;
};

} // namespace korvel
