#include "TextLine.h"

#include "i18n/Localization.h"

#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <QStringList>
#include <QStyle>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QTextOption>
#include <QTransform>

#include <algorithm>
#include <memory>
#include <vector>

namespace korvel::TextLine {

namespace {
const QString partSeparator = QStringLiteral(" · ");
constexpr char16_t firstStrongIsolate = 0x2068;
constexpr char16_t popIsolate = 0x2069;

Observer &observer()
{
    static Observer instance;
    return instance;
}

bool holdsRightToLeft(const QString &text)
{
    for (const QChar c : text) {
        const QChar::Direction d = c.direction();
        if (d == QChar::DirR || d == QChar::DirAL)
            return true;
    }
    return false;
}

int flagsFor(Qt::LayoutDirection paragraph, Qt::Alignment alignment)
{
    // In a right-to-left interface the alignment speaks of the interface's
    // edges (leading is the reading edge, the right one), whatever direction
    // the text itself is laid out in; elsewhere of the text's own. Made
    // absolute so the painter does not flip it a second time.
    const Qt::LayoutDirection edges = interfaceMirrored() ? Qt::RightToLeft : paragraph;
    const Qt::Alignment visual = QStyle::visualAlignment(edges, alignment) | Qt::AlignAbsolute;
    return int(visual) | (paragraph == Qt::RightToLeft ? Qt::TextForceRightToLeft : Qt::TextForceLeftToRight);
}
} // namespace

Qt::LayoutDirection direction(const QString &text)
{
    if (interfaceMirrored())
        return holdsRightToLeft(text) ? Qt::RightToLeft : Qt::LeftToRight;
    return text.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
}

bool interfaceMirrored() { return Localization::isRightToLeft(Localization::current()); }

Qt::LayoutDirection interfaceDirection() { return interfaceMirrored() ? Qt::RightToLeft : Qt::LeftToRight; }

Qt::Alignment leading() { return (interfaceMirrored() ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute; }

QRectF placed(const QRectF &rect, double width)
{
    if (!interfaceMirrored())
        return rect;
    return QRectF(width - rect.x() - rect.width(), rect.y(), rect.width(), rect.height());
}

QString isolate(const QString &text) { return QChar(firstStrongIsolate) + text + QChar(popIsolate); }

QString isolatedParts(const QString &text)
{
    if (!text.contains(partSeparator))
        return text;
    QStringList parts = text.split(partSeparator);
    for (QString &part : parts)
        part = isolate(part);
    return parts.join(partSeparator);
}

namespace {
// How far the ink of `text` reaches past its advance at the start and at the end.
std::pair<double, double> overhangs(const QFontMetricsF &metrics, const QString &text)
{
    if (text.isEmpty())
        return {0, 0};
    const QRectF ink = metrics.tightBoundingRect(text);
    return {std::max(0.0, -ink.left()), std::max(0.0, ink.right() - metrics.horizontalAdvance(text))};
}
} // namespace

double width(const QFontMetricsF &metrics, const QString &text)
{
    const auto [start, end] = overhangs(metrics, text);
    return metrics.horizontalAdvance(text) + start + end;
}

namespace {
struct WidthKey
{
    QString text;
    QFont font;
    bool operator==(const WidthKey &) const = default;
};

size_t qHash(const WidthKey &key, size_t seed = 0)
{
    return qHashMulti(seed, key.text, key.font);
}
} // namespace

double width(const QFont &font, const QString &text)
{
    if (text.isEmpty())
        return 0;
    // Shaping a text three times (its advance, its ink) costs far more than a
    // look-up; as for the wrapped measures, only so many texts are kept.
    static QHash<WidthKey, double> store;
    constexpr qsizetype capacity = 4096;
    WidthKey key{text, font};
    if (const auto it = store.constFind(key); it != store.constEnd())
        return *it;
    if (store.size() >= capacity)
        store.clear();
    const double measured = width(QFontMetricsF(font), text);
    store.insert(std::move(key), measured);
    return measured;
}

QRectF room(const QFontMetricsF &metrics, const QString &text, const QRectF &box)
{
    const auto [start, end] = overhangs(metrics, text);
    return box.adjusted(start, 0, -end, 0);
}

void draw(QPainter &painter, const QRectF &box, Qt::Alignment alignment, const QString &text)
{
    if (text.isEmpty())
        return;
    const Qt::LayoutDirection dir = direction(text);
    // Cut at the logical end: in a right-to-left line the ellipsis stands at the left.
    const QFontMetricsF metrics(painter.font(), painter.device());
    const QString shown = width(metrics, text) <= box.width()
                              ? text
                              : metrics.elidedText(text, Qt::ElideRight, room(metrics, text, box).width(), Qt::TextSingleLine);
    painter.save();
    painter.setLayoutDirection(dir);
    QRectF laid;
    painter.drawText(room(metrics, shown, box), flagsFor(dir, alignment) | Qt::TextSingleLine, isolatedParts(shown), &laid);
    painter.restore();
    if (observer())
        report(painter, box, laid, shown, text, dir);
}

namespace {
constexpr char16_t wordJoiner = 0x2060;

// Lays `text` out in lines of `width`, between words where it can and inside
// a word only where a word is wider than a whole line: such a word is broken,
// never cut.
QSizeF layOut(QTextLayout &layout, double width)
{
    layout.beginLayout();
    double height = 0;
    double widest = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(1.0, width));
        line.setPosition(QPointF(0, height));
        height += line.height();
        widest = std::max(widest, line.naturalTextWidth());
    }
    layout.endLayout();
    return QSizeF(widest, height);
}

bool invisible(QChar c) { return c == QChar(wordJoiner) || c == QChar(firstStrongIsolate) || c == QChar(popIsolate); }

QString withoutMarks(QString text)
{
    text.removeIf(invisible);
    return text;
}

// `text` with a word joiner wherever the line breaker could end a line other
// than at a space: between the characters of a Chinese, Japanese or Thai
// word, after a hyphen. Only spaces are left to break at.
QString joinedWords(const QString &text)
{
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, text);
    QString result;
    result.reserve(text.size() + 8);
    qsizetype from = 0;
    for (qsizetype at = breaks.toNextBoundary(); at > 0 && at < text.size(); at = breaks.toNextBoundary()) {
        if (text.at(at - 1).isSpace() || text.at(at).isSpace())
            continue;
        result += QStringView(text).mid(from, at - from);
        result += QChar(wordJoiner);
        from = at;
    }
    result += QStringView(text).mid(from);
    return result;
}

