#pragma once

#include "ThemeColor.h"

#include <QList>
#include <QMargins>
#include <QString>

class QScrollArea;
class QWidget;

// The few helpers every page is built from.
namespace korvel {

class ActionButton;
class PaintedView;
class StackView;
class ThemedLabel;

// Insets in the order pages speak of them.
struct EdgeInsets
{
    double top = 0, left = 0, bottom = 0, right = 0;
    QMargins margins() const;
};

// The accent colour the toolkit draws with (UITheme::accent).
const ThemeColor &accentColor();

// A stack of the widgets. A horizontal stack runs in reverse order (from the
// right) while the interface language is Arabic; that reversal is the one
// right-to-left mechanism of the interface (layout directions stay left to
// right). The widgets keep the given order as the stack's children, so Tab
// and screen readers take them in reading order.
// Vertical stacks align their widgets to the leading edge, horizontal ones
// centre them vertically.
StackView *stack(const QList<QWidget *> &views, bool vertical, double spacing);

// A one-line label of the translated text, at `size` pixels but never below
// 12, semibold when bold, cut at the tail when narrow. Always plain text.
ThemedLabel *label(const QString &text, double size, bool bold, const ThemeColor &color);

// Adds `view` to `container` with its four edges at the given insets from the container's.
void pin(QWidget *view, QWidget *container, const EdgeInsets &insets = {});

// In a right-to-left interface the vertical scroll bar of `scroll` stands at
// the left, away from the sidebar and from the headings at the reading edge.
// Only the scroll area takes Qt's direction: its `document` stays left to
// right, so the reversed stacks are not mirrored a second time.
void mirrorScrollBar(QScrollArea *scroll, QWidget *document);

// The centred placeholder of an empty list: a muted symbol, an optional
// wrapping title and an optional button.
PaintedView *emptyState(const QString &symbol, const QString &title = {}, ActionButton *action = nullptr,
                        double iconScale = 1.0);

} // namespace korvel
