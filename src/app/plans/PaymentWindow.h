#pragma once

#include "WindowCloseHook.h"

#include "toolkit/NoticeHost.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QWidget;

namespace korvel {

class Clock;
class NoticeCenter;
class PaymentBrowser;
class WebEngine;
class WebPane;

// The window of a web order: one payment browser in a window of its own.
// While a page loads the window says so; the page's errors are shown as
// toasts in this window, where the user is looking. `onClose` runs once when
// the user closes the window; close() by the owner ends the browser and
// closes the window without calling it.
class PaymentWindow : public QObject, private NoticeHost
{
    Q_OBJECT

public:
    // `title` is shown as it is (the caller translates).
    PaymentWindow(WebEngine &engine, Clock &clock, const QString &title, QObject *parent = nullptr);
    ~PaymentWindow() override;

    QWidget *window() const { return m_window; }
    PaymentBrowser *browser() const { return m_browser; }
    WebPane *pane() const { return m_pane; }
    NoticeCenter &notices() const { return *m_notices; }
    void setOnClose(std::function<void()> onClose) { m_closeHook.setCallback(std::move(onClose)); }
    // Shows the window in front of the others.
    void present();
    void close();
    // Shows an error of the payment pages (a source text or the engine's
    // message) as a toast over the page.
    void showError(const QString &message);

Q_SIGNALS:
    void errorShown(const QString &message);

private:
    QWidget *windowContent() const override;
    QWidget *contentArea() const override;
    QString currentPage() const override { return QStringLiteral("payment"); }
    StackView *pageNoticeSlot() const override { return nullptr; }
    StackView *modalNoticeSlot() const override { return nullptr; }

    QPointer<QWidget> m_window;
    WebPane *m_pane = nullptr;
    PaymentBrowser *m_browser = nullptr;
    NoticeCenter *m_notices = nullptr;
    WindowCloseHook m_closeHook;
};

} // namespace korvel
