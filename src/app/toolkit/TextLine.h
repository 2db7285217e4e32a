#pragma once

#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <functional>

class QFont;
class QFontMetricsF;
class QPainter;
class QPaintDevice;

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

// The width `text` needs on one line: its advance, plus the ink of its first
// and last glyphs where that reaches past the advance (the hook of a "J", the
// tail of an italic "f" or of an Arabic letter). A box only as wide as the
// advance would clip those by a pixel or two.
double width(const QFontMetricsF &metrics, const QString &text);
// The same in `font` on the screen (QFontMetricsF(font)), kept once measured:
// the titles and labels of rows built again and again are measured once.
double width(const QFont &font, const QString &text);

// `box` less that ink's room at either side: where the advance of `text` may
// be laid so that its ink stays inside `box`, whatever the alignment.
QRectF room(const QFontMetricsF &metrics, const QString &text, const QRectF &box);

// Draws one line of `text` in `box` with the painter's font and pen, cut at
// the tail with an ellipsis when it does not fit. In a right-to-left
// interface the alignment is relative to it (left, the leading edge, is the
// right one); elsewhere to the text's direction.
void draw(QPainter &painter, const QRectF &box, Qt::Alignment alignment, const QString &text);

// Draws `text` broken between words into lines of the box's width, laid out
// and aligned the same way. A word is broken inside only where it is wider
// than the whole box; boxes sized by lineWidth() and widestWord() never ask
// that. With `wordsWhole`, only a space ends a line: a Chinese or Japanese
// word, which the line breaker would split between any two characters, stays
// whole ("失败", never "失/败").
void drawWrapped(QPainter &painter, const QRectF &box, Qt::Alignment alignment, const QString &text,
                 bool wordsWhole = false);

// The size drawWrapped() gives `text` in lines of `width` (the widest line, all lines' height).
QSizeF wrappedSize(const QFont &font, const QString &text, double width, bool wordsWhole = false);

// The width drawWrapped() needs to keep `text` on one line, ink included. The
// line breaker adds a last glyph's overhang to the advance unrounded, so a box
// of width(), rounded up, can still be a fraction of a pixel short of it: a
// wrapping text is sized by this measure, rounded up.
double lineWidth(const QFont &font, const QString &text, bool wordsWhole = false);

// The width of the widest word of `text` as drawWrapped() lays it out (a
// Chinese or Japanese text breaks between any two characters, unless its
// words are kept whole): a wrapping text in a box at least this wide is
// broken between words only.
double widestWord(const QFont &font, const QString &text, bool wordsWhole = false);

// The three measures above are asked for again and again, by every layout
// pass and for every row built anew with the same texts; shaping a text is
// the dear part. Each text is laid out once per font and width and the
// answers are kept (a bounded number of texts; when full, the store starts
// again).

// One text as it was drawn, in the painter's world coordinates (the widget's
// own for a widget's paint event). Nineteen languages make very different
// lengths of the same text; an observer sees every text the toolkit draws and
// what it needed against what it got.
struct Drawn
{
    const QPaintDevice *device = nullptr;
    QString text;   // the whole text, before any cut
    QRectF box;     // the box it was given
    QRectF laid;    // where its lines were laid out (their advance widths and line heights)
    QRectF ink;     // where its glyphs' ink lands, side bearings included
    bool wrapped = false;
    bool elided = false; // cut at the tail with an ellipsis
    // A word a wrapped text broke inside itself though a line of the box
    // would have held it, or empty (a word wider than the box, such as a
    // long file path, must be broken).
    QString brokenWord;
    QStringList lines;   // a wrapped text's lines as laid out, in reading order
};
using Observer = std::function<void(const Drawn &)>;

// Installs the one observer (an empty function removes it). Without one,
// drawing costs nothing extra.
void setObserver(Observer observer);

// Tells the observer of a text drawn outside draw() and drawWrapped();
// `laid` is the bounding rectangle drawText reported for `shown`, laid out
// in the `paragraph` direction.
void report(QPainter &painter, const QRectF &box, const QRectF &laid, const QString &shown, const QString &text,
            Qt::LayoutDirection paragraph);

// The dynamic property, set true on a widget whose text is cut with an
// ellipsis by design (a file name in a narrow row): the cut is no fault there.
inline constexpr char elidesOnPurpose[] = "korvelElidesOnPurpose";

} // namespace korvel::TextLine
