/*
 * Computes the two orders a test compares for one part of the window: the order Tab moves through
 * it and the order a screen reader meets it. The other functions judge either list by on-screen
 * positions or turn it into names for messages. readsLineByLine reuses runsInReadingDirection for
 * each pair of widgets that share a line. Nothing is kept between calls.
 */
#include "ReadingOrder.h"

#include <QAccessible>
#include <QWidget>

#include <functional>

namespace korvel::test::ReadingOrder {

QList<QWidget *> tabStops(QWidget *root)
{
    QList<QWidget *> stops;
    // The chain is followed until it comes back to root or ends. Widgets outside root are skipped
    // but still walked through, because the chain can leave the subtree and come back into it.
    for (QWidget *w = root->nextInFocusChain(); w && w != root; w = w->nextInFocusChain()) {
        if (!root->isAncestorOf(w))
            continue;
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(root->window()) && w->isEnabled())
            stops << w;
    }
    return stops;
}

QList<QWidget *> accessibleOrder(QWidget *root, const QList<QWidget *> &candidates)
{
    QList<QWidget *> order;
    const std::function<void(QAccessibleInterface *)> walk = [&](QAccessibleInterface *node) {
        if (!node)
            return;
        // The walk is pre-order, so a parent candidate comes before its children, and a widget
        // reached twice keeps its first place. A null interface for root gives an empty list.
        if (auto *widget = qobject_cast<QWidget *>(node->object()); widget && candidates.contains(widget) &&
                                                                     !order.contains(widget))
            order << widget;
        for (int i = 0; i < node->childCount(); ++i)
            walk(node->child(i));
    };
    walk(QAccessible::queryAccessibleInterface(root));
    return order;
}

bool runsInReadingDirection(const QList<QWidget *> &widgets, bool rightToLeft)
{
    for (qsizetype i = 1; i < widgets.size(); ++i) {
        const int before = widgets[i - 1]->mapToGlobal(widgets[i - 1]->rect().center()).x();
        const int here = widgets[i]->mapToGlobal(widgets[i]->rect().center()).x();
        // The comparison is strict, so two centres at the same x fail. Lists of zero or one widget
        // pass. For example, left to right with centres at 10, 40 and 40 fails at the third
        // widget.
        if (rightToLeft ? here >= before : here <= before)
            return false;
    }
    return true;
}

bool readsLineByLine(const QList<QWidget *> &widgets, bool rightToLeft)
{
    for (qsizetype i = 1; i < widgets.size(); ++i) {
        const QRect before(widgets[i - 1]->mapToGlobal(QPoint(0, 0)), widgets[i - 1]->size());
        const QRect here(widgets[i]->mapToGlobal(QPoint(0, 0)), widgets[i]->size());
        // QRect::bottom() is top + height - 1. A widget 20 high at y 0 has its bottom at 19, so a
        // widget starting at y 19 already counts as the next line.
        if (here.top() >= before.bottom())
            continue; // a later line
        if (here.bottom() <= before.top())
            return false; // back up the page
        if (!runsInReadingDirection({widgets[i - 1], widgets[i]}, rightToLeft))
            return false;
    }
    return true;
}

QStringList names(const QList<QWidget *> &widgets)
{
    QStringList result;
    for (QWidget *w : widgets) {
        QString name = w->objectName();
        if (name.isEmpty())
            if (QAccessibleInterface *node = QAccessible::queryAccessibleInterface(w))
                name = node->text(QAccessible::Name);
        result << (name.isEmpty() ? QStringLiteral("(unnamed %1)").arg(QString::fromLatin1(w->metaObject()->className()))
                                  : name);
    }
    return result;
}

} // namespace korvel::test::ReadingOrder
