#pragma once

#include "toolkit/Layout.h"

#include <QString>

class QScrollArea;
class QWidget;

// Small building blocks shared by the account, settings and history pages.
namespace korvel::AccountLayout {

// A clear, borderless, square container with `view` pinned in it.
PaintedView *container(QWidget *view, const EdgeInsets &insets = {});
// An empty view that takes the spare width of a horizontal stack.
QWidget *flexibleSpacer();
// `view` at the leading edge of a full-width row: the left in left-to-right
// languages, the right in Arabic (through the toolkit's reversed rows).
QWidget *leading(QWidget *view);
// An empty view of a fixed height.
QWidget *verticalGap(int height);
// A one-line label of a text that comes from outside (user names, order
// numbers, service times): shown as it is, never looked up in the catalog.
ThemedLabel *plainLabel(const QString &text, double size, bool bold, const ThemeColor &color);
// Keeps `view` at least as tall as the part of the scroll area's viewport
// below its top, less the same margin again at the bottom, so a centred form
// or empty state sits in the middle of the visible page without scrolling.
void fillViewport(QWidget *view, QScrollArea *scroll);
// The sample address shown in the empty e-mail fields.
QString sampleAddress();

} // namespace korvel::AccountLayout
