#pragma once

#include <QRectF>
#include <QString>

class QPainter;

// Text the toolkit paints itself. The application's layout direction stays
// left to right (horizontal stacks are reversed for right-to-left languages
// instead), so the painter would lay every text out left to right: an Arabic
// sentence holding a Latin word would come out in the wrong word order. Each
// text is therefore laid out in its own direction here.
namespace korvel::TextLine {

// Right to left when the text's first strong character is (Arabic, Hebrew).
Qt::LayoutDirection direction(const QString &text);

// True while the interface language is written right to left: the parts the
// toolkit paints beside a text (icons, boxes, knobs, chevrons, badges) then
// trade sides.
bool interfaceMirrored();

// The side painted parts start from: left, or right in a mirrored interface
// (an absolute alignment, whatever the text's own direction).
Qt::Alignment leading();

// `rect` mirrored inside a box of `width` when the interface is mirrored.
QRectF placed(const QRectF &rect, double width);

// Draws one line of `text` in `box` with the painter's font and pen, cut at
// the tail with an ellipsis when it does not fit. Left (leading) alignment
// becomes right alignment for right-to-left text.
void draw(QPainter &painter, const QRectF &box, Qt::Alignment alignment, const QString &text);

// Draws `text` broken between words into lines of the box's width, laid out
// and aligned the same way.
void drawWrapped(QPainter &painter, const QRectF &box, Qt::Alignment alignment, const QString &text);

} // namespace korvel::TextLine
