#pragma once

#include <QRectF>
#include <QString>

class QPainter;

// Text the toolkit paints itself. The application's layout direction stays
// left to right (horizontal stacks are reversed for right-to-left languages
// instead), so the painter would lay every text out left to right: an Arabic
// sentence holding a Latin word would come out in the wrong word order. Each
// text is therefore laid out here in the interface's reading direction, with
// the parts of composed lines ("4 KB · 2× · PNG") isolated so that each keeps
// its own order.
namespace korvel::TextLine {

// The direction a line is laid out in. In a right-to-left interface, right
// to left for any text holding a right-to-left letter, whatever it starts
// with ("PNG · ٤ كيلوبايت"); a text without one (a date, an order number,
// "300 DPI") keeps left to right, which the reading direction would only
// scramble. Elsewhere the direction of the text's first strong character.
Qt::LayoutDirection direction(const QString &text);

// True while the interface language is written right to left: the parts the
// toolkit paints beside a text (icons, boxes, knobs, chevrons, badges) then
// trade sides.
bool interfaceMirrored();

// The layout direction for Qt's own widgets (lists, message boxes, file
// choosers): right to left in a mirrored interface. The application itself
// stays left to right; the toolkit mirrors what it paints.
Qt::LayoutDirection interfaceDirection();

// The side painted parts start from: left, or right in a mirrored interface
// (an absolute alignment, whatever the text's own direction).
Qt::Alignment leading();

// `rect` mirrored inside a box of `width` when the interface is mirrored.
QRectF placed(const QRectF &rect, double width);

// `text` wrapped in first-strong isolate marks: laid out in its own direction
// and kept whole, wherever it stands in a line of the other direction.
QString isolate(const QString &text);

// A composed line ("part · part · part") with every part isolated; any other
// text unchanged.
QString isolatedParts(const QString &text);

// Draws one line of `text` in `box` with the painter's font and pen, cut at
// the tail with an ellipsis when it does not fit. In a right-to-left
// interface the alignment is relative to it (left, the leading edge, is the
// right one); elsewhere to the text's direction.
void draw(QPainter &painter, const QRectF &box, Qt::Alignment alignment, const QString &text);

// Draws `text` broken between words into lines of the box's width, laid out
// and aligned the same way.
void drawWrapped(QPainter &painter, const QRectF &box, Qt::Alignment alignment, const QString &text);

} // namespace korvel::TextLine
