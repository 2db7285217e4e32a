/*
 * Small widget factories shared by the account pages, plus a helper that grows a view to fill the
 * visible part of a scroll area. The viewport filler is created as a child of the view, so it is
 * destroyed with the view. It recomputes the view's minimum height when the view moves or is
 * shown, and when the viewport is resized. Weak pointers let it notice a scroll area or viewport
 * that has gone away.
 */
#include "AccountLayout.h"

#include "toolkit/PaintedView.h"
#include "toolkit/StackView.h"
#include "toolkit/ThemedLabel.h"
#include "toolkit/UIFont.h"
#include "toolkit/UITheme.h"

#include <QEvent>
#include <QPointer>
#include <QScrollArea>
#include <QSizePolicy>

#include <algorithm>

namespace korvel::AccountLayout {

PaintedView *container(QWidget *view, const EdgeInsets &insets)
{
    auto *box = new PaintedView(UITheme::clear(), std::nullopt, 0);
    pin(view, box, insets);
    return box;
}

QWidget *flexibleSpacer()
{
    auto *spacer = new QWidget;
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    spacer->setMinimumWidth(0);
    return spacer;
}

QWidget *leading(QWidget *view)
{
    return stack({view, flexibleSpacer()}, false, 0);
}

QWidget *verticalGap(int height)
{
    auto *gap = new QWidget;
    gap->setFixedHeight(height);
    return gap;
}

ThemedLabel *plainLabel(const QString &text, double size, bool bold, const ThemeColor &color)
{
    auto *result = new ThemedLabel(text);
    // Sizes below 12 points are raised to 12, so a request for 10 gives a 12-point font.
    result->setFont(UIFont::system(std::max(size, 12.0), bold ? QFont::DemiBold : QFont::Normal));
    result->setColor(color);
    return result;
}

namespace {
class ViewportFiller : public QObject
{
public:
    ViewportFiller(QWidget *view, QScrollArea *scroll)
        : QObject(view), m_view(view), m_scroll(scroll), m_viewport(scroll->viewport())
    {
        scroll->viewport()->installEventFilter(this);
        view->installEventFilter(this);
        follow();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Only the three events that move the page are looked at: the others
        // also arrive while the scroll area is being destroyed, when it must
        // not be touched as a scroll area any more.
        const QEvent::Type type = event->type();
        if (type == QEvent::Move || type == QEvent::Show) {
            if (watched == m_view)
                follow();
        } else if (type == QEvent::Resize && watched == m_viewport) {
            follow();
        }
        return false;
    }

private:
    // Does nothing unless the view is still inside the scroll area's content. Example: with a
    // viewport 600 high and the view's top at 100 in the content, the minimum height is 600 - 2 *
    // 100 = 400. A top above the content's origin counts as 0, and the result never goes below 0.
    void follow()
    {
        if (!m_scroll || !m_scroll->widget() || !m_scroll->widget()->isAncestorOf(m_view))
            return;
        const int top = std::max(0, m_view->mapTo(m_scroll->widget(), QPoint()).y());
        m_view->setMinimumHeight(std::max(0, m_scroll->viewport()->height() - 2 * top));
    }

    QWidget *m_view;
    QPointer<QScrollArea> m_scroll;
    QPointer<QWidget> m_viewport;
};
} // namespace

// A null scroll area leaves the view unchanged.
void fillViewport(QWidget *view, QScrollArea *scroll)
{
    if (scroll)
        new ViewportFiller(view, scroll);
}

QString sampleAddress()
{
    return QStringLiteral("name@example.com");
}

} // namespace korvel::AccountLayout