QString laidText(const QString &text, bool wordsWhole)
{
    return isolatedParts(wordsWhole ? joinedWords(text) : text);
}

// The word a laid-out text was broken inside (a line that ends neither at a
// space nor where the line breaking rules allow a break), or an empty text.
QString brokenWord(const QTextLayout &layout, const QFont &font, double width)
{
    const QString &text = layout.text();
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, text);
    const auto breakable = [&](qsizetype at) {
        if (at <= 0 || at >= text.size() || text.at(at - 1).isSpace() || text.at(at).isSpace())
            return true;
        if (text.at(at - 1) == QChar(wordJoiner) || text.at(at) == QChar(wordJoiner))
            return false;
        breaks.setPosition(at);
        return breaks.isAtBoundary();
    };
    for (int i = 0; i + 1 < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        const qsizetype end = line.textStart() + line.textLength();
        if (breakable(end))
            continue;
        qsizetype from = end - 1;
        while (!breakable(from))
            --from;
        qsizetype to = end + 1;
        while (!breakable(to))
            ++to;
        const QString word = withoutMarks(text.mid(from, to - from)).trimmed();
        // A word wider than a whole line has to be broken somewhere.
        if (TextLine::width(QFontMetricsF(font), word) <= width)
            return word;
    }
    return {};
}

QStringList linesOf(const QTextLayout &layout)
{
    QStringList lines;
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        lines << withoutMarks(layout.text().mid(line.textStart(), line.textLength()));
    }
    return lines;
}

QTextOption wrappedOption(Qt::LayoutDirection paragraph, Qt::Alignment alignment)
{
    const Qt::LayoutDirection edges = interfaceMirrored() ? Qt::RightToLeft : paragraph;
    QTextOption option(QStyle::visualAlignment(edges, alignment & Qt::AlignHorizontal_Mask) | Qt::AlignAbsolute);
    option.setTextDirection(paragraph);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return option;
}

