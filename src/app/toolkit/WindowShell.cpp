/*
 * Lays out two child panes at full height: the sidebar at its rounded width, at the left edge or
 * at the right when mirrored, and the main pane in the rest. The setters do not relayout; resizes
 * do.
 */
#include "WindowShell.h"

#include "UITheme.h"

#include <cmath>

namespace korvel {

WindowShell::WindowShell(QWidget *side, QWidget *main, QWidget *parent)
    : PaintedView(UITheme::background(), std::nullopt, 0, parent), m_side(side), m_main(main)
{
    side->setParent(this);
    main->setParent(this);
    side->show();
    main->show();
}

void WindowShell::layoutPanes()
{
    const int w = width();
    const int h = height();
    // A hidden sidebar gets width 0, so the main pane fills the window.
    const int s = m_side->isHidden() ? 0 : int(std::lround(m_sidebarWidth));
    const int mainWidth = std::max(0, w - s);
    if (m_mirrors) {
        m_side->setGeometry(w - s, 0, s, h);
        m_main->setGeometry(0, 0, mainWidth, h);
    } else {
        m_side->setGeometry(0, 0, s, h);
        m_main->setGeometry(s, 0, mainWidth, h);
    }
}

void WindowShell::resizeEvent(QResizeEvent *event)
{
    PaintedView::resizeEvent(event);
    layoutPanes();
}

} // namespace korvel
