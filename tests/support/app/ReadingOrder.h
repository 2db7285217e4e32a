#pragma once

#include <QList>
#include <QString>

class QWidget;

namespace korvel::test {

// How a keyboard and a screen reader go through a part of the window.
namespace ReadingOrder {

// The widgets Tab stops at inside `root`, in focus-chain order (visible,
// enabled, taking Tab), starting after `root` itself.
QList<QWidget *> tabStops(QWidget *root);

// The widgets among `candidates` in the order a screen reader meets them:
// the accessibility tree under `root`, depth first.
QList<QWidget *> accessibleOrder(QWidget *root, const QList<QWidget *> &candidates);

// Whether the widgets follow each other in the reading direction: each one's
// centre right of the one before (left to right), or left of it when
// `rightToLeft`.
bool runsInReadingDirection(const QList<QWidget *> &widgets, bool rightToLeft);

// Whether the widgets come in the order a page is read: line by line from
// the top, and along a line in the reading direction (as above). Widgets
// whose heights overlap share a line.
bool readsLineByLine(const QList<QWidget *> &widgets, bool rightToLeft);

// Object names (else accessible names), for readable comparisons.
QStringList names(const QList<QWidget *> &widgets);

} // namespace ReadingOrder

} // namespace korvel::test
