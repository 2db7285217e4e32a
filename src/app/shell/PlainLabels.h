#pragma once

#include "toolkit/ThemedLabel.h"

namespace korvel {

// A one-line label of text that comes from outside the program (file names,
// the service's messages): shown exactly as it is, never looked up in the
// translation catalog (a file called "已完成.png" must not turn into
// "Completed.png"), always plain text, cut where `elide` says when narrow.
class OutsideTextLabel : public ThemedLabel
{
    Q_OBJECT

public:
    OutsideTextLabel(const QString &text, Qt::TextElideMode elide, QWidget *parent = nullptr);

    // Measured once per text and font: layouts ask again and again, and
    // shaping text with fallback fonts (Chinese, Arabic) is the dearest part
    // of building a list row.
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Qt::TextElideMode m_elide;
    mutable QString m_measuredText;
    mutable QFont m_measuredFont;
    mutable QSize m_measured;
};

// The toolkit's label look (size never below 12, semibold when bold) for outside text.
OutsideTextLabel *plainLabel(const QString &text, double size, bool bold, const ThemeColor &color,
                             Qt::TextElideMode elide = Qt::ElideRight);

// Right-to-left languages read text from the right edge: the label's text is
// aligned there (the widgets themselves keep the toolkit's one mirroring, the
// reversed horizontal stacks).
void alignToReadingEdge(QLabel *label);
template<typename Label>
Label *readingAligned(Label *label)
{
    alignToReadingEdge(label);
    return label;
}

} // namespace korvel