// What is kept of one text in one font.
struct Measures
{
    double line = 0;        // lineWidth()
    double word = -1;       // widestWord(), -1 until asked
    QSizeF oneLine;         // its size on one line (as wide as the line breaker measures it)
    struct Sized
    {
        double width;
        QSizeF size;
    };
    std::vector<Sized> sized; // wrapped sizes by width, the latest last
};

struct MeasuresKey
{
    QString text;
    QFont font;
    bool wordsWhole;
    bool operator==(const MeasuresKey &) const = default;
};

size_t qHash(const MeasuresKey &key, size_t seed = 0)
{
    return qHashMulti(seed, key.text, key.font, key.wordsWhole);
}

QSizeF layOutText(const QFont &font, const QString &text, bool wordsWhole, double width)
{
    QTextLayout layout(laidText(text, wordsWhole), font);
    layout.setTextOption(wrappedOption(direction(text), Qt::AlignLeft));
    return layOut(layout, width);
}

// The measures of a text, made on first use. Texts differ from row to row
// (names, sizes, numbers), so only so many are kept: when the store is full it
// starts again, which costs one layout per text shown.
Measures &measures(const QFont &font, const QString &text, bool wordsWhole)
{
    static QHash<MeasuresKey, Measures> store;
    constexpr qsizetype capacity = 4096;
    MeasuresKey key{text, font, wordsWhole};
    auto it = store.find(key);
    if (it != store.end())
        return *it;
    if (store.size() >= capacity)
        store.clear();
    Measures made;
    constexpr double unbounded = 1e6;
    made.oneLine = layOutText(font, text, wordsWhole, unbounded);
    made.line = std::max(made.oneLine.width(), width(font, text));
    return *store.insert(std::move(key), std::move(made));
}
} // namespace

QSizeF wrappedSize(const QFont &font, const QString &text, double width, bool wordsWhole)
{
    if (text.isEmpty())
        return {};
    Measures &m = measures(font, text, wordsWhole);
    // As wide as its one line, or wider: it stays one line.
    if (width >= m.oneLine.width())
        return m.oneLine;
    for (const Measures::Sized &entry : m.sized)
        if (entry.width == width)
            return entry.size;
    const QSizeF size = layOutText(font, text, wordsWhole, width);
    // A label is asked at a few widths (its hint, its minimum, the width it got).
    constexpr size_t kept = 6;
    if (m.sized.size() >= kept)
        m.sized.erase(m.sized.begin());
    m.sized.push_back({width, size});
    return size;
}

double lineWidth(const QFont &font, const QString &text, bool wordsWhole)
{
    if (text.isEmpty())
        return 0;
    return measures(font, text, wordsWhole).line;
}

double widestWord(const QFont &font, const QString &text, bool wordsWhole)
{
    if (text.isEmpty())
        return 0;
    Measures &m = measures(font, text, wordsWhole);
    if (m.word >= 0)
        return m.word;
    QTextLayout layout(laidText(text, wordsWhole), font);
    QTextOption option = wrappedOption(direction(text), Qt::AlignLeft);
    // In lines of no width every line holds one word (trailing spaces do not count).
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    double widest = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(0);
        widest = std::max(widest, line.naturalTextWidth());
    }
    layout.endLayout();
    m.word = widest;
    return widest;
}

