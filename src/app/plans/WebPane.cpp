/*
 * Fills the pane with a web view and centres an overlay above it, holding a spinner and a wrapping
 * label for a loading state or a message. Every resize recomputes both geometries, and each show
 * raises the overlay so that a view set later cannot cover it.
 */
#include "WebPane.h"

#include "i18n/Localization.h"
#include "toolkit/BusySpinner.h"
#include "toolkit/Layout.h"
#include "toolkit/ThemedLabel.h"
#include "toolkit/UITheme.h"

#include <QVBoxLayout>

namespace korvel {

WebPane::WebPane(QWidget *parent) : QWidget(parent)
{
    m_overlay = new QWidget(this);
    m_overlay->setObjectName(QStringLiteral("web-state"));
    m_spinner = new BusySpinner(m_overlay, 28);
    m_text = label(QString(), 13, false, UITheme::muted());
    m_text->setAlignment(Qt::AlignCenter);
    m_text->setWraps(true);
    auto *column = new QVBoxLayout(m_overlay);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(m_spinner, 0, Qt::AlignHCenter);
    column->addWidget(m_text);
    // Starts hidden, so nothing covers the view until a non-empty text is given.
    m_overlay->hide();
}

void WebPane::setView(QWidget *view)
{
    m_view = view;
    // Reparented so that place() can size it to the pane; because m_view is a QPointer, place()
    // skips a view that has been destroyed.
    view->setParent(this);
    view->show();
    place();
}

void WebPane::showLoading(const QString &text)
{
    if (text.isEmpty()) {
        m_spinner->stop();
        m_overlay->hide();
        return;
    }
    m_text->setText(L(text));
    m_spinner->show();
    m_spinner->start();
    // The accessible name carries the same translated text, so assistive technology reads the
    // state.
    m_overlay->setAccessibleName(L(text));
    place();
    m_overlay->show();
    m_overlay->raise();
}

void WebPane::showMessage(const QString &text)
{
    m_spinner->stop();
    m_spinner->hide();
    if (text.isEmpty()) {
        m_overlay->hide();
        return;
    }
    m_text->setText(L(text));
    m_overlay->setAccessibleName(L(text));
    place();
    m_overlay->show();
    m_overlay->raise();
}

bool WebPane::loadingShown() const
{
    // A message also shows the overlay but stops the spinner, so it gives false here.
    return m_overlay->isVisibleTo(this) && m_spinner->isSpinning();
}

QString WebPane::shownText() const
{
    return m_overlay->isVisibleTo(this) ? m_text->text() : QString();
}

void WebPane::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    place();
}

void WebPane::place()
{
    if (m_view)
        m_view->setGeometry(rect());
    // The overlay is at most 420 wide with 24 spare on each side: a 300-wide pane gives 252, a
    // 1000-wide pane gives 420, and any pane under 48 gives 0.
    const int width = std::min(420, std::max(0, this->width() - 48));
    // The wrapping label makes the height depend on the width; when the layout reports no such
    // height, the size hint's height is used.
    const int height = m_overlay->layout()->heightForWidth(width) > 0 ? m_overlay->layout()->heightForWidth(width)
                                                                      : m_overlay->sizeHint().height();
    m_overlay->setGeometry((this->width() - width) / 2, (this->height() - height) / 2, width, height);
}

} // namespace korvel
