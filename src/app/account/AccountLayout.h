#pragma once

#include "toolkit/Layout.h"

#include <QString>

class QWidget;

// Small building blocks shared by the account, settings and history pages.
namespace korvel::AccountLayout {

// A clear, borderless, square container with `view` pinned in it.
PaintedView *container(QWidget *view, const EdgeInsets &insets = {});
// An empty view that takes the spare width of a horizontal stack.
QWidget *flexibleSpacer();
// An empty view of a fixed height.
QWidget *verticalGap(int height);
// A one-line label of a text that comes from outside (user names, order
// numbers, service times): shown as it is, never looked up in the catalog.
ThemedLabel *plainLabel(const QString &text, double size, bool bold, const ThemeColor &color);
// The source title of a plan code ("pro" → "高级版"); unknown codes are their own title.
QString planTitle(const QString &code);
// The sample address shown in the empty e-mail fields.
QString sampleAddress();

} // namespace korvel::AccountLayout