namespace {
struct LaidKey
{
    QString text;
    QFont font;
    bool wordsWhole;
    int alignment;
    int direction;
    double width;
    int dpiX;
    int dpiY;
    bool operator==(const LaidKey &) const = default;
};

size_t qHash(const LaidKey &key, size_t seed = 0)
{
    return qHashMulti(seed, key.text, key.font, key.wordsWhole, key.alignment, key.direction, key.width, key.dpiX,
                      key.dpiY);
}

struct Laid
{
    std::shared_ptr<QTextLayout> layout;
    QSizeF size;
};

// A label is painted again and again at one width (the list scrolls, a row
// above it grows and moves it): its lines are laid out once and kept. The
// layout depends on the device only through its resolution.
const Laid &laidOut(const QString &text, const QFont &font, const QPaintDevice *device, const QTextOption &option,
                    bool wordsWhole, double width)
{
    static QHash<LaidKey, Laid> store;
    constexpr qsizetype capacity = 256;
    LaidKey key{text,
                font,
                wordsWhole,
                int(option.alignment()),
                int(option.textDirection()),
                width,
                device ? device->logicalDpiX() : 0,
                device ? device->logicalDpiY() : 0};
    if (const auto it = store.constFind(key); it != store.constEnd())
        return *it;
    if (store.size() >= capacity)
        store.clear();
    auto layout = std::make_shared<QTextLayout>(laidText(text, wordsWhole), font, device);
    layout->setTextOption(option);
    const QSizeF size = layOut(*layout, width);
    return *store.insert(std::move(key), Laid{std::move(layout), size});
}
} // namespace

void drawWrapped(QPainter &painter, const QRectF &box, Qt::Alignment alignment, const QString &text, bool wordsWhole)
{
    if (text.isEmpty())
        return;
    const Qt::LayoutDirection dir = direction(text);
    const QTextOption option = wrappedOption(dir, alignment);
    const Laid &laid = laidOut(text, painter.font(), painter.device(), option, wordsWhole, box.width());
    const std::shared_ptr<QTextLayout> kept = laid.layout; // the store may start again while it is drawn
    const QTextLayout &layout = *kept;
    const QSizeF size = laid.size;
    double y = box.top();
    if (alignment & Qt::AlignVCenter)
        y += (box.height() - size.height()) / 2;
    else if (alignment & Qt::AlignBottom)
        y += box.height() - size.height();
    painter.save();
    painter.setLayoutDirection(dir);
    painter.setClipRect(box, Qt::IntersectClip);
    layout.draw(&painter, QPointF(box.left(), y));
    painter.restore();
    if (observer()) {
        const Qt::Alignment horizontal = option.alignment();
        double x = box.left();
        if (horizontal & Qt::AlignRight)
            x = box.right() - size.width();
        else if (horizontal & Qt::AlignHCenter)
            x = box.left() + (box.width() - size.width()) / 2;
        Drawn drawn;
        drawn.device = painter.device();
        drawn.text = text;
        const QTransform &world = painter.worldTransform();
        drawn.box = world.mapRect(box);
        drawn.laid = world.mapRect(QRectF(QPointF(x, y), size));
        // Every line's own bearings are not worth measuring here: a wrapped
        // text's lines start and end inside its box.
        drawn.ink = drawn.laid;
        drawn.wrapped = true;
        drawn.brokenWord = brokenWord(layout, painter.font(), box.width());
        drawn.lines = linesOf(layout);
        observer()(drawn);
    }
}

void setObserver(Observer observer_) { observer() = std::move(observer_); }

void report(QPainter &painter, const QRectF &box, const QRectF &laid, const QString &shown, const QString &text,
            Qt::LayoutDirection paragraph)
{
    if (!observer())
        return;
    Drawn drawn;
    drawn.device = painter.device();
    drawn.text = text;
    drawn.elided = shown != text;
    const QTransform &world = painter.worldTransform();
    drawn.box = world.mapRect(box);
    // The painter's bounding rectangle also holds the overhang of the
    // logically last glyph (at the right, or at the left of a right-to-left
    // line); the advance starts where the other end of it is.
    const QFontMetricsF metrics(painter.font(), painter.device());
    const double advance = metrics.horizontalAdvance(shown);
    const double origin = paragraph == Qt::RightToLeft ? laid.right() - advance : laid.left();
    drawn.laid = world.mapRect(QRectF(origin, laid.top(), advance, laid.height()));
    // The ink of the first and last glyphs can reach past the advance (the
    // hook of a "J", the tail of an Arabic letter).
    const QRectF tight = metrics.tightBoundingRect(shown);
    const double baseline = laid.top() + metrics.ascent();
    drawn.ink = world.mapRect(QRectF(origin + std::min(0.0, tight.left()), baseline + tight.top(),
                                     std::max(advance, tight.right()) - std::min(0.0, tight.left()), tight.height()));
    observer()(drawn);
}

} // namespace korvel::TextLine
