#pragma once

#include "PaintedView.h"

namespace korvel {

// The two panes of the main window: the sidebar and the page pane. The panes
// are placed by frames; with `mirrors` (right-to-left languages) the sidebar
// sits at the right edge.
class WindowShell : public PaintedView
{
    Q_OBJECT

public:
    WindowShell(QWidget *side, QWidget *main, QWidget *parent = nullptr);

    QWidget *side() const { return m_side; }
    QWidget *main() const { return m_main; }
    double sidebarWidth() const { return m_sidebarWidth; }
    void setSidebarWidth(double width) { m_sidebarWidth = width; }
    bool mirrors() const { return m_mirrors; }
    void setMirrors(bool mirrors) { m_mirrors = mirrors; }

    // Places both panes for the current size, sidebar width and side.
    void layoutPanes();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *m_side;
    QWidget *m_main;
    double m_sidebarWidth = 184;
    bool m_mirrors = false;
};

} // namespace korvel
