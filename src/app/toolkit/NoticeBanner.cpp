/*
 * Builds a rounded banner coloured by the notice kind. It holds a wrapping, translated message and
 * a small icon button that runs the given dismiss callback. Both sit in a row pinned inside the
 * banner.
 */
#include "NoticeBanner.h"

#include "ActionButton.h"
#include "Layout.h"
#include "StackView.h"
#include "ThemedLabel.h"
#include "UIFont.h"
#include "i18n/Localization.h"

namespace korvel {

NoticeBanner::NoticeBanner(const PageNotice &notice, std::function<void()> dismiss, QWidget *parent)
    : PaintedView(PageNotice::fill(notice.kind), std::nullopt, 8, parent)
{
    const QString message = L(notice.message);
    m_label = new ThemedLabel(message);
    m_label->setFont(UIFont::system(13));
    m_label->setColor(PageNotice::textColor(notice.kind));
    m_label->setWraps(true);

    m_close = new ActionButton(QStringLiteral("×"), {}, false, ActionButton::Style::icon, 24.0, std::move(dismiss));
    m_close->setFont(UIFont::system(13, QFont::Medium));
    m_close->setFixedWidth(28);
    m_close->setAccessibilityLabel(L(QStringLiteral("关闭")));

    StackView *row = stack({m_label, m_close}, false, 12);
    // The label takes all the width the 28-point button and 12-point gap leave, so a long message
    // wraps instead of pushing the button out.
    row->setStretchFactor(m_label, 1);
    pin(row, this, EdgeInsets{12, 14, 12, 10});
    setAccessibleName(message);
}

} // namespace korvel
